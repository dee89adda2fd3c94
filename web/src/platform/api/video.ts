// The server's video routes (libs/server/src/video): stream passes for
// playback, imports, probes, audio peaks and timeline exports.
import { api } from '../http';

export interface ExportStatus {
  state: 'running' | 'done' | 'failed' | 'cancelled';
  frame: number;
  total: number;
  out: string;
  error: string | null;
}

/** A pass that lets the <video> element stream a project file. */
export function openVideoPass(path: string): Promise<{ pass: string }> {
  return api.post<{ pass: string }>('/api/video/pass', { path });
}

export function closeVideoPass(pass: string): Promise<void> {
  return api.delete(`/api/video/pass/${pass}`);
}

export function videoStreamAddress(pass: string): string {
  return api.url(`/api/video/stream/${pass}`);
}

/**
 * Brings a clip into the project's video/media folder; answers its path. With `project` it is
 * brought in only while that project is the open one (409 otherwise, and nothing is written).
 */
export function importClip(file: File, project?: string): Promise<{ path: string }> {
  const named = project === undefined ? '' : `&project=${encodeURIComponent(project)}`;
  return api.put<{ path: string }>(`/api/video/import?name=${encodeURIComponent(file.name)}${named}`, file, { timeoutMs: 10 * 60_000 });
}

export function probeClip(path: string): Promise<{ probe: ClipProbe | null; unavailable: string | null }> {
  return api.get<{ probe: ClipProbe | null; unavailable: string | null }>(`/api/video/probe?path=${encodeURIComponent(path)}`, { timeoutMs: 60_000 });
}

export function clipPeaks(path: string, signal?: AbortSignal): Promise<{ rate: number; peaks: string }> {
  return api.get<{ rate: number; peaks: string }>(`/api/video/peaks?path=${encodeURIComponent(path)}`, { signal, timeoutMs: 180_000 });
}

/** Starts an export; with `project`, only while that project is the open one (409 otherwise, and nothing is started). */
export function startExport(body: unknown, signal?: AbortSignal, project?: string): Promise<{ id: string }> {
  const named = project === undefined ? '' : `?project=${encodeURIComponent(project)}`;
  return api.post<{ id: string }>(`/api/video/export${named}`, body, { timeoutMs: 120_000, signal });
}

export function exportStatus(id: string, signal?: AbortSignal): Promise<ExportStatus> {
  return api.get<ExportStatus>(`/api/video/export/${encodeURIComponent(id)}`, { signal });
}

export function cancelExport(id: string): Promise<void> {
  return api.delete(`/api/video/export/${encodeURIComponent(id)}`);
}

export interface ClipProbe {
  duration: number | null;
  video: { width: number; height: number; fps: number | null } | null;
  audio: unknown | null;
}
