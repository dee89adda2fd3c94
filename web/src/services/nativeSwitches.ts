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

const sortedLists = (lists: NativeSwitches): NativeSwitches => ({ disabled: [...new Set(lists.disabled)].sort(), remembered: [...new Set(lists.remembered)].sort() });

/** Runs a change after the one before it, whatever that one's outcome (its caller heard of it), so the last one stands. */
function inTurn<T>(work: () => Promise<T>): Promise<T> {
  const done = saving.then(work, work);
  saving = done;
  return done;
}

/** Reads the switches once the changes asked for before are saved: the answer is never older than a click it follows. */
export function readNativeSwitchesInTurn(): Promise<NativeSwitches> {
  return inTurn(readNativeSwitches);
}

/**
 * Puts one tool into one list, or takes it out, as the server holds the
 * lists now: both are saved whole, so a window that wrote them from what it
 * read at its load would undo what another window switched since.
 * Answers the lists as saved.
 */
export function switchNativeTool(list: keyof NativeSwitches, name: string, on: boolean): Promise<NativeSwitches> {
  return inTurn(async () => {
    const now = await readNativeSwitches();
    const next = sortedLists({ ...now, [list]: on ? [...now[list], name] : now[list].filter((n) => n !== name) });
    await writeNativeSwitchLists(next);
    nativeSwitches.setState({ ...next, read: true });
    return next;
  });
}

/**
 * The native tools the user switched off, for a turn about to leave: left out of what agents are
 * offered. They are read afresh for every turn (after this window's own change in flight), as
 * another window may have switched a tool since; when that read fails the lists last read stand.
 * A turn must not offer a tool only because a read failed, so when they were never read the
 * turn fails.
 */
export async function disabledNativeToolsForTurn(): Promise<string[]> {
  // this window's own change first, whatever its outcome (its caller heard of it)
  await saving.then(
    () => null,
    () => null,
  );
  try {
    return [...(await readUntilKnown()).disabled];
  } catch {
    const state = nativeSwitches.getState();
    if (state.read) return [...state.disabled];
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
