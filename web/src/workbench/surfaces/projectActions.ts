// The actions on registered projects, shared by Settings → Project and the
// Project Manager; each brings the page's idea of the open project up to date.
import { refreshProject, reindexShownProject } from '../../services/project';
import * as projects from '../../platform/api/projects';
import type { ProjectEntry } from '../../platform/api/projects';

export type { ProjectEntry };

export const projectName = (p: { path: string; label?: string }) => p.label || p.path.split('/').filter(Boolean).pop() || p.path;

export async function listProjects(): Promise<ProjectEntry[]> {
  const list = await projects.listProjects();
  return Array.isArray(list) ? list : [];
}

async function thenRefresh<T>(work: Promise<T>): Promise<T> {
  const answer = await work;
  await refreshProject();
  return answer;
}

export const openProjectAt = (path: string) => thenRefresh(projects.openProject(path));
export const closeProject = () => thenRefresh(projects.closeProject());
export const reindexProject = () => reindexShownProject();
export const renameProject = (path: string, label: string) => thenRefresh(projects.renameProject(path, label));
export const removeProject = (path: string) => thenRefresh(projects.removeProject(path));
export const markPluginProject = (path: string, plugin: boolean) => thenRefresh(projects.markPluginProject(path, plugin));
export const markHouse = (path: string, house: boolean) => thenRefresh(projects.markHouse(path, house));
