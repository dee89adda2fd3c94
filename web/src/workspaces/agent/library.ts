// The conversations the server keeps (the project's, and a plugin's chats),
// read and written in the page's own form.
import { baseOf, fromStored, savedBody, savedRecord } from './record';
import type { Conversation, StoredBase } from './items';
import { ApiError } from '../../platform/http';
import * as store from '../../platform/api/conversations';
import type { ConversationSummary, Place, PluginChatSummary, SearchHit } from '../../platform/api/conversations';
import { logOnce } from '../../services/failures';
import { appStore } from '../../services/app';

export type { ConversationSummary, Place, PluginChatSummary, SearchHit };

export const IMPORTED = 'claude_code_import';

export function listConversations(place?: Place): Promise<ConversationSummary[]> {
  return store.listConversations(place).then((list) => (Array.isArray(list) ? list : []));
}

/** A stored conversation of the open project (or of the companion), kept with the project it was read from. */
export async function loadConversation(id: string, place?: Place): Promise<Conversation> {
  const root = place ? undefined : appStore.getState().project?.path;
  const c = fromStored(await store.readConversation(id, place, root));
  if (root) c.root = root;
  return c;
}

/**
 * A conversation kept open as a tab: the open project's, else (not found
 * there, or no project open) the companion's.
 */
export async function loadOpenTab(id: string): Promise<Conversation> {
  try {
    return await loadConversation(id);
  } catch (error) {
    if (!(error instanceof ApiError) || (error.status !== 404 && error.status !== 400)) throw error;
    return loadConversation(id, 'companion').catch(() => Promise.reject(error));
  }
}

/**
 * Saves the conversation whole; answers the session number the server gave
 * it and the revision the save made. The body is made from each message's
 * kept form, so a save costs the page what changed since the last one.
 */
export async function saveConversation(c: Conversation, now = Date.now(), options: { keepalive?: boolean } = {}): Promise<{ sessionNumber: number | null; stored: StoredBase }> {
  const start = performance.now();
  const body = savedBody(c, now);
  // the server keeps the stored session when the body names none
  const base = { ...baseOf(c.id, body.revision + 1, body.ids, c.items), session: c.cliConversationId ?? c.stored?.session ?? null };
  const sent = store.writeConversation(c.id, body.body, { ...options, place: c.place, ...(c.root && !c.place ? { project: c.root } : {}) });
  performance.measure('conversation save body', { start, end: performance.now() });
  const answer = await sent;
  return {
    sessionNumber: typeof answer?.session_number === 'number' ? answer.session_number : null,
    stored: typeof answer?.revision === 'number' ? { ...base, revision: answer.revision } : base,
  };
}

/**
 * The stored conversation a save was refused for: another window saved it
 * since this one read it (409 with `conversation`, null when none is stored).
 * Undefined for every other failure.
 */
export function staleAgainst(error: unknown): store.StoredConversation | null | undefined {
  if (!(error instanceof ApiError) || error.status !== 409) return undefined;
  const body = error.body as { conversation?: unknown } | null;
  if (!body || typeof body !== 'object' || !('conversation' in body)) return undefined;
  const c = body.conversation;
  return c && typeof c === 'object' ? (c as store.StoredConversation) : null;
}

export function deleteConversation(id: string, place?: Place): Promise<unknown> {
  return store.deleteConversation(id, place);
}

export function searchConversations(q: string, limit = 20, place?: Place): Promise<SearchHit[]> {
  return store.searchConversations(q, limit, place).then((hits) => (Array.isArray(hits) ? hits : []));
}

/** One message whole (a search hit is cut short). */
export function readMessage(messageId: string, place?: Place): Promise<SearchHit> {
  return store.readMessage(messageId, place);
}

/** The number the next new conversation of the project (or of the companion) gets. */
export function nextSessionNumber(place?: Place): Promise<number | null> {
  return store
    .sessionCounter(place)
    .then((a) => (typeof a?.next === 'number' ? a.next : null))
    .catch((error: unknown) => {
      // without it the new conversation is numbered when it is saved
      logOnce('conversations: the session counter was not read', error);
      return null;
    });
}

// ---- a plugin's chats --------------------------------------------------------

export function listPluginChats(plugin: string): Promise<PluginChatSummary[]> {
  return store.listPluginChats(plugin).then((list) => (Array.isArray(list) ? list : []));
}

export async function loadPluginChat(plugin: string, id: string): Promise<Conversation> {
  const c = fromStored(asStored(id, await store.readPluginChat(plugin, id)));
  c.plugin = plugin;
  return c;
}

/** A plugin chat as stored, in the form of a project conversation (its rows are the messages). */
function asStored(id: string, stored: store.StoredPluginChat): store.StoredConversation {
  return {
    id,
    title: stored.title,
    created_at: String(stored.created_at),
    updated_at: String(stored.updated_at),
    messages: Array.isArray(stored.rows) ? stored.rows : [],
    ...(typeof stored.revision === 'number' ? { revision: stored.revision } : {}),
  };
}

/** The conversation (or plugin chat) of a tab as stored now, in the form a stale save is merged with. */
export async function readStored(c: Conversation): Promise<store.StoredConversation> {
  if (c.plugin) return asStored(c.id, await store.readPluginChat(c.plugin, c.id));
  return store.readConversation(c.id, c.place, c.place ? undefined : c.root);
}

/** The stored plugin chat a save was refused for (as staleAgainst, in the form it is merged with). */
export function pluginChatStaleAgainst(id: string, error: unknown): store.StoredConversation | null | undefined {
  const theirs = staleAgainst(error);
  return theirs ? asStored(id, theirs as unknown as store.StoredPluginChat) : theirs;
}

/**
 * A plugin chat's rows are the same messages as a project conversation's, with the role the store counts turns by.
 * Saved at the revision the copy was read at; answers where the copy stands with the store then.
 */
export async function savePluginChat(c: Conversation & { plugin: string }, now = Date.now()): Promise<StoredBase> {
  const { messages, revision } = savedRecord(c, now);
  const rows = messages.map((m) => (m.kind === 'user_prompt' ? { ...m, role: 'user' } : m));
  const answer = await store.writePluginChat(c.plugin, c.id, rows, revision);
  // The opener's title stands over the one the store takes from the first line.
  if (c.titled) await store.retitlePluginChat(c.plugin, c.id, c.title);
  return baseOf(
    c.id,
    typeof answer?.revision === 'number' ? answer.revision : revision + 1,
    messages.map((m) => m.id),
    c.items,
  );
}

export function deletePluginChat(plugin: string, id: string): Promise<unknown> {
  return store.deletePluginChat(plugin, id);
}
