// What leaves the machine. Local only until the user's remote settings turn
// something on.
import { createStore } from 'zustand/vanilla';
import { privacyChange, privacyOf, type Privacy } from './accountWords';
import { writeUserSettings } from '../platform/api/remoteService';
import { writeStorage } from '../platform/storage';

export type { Privacy } from './accountWords';

export const PRIVACY_KEY = 'quorvane.privacy.v1';

const LOCAL: Privacy = { localOnly: true, quorvane_memory: false, backup: false };

function stored(): Privacy {
  try {
    const parsed = JSON.parse(localStorage.getItem(PRIVACY_KEY) ?? 'null') as Partial<Privacy> | null;
    return { localOnly: parsed?.localOnly !== false, quorvane_memory: parsed?.quorvane_memory === true, backup: parsed?.backup === true };
  } catch {
    return { ...LOCAL };
  }
}

export const privacyStore = createStore<Privacy>(() => stored());

// Another window of the studio changed the switches (they are kept in the
// same storage): they hold here from now on too, not from this page's next
// load: a turn must not name the project once everything stays here again.
if (typeof window !== 'undefined')
  window.addEventListener('storage', (e) => {
    if (e.key === PRIVACY_KEY && e.storageArea === localStorage) privacyStore.setState(stored());
  });

function keep(next: Privacy): void {
  privacyStore.setState(next);
  // with storage off, the next load starts local only again
  writeStorage('local', PRIVACY_KEY, JSON.stringify(next));
}

/** Applies the remote user settings. */
export function applyRemoteSettings(settings: Record<string, unknown>): void {
  keep(privacyOf(settings));
}

/**
 * Changes one switch on the account (the settings live there) and keeps the
 * answer here. Turning memory or backup on lets it leave the machine;
 * keeping everything local turns both off.
 */
export async function changePrivacy(change: Partial<Privacy>): Promise<void> {
  const next = privacyChange(privacyStore.getState(), change);
  const settings = { localOnly: next.localOnly, quorvane_memory: next.quorvane_memory, backup: next.backup };
  const answer = await writeUserSettings(settings);
  keep(privacyOf(answer?.settings ?? settings));
}

export function memoryOn(): boolean {
  const p = privacyStore.getState();
  return p.quorvane_memory && !p.localOnly;
}
