// The saved form of a conversation: its items as the store's message kinds
// (the same kinds an imported transcript has, so both read alike), and back.
// The ids an agent gives its tool calls (which repeat across conversations)
// are saved under the conversation, as they always were. A save names the
// stored revision it was read at; one refused as stale is merged by message id.
import { isRunner } from '../../services/models/choice';
import { CUT_SHORT, emptyConversation, type Conversation, type Item, type StoredBase, type TurnUsage } from './items';
import type { SavedMessage } from '../../platform/api/conversations';
import type { SavedRecord } from '../../platform/api/conversations';
import type { StoredConversation } from '../../platform/api/conversations';
export type { StoredConversation };
export type { SavedRecord };
export type { SavedMessage };

/** A stored conversation as GET /api/conversations/{id} answers it. */
const obj = (v: unknown): Record<string, unknown> => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {});
const str = (v: unknown): string => (typeof v === 'string' ? v : '');
const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

/** A tool's input as the agent gave it: JSON text becomes its value, other text stays text. */
function inputValue(text: string): unknown {
  if (!text.trim()) return {};
  try {
    const value = JSON.parse(text);
    return value && typeof value === 'object' && !Array.isArray(value) ? value : { value };
  } catch {
    return { value: text };
  }
}

function inputText(value: unknown): string {
  if (value === undefined || value === null) return '';
  if (typeof value === 'string') return value;
  const o = obj(value);
  if (Object.keys(o).length === 1 && typeof o.value === 'string') return o.value;
  if (Object.keys(o).length === 0) return '';
  return JSON.stringify(value, null, 2);
}

const scoped = (conversationId: string, id: string) => `${conversationId}:${id}`;
const unscoped = (conversationId: string, id: string) => (id.startsWith(`${conversationId}:`) ? id.slice(conversationId.length + 1) : id);

function usageRecord(u: TurnUsage): Record<string, unknown> {
  return {
    inputTokens: u.input,
    outputTokens: u.output,
    cacheReadInputTokens: u.cacheRead,
    cacheCreationInputTokens: u.cacheCreate,
    costUsd: u.cost,
    contextWindow: u.contextWindow,
    ...(u.costScope === 'session' ? { costScope: 'session' } : {}),
    ...(typeof u.contextTokens === 'number' ? { contextTokens: u.contextTokens } : {}),
    ...(u.counted === false ? { counted: false } : {}),
  };
}

function usageOf(v: unknown): TurnUsage | null {
  const u = obj(v);
  if (!Object.keys(u).length) return null;
  return {
    input: num(u.inputTokens) ?? 0,
    output: num(u.outputTokens) ?? 0,
    cacheRead: num(u.cacheReadInputTokens) ?? 0,
    cacheCreate: num(u.cacheCreationInputTokens) ?? 0,
    cost: num(u.costUsd),
    costScope: u.costScope === 'session' ? 'session' : 'turn',
    contextWindow: num(u.contextWindow),
    contextTokens: num(u.contextTokens),
    counted: u.counted !== false,
  };
}

const permissionOutcome = (item: Extract<Item, { kind: 'permission' }>): string =>
  item.answer !== null ? (item.answer ? 'allowed' : 'denied') : item.closed === 'withdrawn' ? 'withdrawn before an answer' : item.closed ? 'stopped before an answer' : 'not answered';

export function toMessages(conversationId: string, items: Item[], now: number): SavedMessage[] {
  const out: SavedMessage[] = [];
  for (const item of items) {
    const m = toMessage(conversationId, item, now);
    if (m) out.push(m);
  }
  return out;
}

/** The message id an item is saved under; null for an item that is not saved (an assistant turn with nothing in it yet). */
export function messageIdOf(conversationId: string, item: Item): string | null {
  return formOf(conversationId, item)?.id ?? null;
}

/** An item's saved message as its id, its JSON text's sum and that text as UTF-8. */
interface Form {
  id: string;
  sum: number;
  /** the JSON text as UTF-8 */
  bytes: Uint8Array;
}

// Items are never changed in place (a change makes a new item), so an item's
// form is made once: a save of a long conversation writes out only the items
// that are new or changed since the last one.
const utf8 = new TextEncoder();
const COMMA = utf8.encode(',');
const CLOSE = utf8.encode(']}');
const forms = new WeakMap<Item, { conversationId: string; form: Form | null }>();

/** The item's message with its own time (0 when it has none), as every save and merge compares it. */
function formOf(conversationId: string, item: Item): Form | null {
  const known = forms.get(item);
  if (known && known.conversationId === conversationId) return known.form;
  const m = toMessage(conversationId, item, 0);
  const json = m ? JSON.stringify(m) : '';
  const form = m ? { id: m.id, sum: sum(json), bytes: utf8.encode(json) } : null;
  forms.set(item, { conversationId, form });
  return form;
}

function toMessage(conversationId: string, item: Item, now: number): SavedMessage | null {
  const out: SavedMessage[] = [];
  const timestamp = item.at ?? now;
  switch (item.kind) {
    case 'user':
      out.push({ id: item.id, kind: 'user_prompt', timestamp, text: item.text });
      break;
    case 'assistant':
      if (!item.text && !item.reasoning) break;
      out.push({ id: item.id, kind: 'assistant_turn', timestamp, text: item.text, ...(item.reasoning ? { reasoning: item.reasoning } : {}) });
      break;
    case 'tool': {
      const status = item.state === 'done' ? (item.isError ? 'error' : 'done') : item.state === 'aborted' ? 'error' : 'running';
      const output = item.state === 'aborted' && !item.output ? 'Stopped before it finished.' : item.output;
      out.push({ id: scoped(conversationId, item.id), kind: 'tool_call', timestamp, toolId: item.id, name: item.name, input: inputValue(item.input), status, output });
      break;
    }
    case 'permission':
      out.push({
        id: scoped(conversationId, `permission:${item.id}`),
        kind: 'system_notice',
        timestamp,
        level: 'info',
        title: 'Permission',
        text: `${item.name} asked for ${item.permissionClass} permission: ${permissionOutcome(item)}`,
      });
      break;
    case 'notice':
      out.push({ id: item.id, kind: 'system_notice', timestamp, level: item.level, text: item.text || item.title, ...(item.title ? { title: item.title } : {}) });
      break;
    case 'error':
      out.push({ id: item.id, kind: 'system_notice', timestamp, level: 'error', text: item.text, ...(item.code ? { code: item.code } : {}) });
      break;
    case 'run':
      if (item.phase === 'start') out.push({ id: item.id, kind: 'run_start', timestamp, runId: item.runId ?? null, model: item.model ?? null });
      else out.push({ id: item.id, kind: 'run_end', timestamp, reason: 'completed', ...(item.usage ? { usage: usageRecord(item.usage) } : {}) });
      break;
  }
  return out[0] ?? null;
}

export function fromMessages(conversationId: string, messages: unknown[]): Item[] {
  const items: Item[] = [];
  for (const raw of messages) {
    const m = obj(raw);
    const id = str(m.id);
    if (!id) continue;
    const at = num(m.timestamp) ?? undefined;
    switch (m.kind) {
      case 'user_prompt':
        items.push({ kind: 'user', id, text: str(m.text), at });
        break;
      case 'assistant_turn':
        items.push({ kind: 'assistant', id, text: str(m.text), reasoning: str(m.reasoning), streaming: false, at });
        break;
      case 'tool_call': {
        const status = str(m.status);
        items.push({
          kind: 'tool',
          id: str(m.toolId) || unscoped(conversationId, id),
          name: str(m.name) || 'tool',
          input: inputText(m.input),
          output: typeof m.output === 'string' ? m.output : inputText(m.output),
          isError: status === 'error',
          state: status === 'running' ? 'aborted' : 'done',
          at,
        });
        break;
      }
      case 'system_notice':
        if (m.level === 'error') items.push({ kind: 'error', id, text: str(m.text), ...(str(m.code) ? { code: str(m.code) } : {}), at });
        else items.push({ kind: 'notice', id, level: str(m.level) || 'info', title: str(m.title), text: str(m.text), at });
        break;
      case 'run_start':
        items.push({ kind: 'run', id, phase: 'start', runId: str(m.runId) || undefined, model: str(m.model) || null, at });
        break;
      case 'run_end':
        items.push({ kind: 'run', id, phase: 'end', usage: usageOf(m.usage), at });
        break;
      default:
        break; // kinds of other writers the panel has no view for
    }
  }
  return items;
}

/**
 * The mark a save made while a turn runs carries at its end. The save at the
 * turn's end leaves it out, so whichever save is the last one the store
 * keeps, a turn that never ended (a reload, a closed window, the server's
 * stop) reads as cut short.
 */
function cutMark(c: Conversation, now: number): SavedMessage[] {
  if (!c.busy || runEnded(c)) return [];
  return [{ id: cutMarkId(c), kind: 'system_notice', timestamp: now, level: 'warning', text: CUT_SHORT }];
}

/**
 * Whether the last prompt's run has ended though the turn is still busy here:
 * its end came on the stream, which closes a moment later (a window closed in
 * between keeps a whole turn, not one cut short). A sub-agent it started that
 * still runs (a background agent) keeps the turn going.
 */
function runEnded(c: Conversation): boolean {
  let last: Extract<Item, { kind: 'run' }> | null = null;
  for (let i = c.items.length - 1; i >= 0; i--) {
    const item = c.items[i];
    if (item.kind === 'user') break;
    if (item.kind === 'tool' && item.agent === 'running') return false;
    if (item.kind === 'run' && !last) last = item;
  }
  return last?.phase === 'end';
}

/** The id of the mark its last prompt's turn is saved with while it runs. */
function cutMarkId(c: Conversation): string {
  const prompt = [...c.items].reverse().find((i) => i.kind === 'user');
  return `${prompt?.id ?? c.id}:cut`;
}

/**
 * The mark of a turn under way that what was read of the conversation ends
 * with (a save made while its turn ran, in another window or a page that went
 * away), or null: a turn cut short by what happened to it has a notice of its
 * own.
 */
export function runningMark(c: Conversation): Extract<Item, { kind: 'notice' }> | null {
  const last = c.items[c.items.length - 1];
  return last?.kind === 'notice' && last.text === CUT_SHORT && last.id === cutMarkId(c) ? last : null;
}

/** The body of PUT /api/conversations/{id}: the conversation saved whole (with the cut-short mark while a turn runs), naming the revision it was read at. */
export function savedRecord(c: Conversation, now: number): SavedRecord {
  const created = c.createdAt ?? now;
  return {
    revision: c.stored?.revision ?? 0,
    title: c.title.trim() || 'Conversation',
    created_at: String(created),
    updated_at: String(now),
    messages: [...toMessages(c.id, c.items, now), ...cutMark(c, now)],
    ...(c.usage ? { usage: usageRecord(c.usage) } : {}),
    ...(c.home ? { model_selection: { home: true } } : c.model ? { model_selection: { provider: c.provider ?? null, id: c.model } } : {}),
    ...(c.cliConversationId ? { cli_conversation_id: c.cliConversationId } : {}),
    platform: c.place === 'companion' ? 'companion' : 'code',
  };
}

/**
 * The same body as bytes, made from each item's kept form (an item without a
 * time of its own takes `now`, as savedRecord gives it), with the ids of the
 * messages it holds. The forms go in as they are kept, so the page copies and
 * encodes only what is new or changed.
 */
export function savedBody(c: Conversation, now: number): { body: Blob; revision: number; ids: string[] } {
  const head: Partial<SavedRecord> = savedRecord({ ...c, items: [], busy: false }, now);
  delete head.messages;
  const ids: string[] = [];
  for (const item of c.items) {
    const form = formOf(c.id, item);
    if (form) ids.push(form.id);
  }
  const { bytes, count } = joinedForms(c);
  const parts: Uint8Array[] = [utf8.encode(`${JSON.stringify(head).slice(0, -1)},"messages":[`), bytes];
  let any = bytes.length > 0;
  const add = (part: Uint8Array) => {
    if (any) parts.push(COMMA);
    any = true;
    parts.push(part);
  };
  for (let i = count; i < c.items.length; i++) {
    const item = c.items[i]!;
    const form = formOf(c.id, item);
    if (form) add(item.at !== undefined ? form.bytes : utf8.encode(JSON.stringify(toMessage(c.id, item, now))));
  }
  for (const m of cutMark(c, now)) {
    ids.push(m.id);
    add(utf8.encode(JSON.stringify(m)));
  }
  parts.push(CLOSE);
  return { body: new Blob(parts as BlobPart[], { type: 'application/json' }), revision: head.revision ?? 0, ids };
}

// The messages of a conversation's last save, joined: the next save takes the
// part whose items are still the same as one piece and joins only the rest.
const joined = new Map<string, { items: Item[]; ends: number[]; bytes: Uint8Array }>();

/** The joined messages of the conversation's first `count` items (up to the first without a time of its own). */
function joinedForms(c: Conversation): { bytes: Uint8Array; count: number } {
  const old = joined.get(c.id);
  let same = 0;
  if (old) {
    const limit = Math.min(old.items.length, c.items.length);
    while (same < limit && old.items[same] === c.items[same]) same++;
  }
  let count = same;
  while (count < c.items.length && c.items[count]!.at !== undefined) count++;
  if (old && same === old.items.length && count === same) return { bytes: old.bytes, count };
  // ends[i]: the joined length of the first i items
  const ends = old ? old.ends.slice(0, same + 1) : [0];
  const pieces: Uint8Array[] = [];
  let size = ends[same]!;
  for (let i = same; i < count; i++) {
    const form = formOf(c.id, c.items[i]!);
    if (form) {
      if (size > 0) {
        pieces.push(COMMA);
        size += COMMA.length;
      }
      pieces.push(form.bytes);
      size += form.bytes.length;
    }
    ends.push(size);
  }
  const bytes = new Uint8Array(size);
  if (old) bytes.set(old.bytes.subarray(0, ends[same]), 0);
  let at = ends[same]!;
  for (const piece of pieces) {
    bytes.set(piece, at);
    at += piece.length;
  }
  joined.set(c.id, { items: c.items.slice(0, count), ends, bytes });
  return { bytes, count };
}

/** The agent's session a stored conversation goes on in, with the model of its last turn. */
function agentSessionOf(s: StoredConversation): Pick<Conversation, 'cliConversationId' | 'cliProvider' | 'model' | 'provider'> {
  const selection = obj(s.model_selection);
  const provider = str(selection.provider) || (s.source === 'claude_code_import' ? 'claude_code' : null);
  return {
    cliConversationId: s.cli_conversation_id ?? null,
    // the session is the last turn's agent's when that turn ran on a command-line agent
    cliProvider: provider && isRunner(provider) ? provider : null,
    model: str(selection.id) || null,
    provider,
  };
}

/** A stored conversation, ready to open as a tab. */
export function fromStored(s: StoredConversation): Conversation {
  const created = Number(s.created_at);
  const updated = Number(s.updated_at);
  const c = emptyConversation(s.id, s.title || 'Conversation', Number.isFinite(created) ? created : Date.now());
  const selection = obj(s.model_selection);
  c.items = fromMessages(s.id, Array.isArray(s.messages) ? s.messages : []);
  c.updatedAt = Number.isFinite(updated) ? updated : c.createdAt;
  c.sessionNumber = typeof s.session_number === 'number' ? s.session_number : null;
  c.source = s.source ?? null;
  c.usage = usageOf(s.usage);
  Object.assign(c, agentSessionOf(s));
  c.titled = true;
  if (selection.home === true) c.home = true;
  if (s.platform === 'companion') c.place = 'companion';
  c.stored = storedBase(s.id, s, c.items);
  return c;
}

/** FNV-1a over the text: enough to tell two versions of one message apart. */
function sum(text: string): number {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) h = Math.imul(h ^ text.charCodeAt(i), 0x01000193);
  return h >>> 0;
}

const sumOf = (conversationId: string, item: Item): number | null => formOf(conversationId, item)?.sum ?? null;

/** Where a copy stands with the store: the revision, the ids stored then, and the sums of the items it held. */
export function baseOf(conversationId: string, revision: number, ids: string[], items: Item[]): StoredBase {
  const sums: Record<string, number> = {};
  for (const item of items) {
    const form = formOf(conversationId, item);
    if (form) sums[form.id] = form.sum;
  }
  return { revision, ids, sums };
}

/** The revision a stored conversation is at, the messages it holds and the agent's session it names. */
export function storedBase(conversationId: string, s: Pick<StoredConversation, 'revision' | 'messages' | 'cli_conversation_id'> | null, items?: Item[]): StoredBase {
  const messages = Array.isArray(s?.messages) ? s.messages : [];
  const ids = messages.map((m) => str(obj(m).id)).filter((id) => id !== '');
  const base = baseOf(conversationId, typeof s?.revision === 'number' ? s.revision : 0, ids, items ?? fromMessages(conversationId, messages));
  return { ...base, session: s?.cli_conversation_id ?? null };
}

/**
 * This window's conversation with what another window saved since `mine.stored`
 * was read: its own additions and removals stay; the other's additions come
 * in after the message they followed there, and what the other removed goes.
 * Where both hold a message, the other's copy comes in only when this window
 * has not changed its own since (a turn the other window ran on after this
 * one last saw it); else this window's copy stands. The result is at the
 * stored revision, ready to be saved again.
 */
export function mergeStored(mine: Conversation, theirs: StoredConversation | null): Conversation {
  const cid = mine.id;
  // Nothing stored (removed from another window): this window's copy is all there is.
  const base = new Set(theirs ? (mine.stored?.ids ?? []) : []);
  const sums = theirs ? (mine.stored?.sums ?? {}) : {};
  const remote = Array.isArray(theirs?.messages) ? theirs.messages : [];
  const remoteIds = new Set(remote.map((m) => str(obj(m).id)).filter((id) => id !== ''));
  const kept = mine.items.map((item) => ({ item, id: messageIdOf(cid, item) })).filter(({ id }) => id === null || !base.has(id) || remoteIds.has(id));
  const have = new Set(kept.map((k) => k.id).filter((id): id is string => id !== null));
  let anchor = -1; // the place in `kept` after which the next addition goes
  for (const raw of remote) {
    const id = str(obj(raw).id);
    if (!id) continue;
    if (have.has(id)) {
      anchor = kept.findIndex((k) => k.id === id);
      const known = sums[id];
      if (known !== undefined && sumOf(cid, kept[anchor]!.item) === known) {
        const [newer] = fromMessages(cid, [raw]);
        if (newer && sumOf(cid, newer) !== known) kept[anchor] = { item: newer, id };
      }
      continue;
    }
    if (base.has(id)) continue; // removed here
    const [item] = fromMessages(cid, [raw]);
    if (!item) continue;
    kept.splice(anchor + 1, 0, { item, id });
    have.add(id);
    anchor += 1;
  }
  const items = kept.map((k) => k.item);
  // The other window's turn went on in a session of its own (another agent's, or the first one
  // the conversation has): the next turn here goes on in it, unless a turn here has since begun one.
  const read = mine.stored?.session;
  const session = theirs && read !== undefined && (!mine.cliConversationId || mine.cliConversationId === read) ? agentSessionOf(theirs) : null;
  const theirSession = session && session.cliConversationId !== read ? session : {};
  // The line under the conversation tells its last turn's figures: the stored ones when that turn
  // is one the store holds and this window did not run (another window's, come in now or earlier).
  const lastPromptOf = (list: Item[]) => {
    const prompt = [...list].reverse().find((i) => i.kind === 'user');
    return prompt ? messageIdOf(cid, prompt) : null;
  };
  const lastId = lastPromptOf(items);
  const newer = lastId !== lastPromptOf(mine.items);
  const follow = theirs && !mine.busy && lastId !== null && remoteIds.has(lastId) && (newer || mine.usageHere !== true);
  const theirUsage = follow ? { usage: usageOf(theirs.usage), usageHere: false } : {};
  return {
    ...mine,
    ...theirSession,
    ...theirUsage,
    items,
    sessionNumber: mine.sessionNumber ?? (typeof theirs?.session_number === 'number' ? theirs.session_number : null),
    stored: storedBase(cid, theirs),
  };
}

/** The earlier turns of a conversation for a provider that keeps no session: the user's lines and the agent's answers. */
export function turnHistory(items: Item[]): { role: 'user' | 'assistant'; content: string }[] {
  const out: { role: 'user' | 'assistant'; content: string }[] = [];
  for (const item of items) {
    const role = item.kind === 'user' ? 'user' : item.kind === 'assistant' ? 'assistant' : null;
    const text = item.kind === 'user' || item.kind === 'assistant' ? item.text.trim() : '';
    if (!role || !text) continue;
    const last = out[out.length - 1];
    if (last?.role === role) last.content += `\n\n${text}`;
    else out.push({ role, content: text });
  }
  return out;
}
