// The interface's first read of its saved state, in order, feeding the gate.
import { api, encodePath } from '../../platform/http';
import { account } from '../../platform/account';
import { remote } from '../../platform/remote';
import { appStore, DEFAULT_WORKSPACE, SURFACES, WORKSPACES, type Channel, type Project, type TreeNode, type WorkspaceId } from '../../services/app';
import type { BootGate } from '../../services/boot/gate';
import { setPresenceProject } from '../../services/presence';
import { loadPluginSurfaces } from '../../services/plugins/pluginSurfaces';
import { restartServerEvents } from '../../platform/streams';
import { keepChatTabs, reopenChatTabs } from '../../workspaces/agent/tabs';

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
  'editor-minimap',
  'claude-effort',
  'claude-model',
  'workspace',
] as const;

const TARGET_TYPES = new Set<string>(['directory', 'file', 'symbol', ...Object.keys(SURFACES)]);

export function validChannel(c: unknown): c is Channel {
  if (!c || typeof c !== 'object') return false;
  const ch = c as Partial<Channel>;
  return typeof ch.id === 'string' && !!ch.id && typeof ch.label === 'string' && typeof ch.target_type === 'string' && TARGET_TYPES.has(ch.target_type) && typeof ch.target_path === 'string';
}

async function readKey(key: string): Promise<unknown> {
  try {
    return await api.get(`/api/ui-state/${encodePath(key)}`);
  } catch {
    return null;
  }
}

let registered = false;

async function registerProject(project: Project): Promise<void> {
  if (registered || !(await account.ensureToken().catch(() => null))) return;
  registered = true;
  const name = project.label || project.path.split(/[\\/]/).filter(Boolean).pop() || 'project';
  let git_remote: string | null = null;
  try {
    git_remote = (await api.get<{ remote: string | null }>(`/api/projects/git-remote?path=${encodeURIComponent(project.path)}`)).remote;
  } catch {
    git_remote = null;
  }
  try {
    const answer = await remote<{ id?: string }>('/api/v1/projects', {
      method: 'POST',
      body: { name, workspace_path: project.path, agent_config: {}, git_remote },
    });
    if (answer?.id) appStore.setState((s) => (s.project ? { project: { ...s.project, remoteId: answer.id } } : {}));
  } catch {
    // The project works locally all the same; the next load tries again.
  }
}

function rootChannel(project: Project): Channel {
  const name = project.label || project.path.split(/[\\/]/).filter(Boolean).pop() || 'project';
  return { id: `dir-${Date.now().toString(36)}`, label: name, icon: 'folder', target_type: 'directory', target_path: '.', view_mode: 'visual' };
}

export async function openChannel(channel: Channel): Promise<void> {
  const s = appStore.getState();
  const existing = s.channels.find((c) => c.id === channel.id || (c.target_type === channel.target_type && c.target_path === channel.target_path && c.view_mode === channel.view_mode));
  if (existing) {
    appStore.setState({ activeChannel: existing.id, workspace: 'code' });
    void api.put(`/api/channels/${encodePath(existing.id)}/active`).catch(() => {});
    return;
  }
  appStore.setState({ channels: [...s.channels, channel], activeChannel: channel.id, workspace: 'code' });
  try {
    await api.post('/api/channels', channel);
    await api.put(`/api/channels/${encodePath(channel.id)}/active`);
  } catch {
    // shown all the same; it is not kept for the next start
  }
}

export async function bootstrap(gate: BootGate): Promise<void> {
  try {
    gate.setPhase('reading workspace');
    const [tree, preferences, channels, project, ...keys] = await Promise.all([
      api.get<TreeNode[]>('/api/file-tree').catch(() => [] as TreeNode[]),
      api.get<Record<string, unknown>>('/api/preferences').catch(() => null),
      api.get<unknown[]>('/api/channels').catch(() => [] as unknown[]),
      api.get<Project | null>('/api/projects/active').catch(() => null),
      ...UI_STATE_KEYS.map(readKey),
    ]);
    const uiState: Record<string, unknown> = {};
    UI_STATE_KEYS.forEach((key, i) => {
      if (keys[i] !== null && keys[i] !== undefined) uiState[key] = keys[i];
    });

    const valid = (Array.isArray(channels) ? channels : []).filter(validChannel);
    for (const bad of (Array.isArray(channels) ? channels : []).filter((c) => !validChannel(c))) {
      const id = (bad as { id?: unknown })?.id;
      if (typeof id === 'string' && id) void api.delete(`/api/channels/${encodePath(id)}`).catch(() => {});
    }
    if (project) void registerProject(project);

    const saved = uiState.workspace;
    const active = valid.find((c) => c.active) ?? valid[0] ?? null;
    const workspace: WorkspaceId = WORKSPACES.some((w) => w.id === saved)
      ? (saved as WorkspaceId)
      : active?.view_mode === 'media'
        ? 'media'
        : DEFAULT_WORKSPACE;
    const panels = uiState['chrome.panels'];
    appStore.setState((s) => ({
      // Without a project the server walks its placeholder store; that is not the user's.
      tree: project && Array.isArray(tree) ? tree : [],
      preferences,
      channels: valid,
      activeChannel: active?.id ?? null,
      project: project ?? null,
      uiState,
      workspace,
      visited: [workspace],
      panels: panels && typeof panels === 'object' ? { ...s.panels, ...(panels as object) } : s.panels,
      selectedPath: typeof uiState['explorer-selected'] === 'string' ? (uiState['explorer-selected'] as string) : null,
    }));
    setPresenceProject(project?.path ?? null);
    loadPluginSurfaces();
    gate.earn('store', 'building graph');

    if (project && valid.length === 0) await openChannel(rootChannel(project));
    gate.earn('graph', 'first light');

    // Conversations live in the project; signed out, they stay listed but no tab reopens.
    if (project && (await account.ensureToken().catch(() => null))) void reopenChatTabs(uiState);
    else keepChatTabs(uiState);
  } catch (error) {
    console.error('bootstrap failed', error);
    appStore.setState({ project: null });
    gate.fail();
  }
}

let refreshing: Promise<void> | null = null;

/**
 * Takes up the project the server has open now (opened here, from the menu
 * of another window, or by a script): its tree, its tabs, a fresh event stream.
 */
export function refreshProject(): Promise<void> {
  refreshing ??= (async () => {
    try {
      const [project, tree, channels] = await Promise.all([
        api.get<Project | null>('/api/projects/active').catch(() => null),
        api.get<TreeNode[]>('/api/file-tree').catch(() => [] as TreeNode[]),
        api.get<unknown[]>('/api/channels').catch(() => [] as unknown[]),
      ]);
      const valid = (Array.isArray(channels) ? channels : []).filter(validChannel);
      const active = valid.find((c) => c.active) ?? valid[0] ?? null;
      appStore.setState({
        project: project ?? null,
        tree: project && Array.isArray(tree) ? tree : [],
        channels: valid,
        activeChannel: active?.id ?? null,
        selectedPath: null,
      });
      setPresenceProject(project?.path ?? null);
      restartServerEvents();
      if (project) void registerProject(project);
      if (project && valid.length === 0) await openChannel(rootChannel(project));
    } finally {
      refreshing = null;
    }
  })();
  return refreshing;
}
