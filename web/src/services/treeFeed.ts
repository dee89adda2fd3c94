// Keeps the explorer current: another project opened (or the open one
// renamed or marked) elsewhere, files created or removed on disk, a finished index, or a stream that reconnected after
// missing events.
import { on } from '../platform/bus';
import { appStore, setTree } from './app';
import { fileTree } from '../platform/api/files';
import { logFailure } from './failures';
import { refreshProject, retakeProjectIfChanged } from './project';
import { readWithRetries } from '../base/retry';
import { serverStreamOpenings } from '../platform/streams';

let timer: ReturnType<typeof setTimeout> | null = null;
let round = 0;

function refresh(): void {
  if (timer) clearTimeout(timer);
  // Bursts (a checkout, an index run) become one read.
  timer = setTimeout(() => {
    timer = null;
    const mine = ++round;
    const path = appStore.getState().project?.path;
    if (!path) return;
    // The read after a change is the only one that brings it: a failed one
    // is tried again, until a later change's read or another project takes over.
    // It names the project shown: a change heard of once another window opened
    // another project is refused, never that project's tree shown as this one's.
    const superseded = () => mine !== round || appStore.getState().project?.path !== path;
    readWithRetries(() => fileTree(path), { superseded })
      .then((tree) => !superseded() && Array.isArray(tree) && setTree(tree))
      .catch((error) => {
        if (!superseded()) logFailure('explorer: the file tree was not read again')(error);
      });
  }, 300);
}

// The page's first read of the tree and the first opening of the event stream
// run side by side: what was indexed after the read and before the stream
// opened reached no one, so the tree is read again once both have happened.
function refreshOnceProjectKnown(): void {
  if (appStore.getState().project) return refresh();
  const stop = appStore.subscribe((state) => {
    if (!state.project) return;
    stop();
    refresh();
  });
}

export function startTreeFeed(): void {
  on('server:connected', () => {
    if (serverStreamOpenings() === 1) refreshOnceProjectKnown();
  });
  on('server:project', (event) => {
    const e = event as { type?: string; payload?: { path?: unknown; label?: unknown } } | null;
    // Renamed here or in another window: the page takes up the new name (its
    // menu, its root tab) as it takes up a project opened elsewhere.
    if (e?.type === 'ProjectRenamed') {
      const open = appStore.getState().project;
      if (!open || e.payload?.path !== open.path || e.payload?.label === open.label) return;
      refreshProject().catch(logFailure('project: the new name given in another window was not read; the page keeps the one it shows'));
      return;
    }
    if (e?.type !== 'ProjectOpened') return;
    if (e.payload?.path && e.payload.path === appStore.getState().project?.path) return;
    refreshProject().catch(logFailure('project: the project another window opened was not read; the page keeps the one it shows'));
  });
  on('server:store', refresh);
  // a take-up that showed the tree empty, its read having failed
  on('tree:unread', refresh);
  on('server:reconnected', () => {
    refresh();
    retakeProjectIfChanged().catch(logFailure('project: the project another window opened was not read; the page keeps the one it shows'));
  });
  on('server:index', (event) => {
    const type = (event as { type?: string } | null)?.type;
    if (type === 'IndexCompleted') refresh();
  });
  // the window in front again: a mark another window set on the open project (Settings → Project) shows here
  const retake = () => retakeProjectIfChanged().catch(logFailure('project: the open project was not read again; the page keeps the one it shows'));
  window.addEventListener('focus', retake);
  document.addEventListener('visibilitychange', () => document.visibilityState === 'visible' && void retake());
}
