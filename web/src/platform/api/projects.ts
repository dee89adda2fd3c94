// The server's projects (libs/server/src/projects): the registry of known
// project folders, the open one, and the version panel's release settings.
import { api } from '../http';
import type { TreeNode } from './files';
import { inProject } from './paths';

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

/** A project's version settings (`.quorvane-version.json`). */
export interface VersionConfig {
  files: string[];
  mode: 'manual' | 'suggest' | 'auto';
  tag_prefix: string;
  changelog: boolean;
}

export interface VersionStatus {
  configured: boolean;
  config: VersionConfig;
  files: { path: string; kind: string; version: string | null; tracked: boolean; error: string | null }[];
  current: string | null;
  mismatch: boolean;
  git: { repo: boolean; has_commits: boolean; dirty: boolean; blocked: string | null | boolean; total_commits: number };
  releases: unknown[];
  commits: unknown[];
  next: { version: string; bump: string; reason: string } | null;
  bumps: { patch: string; minor: string; major: string };
}

export interface ReleaseOutcome {
  version: string;
  tag: string;
  pushed: boolean;
  push_error: string | null;
  status: VersionStatus;
}

export function versionStatus(path: string): Promise<VersionStatus> {
  return api.get<VersionStatus>(`/api/projects/version?path=${encodeURIComponent(path)}`, { timeoutMs: 30_000 });
}

export function saveVersionSettings(path: string, config: VersionConfig): Promise<VersionStatus> {
  return api.post<VersionStatus>('/api/projects/version/settings', { path, config });
}

/** Commits and tags a release (the proposed version unless one is given), and pushes it when asked. */
export function releaseVersion(path: string, version: string | null, push: boolean): Promise<ReleaseOutcome> {
  return api.post<ReleaseOutcome>('/api/projects/version/release', { path, ...(version ? { version } : {}), push }, { timeoutMs: 120_000 });
}

/**
 * Indexes the open project again from scratch; with `project` only while that one is the open
 * project (409 once another window opened another, nothing rebuilt).
 */
export function reindex(project?: string, timeoutMs = 120_000): Promise<void> {
  return api.post(inProject('/api/reindex', project), undefined, { timeoutMs });
}

/** Serves a project file (or folder) on a local preview port. */
export function startLivePreview(path: string): Promise<{ port: number; url: string }> {
  return api.post<{ port: number; url: string }>('/api/live-server/start', { path }, { timeoutMs: 30_000 });
}

/** The previews the server runs now, whichever page started them. */
export function listLivePreviews(): Promise<{ previews: { port: number; url: string }[] }> {
  return api.get<{ previews: { port: number; url: string }[] }>('/api/live-server');
}

export function stopLivePreview(port: number): Promise<void> {
  return api.post('/api/live-server/stop', { port });
}
