// The agent panel's conversations and the small changes every part of a turn makes to them.
import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';
import type { Conversation, Item } from './items';
import { on } from '../../platform/bus';
import type { PageEvent } from '../../platform/serverEvents';
import { shownProject } from '../../services/app';

export interface AgentState {
  conversations: Conversation[];
  active: string | null;
  /** grows with every save or removal on the server (by this window or another), so the lists read again */
  revision: number;
}

export const agentStore = createStore<AgentState>(() => ({ conversations: [], active: null, revision: 0 }));

const readAgain = () => agentStore.setState((s) => ({ revision: s.revision + 1 }));

// The studio's other windows (and browser tabs) read their lists again when
// this one saves or removes a conversation, as this one does when they do.
// A delete names the conversation, so that a window with it open closes its tab.
const windows = typeof window !== 'undefined' && typeof BroadcastChannel !== 'undefined' ? new BroadcastChannel('quorvane.conversations') : null;
const deletedHearers: ((id: string) => void)[] = [];
const hearDeleted = (deleted: unknown) => {
  if (typeof deleted === 'string' && deleted) for (const hear of deletedHearers) hear(deleted);
};
windows?.addEventListener('message', (e: MessageEvent<unknown>) => {
  readAgain();
  hearDeleted(e.data && typeof e.data === 'object' ? (e.data as { deleted?: unknown }).deleted : undefined);
});
// Windows that share no channel with this one (another browser, the desktop
// window beside a browser tab) hear of a delete and of every save from the
// server's event stream (every window hears of each save there, its own too).
const savedHearers: ((id: string, revision: number) => void)[] = [];

/**
 * How long the saves heard of stay quiet before the lists read again: a
 * running turn's steps are saved about once a second, so its list is read
 * once, after its end, not at each step.
 */
const QUIET_MS = 2500;
/** The longest the saves wait for quiet, however far apart they come. */
const QUIET_MOST_MS = 15_000;
let quietTimer: ReturnType<typeof setTimeout> | null = null;
// When the last save was heard of: on a busy machine a turn's saves come
// further apart, and the quiet waited for grows with them.
let lastHeard = 0;

/** A save heard of on the event stream: a new conversation shows at once, any other change once the saves pause. */
function listsHeardOf(id: string, revision: number): void {
  const here = agentStore.getState().conversations.find((c) => c.id === id);
  // this window's own save, which read the lists again when it should
  if (here?.stored && here.stored.revision >= revision) return;
  const now = Date.now();
  const gap = quietTimer ? now - lastHeard : 0;
  lastHeard = now;
  if (quietTimer) clearTimeout(quietTimer);
  quietTimer = null;
  if (revision <= 1) {
    readAgain();
    return;
  }
  quietTimer = setTimeout(
    () => {
      quietTimer = null;
      readAgain();
    },
    Math.min(QUIET_MOST_MS, Math.max(QUIET_MS, 2 * gap)),
  );
}

on('server:other', (event) => {
  const e = event as PageEvent;
  if (e.kind !== 'other') return;
  if (e.type === 'ConversationDeleted') {
    readAgain();
    hearDeleted(e.payload.conversation);
  } else if (e.type === 'ConversationSaved') {
    const { conversation: id, revision } = e.payload;
    if (typeof id !== 'string' || !id || typeof revision !== 'number') return;
    listsHeardOf(id, revision);
    for (const hear of savedHearers) hear(id, revision);
  }
});

export function bumpRevision(): void {
  readAgain();
  windows?.postMessage('changed');
}

/** This window deleted the conversation: the lists read again, here and in the other windows, which drop it. */
export function announceDeleted(id: string): void {
  readAgain();
  windows?.postMessage({ deleted: id });
}

/** `hear` is told of each conversation another window deleted. */
export function onDeletedElsewhere(hear: (id: string) => void): void {
  deletedHearers.push(hear);
}

/** `hear` is told of each save of a conversation (by any window, this one too) with the revision it made. */
export function onSaved(hear: (id: string, revision: number) => void): void {
  savedHearers.push(hear);
}

export function useAgent<T>(select: (s: AgentState) => T): T {
  return useStore(agentStore, select);
}

export const newId = () => crypto.randomUUID();

/** Brings an open conversation's tab to the front. */
export function showConversation(id: string): void {
  agentStore.setState({ active: id });
}

/** Opens a conversation as a tab in front (unless its tab is open: then that comes to the front). */
export function addConversation(c: Conversation): void {
  agentStore.setState((s) => (s.conversations.some((x) => x.id === c.id) ? { active: c.id } : { conversations: [...s.conversations, c], active: c.id }));
}

/** Drops a conversation's tab; the last one comes to the front when it was in front. */
export function dropConversation(id: string): void {
  agentStore.setState((s) => {
    const conversations = s.conversations.filter((c) => c.id !== id);
    return { conversations, active: s.active === id ? (conversations[conversations.length - 1]?.id ?? null) : s.active };
  });
}

/** Stored conversations reopened as tabs before the others; the front stays, else `front`, else the last of them. */
export function reopenConversations(found: Conversation[], front: string | null): void {
  agentStore.setState((s) => {
    const fresh = found.filter((c) => !s.conversations.some((x) => x.id === c.id));
    const conversations = [...fresh, ...s.conversations];
    const active = s.active ?? (found.some((c) => c.id === front) ? front : found[found.length - 1]!.id);
    return { conversations, active };
  });
}

export function conversation(id: string): Conversation | undefined {
  return agentStore.getState().conversations.find((c) => c.id === id);
}

/**
 * The project folder a conversation's turns and the commands they run work
 * in, also once another project is open: its own project's. None for the
 * companion's and for one not yet kept anywhere: the open project serves.
 */
export function ownProject(c: Conversation | undefined): string | undefined {
  return c?.place === 'companion' ? undefined : c?.root;
}

/**
 * The project folder a conversation's turn works in, named to the server: its own project's,
 * else the one the page shows (the companion's, a plugin's chat). Never left to the server's
 * open project, which another window may have changed while this one shows its own.
 */
export function turnProject(c: Conversation | undefined): string | undefined {
  return ownProject(c) ?? shownProject();
}

export function update(id: string, change: (c: Conversation) => Partial<Conversation>): void {
  agentStore.setState((s) => ({ conversations: s.conversations.map((c) => (c.id === id ? { ...c, ...change(c) } : c)) }));
}

export function addItem(id: string, item: Item): void {
  const stamped = item.at === undefined ? { ...item, at: Date.now() } : item;
  update(id, (c) => ({ items: [...c.items, stamped] }));
}

export function patchItem(id: string, itemId: string, kind: Item['kind'], change: (item: Item) => Partial<Item>): void {
  update(id, (c) => ({ items: c.items.map((i) => (i.id === itemId && i.kind === kind ? ({ ...i, ...change(i) } as Item) : i)) }));
}
