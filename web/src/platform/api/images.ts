// The server's image providers (libs/server/src/images): the catalog of
// backends and models, renders and their jobs, the rendered files and the gallery.
import { api } from '../http';

export interface ImageJob {
  id: string;
  status: 'running' | 'done' | 'error';
  images: string[];
  error: string | null;
}

export interface GalleryItem {
  id: string;
  prompt: string;
  model: string;
  images: string[];
}

/** The catalog as the server answers it; the Media workspace reads its own record of it. */
export function imageCatalog<T = { backends?: Record<string, unknown>[]; models?: unknown; adult_confirmed?: unknown }>(options: { signal?: AbortSignal; timeoutMs?: number } = {}): Promise<T> {
  return api.get<T>('/api/images/catalog', options);
}

export function confirmAdultModels(): Promise<void> {
  return api.put('/api/images/adult');
}

/** Starts a render; the answer names its job. */
export function generateImages(body: Record<string, unknown>, signal?: AbortSignal): Promise<{ id: string }> {
  return api.post<{ id: string }>('/api/images/generate', body, { signal });
}

export function imageJob(id: string, signal?: AbortSignal): Promise<ImageJob> {
  return api.get<ImageJob>(`/api/images/jobs/${encodeURIComponent(id)}`, { signal });
}

export function listLoras(model: string): Promise<unknown> {
  return api.get(`/api/images/loras?model=${encodeURIComponent(model)}`);
}

export function searchImageModels(query: string, base: string): Promise<unknown> {
  return api.get(`/api/images/models/search?q=${encodeURIComponent(query)}&base=${encodeURIComponent(base)}`);
}

export function addImageModel(id: string): Promise<unknown> {
  return api.post('/api/images/models', { id });
}

export function removeImageModel(id: string): Promise<void> {
  return api.delete(`/api/images/models?id=${encodeURIComponent(id)}`);
}

/** The address of a rendered file (it needs the local token: fetch it, an <img> cannot send it). */
export function imageFileAddress(name: string): string {
  return api.url(`/api/images/file/${encodeURIComponent(name)}`);
}

export function imageFile(name: string, timeoutMs?: number): Promise<Response> {
  return api.response(`/api/images/file/${encodeURIComponent(name)}`, { timeoutMs });
}

export function listGallery(signal?: AbortSignal): Promise<{ items: GalleryItem[] }> {
  return api.get<{ items: GalleryItem[] }>('/api/images/gallery', { signal });
}

/** Keeps a picture in the gallery, with its prompt and source when given. */
export function addToGallery(picture: Blob, details: { prompt?: string; source?: string }): Promise<unknown> {
  const query = new URLSearchParams();
  if (details.prompt !== undefined) query.set('prompt', details.prompt);
  if (details.source !== undefined) query.set('source', details.source);
  const suffix = query.toString() ? `?${query}` : '';
  return api.post(`/api/images/gallery${suffix}`, picture, { timeoutMs: 60_000 });
}

export function deleteFromGallery(id: string): Promise<void> {
  return api.delete(`/api/images/gallery/${encodeURIComponent(id)}`);
}
