// The server's checkpoints of the project (libs/server/src/checkpoints): the
// list, making one, what a restore would change, and restoring.
import { api } from '../http';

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

export function listCheckpoints(limit: number): Promise<Checkpoint[]> {
  return api.get<Checkpoint[]>(`/api/checkpoints?limit=${limit}`);
}

/** Makes a checkpoint now; `unchanged` says nothing changed since the last one. */
export function makeCheckpoint(label: string): Promise<{ checkpoint: Checkpoint; unchanged: boolean }> {
  return api.post<{ checkpoint: Checkpoint; unchanged: boolean }>('/api/checkpoints', label ? { label } : {}, { timeoutMs: 120_000 });
}

export function checkpointDiff(id: string): Promise<CheckpointChange[]> {
  return api.get<CheckpointChange[]>(`/api/checkpoints/${id}/diff`, { timeoutMs: 60_000 });
}

export function restoreCheckpoint(id: string): Promise<{ files_changed?: number }> {
  return api.post<{ files_changed?: number }>(`/api/checkpoints/${id}/restore`, undefined, { timeoutMs: 300_000 });
}
