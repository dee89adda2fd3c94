// When what the index answers may have changed: an index build ended (or
// failed: a search that waited for it says so then), or
// files were written into it or removed from it (a save in the editor, an
// agent's edit, a rename across files, a checkout the watcher saw). The
// code views that show an index answer (the graph, the references panel,
// the name search) read it again then, instead of keeping the old one until
// a reload.
import { useEffect, useState } from 'react';
import { on } from '../../platform/bus';

/** File writes this close together are one change (a checkout, a rename's files). */
const QUIET_MS = 300;
/** A change that keeps going is still told this often. */
const MOST_MS = 2000;

const listeners = new Set<() => void>();
let timer: ReturnType<typeof setTimeout> | null = null;
let pendingSince = 0;
let listening = false;

function tell(): void {
  if (timer) clearTimeout(timer);
  timer = null;
  for (const listener of [...listeners]) listener();
}

function fileWritten(): void {
  const now = Date.now();
  if (!timer) pendingSince = now;
  else clearTimeout(timer);
  timer = now - pendingSince >= MOST_MS ? null : setTimeout(tell, QUIET_MS);
  if (!timer) tell();
}

function listen(): void {
  if (listening) return;
  listening = true;
  on('server:store', fileWritten);
  on('server:index', (event) => {
    const type = (event as { type?: string } | null)?.type;
    if (type === 'IndexCompleted' || type === 'IndexFailed') tell();
  });
}

/** Calls `listener` after each change of the index; answers the way to stop. */
export function onIndexChange(listener: () => void): () => void {
  listen();
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

/** Counts the changes of the index since the component mounted. */
export function useIndexChanges(): number {
  const [changes, setChanges] = useState(0);
  useEffect(() => onIndexChange(() => setChanges((n) => n + 1)), []);
  return changes;
}
