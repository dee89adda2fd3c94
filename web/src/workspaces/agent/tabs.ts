// The chat tabs that stay open across reloads: their ids and the one in front
// are kept in the UI state ("chat-open-tabs", "chat-active-tab") and, when
// signed in, reopened at start from the stored conversations that still exist.
import { agentStore, reopenConversations } from './store';
import { loadOpenTab } from './library';
import { readWithRetries } from '../../base/retry';
import { unanswered } from '../../services/serverReach';
import type { Conversation } from './items';
import { keepUiState } from '../../services/uiState';

const OPEN_KEY = 'chat-open-tabs';
const ACTIVE_KEY = 'chat-active-tab';
const WRITE_MS = 300;

/** Tabs worth reopening: conversations that were saved (they have a line), and not a plugin's or the home agent's. */
const kept = (c: Conversation) => !c.plugin && !c.home && c.items.some((i) => i.kind === 'user');

let last = '';
let timer: ReturnType<typeof setTimeout> | null = null;

function write(): void {
  const { conversations, active } = agentStore.getState();
  const tabs = conversations.filter(kept).map((c) => c.id);
  const front = tabs.includes(active ?? '') ? active : (tabs[tabs.length - 1] ?? null);
  const text = JSON.stringify([tabs, front]);
  if (text === last) return;
  last = text;
  keepUiState(OPEN_KEY, tabs);
  keepUiState(ACTIVE_KEY, front);
}

let keeping = false;

function savedTabs(uiState: Record<string, unknown>): { ids: string[]; front: string | null } {
  const saved = uiState[OPEN_KEY];
  const ids = Array.isArray(saved) ? saved.filter((x): x is string => typeof x === 'string' && x !== '') : [];
  return { ids, front: typeof uiState[ACTIVE_KEY] === 'string' ? (uiState[ACTIVE_KEY] as string) : null };
}

/**
 * From now on, every change of the open tabs is written (shortly after,
 * once). What is saved stays until the tabs differ from it, so a start that
 * reopens nothing does not wipe it.
 */
export function keepChatTabs(uiState: Record<string, unknown>): void {
  if (keeping) return;
  keeping = true;
  const { ids, front } = savedTabs(uiState);
  last = JSON.stringify([ids, front]);
  // A write WRITE_MS after the first change, reading the tabs as they are then: a running turn
  // changes the store many times a second, and a wait for a quiet moment would never write.
  agentStore.subscribe(() => {
    if (timer) return;
    timer = setTimeout(() => {
      timer = null;
      write();
    }, WRITE_MS);
  });
  if (typeof window !== 'undefined') {
    window.addEventListener('pagehide', () => {
      if (!timer) return;
      clearTimeout(timer);
      timer = null;
      write();
    });
  }
}

/** Reopens the saved tabs that still exist, the saved active one in front; then keeps them. */
export async function reopenChatTabs(uiState: Record<string, unknown>): Promise<void> {
  const { ids, front } = savedTabs(uiState);
  // a tab not reopened is written away: one the server did not answer is asked again
  const loaded = await Promise.all(ids.map((id) => readWithRetries(() => loadOpenTab(id), { retryable: unanswered }).catch(() => null)));
  const found = loaded.filter((c): c is Conversation => c !== null);
  // Kept only from here on, so the tabs still loading are not written away as closed.
  keepChatTabs(uiState);
  if (found.length) {
    reopenConversations(found, front);
  }
}
