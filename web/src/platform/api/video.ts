// The server's video routes (libs/server/src/video): stream passes for
// playback, imports, probes, audio peaks and timeline exports.
import { api } from '../http';
import { inProject } from './paths';

export interface ExportStatus {
  state: 'running' | 'done' | 'failed' | 'cancelled';
  frame: number;
  total: number;
  out: string;
  error: string | null;
}

// The `project` parameter of a call about the project's clips: the server answers it only while
// that project is the open one (409 otherwise, and nothing is read, written or started), since
// files of two projects share their paths and another window may have opened another project.

/** A pass that lets the <video> element stream a project file; the stream reads the file of the project the pass was given in. */
export function openVideoPass(path: string, project?: string): Promise<{ pass: string }> {
  return api.post<{ pass: string }>(inProject('/api/video/pass', project), { path });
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
  return api.put<{ path: string }>(inProject(`/api/video/import?name=${encodeURIComponent(file.name)}`, project), file, { timeoutMs: 10 * 60_000 });
}

export function probeClip(path: string, project?: string): Promise<{ probe: ClipProbe | null; unavailable: string | null }> {
  return api.get<{ probe: ClipProbe | null; unavailable: string | null }>(inProject(`/api/video/probe?path=${encodeURIComponent(path)}`, project), { timeoutMs: 60_000 });
}

export function clipPeaks(path: string, signal?: AbortSignal, project?: string): Promise<{ rate: number; peaks: string }> {
  return api.get<{ rate: number; peaks: string }>(inProject(`/api/video/peaks?path=${encodeURIComponent(path)}`, project), { signal, timeoutMs: 180_000 });
}

/** Starts an export; with `project`, only while that project is the open one (409 otherwise, and nothing is started). */
export function startExport(body: unknown, signal?: AbortSignal, project?: string): Promise<{ id: string }> {
  return api.post<{ id: string }>(inProject('/api/video/export', project), body, { timeoutMs: 120_000, signal });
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
