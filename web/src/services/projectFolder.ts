// The open project's folder renamed, moved or deleted while it is open: the
// page says so instead of letting the user edit into nothing (the server
// refuses every write there), and takes the project up again once the
// folder is back where it was.
import { createStore } from 'zustand/vanilla';
import { on } from '../platform/bus';
import { ApiError } from '../platform/http';
import { browseFolder } from '../platform/api/files';
import { appStore } from './app';
import { refreshProject } from './project';
import { logOnce } from './failures';

/** `gone`: the open project's folder, while it is not there; null otherwise. */
export const projectFolderStore = createStore<{ gone: string | null }>(() => ({ gone: null }));

// While the folder is gone it is looked for this often, so that the page
// recovers by itself when the user puts it back.
const LOOK_AGAIN_MS = 2000;

let lookTimer: ReturnType<typeof setTimeout> | null = null;
let checking: Promise<void> | null = null;
let checkAgain = false;

/** Whether the folder is there: null when that could not be learnt (the server unreachable, no access). */
async function folderThere(path: string): Promise<boolean | null> {
  try {
    await browseFolder(path);
    return true;
  } catch (error) {
    if (error instanceof ApiError && error.status === 404) return false;
    logOnce('project folder: whether it is still there was not read', error);
    return null;
  }
}

function settle(path: string, gone: boolean): void {
  const before = projectFolderStore.getState().gone;
  const now = gone ? path : null;
  if (lookTimer) clearTimeout(lookTimer);
  lookTimer = gone ? setTimeout(() => void checkProjectFolder(), LOOK_AGAIN_MS) : null;
  if (before === now) return;
  projectFolderStore.setState({ gone: now });
  // Back: what changed in it meanwhile (the tree, the tabs' files) is read anew.
  if (before === path && !gone) refreshProject().catch((error: unknown) => logOnce('project folder: the project was not read again once its folder was back', error));
}

async function checkOnce(): Promise<void> {
  const path = appStore.getState().project?.path;
  if (!path) {
    if (lookTimer) clearTimeout(lookTimer);
    lookTimer = null;
    if (projectFolderStore.getState().gone) projectFolderStore.setState({ gone: null });
    return;
  }
  const there = await folderThere(path);
  // another project taken up meanwhile: its own check decides
  if (appStore.getState().project?.path !== path) return;
  if (there === null) {
    // unknown: while the folder was gone, keep looking
    if (projectFolderStore.getState().gone === path) settle(path, true);
    return;
  }
  settle(path, !there);
}

/** Looks whether the open project's folder is still there (asked again while a look runs, it looks once more after it). */
export function checkProjectFolder(): Promise<void> {
  if (checking) {
    checkAgain = true;
    return checking;
  }
  checking = (async () => {
    try {
      do {
        checkAgain = false;
        await checkOnce();
      } while (checkAgain);
    } finally {
      checking = null;
    }
  })();
  return checking;
}

/**
 * The moments the folder may have gone or come back: the server's word that
 * it went or is back (its file watcher learns of both, also while the page
 * only reads), a write the server refused, the window coming to the front
 * again (from the file manager), files removed on disk, the stream back
 * after a gap, another project.
 */
export function startProjectFolderWatch(): void {
  const look = () => void checkProjectFolder();
  on('server:project', (event) => {
    const e = event as { type?: string; payload?: { path?: unknown } } | null;
    if (e?.type !== 'ProjectFolderGone' && e?.type !== 'ProjectFolderBack') return;
    if (e.payload?.path === appStore.getState().project?.path) look();
  });
  on('server:write-refused', look);
  on('server:reconnected', look);
  on('server:store', (event) => {
    if ((event as { type?: string } | null)?.type === 'deleted') look();
  });
  window.addEventListener('focus', look);
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') look();
  });
  let path = appStore.getState().project?.path ?? null;
  appStore.subscribe((state) => {
    const now = state.project?.path ?? null;
    if (now === path) return;
    path = now;
    look();
  });
}
