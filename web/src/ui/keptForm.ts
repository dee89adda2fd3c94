// What is written into a form and not saved yet outlives the form's view:
// another settings page, another tab or another view in front unmounts it,
// and coming back finds it open as it was left. Save and Cancel end it.
//
// Kept in memory only: a form may hold keys (a server's environment, a
// tool's headers) that the page writes to no storage. So the browser asks
// before a reload or a close of the page would lose typed changes.
//
// Keys nest with "/": a form's own text is kept under the key of the state
// that holds it open, and goes when that state changes (the form closed, or
// another one opened in its place).
import { useCallback, useRef, useState } from 'react';
import { sameJson } from '../base/json';

interface Entry {
  value: unknown;
  initial: unknown;
  /** whether a change of this entry is the user's typed work, which a reload asks before it loses */
  typed: boolean;
}

const kept = new Map<string, Entry>();

function forgetUnder(key: string): void {
  for (const k of [...kept.keys()]) if (k.startsWith(key + '/')) kept.delete(k);
}

/** Whether some form holds typed text that no save has written. */
export function formsWithChanges(): boolean {
  for (const e of kept.values()) if (e.typed && !sameJson(e.value, e.initial)) return true;
  return false;
}

if (typeof window !== 'undefined') {
  window.addEventListener('beforeunload', (event) => {
    if (!formsWithChanges()) return;
    event.preventDefault();
    event.returnValue = '';
  });
}

/**
 * `useState` whose value stays while the component is away, under `key`.
 * A value set back to `initial` is no longer kept; a change of the value
 * drops what is kept under its key. With `typed`, a value other than
 * `initial` makes a reload ask.
 */
export function useKeptState<T>(key: string, initial: T, typed = false): [T, (next: T | ((current: T) => T)) => void] {
  const [value, setValue] = useState<T>(() => {
    const entry = kept.get(key);
    return entry ? (entry.value as T) : initial;
  });
  // the value the form starts from now (a save moves it to what was saved)
  const start = useRef(initial);
  start.current = initial;
  const set = useCallback(
    (next: T | ((current: T) => T)) => {
      setValue((current) => {
        const value = typeof next === 'function' ? (next as (current: T) => T)(current) : next;
        if (!sameJson(value, current)) forgetUnder(key);
        const from = kept.get(key)?.initial ?? start.current;
        if (sameJson(value, from)) kept.delete(key);
        else kept.set(key, { value, initial: from, typed });
        return value;
      });
    },
    [key, typed],
  );
  return [value, set];
}
