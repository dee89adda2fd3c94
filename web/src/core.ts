// The page's DOM-free logic, built as lib/studio-core.mjs for node --test and
// for checks from outside the page.
export { routeLabel, diagnoseTimeout } from './platform/routes';
export type { OpenRequest, TimeoutFacts } from './platform/routes';
export { errorReportText, errorText, isIgnoredError, ReportGate } from './services/diagnostics/report';
export { sameRemote, resolveRemoteBase, trimBase, REMOTE_FALLBACK_BASE } from './platform/remoteBase';
export { cronDue, parseCron } from './base/cron';
export {
  PIXEL_FILTERS,
  clampFilterParams,
  nextProxyEdge,
  pixelFilter,
  checkRgbaSize,
  readFilterAnswer,
  checkHealSizes,
  checkHealAnswer,
} from './services/pixelFilters';
export { recordingName } from './services/recordingName';
export { mapServerEvent, nextBackoff } from './platform/serverEvents';
export { logTone, filterLogLines, appendLogLine, LOG_KEEP } from './base/logLines';
export { readThemeCache, ROOT_BACKGROUND } from './services/theme/themeCache';
export { BootGate, CORE_SIGNALS, GATE_CAP_MS } from './services/boot/gate';
export { ChunkWriter } from './services/chunkWriter';
export { chooseContainer } from './services/recorderContainers';
export { themeFileName, themeCardName, exportTheme, importTheme } from './services/theme/themeFile';
export { themeEdits, SYNTAX_COLOURS } from './services/theme/themeEdits';
export { scheduleToCron, cronToSchedule, cronToWords } from './base/schedule';
export { checkTaskForm, taskDocument, formFromDocument, emptyForm, flowPermission } from './services/tasks/form';
export { parseTurnStream, routeKey, TurnStreamReader } from './workspaces/agent/stream';
export { SubAgentRecorder, FLUSH_MS } from './workspaces/agent/subAgents';
export { modelRefusal } from './services/models/choice';
export { stripTerminal, execCommand, backgroundMessage, OutputKeeper, DrawBacklog, ActivityMeter, activityLevel, KEEP_BYTES } from './base/commandText';
export { flowId, canvasToDocument, documentToCanvas } from './workspaces/composer/document';
export { preRunCheck, makeMemoryAgents } from './workspaces/composer/checks';
export { eventEntry, feedRun, emptyRunView } from './workspaces/composer/runDisplay';
export { prepareFramedDocument, FRAME_CSP } from './workbench/frames/prepare';
export { chooseVoice, pcmToChannels } from './services/speech/voice';
export { regionSheet, regionTexts, backgroundRef } from './services/theme/regions';
export { layerNodeStyle, extrusion, gradientShare } from './workspaces/code/graph/style/nodeStyle';
export { themeIsLight, checkLentTools, permissionGrant } from './workbench/plugins/protocol';
export { shapeMessages, doorPrompt, localTimeText, checkPictures, memoryTurns, PICTURE_EARLIER } from './workspaces/agent/studio/shape';
export type { AgentEntry, WireLine, MemoryTurn } from './workspaces/agent/studio/shape';
export { MemoryLedgers } from './workspaces/agent/studio/memory';
export { checkView, foldBars, foldShare, formatValue, viewLayout } from './workspaces/agent/studio/tools/view';
export { peerAddress, HubBackoff, isHubMessage, messageId, HubPeer, HubFailure } from './platform/hub/hub';
export type { HubSocket, HubMessage } from './platform/hub/hub';
export { agentOffers } from './platform/hub/agentPeer';
export { PluginAgentHost, AGENT_CALLS, STILL_ANSWERING } from './workbench/plugins/agentCalls';
export type { AgentHostDeps } from './workbench/plugins/agentCalls';
export { runDoorTurn, runCustomTurn, studioRefusal, agentRefusal, unreachable, STUDIO_AGENT } from './workspaces/agent/studio/turn';
export { seatFor } from './workspaces/agent/studio/seat';
export { settingValue, pageTools } from './workspaces/agent/studio/tools/pageTools';
export { taskFromFields } from './workspaces/agent/studio/tools/taskFields';
export type { PageHost } from './workspaces/agent/studio/tools/pageTools';
export { resample16k, HearingFramer } from './services/speech/hearing';
export { writeUnwrapFile, readUnwrapFile, unwrapFingerprint } from './workspaces/three-d/unwrapFile';
export { microphoneRefusal } from './services/speech/microphone';
export { toMessages, fromMessages, savedRecord, fromStored, turnHistory } from './workspaces/agent/record';
export { lineDiff, fileEdit } from './base/lineDiff';
export { flatModelId, orderByFavourites, CUSTOM_PROVIDER } from './services/models/modelOrder';
export { customModelBody, draftOf, EMPTY_DRAFT } from './workbench/settings/models/customModelDraft';
export { asksForSignIn, privacyOf, privacyChange } from './services/accountWords';
export { dueWithinHour } from './services/dueSoon';
