// The server's keeping of conversations (libs/server/src/conversations,
// agent_conversations): the project's conversations, their search, and a
// plugin's chats.
import { api, encodePath } from '../http';
import { inProject } from './paths';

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

export interface StoredPluginChat {
  id: string;
  title: string;
  created_at: number;
  updated_at: number;
  rows: unknown[];
  /** raised by every save; a save naming another one is answered 409 with the stored chat */
  revision?: number;
}

const seg = (id: string) => encodePath(id);
const conversationPath = (id: string) => `/api/conversations/${seg(id)}`;

/**
 * Where conversations are kept: the open project's (undefined), or the
 * companion's own folder, which the routes name with `place=companion`.
 */
export type Place = 'companion' | undefined;
export const placed = (path: string, place: Place) => (place ? `${path}${path.includes('?') ? '&' : '?'}place=${place}` : path);

export function listConversations(place?: Place): Promise<ConversationSummary[]> {
  return api.get<ConversationSummary[]>(placed('/api/conversations', place));
}

/** A project's folder named to the routes (`project`); the active project's when none is named. */
const named = (path: string, project: string | undefined) => inProject(path, project || undefined);

/** The companion's folder (`place`), else the project named (`project`), else the active one. */
export const scoped = (path: string, place: Place, project?: string) => (place ? placed(path, place) : named(path, project));

export function readConversation(id: string, place?: Place, project?: string): Promise<StoredConversation> {
  return api.get<StoredConversation>(scoped(conversationPath(id), place, project));
}

/**
 * Saves a conversation whole (the record, or its JSON text) in the companion's folder, the
 * project it names, or else the active one; the answer holds the session number the server
 * gave it and the new revision.
 */
export function writeConversation(
  id: string,
  record: SavedRecord | Blob,
  options: { keepalive?: boolean; place?: Place; project?: string } = {},
): Promise<{ session_number?: number; revision?: number }> {
  const { place, project, ...rest } = options;
  return api.put<{ session_number?: number; revision?: number }>(scoped(conversationPath(id), place, project), record, rest);
}

export function deleteConversation(id: string, place?: Place): Promise<unknown> {
  return api.delete(placed(conversationPath(id), place));
}

export function searchConversations(q: string, limit: number, place?: Place): Promise<SearchHit[]> {
  return api.get<SearchHit[]>(placed(`/api/conversations/search?q=${encodeURIComponent(q)}&limit=${limit}`, place));
}

export function readMessage(messageId: string, place?: Place): Promise<SearchHit> {
  return api.get<SearchHit>(placed(`/api/conversations/messages/${seg(messageId)}`, place));
}

export function sessionCounter(place?: Place): Promise<{ next?: number }> {
  return api.get<{ next?: number }>(placed('/api/conversations/session-counter', place));
}

/** The address under which a conversation keeps what its agents did (`/agent-tasks`, `/agents`). */
export function conversationAgentsPath(id: string, what: 'agent-tasks' | 'agents'): string {
  return `${conversationPath(id)}/${what}`;
}

const pluginPath = (plugin: string, id?: string) => `/api/agent-conversations/${seg(plugin)}${id ? `/${seg(id)}` : ''}`;

export function listPluginChats(plugin: string): Promise<PluginChatSummary[]> {
  return api.get<PluginChatSummary[]>(pluginPath(plugin));
}

export function readPluginChat(plugin: string, id: string): Promise<StoredPluginChat> {
  return api.get<StoredPluginChat>(pluginPath(plugin, id));
}

/** Saves a plugin's chat whole at the revision this copy was read at (0: none); the answer holds the new revision. */
export function writePluginChat(plugin: string, id: string, rows: unknown[], revision: number): Promise<{ revision?: number }> {
  return api.put<{ revision?: number }>(pluginPath(plugin, id), { rows, slept: 0, revision });
}

export function retitlePluginChat(plugin: string, id: string, title: string): Promise<void> {
  return api.request(pluginPath(plugin, id), { method: 'PATCH', body: { title } });
}

export function deletePluginChat(plugin: string, id: string): Promise<unknown> {
  return api.delete(pluginPath(plugin, id));
}

export type SavedMessage = { id: string; kind: string; timestamp: number } & Record<string, unknown>;

export interface SavedRecord {
  /** the stored revision this copy was read at (0: none); a stale one is answered 409 with the stored conversation */
  revision: number;
  title: string;
  created_at: string;
  updated_at: string;
  messages: SavedMessage[];
  usage?: unknown;
  model_selection?: unknown;
  cli_conversation_id?: string;
  platform: 'code' | 'companion';
}

export interface StoredConversation {
  id: string;
  title: string;
  created_at?: string;
  updated_at?: string;
  messages?: unknown[];
  usage?: unknown;
  cli_conversation_id?: string;
  model_selection?: unknown;
  source?: string;
  session_number?: number;
  platform?: string;
  revision?: number;
}
