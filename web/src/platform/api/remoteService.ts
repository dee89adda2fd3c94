// The maker's remote service: the paths the page calls there, each through
// `remote` (the account token in "Authorization"). Answers are read as the
// service sends them; where it has sent two forms, both are named.
import { remote } from '../remote';
import { remoteBase } from '../bases';
import { pluginDoorPath } from './paths';

export { pluginDoorPath, STUDIO_DOOR } from './paths';

export function registerRemoteProject(body: { name: string; workspace_path: string; agent_config: Record<string, unknown>; git_remote: string | null }): Promise<{ id?: string } | null> {
  return remote<{ id?: string } | null>('/api/v1/projects', { method: 'POST', body });
}

/** Mints an account token for the task daemon; the service answers its text once. */
export function mintAccountToken(name: string): Promise<{ plaintext?: string }> {
  return remote<{ plaintext?: string }>('/api/v1/auth/tokens', { method: 'POST', body: { name } });
}

export function readUserSettings(): Promise<{ settings?: Record<string, unknown> }> {
  return remote<{ settings?: Record<string, unknown> }>('/api/v1/user-settings', { timeoutMs: 10_000 });
}

export function writeUserSettings(settings: Record<string, unknown>): Promise<{ settings?: Record<string, unknown> } | null> {
  return remote<{ settings?: Record<string, unknown> } | null>('/api/v1/user-settings', { method: 'PUT', body: { settings }, timeoutMs: 15_000 });
}

export function readAccountRecord<T>(): Promise<T> {
  return remote<T>('/api/v1/auth/me', { timeoutMs: 10_000 });
}

/** The user monitor's feed, its inbox summary and its count of new items (query already built). */
export function readChannelFeed<T>(query: string): Promise<T[] | { items?: T[] }> {
  return remote<T[] | { items?: T[] }>(`/api/v1/channels/feed?${query}`);
}

export function readInboxSummary(query: string): Promise<Record<string, unknown>> {
  return remote<Record<string, unknown>>(`/api/v1/channels/inbox/summary?${query}`);
}

export function readFeedCount(query: string): Promise<number | { count?: number }> {
  return remote<number | { count?: number }>(`/api/v1/channels/feed/count?${query}`);
}

export function addPluginKnowledge(pluginId: string, body: { name: string; body: string; description?: string }): Promise<{ name?: unknown; source?: unknown; hasVector?: unknown } | null> {
  return remote<{ name?: unknown; source?: unknown; hasVector?: unknown } | null>(`${pluginDoorPath(pluginId)}/memories`, { method: 'PUT', body });
}

export function removePluginKnowledge(pluginId: string, name: string): Promise<void> {
  return remote(`${pluginDoorPath(pluginId)}/memories`, { method: 'DELETE', body: { name } });
}

export function readPluginMind(pluginId: string): Promise<Record<string, unknown>> {
  return remote<Record<string, unknown>>(`${pluginDoorPath(pluginId)}/mind`);
}

/** Makes a memory agent; the answer names it. */
export function createMemoryAgent(name: string, description: string): Promise<{ id?: unknown } | null> {
  return remote<{ id?: unknown } | null>('/api/v1/memory/agents', { method: 'POST', body: { name, description } });
}

/** Makes a shared channel that tasks write in together; its `id` is what a task's `channel.shared` names. */
export function createSharedChannel(name: string): Promise<{ id?: unknown } | null> {
  return remote<{ id?: unknown } | null>('/api/v1/channels/shared', { method: 'POST', body: { name } });
}

export function readTaskRuns(taskId: string, limit: number): Promise<{ runs?: unknown[] } | unknown[]> {
  return remote<{ runs?: unknown[] } | unknown[]>(`/api/v1/tasks/runs?task_id=${encodeURIComponent(taskId)}&limit=${limit}`);
}

export function readTaskRunEvents(runId: string, afterSeq: number): Promise<{ events?: unknown[] } | null> {
  return remote<{ events?: unknown[] } | null>(`/api/v1/tasks/runs/${encodeURIComponent(runId)}/events?after_seq=${afterSeq}&limit=2000`);
}

/** Where a model turn on the remote service is streamed from. */
export function lifecycleRunAddress(): string {
  return `${remoteBase}/api/v1/lifecycle/run`;
}
