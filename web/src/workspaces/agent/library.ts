// The server's keeping of conversations: the project's conversations under
// /api/conversations, a plugin's chats under /api/agent-conversations/{plugin}.
import { api, encodePath } from '../../platform/http';
import { fromStored, savedRecord, type StoredConversation } from './record';
import type { Conversation } from './items';

export interface ConversationSummary {
  id: string;
  title: string;
  created_at: string;
  updated_at: string;
  turn_count: number;
  session_number?: number;
  source?: string;
  platform?: string;
  last_prompt_at?: number;
}

export interface SearchHit {
  conversation_id: string;
  message_id: string;
  conversation_title: string;
  role: string;
  timestamp_ms: number | null;
  content: string;
  tool_name?: string;
}

export interface PluginChatSummary {
  id: string;
  title: string;
  created_at: number;
  updated_at: number;
  turns: number;
}

const seg = (id: string) => encodePath(id);

export const IMPORTED = 'claude_code_import';

export function listConversations(): Promise<ConversationSummary[]> {
  return api.get<ConversationSummary[]>('/api/conversations').then((list) => (Array.isArray(list) ? list : []));
}

export async function loadConversation(id: string): Promise<Conversation> {
  return fromStored(await api.get<StoredConversation>(`/api/conversations/${seg(id)}`));
}

/** Saves the conversation whole; answers the session number the server gave it. */
export async function saveConversation(c: Conversation, now = Date.now()): Promise<number | null> {
  const answer = await api.put<{ session_number?: number }>(`/api/conversations/${seg(c.id)}`, savedRecord(c, now));
  return typeof answer?.session_number === 'number' ? answer.session_number : null;
}

export function deleteConversation(id: string): Promise<unknown> {
  return api.delete(`/api/conversations/${seg(id)}`);
}

export function searchConversations(q: string, limit = 20): Promise<SearchHit[]> {
  return api.get<SearchHit[]>(`/api/conversations/search?q=${encodeURIComponent(q)}&limit=${limit}`).then((hits) => (Array.isArray(hits) ? hits : []));
}

/** One message whole (a search hit is cut short). */
export function readMessage(messageId: string): Promise<SearchHit> {
  return api.get<SearchHit>(`/api/conversations/messages/${seg(messageId)}`);
}

/** The number the project's next new conversation gets. */
export function nextSessionNumber(): Promise<number | null> {
  return api
    .get<{ next?: number }>('/api/conversations/session-counter')
    .then((a) => (typeof a?.next === 'number' ? a.next : null))
    .catch(() => null);
}

// ---- a plugin's chats --------------------------------------------------------

const pluginPath = (plugin: string, id?: string) => `/api/agent-conversations/${seg(plugin)}${id ? `/${seg(id)}` : ''}`;

export function listPluginChats(plugin: string): Promise<PluginChatSummary[]> {
  return api.get<PluginChatSummary[]>(pluginPath(plugin)).then((list) => (Array.isArray(list) ? list : []));
}

export async function loadPluginChat(plugin: string, id: string): Promise<Conversation> {
  const stored = await api.get<{ id: string; title: string; created_at: number; updated_at: number; rows: unknown[] }>(pluginPath(plugin, id));
  const c = fromStored({ id, title: stored.title, created_at: String(stored.created_at), updated_at: String(stored.updated_at), messages: stored.rows });
  c.plugin = plugin;
  return c;
}

/** A plugin chat's rows are the same messages as a project conversation's, with the role the store counts turns by. */
export async function savePluginChat(c: Conversation & { plugin: string }, now = Date.now()): Promise<void> {
  const { messages } = savedRecord(c, now);
  const rows = messages.map((m) => (m.kind === 'user_prompt' ? { ...m, role: 'user' } : m));
  await api.put(pluginPath(c.plugin, c.id), { rows, slept: 0 });
  // The opener's title stands over the one the store takes from the first line.
  if (c.titled) await api.request(pluginPath(c.plugin, c.id), { method: 'PATCH', body: { title: c.title } });
}

export function deletePluginChat(plugin: string, id: string): Promise<unknown> {
  return api.delete(pluginPath(plugin, id));
}
