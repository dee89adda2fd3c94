// File operations of the explorer. Each answers the new tree, which the
// explorer shows at once; open tabs and unsaved edits follow a rename or move.
import * as files from '../../platform/api/files';
import { appStore } from '../../services/app';
import { takeTree, writeProjectFile } from '../../services/projectFiles';
import { showCard } from '../../services/cards';
import { closeChannel, retargetChannels } from '../../services/project';
import { clearDraft, draftsUnder, moveDraft } from './buffers';
import { moveJumps } from './jumps';

const parentOf = (path: string) => (path.includes('/') ? path.slice(0, path.lastIndexOf('/')) : '');
const nameOf = (path: string) => path.slice(path.lastIndexOf('/') + 1);
export const joinPath = (folder: string, name: string) => (folder && folder !== '.' ? `${folder}/${name}` : name);
/**
 * The project the explorer shows: each operation names it, so one that reaches the server after
 * another window opened another project is refused there, and that project's file of the same
 * path is left as it is.
 */
const shown = () => appStore.getState().project?.path ?? undefined;

/** Tabs that show `from` (or something inside it) now show `to`, and Back leads there. */
function retarget(from: string, to: string): void {
  moveDraft(from, to);
  moveJumps(from, to);
  retargetChannels(from, to);
}

export async function createEntry(folder: string, name: string, type: 'file' | 'directory'): Promise<string> {
  const path = joinPath(folder, name);
  takeTree(await files.createEntry(path, type, shown()));
  return path;
}

export { writeProjectFile };

export async function renameEntry(path: string, name: string): Promise<string> {
  takeTree(await files.renameEntry(path, name, shown()));
  const to = joinPath(parentOf(path), name);
  retarget(path, to);
  return to;
}

/** Moves into a folder ("" the project root); a taken name gets " copy" from the server, so the new path is read from the tree. */
export async function moveEntry(path: string, folder: string): Promise<void> {
  if (parentOf(path) === folder || folder === path || folder.startsWith(path + '/')) return;
  const answer = await files.moveEntry(path, folder, shown());
  takeTree(answer);
  retarget(path, typeof answer?.path === 'string' ? answer.path : joinPath(folder, nameOf(path)));
}

export async function copyEntry(path: string, folder = parentOf(path)): Promise<void> {
  takeTree(await files.copyEntry(path, folder, shown()));
}

/** A deleted file's edits and tabs go with it (the user said to delete it). */
// The delete's question named the unsaved edits that go with it: the tabs
// of the files below a folder close without asking again.
function forget(path: string): void {
  for (const draft of draftsUnder([path])) clearDraft(draft);
  for (const c of appStore.getState().channels) {
    if ((c.target_type === 'file' || c.target_type === 'directory') && (c.target_path === path || c.target_path.startsWith(path + '/'))) closeChannel(c.id);
  }
}

export async function deleteEntries(paths: string[]): Promise<void> {
  if (paths.length === 1) {
    takeTree(await files.deleteEntry(paths[0]!, shown()));
    forget(paths[0]!);
    return;
  }
  const answer = await files.deleteEntries(paths, shown());
  takeTree(answer);
  const items = answer?.results ?? [];
  for (const item of items) if (item.ok) forget(item.path);
  const failed = items.filter((i) => !i.ok);
  if (failed.length) {
    showCard({
      key: 'delete-batch',
      tone: 'error',
      title: `${failed.length} of ${paths.length} could not be deleted`,
      text: failed.map((f) => `${f.path}: ${f.error ?? 'refused'}`).join('\n'),
    });
  }
}

export { parentOf, nameOf };
