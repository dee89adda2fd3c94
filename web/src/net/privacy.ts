// What leaves the machine. Local only until the user's remote settings turn
// something on.
import { createStore } from 'zustand/vanilla';

export const PRIVACY_KEY = 'quorvane.privacy.v1';

export interface Privacy {
  localOnly: boolean;
  quorvane_memory: boolean;
}

function stored(): Privacy {
  try {
    const parsed = JSON.parse(localStorage.getItem(PRIVACY_KEY) ?? 'null') as Partial<Privacy> | null;
    return { localOnly: parsed?.localOnly !== false, quorvane_memory: parsed?.quorvane_memory === true };
  } catch {
    return { localOnly: true, quorvane_memory: false };
  }
}

export const privacyStore = createStore<Privacy>(() => stored());

/** Applies the remote user settings: local only unless they turn it off and turn on memory or backup. */
export function applyRemoteSettings(settings: Record<string, unknown>): void {
  const memory = settings.quorvane_memory === true;
  const backup = settings.backup === true;
  const next: Privacy = { localOnly: !(settings.localOnly === false && (memory || backup)), quorvane_memory: memory };
  privacyStore.setState(next);
  try {
    localStorage.setItem(PRIVACY_KEY, JSON.stringify(next));
  } catch {
    // storage may be off
  }
}

export function memoryOn(): boolean {
  const p = privacyStore.getState();
  return p.quorvane_memory && !p.localOnly;
}
