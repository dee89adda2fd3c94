import { createStore } from 'zustand/vanilla';
import { openChannel, projectRelative } from '../../services/project';
import { setSelectedPath } from '../../services/app';
import { keepUiState } from '../../services/uiState';
import { noteRecentFile } from './recentFiles';
import { noteJump, travel } from './jumps';

function channelId(kind: string, path: string): string {
  let h = 0;
  for (let i = 0; i < path.length; i++) h = (h * 31 + path.charCodeAt(i)) | 0;
  return `${kind}-${(h >>> 0).toString(36)}`;
}

/**
 * A line to bring into view once the file shows (search hits of definitions).
 * It counts the lines of the file as saved, as the index and the search do,
 * unless `inBuffer` says it counts those of its open buffer (a place the
 * cursor was, a language server's answer about the buffer it was given).
 */
export const revealStore = createStore<{ path: string; line: number; column?: number; inBuffer?: boolean; byIndex?: boolean; at: number } | null>(() => null);

export { projectRelative };

/** The line asked for is in view: nothing is pending any more. */
export function revealDone(): void {
  revealStore.setState(null, true);
}

/**
 * Opens (or selects) the tab that shows a project file as code, optionally at
 * a line of the file as saved (of its buffer with `inBuffer`); Back leads to
 * where the cursor was.
 */
export function openFile(given: string, line?: number, column?: number, inBuffer?: boolean): void {
  const path = projectRelative(given);
  noteJump({ path, line, column });
  showFile(path, line, column, inBuffer);
}

/**
 * Opens a project file at a place as the text search and the index count
 * it: lines that end at "\n" alone, the column in UTF-8 bytes (both from 1)
 * of the file as saved. The editor counts a lone "\r" as a line's end too, and columns in
 * characters: the file view finds the place among its lines.
 */
export function openSearchPlace(given: string, line: number, byteColumn?: number): void {
  const path = projectRelative(given);
  // a column in bytes counts as the editor's for telling a jump along the line: one that stays is no step Back takes
  noteJump({ path, line, column: byteColumn });
  showFile(path, line, byteColumn, false, true);
}

/** Back (or Forward) through the places jumps left; false when there is none that way. */
export function retrace(way: 'back' | 'forward' = 'back'): boolean {
  const to = travel(way);
  if (!to) return false;
  showFile(to.path, to.line, to.column, true);
  return true;
}

function showFile(path: string, line?: number, column?: number, inBuffer?: boolean, byIndex?: boolean): void {
  if (line && line > 0) revealStore.setState({ path, line, column, ...(inBuffer ? { inBuffer } : {}), ...(byIndex ? { byIndex } : {}), at: Date.now() }, true);
  setSelectedPath(path);
  keepUiState('explorer-selected', path);
  noteRecentFile(path);
  const name = path.split('/').pop() || path;
  void openChannel({ id: channelId('file', path), label: name, icon: 'file', target_type: 'file', target_path: path, view_mode: 'code' });
}

export function openDirectory(path: string, label: string): void {
  void openChannel({ id: channelId('dir', path), label, icon: 'folder', target_type: 'directory', target_path: path, view_mode: 'visual' });
}

/** The graph of one file: its symbols and what they reach. */
export function openFileGraph(path: string): void {
  const name = path.split('/').pop() || path;
  void openChannel({ id: channelId('file-graph', path), label: `${name} graph`, icon: 'graph', target_type: 'file', target_path: path, view_mode: 'visual' });
}

/** Every symbol of that name with its callees and callers. */
export function openSymbolGraph(name: string): void {
  if (!name) return;
  void openChannel({ id: channelId('symbol', name), label: `${name} graph`, icon: 'graph', target_type: 'symbol', target_path: name, view_mode: 'visual' });
}

/** Several folders' levels side by side (at most 256). */
export function openDirectoriesGraph(paths: string[]): void {
  const list = paths.slice(0, 256);
  const label = list.length === 1 ? list[0]!.split('/').pop() || list[0]! : `${list.length} folders`;
  void openChannel({ id: channelId('dirs', list.join('\n')), label, icon: 'folder', target_type: 'directories', target_path: list.join('\n'), view_mode: 'visual' });
}

/** The whole index: every file and symbol with all their relations. */
export function openFullGraph(): void {
  void openChannel({ id: 'graph-full', label: 'Full graph', icon: 'graph', target_type: 'graph', target_path: 'full', view_mode: 'visual' });
}
