// The interface's state: project, tree, channels, workspaces and panels.
import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';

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
export interface Channel {
  id: string;
  label: string;
  icon: string;
  target_type: TargetType | string;
  target_path: string;
  /** "visual" (the 3D graph), "code" or "media" */
  view_mode: string;
  position?: number;
  active?: boolean;
}

export interface TreeNode {
  id: string;
  name: string;
  children?: TreeNode[];
  language?: string | null;
  error_count?: number;
}

export interface Project {
  path: string;
  label?: string;
  plugin?: boolean;
  [key: string]: unknown;
}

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

export function showWorkspace(id: WorkspaceId): void {
  appStore.setState((s) => ({ workspace: id, visited: s.visited.includes(id) ? s.visited : [...s.visited, id] }));
}
