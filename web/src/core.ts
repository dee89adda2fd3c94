// The page's DOM-free logic, built as lib/studio-core.mjs for node --test and
// for checks from outside the page.
export { routeLabel, diagnoseTimeout } from './net/routes';
export type { OpenRequest, TimeoutFacts } from './net/routes';
export { errorReportText, errorText, isIgnoredError, ReportGate } from './diagnostics/report';
export { sameRemote, resolveRemoteBase, trimBase, REMOTE_FALLBACK_BASE } from './net/remoteBase';
export { cronDue, parseCron } from './services/cron';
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
export { mapServerEvent, nextBackoff } from './net/serverEvents';
export { logTone, filterLogLines, appendLogLine, LOG_KEEP } from './panels/logLines';
export { readThemeCache, ROOT_BACKGROUND } from './boot/themeCache';
export { BootGate, CORE_SIGNALS, GATE_CAP_MS } from './boot/gate';
export { ChunkWriter } from './services/chunkWriter';
export { chooseContainer } from './services/recorderContainers';
export { themeFileName, themeCardName, exportTheme, importTheme } from './theme/themeFile';
export { themeEdits, SYNTAX_COLOURS } from './theme/themeEdits';
export { scheduleToCron, cronToSchedule, cronToWords } from './tasks/schedule';
export { checkTaskForm, taskDocument, formFromDocument, emptyForm, flowPermission } from './tasks/form';
export { parseTurnStream, routeKey, TurnStreamReader } from './agent/stream';
export { SubAgentRecorder, FLUSH_MS } from './agent/subAgents';
export { modelRefusal } from './agent/choice';
export { stripTerminal, execCommand, backgroundMessage, OutputKeeper, DrawBacklog, ActivityMeter, activityLevel, KEEP_BYTES } from './terminal/commandText';
export { flowId, canvasToDocument, documentToCanvas } from './composer/document';
export { preRunCheck, makeMemoryAgents } from './composer/checks';
export { eventEntry, feedRun, emptyRunView } from './composer/runDisplay';
export { prepareFramedDocument, FRAME_CSP } from './frames/prepare';
export { chooseVoice, pcmToChannels } from './plugins/voice';
export { regionSheet, regionTexts, backgroundRef } from './theme/regions';
export { layerNodeStyle, extrusion, gradientShare } from './code/graph/style/nodeStyle';
export { themeIsLight, checkLentTools, permissionGrant } from './plugins/protocol';
export { shapeMessages, doorPrompt, localTimeText, checkPictures, memoryTurns, PICTURE_EARLIER } from './studio-agent/shape';
export type { AgentEntry, WireLine, MemoryTurn } from './studio-agent/shape';
export { MemoryLedgers } from './studio-agent/memory';
export { checkView, foldBars, foldShare, formatValue, viewLayout } from './studio-agent/tools/view';
export { peerAddress, HubBackoff, isHubMessage, messageId, HubPeer, HubFailure } from './hub/hub';
export type { HubSocket, HubMessage } from './hub/hub';
export { agentOffers } from './hub/agentPeer';
export { PluginAgentHost, AGENT_CALLS, STILL_ANSWERING } from './plugins/agentCalls';
export type { AgentHostDeps } from './plugins/agentCalls';
export { runDoorTurn, runCustomTurn, studioRefusal, agentRefusal, unreachable, STUDIO_AGENT } from './studio-agent/turn';
export { seatFor } from './studio-agent/seat';
export { settingValue, pageTools } from './studio-agent/tools/pageTools';
export { taskFromFields } from './studio-agent/tools/taskFields';
export type { PageHost } from './studio-agent/tools/pageTools';
export { resample16k, HearingFramer } from './media/hearing';
export { writeUnwrapFile, readUnwrapFile, unwrapFingerprint } from './three-d/unwrapFile';
export { microphoneRefusal } from './media/microphone';
export { toMessages, fromMessages, savedRecord, fromStored, turnHistory } from './agent/record';
export { lineDiff, fileEdit } from './agent/lineDiff';
export { flatModelId, orderByFavourites, CUSTOM_PROVIDER } from './agent/modelOrder';
export { customModelBody, draftOf, EMPTY_DRAFT } from './settings/models/customModelDraft';
export { asksForSignIn, privacyOf, privacyChange } from './net/accountWords';
export { dueWithinHour } from './services/dueSoon';
