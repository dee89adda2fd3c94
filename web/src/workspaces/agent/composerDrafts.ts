// What is written in the composer, one text per conversation (and one for the
// composer of no conversation yet), kept in the page's storage: a switch to
// another tab, another view or a reload of the page finds it again. Sent or
// emptied, it goes.
import { readStorage, writeStorage } from '../../platform/storage';
import { closeCard, showCard } from '../../services/cards';

const KEY = 'quorvane.composer-drafts.v1';
// the drafts of the conversations written in last; older ones go first
const KEPT = 50;
const NONE = '';

function read(): Record<string, string> {
  try {
    const parsed: unknown = JSON.parse(readStorage('local', KEY) ?? '{}');
    if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return {};
    return Object.fromEntries(Object.entries(parsed as Record<string, unknown>).filter((e): e is [string, string] => typeof e[1] === 'string'));
  } catch {
    return {};
  }
}

// Read afresh each time: another window of the studio keeps its own drafts in the same storage.

/** The draft written for a conversation (null: the composer of no conversation yet). */
export function composerDraft(conversationId: string | null): string {
  return read()[conversationId ?? NONE] ?? '';
}

// The length of the shortest text of each draft the storage refused: a text
// at least as long is not tried again (each try copies every draft whole, at
// every key written on a pasted log), one cut back below it is.
const refused = new Map<string, number>();

/** Keeps what is written for a conversation; an empty text forgets it. */
export function keepComposerDraft(conversationId: string | null, text: string): void {
  const key = conversationId ?? NONE;
  if (text.length >= (refused.get(key) ?? Infinity)) return;
  const drafts = read();
  if ((drafts[key] ?? '') === text) return;
  const { [key]: _left, ...rest } = drafts;
  const next: Record<string, string> = text ? { ...rest, [key]: text } : rest;
  const keys = Object.keys(next);
  for (const old of keys.slice(0, Math.max(0, keys.length - KEPT))) delete next[old];
  if (writeStorage('local', KEY, keys.length ? JSON.stringify(next) : null)) {
    refused.delete(key);
    closeCard(unkeptCard(key));
    return;
  }
  // Too long for the page's storage (a whole log pasted in): no older text of it stays behind
  // to come back after a reload as if it were what was written, the other drafts stay, and the
  // user is told. A storage that takes nothing at all (switched off) is no news for one draft.
  if (!text || !writeStorage('local', KEY, Object.keys(rest).length ? JSON.stringify(rest) : null)) return;
  refused.set(key, text.length);
  showCard({
    key: unkeptCard(key),
    tone: 'warning',
    title: 'A message this long is not kept for a reload',
    text: 'It stays in the message box while this page is open: send it, or keep a copy of it elsewhere, before you reload or close the window.',
  });
}

const unkeptCard = (key: string) => `composer-draft-unkept:${key}`;
