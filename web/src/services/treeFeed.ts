// Keeps the explorer current: another project opened, files created or
// removed on disk, a finished index, or a stream that reconnected after
// missing events.
import { on } from '../platform/bus';
import { appStore, setTree } from './app';
import { fileTree } from '../platform/api/files';
import { logFailure } from './failures';
import { refreshProject, retakeProjectIfChanged } from './project';

let timer: ReturnType<typeof setTimeout> | null = null;

function refresh(): void {
  if (timer) clearTimeout(timer);
  // Bursts (a checkout, an index run) become one read.
  timer = setTimeout(() => {
    timer = null;
    if (!appStore.getState().project) return;
    fileTree()
      .then((tree) => Array.isArray(tree) && setTree(tree))
      // the next change or reconnection reads it again
      .catch(logFailure('explorer: the file tree was not read again'));
  }, 300);
}

export function startTreeFeed(): void {
  on('server:project', (event) => {
    const e = event as { type?: string; payload?: { path?: unknown } } | null;
    if (e?.type !== 'ProjectOpened') return;
    if (e.payload?.path && e.payload.path === appStore.getState().project?.path) return;
    refreshProject().catch(logFailure('project: the project another window opened was not read; the page keeps the one it shows'));
  });
  on('server:store', refresh);
  on('server:reconnected', () => {
    refresh();
    retakeProjectIfChanged().catch(logFailure('project: the project another window opened was not read; the page keeps the one it shows'));
  });
  on('server:index', (event) => {
    const type = (event as { type?: string } | null)?.type;
    if (type === 'IndexCompleted') refresh();
  });
}
