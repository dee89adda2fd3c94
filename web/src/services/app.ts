// The interface's state: project, tree, channels, workspaces and panels.
import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';
import type { Channel } from '../platform/api/userState';
import type { TreeNode } from '../platform/api/files';
import type { Project } from '../platform/api/projects';

export type WorkspaceId = 'code' | 'media' | 'three-d' | 'video' | 'design' | 'companion';
export const WORKSPACES: { id: WorkspaceId; label: string; dev?: boolean }[] = [
  { id: 'code', label: 'Code' },
  { id: 'media', label: 'Media' },
  { id: 'three-d', label: '3D Editor', dev: true },
  { id: 'video', label: 'Video Editor', dev: true },
  { id: 'design', label: 'Design Editor', dev: true },
  { id: 'companion', label: 'Companion', dev: true },
];
export const DEFAULT_WORKSPACE: WorkspaceId = 'code';

export type SurfaceKind = 'agent' | 'settings' | 'tasks' | 'myAgents' | 'memory' | 'theme' | 'agentTrail' | 'monitor' | 'home' | 'plugin';
export const SURFACES: Record<SurfaceKind, { path: string; label: string }> = {
  agent: { path: 'agent-composer', label: 'Agent Composer' },
  settings: { path: 'settings', label: 'Settings' },
  tasks: { path: 'tasks', label: 'Task Manager' },
  myAgents: { path: 'your-agents', label: 'Project Manager' },
  memory: { path: 'memory', label: 'Memory' },
  theme: { path: 'theme', label: 'Theme' },
  agentTrail: { path: 'agent-tasks', label: 'Agents tasks' },
  monitor: { path: 'monitor', label: 'User Monitor' },
  home: { path: 'home', label: 'Home' },
  plugin: { path: 'plugin', label: 'Plugin' },
};

export type TargetType = 'directory' | 'file' | 'symbol' | SurfaceKind;
export type { Channel, NewChannel } from '../platform/api/userState';
export type { TreeNode } from '../platform/api/files';
export type { Project } from '../platform/api/projects';

export interface LogLine {
  n: number;
  stream: string;
  line: string;
}

export interface PanelSizes {
  explorer: number;
  agent: number;
  log: number;
}

/**
 * How wide (the log: how tall) each panel is drawn, in px: its edge drags
 * within this range and a width set in Settings is one of it. The two widths
 * are those the server's preference schema gives "panels.left-width" and
 * "panels.right-width", and holds their writes to. A width stored outside it
 * (by an older version) is drawn at its nearest end and left as stored until
 * the user changes it.
 */
export const PANEL_LIMITS: Record<keyof PanelSizes, { min: number; max: number }> = {
  explorer: { min: 120, max: 480 },
  agent: { min: 200, max: 500 },
  log: { min: 80, max: 600 },
};

/** The preferences that set a panel's width, and their panels. */
export const PANEL_WIDTH_KEYS: Readonly<Record<string, keyof PanelSizes>> = { 'panels.left-width': 'explorer', 'panels.right-width': 'agent' };

/** A panel's size as drawn: within its range. */
export function drawnPanelSize(panel: keyof PanelSizes, size: number): number {
  const { min, max } = PANEL_LIMITS[panel];
  return Math.min(max, Math.max(min, size));
}

export interface AppState {
  project: Project | null;
  tree: TreeNode[];
  channels: Channel[];
  activeChannel: string | null;
  workspace: WorkspaceId;
  visited: WorkspaceId[];
  preferences: Record<string, unknown> | null;
  uiState: Record<string, unknown>;
  panels: { explorer: boolean; agent: boolean; navigation: boolean; info: boolean; log: boolean };
  /** sizes dragged in this session; the saved ones live in uiState['panel-sizes'] */
  panelSizes: Partial<PanelSizes>;
  agentSide: 'left' | 'right';
  explorerTab: 'files' | 'search';
  selectedPath: string | null;
  graphOn: boolean;
  fullscreen: boolean;
  logs: LogLine[];
  monitorNew: number;
}

export const appStore = createStore<AppState>(() => ({
  project: null,
  tree: [],
  channels: [],
  activeChannel: null,
  workspace: DEFAULT_WORKSPACE,
  visited: [DEFAULT_WORKSPACE],
  preferences: null,
  uiState: {},
  panels: { explorer: true, agent: false, navigation: false, info: false, log: true },
  panelSizes: {},
  agentSide: 'right',
  explorerTab: 'files',
  selectedPath: null,
  graphOn: true,
  fullscreen: false,
  logs: [],
  monitorNew: 0,
}));

export function useApp<T>(select: (s: AppState) => T): T {
  return useStore(appStore, select);
}

// ---- the store's writes: this module alone sets its state --------------------

/** `id` in front, built on its first showing: a workspace never visited has nothing to show. */
const inFront = (s: AppState, id: WorkspaceId): Pick<AppState, 'workspace' | 'visited'> => ({ workspace: id, visited: s.visited.includes(id) ? s.visited : [...s.visited, id] });

export function showWorkspace(id: WorkspaceId): void {
  appStore.setState((s) => inFront(s, id));
}

export type PanelKey = keyof AppState['panels'];

/** Turns a panel on or off; answers the panels as they are now. */
export function setPanel(key: PanelKey, on: boolean): AppState['panels'] {
  appStore.setState((s) => ({ panels: { ...s.panels, [key]: on } }));
  return appStore.getState().panels;
}

export function setPanelSize(panel: keyof PanelSizes, size: number): void {
  appStore.setState((s) => ({ panelSizes: { ...s.panelSizes, [panel]: size } }));
}

/**
 * Gives up the size a panel's edge was dragged to (its width was set in
 * Settings, which stands from then on). Answers the saved sizes without it,
 * or null when the panel had none.
 */
export function dropPanelSize(panel: keyof PanelSizes): Partial<PanelSizes> | null {
  const { panelSizes, uiState } = appStore.getState();
  const stored = uiState['panel-sizes'];
  const saved: Partial<PanelSizes> = stored && typeof stored === 'object' && !Array.isArray(stored) ? { ...(stored as Partial<PanelSizes>) } : {};
  if (!(panel in panelSizes) && !(panel in saved)) return null;
  const own = { ...panelSizes };
  delete own[panel];
  delete saved[panel];
  appStore.setState((s) => ({ panelSizes: own, uiState: { ...s.uiState, 'panel-sizes': saved } }));
  return saved;
}

export function setAgentSide(side: AppState['agentSide']): void {
  appStore.setState({ agentSide: side });
}

export function setGraphOn(on: boolean): void {
  appStore.setState({ graphOn: on });
}

export function setFullscreen(fullscreen: boolean): void {
  appStore.setState({ fullscreen });
}

export function setExplorerTab(tab: AppState['explorerTab']): void {
  appStore.setState({ explorerTab: tab });
}

/** The explorer's search tab in front, with the explorer shown. */
export function showExplorerSearch(): void {
  appStore.setState((s) => ({ explorerTab: 'search', panels: { ...s.panels, explorer: true } }));
}

export function setSelectedPath(path: string | null): void {
  appStore.setState({ selectedPath: path });
}

export function setTree(tree: TreeNode[]): void {
  appStore.setState({ tree });
}

/** The page's copy of the preferences, changed by some keys (the caller writes them). */
export function takePreferences(values: Record<string, unknown>): void {
  appStore.setState((s) => ({ preferences: { ...(s.preferences ?? {}), ...values } }));
}

/** The page's copy of the preferences without some keys (the caller deletes them): their defaults are in force. */
export function dropPreferences(keys: readonly string[]): void {
  appStore.setState((s) => {
    const next = { ...(s.preferences ?? {}) };
    for (const key of keys) delete next[key];
    return { preferences: next };
  });
}

/** The stored preferences read late: what the page set meanwhile (and wrote) stands over them. */
export function takeStoredPreferences(stored: Record<string, unknown>): void {
  appStore.setState((s) => ({ preferences: { ...stored, ...(s.preferences ?? {}) } }));
}

/** The stored preferences read again: they replace the page's copy, but for the keys the page is writing now. */
export function takeReadPreferences(stored: Record<string, unknown>, writing: readonly string[]): void {
  appStore.setState((s) => {
    const next = { ...stored };
    for (const key of writing) if (s.preferences && key in s.preferences) next[key] = s.preferences[key];
    return { preferences: next };
  });
}

/** The page's copy of the preferences, replaced whole. */
export function replacePreferences(preferences: Record<string, unknown> | null): void {
  appStore.setState({ preferences });
}

/** The page's copy of one UI-state key (services/uiState writes it to the server). */
export function takeUiState(key: string, value: unknown): void {
  appStore.setState((s) => ({ uiState: { ...s.uiState, [key]: value } }));
}

/** The folder of the project the page shows (none on the start view), for the calls that name it. */
export const shownProject = (): string | undefined => appStore.getState().project?.path;

export function setProject(project: Project | null): void {
  appStore.setState({ project });
}

/** The open project without its remote service id: while everything stays on this machine, nothing names it there. */
export function dropProjectRemoteId(): void {
  appStore.setState((s) => {
    if (s.project?.remoteId === undefined) return {};
    const { remoteId: _gone, ...project } = s.project;
    return { project };
  });
}

/** The remote service's id of the project at `path`, when that project is still the open one. */
export function setProjectRemoteId(path: string, remoteId: string): void {
  appStore.setState((s) => (s.project?.path === path && s.project.remoteId !== remoteId ? { project: { ...s.project, remoteId } } : {}));
}

/** The project, its tree and its tabs as read from the server. */
export function takeProject(state: Pick<AppState, 'project' | 'tree' | 'channels' | 'activeChannel'> & Partial<AppState>): void {
  appStore.setState(state);
}

/** Brings a tab to the front of the code workspace. */
export function frontChannel(id: string): void {
  appStore.setState((s) => ({ activeChannel: id, ...inFront(s, 'code') }));
}

export function selectChannel(id: string): void {
  appStore.setState({ activeChannel: id });
}

export function addChannel(channel: Channel): void {
  appStore.setState((s) => ({ channels: [...s.channels, channel], activeChannel: channel.id, ...inFront(s, 'code') }));
}

export function replaceChannels(channels: Channel[]): void {
  appStore.setState({ channels });
}

/** Drops a tab; the one beside it comes to the front when it was in front. */
export function dropChannel(id: string): void {
  appStore.setState((s) => {
    const index = s.channels.findIndex((c) => c.id === id);
    const channels = s.channels.filter((c) => c.id !== id);
    const activeChannel = s.activeChannel === id ? (channels[Math.min(index, channels.length - 1)]?.id ?? null) : s.activeChannel;
    return { channels, activeChannel };
  });
}

export function setLogs(logs: LogLine[]): void {
  appStore.setState({ logs });
}

export function setMonitorNew(count: number): void {
  appStore.setState({ monitorNew: count });
}
