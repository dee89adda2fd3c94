// The server's memory jobs (libs/server/src/memory_ingest, memory_sleep):
// ingesting a project's conversations into the remote memory, and the sleep
// ledger of which turns the memory has slept on.
import { api, ApiError, encodePath } from '../http';

/** A record the server may not have yet (404 answers none). */
async function recordOrNone<T>(path: string): Promise<T | null> {
  try {
    return await api.get<T>(path);
  } catch (e) {
    if (e instanceof ApiError && e.status === 404) return null;
    throw e;
  }
}

export function currentIngest<T = Record<string, unknown>>(): Promise<T | null> {
  return recordOrNone<T>('/api/memory-ingest/jobs/current');
}

export function lastIngestRun<T = Record<string, unknown>>(): Promise<T | null> {
  return recordOrNone<T>('/api/memory-ingest/runs/last');
}

export function startIngest(body: { project_id: string | null; label: string; project: string; delay_seconds: number; order: 'oldest' | 'newest' }): Promise<void> {
  return api.post('/api/memory-ingest/jobs', body, { timeoutMs: 30_000 });
}

export function steerIngest(action: string): Promise<void> {
  return api.post(`/api/memory-ingest/jobs/current/${action}`);
}

export function stopIngest(): Promise<void> {
  return api.delete('/api/memory-ingest/jobs/current');
}

export interface PendingSleep {
  id: string;
  title?: string;
  memory_agent?: string | null;
}

export interface SleepTurn {
  id: string;
  role: string;
  text: string;
  slept?: boolean;
  at?: string;
  model?: string;
}

export function pendingSleep(): Promise<PendingSleep[]> {
  return api.get<PendingSleep[]>('/api/memory-sleep/pending');
}

export function sleepTurns(conversationId: string): Promise<SleepTurn[]> {
  return api.get<SleepTurn[]>(`/api/memory-sleep/turns/${encodePath(conversationId)}`);
}

export function stampSlept(conversation_id: string, message_ids: string[]): Promise<{ stamped?: number }> {
  return api.post<{ stamped?: number }>('/api/memory-sleep/stamp', { conversation_id, message_ids });
}

export function resetSleep(): Promise<{ reset?: number }> {
  return api.post<{ reset?: number }>('/api/memory-sleep/reset', {});
}
