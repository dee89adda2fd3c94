// The server's media projects (libs/server/src/media_editor): projects, and in
// each two stores of documents (the picture editor's tabs; the 3D editor's
// scenes under /scenes) with a session, files and assets by hash.
import { api } from '../http';

export type MediaStore = 'pictures' | 'scenes';

const projectPath = (id: string) => `/api/media/projects/${encodeURIComponent(id)}`;
const storePath = (id: string, store: MediaStore) => `${projectPath(id)}${store === 'scenes' ? '/scenes' : ''}`;

export function listMediaProjects(signal?: AbortSignal): Promise<MediaProject[]> {
  return api.get<MediaProject[]>('/api/media/projects', { signal });
}

export function createMediaProject(name: string): Promise<MediaProject> {
  return api.post<MediaProject>('/api/media/projects', { name });
}

export function renameMediaProject(id: string, name: string): Promise<MediaProject> {
  return api.request<MediaProject>(projectPath(id), { method: 'PATCH', body: { name } });
}

export function deleteMediaProject(id: string): Promise<void> {
  return api.delete(projectPath(id));
}

/** A store's session: its open documents and the one in front. */
export function readMediaSession<T>(id: string, store: MediaStore, timeoutMs?: number): Promise<T> {
  return api.get<T>(`${storePath(id, store)}/session`, { timeoutMs });
}

/** A store's session as the answer itself, its body unread: a large session is read piece by piece. */
export function mediaSessionResponse(id: string, store: MediaStore, timeoutMs?: number, signal?: AbortSignal): Promise<Response> {
  return api.response(`${storePath(id, store)}/session`, { timeoutMs, signal });
}

/** Writes a session; `partial` says the server kept only part of it. */
export function writeMediaSession(id: string, store: MediaStore, session: unknown, timeoutMs?: number): Promise<{ partial?: unknown } | undefined> {
  return api.put<{ partial?: unknown } | undefined>(`${storePath(id, store)}/session`, session, { timeoutMs });
}

/** Says which of a store's tabs (pictures, or scenes) this window still shows, so that one another window closed is kept for it. */
export function touchMediaTabs(id: string, store: MediaStore, tabs: string[]): Promise<void> {
  return api.post(`${storePath(id, store)}/session/touch`, { tabs }, { timeoutMs: 30_000 });
}

/** The address of an asset (a picture by the SHA-256 of its bytes). */
export function mediaAssetAddress(id: string, store: MediaStore, hash: string): string {
  return `${storePath(id, store)}/assets/${encodeURIComponent(hash)}`;
}

export function readMediaAsset(id: string, store: MediaStore, hash: string): Promise<Response> {
  return api.response(mediaAssetAddress(id, store, hash), { timeoutMs: 60_000 });
}

export function writeMediaAsset(id: string, store: MediaStore, hash: string, bytes: Blob, timeoutMs = 120_000): Promise<void> {
  return api.put(mediaAssetAddress(id, store, hash), bytes, { timeoutMs });
}

/** A PNG copy of a picture whose longer side fits `edge`, scaled by the server a few rows at a time. */
export async function scaledPicture(picture: Blob, edge: number): Promise<Blob> {
  const answer = await api.response(`/api/media/scaled?edge=${edge}`, { method: 'POST', body: picture, timeoutMs: 180_000 });
  return answer.blob();
}

export function listMediaFiles<T>(id: string, store: MediaStore, signal?: AbortSignal): Promise<T[]> {
  return api.get<T[]>(`${storePath(id, store)}/files`, { signal });
}

export function readMediaFile<T>(id: string, store: MediaStore, file: string, timeoutMs?: number): Promise<T> {
  return api.get<T>(`${storePath(id, store)}/files/${encodeURIComponent(file)}`, { timeoutMs });
}

export function retitleMediaFile<T>(id: string, store: MediaStore, file: string, title: string): Promise<T> {
  return api.request<T>(`${storePath(id, store)}/files/${encodeURIComponent(file)}`, { method: 'PATCH', body: { title } });
}

export function deleteMediaFile(id: string, store: MediaStore, file: string): Promise<void> {
  return api.delete(`${storePath(id, store)}/files/${encodeURIComponent(file)}`);
}

/** A picture handed over by a studio tool, taken from the inbox once. */
export function inboxPicture(id: string): Promise<Response> {
  return api.response(`/api/media/inbox/${encodeURIComponent(id)}`, { timeoutMs: 30_000 });
}

/** The user's own assets (pictures kept as data). */
export function listUserAssets(signal?: AbortSignal): Promise<UserAsset[]> {
  return api.get<UserAsset[]>('/api/assets', { signal });
}

export function addUserAsset(src: string, name: string): Promise<UserAsset> {
  return api.post<UserAsset>('/api/assets', { kind: 'image', src, name });
}

export function deleteUserAsset(id: string): Promise<void> {
  return api.delete(`/api/assets/${encodeURIComponent(id)}`);
}

export interface MediaProject {
  id: string;
  name: string;
  updated_at: number | string;
  tabs: number;
  files: number;
}

export interface UserAsset {
  id: string;
  kind: string;
  src: string;
  name: string | null;
  created_at: number;
}

export interface MediaFile {
  id: string;
  title: string | null;
  width: number;
  height: number;
  open: boolean;
  thumb: string | null;
  updated_at: string;
}
