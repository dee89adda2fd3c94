// File operations of the explorer. Each answers the new tree, which the
// explorer shows at once; open tabs and unsaved edits follow a rename or move.
import { api, encodePath } from '../../platform/http';
import { appStore, type TreeNode } from '../../services/app';
import { showCard } from '../../services/cards';
import { clearDraft, moveDraft } from './buffers';
import { closeChannel } from '../../workbench/shell/Tabs';

interface TreeAnswer {
  tree?: TreeNode[];
}

const parentOf = (path: string) => (path.includes('/') ? path.slice(0, path.lastIndexOf('/')) : '');
const nameOf = (path: string) => path.slice(path.lastIndexOf('/') + 1);
export const joinPath = (folder: string, name: string) => (folder && folder !== '.' ? `${folder}/${name}` : name);

function takeTree(answer: TreeAnswer | undefined): void {
  if (answer && Array.isArray(answer.tree)) appStore.setState({ tree: answer.tree });
}

/** Tabs that show `from` (or something inside it) now show `to`. */
function retarget(from: string, to: string): void {
  moveDraft(from, to);
  const channels = appStore.getState().channels.map((c) => {
    if (c.target_path !== from && !c.target_path.startsWith(from + '/')) return c;
    if (c.target_type !== 'file' && c.target_type !== 'directory') return c;
    const target_path = to + c.target_path.slice(from.length);
    const label = c.target_path === from && c.target_type === 'file' && c.view_mode === 'code' ? nameOf(to) : c.label;
    void api.put(`/api/channels/${encodePath(c.id)}`, { target_path, label }).catch(() => {});
    return { ...c, target_path, label };
  });
  appStore.setState({ channels });
}

export async function createEntry(folder: string, name: string, type: 'file' | 'directory'): Promise<string> {
  const path = joinPath(folder, name);
  takeTree(await api.post<TreeAnswer>('/api/files/create', { path, type }));
  return path;
}

/** Writes a whole file of the project (made with its folders when new), through the raw file route. */
export async function writeProjectFile(path: string, body: Blob): Promise<void> {
  takeTree(await api.put<TreeAnswer>(`/api/files/raw?path=${encodeURIComponent(path)}`, body, { timeoutMs: 30_000 }));
}

export async function renameEntry(path: string, name: string): Promise<string> {
  takeTree(await api.post<TreeAnswer>('/api/files/rename', { src: path, name }));
  const to = joinPath(parentOf(path), name);
  retarget(path, to);
  return to;
}

/** Moves into a folder ("" the project root); a taken name gets " copy" from the server, so the new path is read from the tree. */
export async function moveEntry(path: string, folder: string): Promise<void> {
  if (parentOf(path) === folder || folder === path || folder.startsWith(path + '/')) return;
  const answer = await api.post<TreeAnswer & { path?: string }>('/api/files/move', { src: path, destDir: folder });
  takeTree(answer);
  retarget(path, typeof answer?.path === 'string' ? answer.path : joinPath(folder, nameOf(path)));
}

export async function copyEntry(path: string, folder = parentOf(path)): Promise<void> {
  takeTree(await api.post<TreeAnswer>('/api/files/copy', { src: path, destDir: folder }));
}

/** A deleted file's edits and tabs go with it (the user said to delete it). */
function forget(path: string): void {
  clearDraft(path);
  for (const c of appStore.getState().channels) {
    if ((c.target_type === 'file' || c.target_type === 'directory') && (c.target_path === path || c.target_path.startsWith(path + '/'))) closeChannel(c.id);
  }
}

export async function deleteEntries(paths: string[]): Promise<void> {
  if (paths.length === 1) {
    takeTree(await api.post<TreeAnswer>('/api/files/delete', { path: paths[0] }));
    forget(paths[0]!);
    return;
  }
  const answer = await api.post<TreeAnswer & { ok?: boolean; results?: { path: string; ok: boolean; error?: string }[] }>(
    '/api/files/delete-batch',
    { paths },
  );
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
