// The server's project files (libs/server/src/files): the tree, contents and
// file operations.
import { sha256Hex } from '../../base/digest';
import { api, bytesResponse, readBytes } from '../http';
import { inProject } from './paths';

/** A node of the project tree (an id is its path in the project). */
export interface TreeNode {
  id: string;
  name: string;
  children?: TreeNode[];
  language?: string | null;
  error_count?: number;
}

/**
 * The project tree. With `project` the server answers only while that project is the open one (409
 * otherwise): a tree read after another window opened another project is never that one's.
 */
export function fileTree(project?: string): Promise<TreeNode[]> {
  return api.get<TreeNode[]>(inProject('/api/file-tree', project));
}

/** What a file operation answers: the project tree as it is after it. */
export interface TreeAnswer {
  ok: boolean;
  tree: TreeNode[];
}

/**
 * The address of a project file's bytes (GET) and of its whole-file write (PUT). With `project`
 * the server reads or writes only while that project is the open one (409 otherwise, and nothing
 * is read or written): files of two projects share their paths.
 */
export function rawFileAddress(path: string, project?: string): string {
  return inProject(`/api/files/raw?path=${encodeURIComponent(path)}`, project);
}

/** A project file's bytes, never from a cache. */
export function readRawFile(path: string, signal?: AbortSignal, project?: string): Promise<ArrayBuffer> {
  return readBytes(rawFileAddress(path, project), signal);
}

/** A project file's answer, never cached and its body unread, for a large file read piece by piece; a refusal carries the server's sentence. */
export function rawFileBody(path: string, signal?: AbortSignal, project?: string): Promise<Response> {
  return bytesResponse(rawFileAddress(path, project), signal);
}

/**
 * The answer of a project file's bytes, its body unread (blobs, streams); never from the
 * browser's cache, which keeps a raw answer for five minutes while the file may change under it.
 * With `project`, as rawFileAddress.
 */
export function rawFileResponse(path: string, timeoutMs: number, project?: string): Promise<Response> {
  return api.response(rawFileAddress(path, project), { timeoutMs, cache: 'no-store' });
}

/** A project file's bytes and its validator (the version they are, for a write that must replace just that one); never from a cache. */
export async function readRawFileVersion(path: string, signal?: AbortSignal, project?: string): Promise<{ bytes: ArrayBuffer; version: string | null }> {
  const response = await rawFileBody(path, signal, project);
  return { version: response.headers.get('ETag'), bytes: await response.arrayBuffer() };
}

/** The status of a write refused because the file is no longer the version it named. */
export const VERSION_CHANGED = 412;

/**
 * Which file a write may replace: the version a validator of readRawFileVersion names, or
 * (`null`) none, the file being made; a file that is otherwise refuses the write with
 * VERSION_CHANGED and nothing is written.
 */
export type WriteOver = string | null;

/**
 * Writes a whole file (made with its folders when new); with `over`, only over what it names.
 * With `project` it is written only while that project is the open one (rawFileAddress).
 */
export function writeRawFile(path: string, body: Blob, timeoutMs = 30_000, over?: WriteOver, project?: string): Promise<TreeAnswer & { path: string; bytes: number }> {
  const headers: Record<string, string> | undefined = over === undefined ? undefined : over === null ? { 'If-None-Match': '*' } : { 'If-Match': over };
  return api.put<TreeAnswer & { path: string; bytes: number }>(rawFileAddress(path, project), body, { timeoutMs, ...(headers ? { headers } : {}) });
}

/**
 * A file operation's address. With `project` the server does it only while that project is the
 * open one (409 otherwise, and nothing changes): files of two projects share their paths.
 */
const operation = (address: string, project?: string) => inProject(address, project);

export function createEntry(path: string, type: 'file' | 'directory', project?: string): Promise<TreeAnswer & { path: string; kind: string }> {
  return api.post<TreeAnswer & { path: string; kind: string }>(operation('/api/files/create', project), { path, type });
}

export function renameEntry(src: string, name: string, project?: string): Promise<TreeAnswer & { path: string }> {
  return api.post<TreeAnswer & { path: string }>(operation('/api/files/rename', project), { src, name });
}

/** Moves into a folder; a taken name gets " copy", so the answer's path is the new one. */
export function moveEntry(src: string, destDir: string, project?: string): Promise<TreeAnswer & { path: string }> {
  return api.post<TreeAnswer & { path: string }>(operation('/api/files/move', project), { src, destDir });
}

export function copyEntry(src: string, destDir: string, project?: string): Promise<TreeAnswer & { path: string }> {
  return api.post<TreeAnswer & { path: string }>(operation('/api/files/copy', project), { src, destDir });
}

export function deleteEntry(path: string, project?: string): Promise<TreeAnswer & { path: string }> {
  return api.post<TreeAnswer & { path: string }>(operation('/api/files/delete', project), { path });
}

export interface DeleteResult {
  path: string;
  ok: boolean;
  error?: string;
}

export function deleteEntries(paths: string[], project?: string): Promise<TreeAnswer & { results: DeleteResult[] }> {
  return api.post<TreeAnswer & { results: DeleteResult[] }>(operation('/api/files/delete-batch', project), { paths });
}

/** A folder of this machine as the open dialog lists it. */
export interface FolderListing {
  path: string;
  parent: string | null;
  entries: { name: string; path: string; has_children: boolean; hidden: boolean }[];
}

/** Lists a folder (the home folder without a path). */
export function browseFolder(path?: string): Promise<FolderListing> {
  return api.get<FolderListing>(`/api/browse${path ? `?path=${encodeURIComponent(path)}` : ''}`);
}

/** Makes a folder and answers its path. */
export function makeFolder(parent: string, name: string): Promise<{ path: string }> {
  return api.post<{ path: string }>('/api/browse/mkdir', { parent, name });
}

/** Shows a project path in the system's file manager. */
export function showInFileManager(path: string): Promise<void> {
  return api.post('/api/browse/open', { path });
}

/** A project file's text as the editor reads it (binary files come without their content). */
export interface FileContent {
  binary: boolean;
  content: string;
  language: string | null;
  path: string;
  size?: number;
}

/**
 * A file's text, read or saved. With `project` the server answers only while
 * that project is the open one (409 otherwise): files of two projects share
 * their paths, and a call taken in one must neither read nor write the next.
 */
const contentAddress = (path: string, project?: string) => inProject(`/api/file-content/${encodeURIComponent(path)}`, project);

export function readFileContent(path: string, project?: string): Promise<FileContent> {
  return api.get<FileContent>(contentAddress(path, project), { timeoutMs: 30_000 });
}

/** The most bytes the server takes in a request body, and so in a save of a file's text. */
export const SAVE_LIMIT_MIB = 32;
export const SAVE_LIMIT_BYTES = SAVE_LIMIT_MIB * 1024 * 1024;

/** `bytes` in MiB, as the editor says a size. */
export const mebibytes = (bytes: number) => `${(bytes / (1024 * 1024)).toFixed(1)} MiB`;

/**
 * The bytes a save of `content` sends (its JSON body, UTF-8 coded) when they
 * are more than a save can carry; null when it fits. A text of up to a sixth
 * of the limit fits whatever it holds, and is not measured.
 */
export function tooLargeToSave(content: string): number | null {
  if (content.length * 6 + 16 <= SAVE_LIMIT_BYTES) return null;
  const bytes = new Blob([JSON.stringify({ content })]).size;
  return bytes > SAVE_LIMIT_BYTES ? bytes : null;
}

/**
 * Saves a text over an existing file. With `over`, the text the file held when it was last
 * read: the save is written only while the file still holds it, and is refused with
 * VERSION_CHANGED (nothing written) once another program wrote it since.
 */
export async function writeFileContent(path: string, content: string, project?: string, over?: string): Promise<{ ok: boolean; path: string }> {
  // the server would refuse it with words of its own, after the whole body was sent
  const bytes = tooLargeToSave(content);
  if (bytes !== null) throw new Error(`The text comes to ${mebibytes(bytes)} as a save sends it; a save carries at most ${SAVE_LIMIT_MIB} MiB.`);
  // the file's text is named by the digest of its bytes, which the server takes again before it writes
  const headers = over === undefined ? undefined : { 'If-Match': `"${await sha256Hex(new TextEncoder().encode(over))}"` };
  return api.put<{ ok: boolean; path: string }>(contentAddress(path, project), { content }, headers ? { headers } : undefined);
}
