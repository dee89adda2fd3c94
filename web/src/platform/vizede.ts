// Calls to the task daemon. Reads fail with the fetch error; writes that cannot
// reach the daemon say plainly that nothing was saved.
import { VIZEDE_BASE } from './bases';
import { parseJson } from '../base/json';

export interface DaemonStatus {
  upstream?: string | null;
  token_present?: boolean;
  token_dead?: boolean;
  account_id?: string | null;
  /** Why the daemon's tasks may not be the account's (its reading of the list failed, or none was made yet); null once read. */
  tasks_error?: string | null;
  [key: string]: unknown;
}

export interface DaemonTask {
  id: string;
  name?: string;
  enabled?: boolean;
  triggers?: { type?: string; topic?: string; cron?: string; expr?: string; schedule?: string; timezone?: string; tz?: string }[];
  [key: string]: unknown;
}

/**
 * A refusal in the daemon's words: its routes answer `{"detail": …}` (an edit
 * that cannot run also lists its `problems`), its guards and fire refusals
 * plain text.
 */
function refusalText(text: string, status: number): string {
  const body = parseJson(text) as { detail?: unknown; problems?: unknown } | undefined;
  if (body && typeof body === 'object' && typeof body.detail === 'string' && body.detail) {
    const problems = (Array.isArray(body.problems) ? body.problems : []).map((p) => (p as { message?: unknown } | null)?.message).filter((m): m is string => typeof m === 'string' && m !== '');
    return problems.length ? `${body.detail}: ${problems.join('; ')}` : body.detail;
  }
  return text || `vizede request failed (${status})`;
}

/** A refusal of the daemon, with its HTTP status. */
export class VizedeError extends Error {
  constructor(
    message: string,
    readonly status: number,
  ) {
    super(message);
  }
}

async function call<T>(path: string, init: RequestInit = {}, what?: string): Promise<T> {
  let response: Response;
  try {
    response = await fetch(`${VIZEDE_BASE}${path}`, {
      ...init,
      headers: init.body !== undefined ? { 'Content-Type': 'application/json', ...(init.headers as Record<string, string>) } : init.headers,
    });
  } catch (error) {
    if (what) throw new Error(`${what}: the Task Manager service is not running, so nothing was saved.`);
    throw error;
  }
  const text = await response.text();
  if (!response.ok) throw new VizedeError(refusalText(text, response.status), response.status);
  return (text ? JSON.parse(text) : null) as T;
}

export const vizede = {
  status: () => call<DaemonStatus>('/api/status'),
  tasks: () => call<DaemonTask[] | { tasks: DaemonTask[] }>('/api/tasks').then((v) => (Array.isArray(v) ? v : (v?.tasks ?? []))),
  presence: (body: { reporter: string; projects: string[]; server: string }) => call('/api/presence', { method: 'POST', body: JSON.stringify(body) }, 'presence'),
  /** The last word on leaving the page: a beacon, which outlives the page; false when the browser refused it. */
  presenceBeacon: (body: { reporter: string; projects: string[] }) => navigator.sendBeacon(`${VIZEDE_BASE}/api/presence`, new Blob([JSON.stringify(body)], { type: 'application/json' })),
  storeToken: (token: string) => call('/api/token', { method: 'POST', body: JSON.stringify({ token }) }, 'account'),
  fire: (id: string, body: Record<string, unknown>) => call(`/api/tasks/${encodeURIComponent(id)}/fire`, { method: 'POST', body: JSON.stringify(body) }, 'run'),
  /** The daemon's own checks of a document (its scheduler's cron reading, the followed tasks, the project); nothing is saved. */
  validate: (task: unknown) => call<{ ok?: boolean; problems?: { field?: string; message?: string }[] }>('/api/tasks/validate', { method: 'POST', body: JSON.stringify(task) }, 'save'),
  /** With `base`, the stored copy the edit was made over: the daemon refuses the save (409) when it holds another one now. */
  save: (id: string, task: Record<string, unknown>, base?: DaemonTask) =>
    call(`/api/tasks/${encodeURIComponent(id)}`, { method: 'PUT', body: JSON.stringify(base ? { ...task, base } : task) }, 'save'),
  /** A new task: the daemon refuses (409) when it holds the id, or another create of it is under way. */
  create: (id: string, task: Record<string, unknown>) => call(`/api/tasks/${encodeURIComponent(id)}`, { method: 'PUT', headers: { 'If-None-Match': '*' }, body: JSON.stringify(task) }, 'save'),
  remove: (id: string) => call(`/api/tasks/${encodeURIComponent(id)}`, { method: 'DELETE' }, 'delete'),
  approve: (id: string, body: { initiator: string; memory_agent: string | null }) => call(`/api/tasks/${encodeURIComponent(id)}/approve`, { method: 'POST', body: JSON.stringify(body) }, 'approval'),
  reject: (id: string) => call(`/api/tasks/${encodeURIComponent(id)}/reject`, { method: 'POST' }, 'rejection'),
  files: (id: string, refresh = false) => call<unknown>(`/api/tasks/${encodeURIComponent(id)}/files${refresh ? '?refresh=true' : ''}`),
};
