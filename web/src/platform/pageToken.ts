// The token of a page the server serves itself (a browser tab on a machine
// without the desktop window). scripts/run prints the address with the token in
// its fragment (#token=…), which the browser never sends: the page takes it
// out of the address bar at once and keeps it in this tab's session storage,
// so a reload works and a new tab needs the printed address again. When
// scripts/run started the task daemon too, the fragment also carries that
// daemon's token (&tasks=…), kept the same way.
import { readStorage, writeStorage } from './storage';

/** The fragment key the server prints the token under (common/served_page.hpp). */
export const PAGE_TOKEN_KEY = 'token';
/** The fragment key of the task daemon's token (scripts/run). */
export const TASKS_TOKEN_KEY = 'tasks';

const KEPT: Record<string, string> = { [PAGE_TOKEN_KEY]: 'quorvane.page-token', [TASKS_TOKEN_KEY]: 'quorvane.page-tasks-token' };

// What a header can carry: visible ASCII, no blanks.
const usable = (token: string | null): token is string => token !== null && /^[\x21-\x7e]{1,512}$/.test(token);

const taken = new Map<string, string | null>();
let watching = false;

/**
 * Takes the tokens out of the address bar and keeps the usable ones; answers
 * the ones the fragment carried (null for one a header cannot carry).
 */
function takeFromFragment(): Map<string, string | null> {
  const given = new Map<string, string | null>();
  const fragment = new URLSearchParams(location.hash.replace(/^#/, ''));
  for (const key of Object.keys(KEPT)) {
    const value = fragment.get(key);
    if (value === null) continue;
    fragment.delete(key);
    // with session storage off the token lasts this load only
    if (usable(value)) writeStorage('session', KEPT[key]!, value);
    given.set(key, usable(value) ? value : null);
  }
  if (given.size) {
    const rest = fragment.toString();
    history.replaceState(history.state, '', `${location.pathname}${location.search}${rest ? `#${rest}` : ''}`);
  }
  return given;
}

function take(key: string): string | null {
  const known = taken.get(key);
  if (known !== undefined) return known;
  if (typeof location === 'undefined') return null;
  if (!watching && typeof window !== 'undefined') {
    watching = true;
    window.addEventListener('hashchange', tokenArrived);
  }
  for (const [k, value] of takeFromFragment()) if (value) taken.set(k, value);
  if (!taken.has(key)) {
    const kept = readStorage('session', KEPT[key]!);
    taken.set(key, usable(kept) ? kept : null);
  }
  return taken.get(key) ?? null;
}

/**
 * Reads the token from the address's fragment (once per load) and removes it
 * from the address bar, else the one this tab kept; null when there is none.
 */
export function takePageToken(): string | null {
  return take(PAGE_TOKEN_KEY);
}

/** The task daemon's token the address carried (or this tab kept); null when scripts/run printed none. */
export function takeTasksToken(): string | null {
  return take(TASKS_TOKEN_KEY);
}

/**
 * An address pasted into this tab that differs only in its fragment (the one
 * scripts/run printed for a new start) does not load the page again: its
 * tokens are taken here as a load takes them, and the page starts again with
 * them.
 */
function tokenArrived(): void {
  const given = takeFromFragment();
  const server = given.get(PAGE_TOKEN_KEY);
  if (!server || server === taken.get(PAGE_TOKEN_KEY)) return;
  location.reload();
}
