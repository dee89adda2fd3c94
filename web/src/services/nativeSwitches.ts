// The user's native tool switches: which tools agents are not offered and
// which calls come back as turns. The server only keeps the lists; the page
// is what honours them, so remote turns read the switched-off names from here.
import { createStore } from 'zustand/vanilla';
import { readNativeSwitchLists, writeNativeSwitchLists } from '../platform/api/tools';
import { logFailure } from './failures';
import { on } from '../platform/bus';
import { readWithRetries } from '../base/retry';

export interface NativeSwitches {
  disabled: string[];
  remembered: string[];
}

const names = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);

export const nativeSwitches = createStore<NativeSwitches & { read: boolean }>(() => ({ disabled: [], remembered: [], read: false }));

export async function readNativeSwitches(): Promise<NativeSwitches> {
  const answer = await readNativeSwitchLists();
  const lists = { disabled: names(answer?.disabled), remembered: names(answer?.remembered) };
  nativeSwitches.setState({ ...lists, read: true });
  return lists;
}

let reading: Promise<NativeSwitches> | null = null;

/** Reads the switches, trying a failed read again; callers meanwhile share the one read. */
function readUntilKnown(): Promise<NativeSwitches> {
  reading ??= readWithRetries(readNativeSwitches).finally(() => (reading = null));
  return reading;
}

let saving: Promise<unknown> = Promise.resolve();

/** Saves both lists whole, as the server keeps them; saves go one after another, so the last one stands. */
export function saveNativeSwitches(lists: NativeSwitches): Promise<void> {
  const sorted = { disabled: [...new Set(lists.disabled)].sort(), remembered: [...new Set(lists.remembered)].sort() };
  // after the save before it, whatever that one's outcome (its caller heard of it)
  const write = () => writeNativeSwitchLists(sorted);
  const done = saving.then(write, write);
  saving = done;
  return done.then(() => nativeSwitches.setState({ ...sorted, read: true }));
}

/**
 * The native tools the user switched off, for a turn about to leave: left out of what agents are
 * offered. Before the switches were ever read they are read first; a turn must not offer a tool
 * only because that read failed, so when it cannot be read the turn fails.
 */
export async function disabledNativeToolsForTurn(): Promise<string[]> {
  const state = nativeSwitches.getState();
  if (state.read) return [...state.disabled];
  try {
    return [...(await readUntilKnown()).disabled];
  } catch {
    throw new Error('The native tool switches could not be read, so the turn was not sent (it could offer a tool you switched off). Try again.');
  }
}

/** Whether an agent may be offered this tool. */
export function nativeToolOffered(name: string): boolean {
  return !nativeSwitches.getState().disabled.includes(name);
}

// Read once the server answers, and again after every reconnection, so a turn
// started right after start-up already carries the switches.
on('server:connected', () => void readUntilKnown().catch(logFailure('native tool switches: not read; a turn reads them before it leaves')));
