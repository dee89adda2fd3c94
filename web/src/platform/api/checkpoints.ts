// The server's checkpoints of the project (libs/server/src/checkpoints): the
// list, making one, what a restore would change, restoring, and the notice of
// a restore that was cut short.
import { api, ApiError } from '../http';
import { inProject } from './paths';

export interface Checkpoint {
  id: string;
  label: string;
  kind: string;
  created_at: number;
  files_changed: number;
  restored_from?: string;
}

/** What restoring a checkpoint does to one file. */
export interface CheckpointChange {
  path: string;
  action: 'create' | 'delete' | 'overwrite';
}

// A call names the project the page shows: the server answers it only while that project is the
// open one (409 otherwise, and nothing is read or written), since another window may have opened
// another project, whose checkpoints are its own.

export function listCheckpoints(limit: number, project?: string): Promise<Checkpoint[]> {
  return api.get<Checkpoint[]>(inProject(`/api/checkpoints?limit=${limit}`, project));
}

/** An entry of the tree a checkpoint left out, and why. */
export interface CheckpointSkipped {
  path: string;
  why: string;
}

export interface CheckpointMade {
  checkpoint: Checkpoint;
  unchanged: boolean;
  skipped?: CheckpointSkipped[];
}

/** Makes a checkpoint now; `unchanged` says nothing changed since the last one. */
export function makeCheckpoint(label: string, project?: string): Promise<CheckpointMade> {
  return api.post<CheckpointMade>(inProject('/api/checkpoints', project), label ? { label } : {}, { timeoutMs: 120_000 });
}

/** A restore that began and never finished: the tree may hold files of both states. */
export interface RestoreCutShort {
  restoring: string;
  pre_restore: string;
  started_at: number;
}

/** Waits for a restore still running; the restore's own limit applies. */
export function restoreNotice(project?: string): Promise<{ restore_cut_short: RestoreCutShort | null }> {
  return api.get<{ restore_cut_short: RestoreCutShort | null }>(inProject('/api/checkpoints/restore-notice', project), { timeoutMs: 300_000 });
}

export function dismissRestoreNotice(project?: string): Promise<{ dismissed: boolean }> {
  return api.delete<{ dismissed: boolean }>(inProject('/api/checkpoints/restore-notice', project));
}

export function checkpointDiff(id: string, project?: string): Promise<CheckpointChange[]> {
  return api.get<CheckpointChange[]>(inProject(`/api/checkpoints/${id}/diff`, project), { timeoutMs: 60_000 });
}

/** The rebuild guard's refusal: another rebuild runs. */
const REBUILD_BUSY = /^A reindex is already running/;

/**
 * Restores a checkpoint. The server restores the tree and then rebuilds the
 * index; when another rebuild (a reindex) is under way it answers that one's
 * Conflict, though the tree is restored and the checkpoints are recorded:
 * that answer is a restore whose index the running rebuild brings up to date
 * (`indexing`), not a failure. A rebuild that fails leaves the restore done:
 * the answer is the restore's, with the rebuild's reason (`reindex_error`).
 */
export async function restoreCheckpoint(id: string, project?: string): Promise<{ files_changed?: number; indexing?: boolean; reindex_error?: string }> {
  try {
    return await api.post<{ files_changed?: number; reindex_error?: string }>(inProject(`/api/checkpoints/${id}/restore`, project), undefined, { timeoutMs: 300_000 });
  } catch (e) {
    if (e instanceof ApiError && e.status === 409 && REBUILD_BUSY.test(e.message)) return { indexing: true };
    throw e;
  }
}
