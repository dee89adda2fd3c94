// The session as the server gives it, made ready for the editor: every tab
// within the editor's bounds whole (its undo history cut to the steps the
// editor keeps), every other tab by its id, size and the reason it stays
// closed. Pure, so the session reader does it off the page's thread.
import { HISTORY_LIMIT, type Tab } from './doc';
import { tabRefusal } from './bounds';

export interface HeldTab {
  id: string;
  title: string | null;
  width: number;
  height: number;
  reason: string;
}

export type SessionEntry = { tab: Tab } | { held: HeldTab };

export interface OpenedSession {
  front: string | null;
  entries: SessionEntry[];
}

/** The history as the editor keeps it: the last steps done (older ones counted as dropped) and the nearest steps to redo. */
function trimmed(tab: Tab): Tab {
  const { done, undone, dropped } = tab.history;
  const over = Math.max(0, done.length - HISTORY_LIMIT);
  if (over === 0 && undone.length <= HISTORY_LIMIT) return tab;
  return { ...tab, history: { dropped: dropped + over, done: done.slice(over), undone: undone.slice(-HISTORY_LIMIT) } };
}

export function openSession(value: unknown): OpenedSession {
  const session = value as { front?: string | null; tabs?: Tab[] } | null;
  if (!session || !Array.isArray(session.tabs)) throw new Error('The project answered no session.');
  const entries = session.tabs.map((tab): SessionEntry => {
    const reason = tabRefusal(tab);
    if (!reason) return { tab: trimmed(tab) };
    return { held: { id: tab.id, title: tab.title ?? null, width: tab.width, height: tab.height, reason } };
  });
  return { front: session.front ?? null, entries };
}

/** The session's bytes (JSON) read and made ready. */
export function openSessionBytes(bytes: ArrayBuffer): OpenedSession {
  return openSession(JSON.parse(new TextDecoder().decode(bytes)));
}
