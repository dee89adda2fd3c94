// What leaves the machine. Local only until the user's remote settings turn
// something on.
import { createStore } from 'zustand/vanilla';
import { remote } from './remote';

export const PRIVACY_KEY = 'quorvane.privacy.v1';

export interface Privacy {
  localOnly: boolean;
  quorvane_memory: boolean;
  /** conversation backup on the account */
  backup: boolean;
}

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

function keep(next: Privacy): void {
  privacyStore.setState(next);
  try {
    localStorage.setItem(PRIVACY_KEY, JSON.stringify(next));
  } catch {
    // storage may be off
  }
}

/** The switches as the rule reads them: local only unless the settings turn it off and turn on memory or backup. */
export function privacyOf(settings: Record<string, unknown>): Privacy {
  const memory = settings.quorvane_memory === true;
  const backup = settings.backup === true;
  return { localOnly: !(settings.localOnly === false && (memory || backup)), quorvane_memory: memory, backup };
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
  const now = privacyStore.getState();
  let next = { ...now, ...change };
  if (change.localOnly === true) next = { ...LOCAL };
  else if (change.quorvane_memory || change.backup) next.localOnly = false;
  if (!next.quorvane_memory && !next.backup) next.localOnly = true;
  const settings = { localOnly: next.localOnly, quorvane_memory: next.quorvane_memory, backup: next.backup };
  const answer = await remote<{ settings?: Record<string, unknown> } | null>('/api/v1/user-settings', { method: 'PUT', body: { settings }, timeoutMs: 15_000 });
  keep(privacyOf(answer?.settings ?? settings));
}

export function memoryOn(): boolean {
  const p = privacyStore.getState();
  return p.quorvane_memory && !p.localOnly;
}
