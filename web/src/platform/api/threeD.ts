// The server's 3D asset store (libs/server/src/three_d): the library's kinds,
// their files and folders, thumbnails, own files, and the animation shelf.
import { api } from '../http';

/** One asset of a kind (a name in a folder holds "/"). */
export interface AssetFile {
  name: string;
  bytes: number;
  /** milliseconds since the epoch */
  modified: number;
  thumb: boolean;
  /** how many own files it keeps */
  files: number;
}

export interface AssetListing {
  kind: string;
  files: AssetFile[];
  folders: string[];
}

export interface NamedBytes {
  name: string;
  bytes: number;
}

// a name in a folder is one path piece: its "/" travels encoded
const assetPath = (kind: string, name: string) => `/api/three-d/assets/${encodeURIComponent(kind)}/${encodeURIComponent(name)}`;
const folderPath = (kind: string) => `/api/three-d/asset-folders/${encodeURIComponent(kind)}`;
const clipPath = (name: string) => `/api/three-d/animations/${encodeURIComponent(name)}`;

/** The address of a library model's bytes. */
export function threeDModelAddress(name: string): string {
  return assetPath('models', name);
}

export function listLibrary(signal?: AbortSignal): Promise<AssetListing[]> {
  return api.get<AssetListing[]>('/api/three-d/assets', { signal });
}

export function putAsset(kind: string, name: string, body: Blob): Promise<void> {
  return api.put(assetPath(kind, name), body, { timeoutMs: 300_000 });
}

/** Renames or moves an asset (its name may name a folder). */
export function renameAsset(kind: string, name: string, to: string): Promise<void> {
  return api.request(assetPath(kind, name), { method: 'PATCH', body: { name: to } });
}

export function deleteAsset(kind: string, name: string): Promise<void> {
  return api.delete(assetPath(kind, name));
}

export function assetThumb(kind: string, name: string): Promise<Response> {
  return api.response(`${assetPath(kind, name)}/thumb`);
}

export function putAssetThumb(kind: string, name: string, png: Blob): Promise<void> {
  return api.put(`${assetPath(kind, name)}/thumb`, png);
}

export function listOwnFiles(kind: string, name: string, signal?: AbortSignal): Promise<NamedBytes[]> {
  return api.get<NamedBytes[]>(`${assetPath(kind, name)}/files`, { signal });
}

export function putOwnFile(kind: string, name: string, file: string, body: Blob): Promise<void> {
  return api.put(`${assetPath(kind, name)}/files/${encodeURIComponent(file)}`, body, { timeoutMs: 120_000 });
}

export function makeAssetFolder(kind: string, path: string): Promise<void> {
  return api.post(folderPath(kind), { path });
}

export function moveAssetFolder(kind: string, from: string, to: string): Promise<void> {
  return api.request(folderPath(kind), { method: 'PATCH', body: { from, to } });
}

export function deleteAssetFolder(kind: string, path: string): Promise<void> {
  return api.delete(`${folderPath(kind)}?path=${encodeURIComponent(path)}`);
}

export function listAnimations(signal?: AbortSignal): Promise<NamedBytes[]> {
  return api.get<NamedBytes[]>('/api/three-d/animations', { signal });
}

export function putAnimation(name: string, body: Blob): Promise<void> {
  return api.put(clipPath(name), body, { timeoutMs: 300_000 });
}

export function deleteAnimation(name: string): Promise<void> {
  return api.delete(clipPath(name));
}
