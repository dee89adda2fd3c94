// The files last opened as code, newest first, kept per project in local
// storage: quick open lists them first while nothing is typed.
import { appStore } from '../../services/app';
import { readStorage, writeStorage } from '../../platform/storage';
import { parseJson } from '../../base/json';

/** How many are kept. */
const KEPT = 30;

const PREFIX = 'quorvane.recent-files:';

function storageKey(): string | null {
  const project = appStore.getState().project;
  return project ? PREFIX + project.path : null;
}

/** The open project's recent files, newest first. */
export function recentFiles(): string[] {
  const key = storageKey();
  const stored = key ? parseJson(readStorage('local', key) ?? '[]') : [];
  return Array.isArray(stored) ? stored.filter((p): p is string => typeof p === 'string') : [];
}

/** A file was opened (a project path): it goes to the front. */
export function noteRecentFile(path: string): void {
  const key = storageKey();
  if (!key || !path) return;
  const list = [path, ...recentFiles().filter((p) => p !== path)].slice(0, KEPT);
  // storage that is off keeps nothing: quick open then ranks without recency
  writeStorage('local', key, JSON.stringify(list));
}
