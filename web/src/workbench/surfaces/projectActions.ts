// The actions on registered projects, shared by Settings → Project and the
// Project Manager; each brings the page's idea of the open project up to date.
import { api } from '../../platform/http';
import { refreshProject } from '../../services/project';

export interface ProjectEntry {
  path: string;
  label?: string;
  plugin?: boolean;
  house?: boolean;
  last_opened?: string | number;
  [key: string]: unknown;
}

export const projectName = (p: { path: string; label?: string }) => p.label || p.path.split('/').filter(Boolean).pop() || p.path;

export async function listProjects(): Promise<ProjectEntry[]> {
  const list = await api.get<ProjectEntry[]>('/api/projects');
  return Array.isArray(list) ? list : [];
}

async function thenRefresh<T>(work: Promise<T>): Promise<T> {
  const answer = await work;
  await refreshProject();
  return answer;
}

export const openProjectAt = (path: string) => thenRefresh(api.post('/api/projects/open', { path }, { timeoutMs: 60_000 }));
export const closeProject = () => thenRefresh(api.post('/api/projects/close'));
export const reindexProject = () => api.post('/api/reindex', undefined, { timeoutMs: 120_000 });
export const renameProject = (path: string, label: string) => thenRefresh(api.post<ProjectEntry>('/api/projects/rename', { path, label }));
export const removeProject = (path: string) => thenRefresh(api.post('/api/projects/remove', { path }));
export const markPluginProject = (path: string, plugin: boolean) => thenRefresh(api.post<{ project: ProjectEntry; scaffolded: boolean }>('/api/projects/plugin', { path, plugin }, { timeoutMs: 30_000 }));
export const markHouse = (path: string, house: boolean) => thenRefresh(api.post<ProjectEntry>('/api/projects/house', { path, house }));
