// The server's projects (libs/server/src/projects): the registry of known
// project folders, the open one, and the version panel's release settings.
import { api } from '../http';
import type { TreeNode } from './files';

/** A project of the registry (core::ProjectEntry). */
export interface ProjectEntry {
  path: string;
  label: string;
  active: boolean;
  added_at: string;
  last_opened_at: string;
  indexed: boolean;
  plugin: boolean;
  house: boolean;
  versioned: boolean;
  git_remote: string | null;
}

/** The open project as the page keeps it: the registry entry, and the remote service's id once registered there. */
export interface Project extends Partial<Omit<ProjectEntry, 'path'>> {
  path: string;
  remoteId?: string;
}

const OPEN_MS = 60_000;

export function listProjects(): Promise<ProjectEntry[]> {
  return api.get<ProjectEntry[]>('/api/projects');
}

/** The open project, or null without one. */
export function activeProject(options: { timeoutMs?: number } = {}): Promise<ProjectEntry | null> {
  return api.get<ProjectEntry | null>('/api/projects/active', options);
}

/** Opens a folder as the project; the answer holds its entry and its tree. */
export function openProject(path: string): Promise<{ project: ProjectEntry; tree: TreeNode[] }> {
  return api.post<{ project: ProjectEntry; tree: TreeNode[] }>('/api/projects/open', { path }, { timeoutMs: OPEN_MS });
}

export function closeProject(): Promise<void> {
  return api.post('/api/projects/close');
}

export function renameProject(path: string, label: string): Promise<ProjectEntry> {
  return api.post<ProjectEntry>('/api/projects/rename', { path, label });
}

export function removeProject(path: string): Promise<void> {
  return api.post('/api/projects/remove', { path });
}

export function markPluginProject(path: string, plugin: boolean): Promise<{ project: ProjectEntry; scaffolded: boolean }> {
  return api.post<{ project: ProjectEntry; scaffolded: boolean }>('/api/projects/plugin', { path, plugin }, { timeoutMs: 30_000 });
}

export function markHouse(path: string, house: boolean): Promise<ProjectEntry> {
  return api.post<ProjectEntry>('/api/projects/house', { path, house });
}

/** The folder's git remote (origin), or null. */
export async function gitRemote(path: string): Promise<string | null> {
  return (await api.get<{ remote: string | null }>(`/api/projects/git-remote?path=${encodeURIComponent(path)}`)).remote;
}
