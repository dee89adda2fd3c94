// The interface's first read of its saved state, in order, feeding the gate.
import { account } from '../../platform/account';
import { readPreferences, readUiState } from '../../platform/api/userState';
import { ApiError } from '../../platform/http';
import { preferencesLoaded } from '../../services/preferences';
import { appStore, DEFAULT_WORKSPACE, setProject, takeProject, WORKSPACES, type WorkspaceId } from '../../services/app';
import type { BootGate } from '../../services/boot/gate';
import { setPresenceProject } from '../../services/presence';
import { loadPluginSurfaces } from '../../services/plugins/pluginSurfaces';
import { dropInvalidChannels, openRootChannel, readProjectState, registerProject, shownChannels, treeUnread, validChannel } from '../../services/project';
import { logOnce } from '../../services/failures';
import { readWithRetries } from '../../base/retry';
import { unanswered } from '../../services/serverReach';
import { keepChatTabs, reopenChatTabs } from '../../workspaces/agent/tabs';
import { saveLeftTurns } from '../../workspaces/agent/conversations';
import { startEventTriggers } from '../../services/triggers';
import { AGENT_SIDE_KEY, GRAPH_ON_KEY, savedAgentSide } from '../../services/actions';

export const UI_STATE_KEYS = [
  'explorer-open-state',
  'explorer-selected',
  'selected-model',
  'chat-open-tabs',
  'chat-active-tab',
  'debug-log-visible',
  'panel-sizes',
  'editor-font-size',
  'editor-font-family',
  'editor-theme',
  'runs-view-state',
  'chat-font-size',
  'keybinding-overrides',
  'ui-font-size',
  'chrome.panels',
  'chrome.collapsed',
  AGENT_SIDE_KEY,
  GRAPH_ON_KEY,
  // Settings → Studio → Speech shows these (the speaking itself reads them afresh)
  'speech.enabled',
  'speech.reads',
  'editor-minimap',
  'claude-effort',
  'claude-model',
  'workspace',
] as const;

/** The server refused a read for the project named: another window opened another one meanwhile. */
const refusedForProject = (error: unknown): boolean => error instanceof ApiError && error.status === 409;

async function readKey(key: string, project: string | undefined): Promise<unknown> {
  try {
    // a key taken as absent is written over with the page's defaults (the chat tabs, the
    // explorer's folders): one the server did not answer is asked again
    return await readWithRetries(() => readUiState(key, project), { retryable: unanswered });
  } catch (error) {
    if (refusedForProject(error)) throw error;
    // a failed key counts as absent
    logOnce(`ui-state ${key}: read failed, taken as absent`, error);
    return null;
  }
}

/**
 * The project, its tree and tabs, its preferences and UI-state keys. The preferences and the
 * keys are read for the project read first: once another window opened the next one meanwhile
 * they are refused and all is read again, never that one's values taken up as this one's (and
 * written back among this one's keys by the page's next write).
 */
async function readSavedState(): Promise<{ state: Awaited<ReturnType<typeof readProjectState>>; preferences: Record<string, unknown> | null; keys: unknown[] }> {
  for (;;) {
    const state = await readProjectState();
    const at = state[0]?.path;
    try {
      const [preferences, ...keys] = await Promise.all([
        // on failure none: read again until it is (preferencesLoaded)
        readPreferences(at).catch((error: unknown) => {
          if (refusedForProject(error)) throw error;
          logOnce('preferences: read failed, fetched again later', error);
          return null;
        }),
        ...UI_STATE_KEYS.map((key) => readKey(key, at)),
      ]);
      return { state, preferences, keys };
    } catch (error) {
      if (!refusedForProject(error)) throw error;
    }
  }
}

async function signedIn(): Promise<boolean> {
  try {
    return (await account.ensureToken()) !== null;
  } catch (error) {
    logOnce('the account token could not be read; the chat tabs stay closed', error);
    return false;
  }
}

export async function bootstrap(gate: BootGate): Promise<void> {
  try {
    gate.setPhase('reading workspace');
    const {
      state: [project, tree, channels],
      preferences,
      keys,
    } = await readSavedState();
    const uiState: Record<string, unknown> = {};
    UI_STATE_KEYS.forEach((key, i) => {
      if (keys[i] !== null && keys[i] !== undefined) uiState[key] = keys[i];
    });

    const listed = Array.isArray(channels) ? channels : [];
    const valid = shownChannels(project, listed.filter(validChannel));
    dropInvalidChannels(listed);
    if (project) void registerProject(project);

    const saved = uiState.workspace;
    const active = valid.find((c) => c.active) ?? valid[0] ?? null;
    const workspace: WorkspaceId = WORKSPACES.some((w) => w.id === saved) ? (saved as WorkspaceId) : active?.view_mode === 'media' ? 'media' : DEFAULT_WORKSPACE;
    const panels = uiState['chrome.panels'];
    takeProject({
      // Without a project the server walks its placeholder store; that is not the user's.
      tree: project && Array.isArray(tree) ? tree : [],
      preferences,
      channels: valid,
      activeChannel: active?.id ?? null,
      project: project ?? null,
      uiState,
      workspace,
      visited: [workspace],
      panels: panels && typeof panels === 'object' ? { ...appStore.getState().panels, ...(panels as object) } : appStore.getState().panels,
      agentSide: savedAgentSide(uiState[AGENT_SIDE_KEY]) ?? appStore.getState().agentSide,
      graphOn: typeof uiState[GRAPH_ON_KEY] === 'boolean' ? uiState[GRAPH_ON_KEY] : appStore.getState().graphOn,
      selectedPath: typeof uiState['explorer-selected'] === 'string' ? (uiState['explorer-selected'] as string) : null,
    });
    setPresenceProject(project?.path ?? null);
    preferencesLoaded(preferences);
    if (project && tree === null) treeUnread();
    loadPluginSurfaces();
    void startEventTriggers().catch((error: unknown) => logOnce('the task list for event triggers was not read', error));
    gate.earn('store', 'building graph');

    if (project && channels !== null && valid.length === 0) await openRootChannel(project);
    gate.earn('graph', 'first light');

    // Conversations live in the project; signed out, they stay listed but no tab reopens.
    const reopen = project ? await signedIn() : false;
    if (!reopen) keepChatTabs(uiState);
    // What a window gone away mid-turn left behind is kept first, so that the tabs reopen with it.
    void saveLeftTurns().then(() => (reopen ? reopenChatTabs(uiState) : undefined));
  } catch (error) {
    console.error('bootstrap failed', error);
    setProject(null);
    gate.fail();
  }
}
