// An agent turn's POST, to the server (the coding agents, the home agent) or
// to the remote service (a model that runs there): the account's token goes
// with it, and the answer is the turn's event stream or its refusal.
import { account } from './account';

/** Where a turn goes and what it carries (built by the agent panel). */
export interface TurnCall {
  url: string;
  body: Record<string, unknown>;
}

/** No held turn to join (204), a refusal already read, or the event stream to read. */
export type TurnAnswer = { kind: 'nothing' } | { kind: 'refused'; text: string; code: string | null } | { kind: 'stream'; body: ReadableStream<Uint8Array> };

/**
 * POSTs a JSON body with the account's token. A 401 answered to a sent token
 * signs the account out where `signOutOn401` (the remote service's answer).
 */
export async function postWithAccount(url: string, body: unknown, signal: AbortSignal, options: { accept?: string; signOutOn401?: boolean } = {}): Promise<Response> {
  const headers: Record<string, string> = { 'Content-Type': 'application/json' };
  if (options.accept) headers.Accept = options.accept;
  const token = await account.ensureToken().catch(() => null);
  if (token) headers.Authorization = `Bearer ${token}`;
  const response = await fetch(url, { method: 'POST', headers, body: JSON.stringify(body), signal });
  if (response.status === 401 && token && options.signOutOn401) account.signOut();
  return response;
}

/** Sends the turn; a 401 on the account's token signs the account out. Throws only when nothing was answered. */
export async function postTurn(call: TurnCall, signal: AbortSignal): Promise<TurnAnswer> {
  const response = await postWithAccount(call.url, call.body, signal, { accept: 'text/event-stream', signOutOn401: true });
  if (response.status === 204) return { kind: 'nothing' };
  if (!response.ok) {
    const detail = await response.text().catch(() => '');
    return { kind: 'refused', text: `HTTP ${response.status}: ${response.statusText}${detail ? `\n${detail}` : ''}`, code: response.status === 401 ? 'auth_required' : null };
  }
  return response.body ? { kind: 'stream', body: response.body } : { kind: 'nothing' };
}
