// Design documents as files of the open project: listed from the tree, read
// (off the page's thread, with progress and Cancel) and written through the
// project's raw file route, the last one remembered so a reload opens it
// again when its last opening finished.
import { ApiError } from '../../platform/http';
import { rawFileBody, readRawFile, readRawFileVersion, VERSION_CHANGED, type WriteOver } from '../../platform/api/files';
import { readInWorker, WorkCancelled, type ReadProgress } from '../../platform/workerJob';
import { switchWorkspace } from '../../services/actions';
import { writeProjectFile } from '../../services/projectFiles';
import { keepUiState, readSavedUiState } from '../../services/uiState';
import { appStore, type TreeNode } from '../../services/app';
import { filesInTree } from '../../services/tree';
import { failureText } from '../../ui/load';
import { emptyHistory } from './history';
import { designText, DESIGN_EXTENSION, emptyDesign, parseDesignBytes, type DesignDoc } from './model';
import { designStore, isDirty, setDesign } from './store';

export const DESIGN_FOLDER = 'designs';
const LAST_KEY = 'design.document';

export function designsInTree(tree: TreeNode[]): string[] {
  return filesInTree(tree, (n) => n.name.toLowerCase().endsWith(DESIGN_EXTENSION));
}

/**
 * What a reload opens again: the design and whether its last opening
 * finished. It is marked unfinished before a read starts and finished once
 * the design is shown (or refused), so a design whose opening never ended
 * (the page was closed, or stopped, on the way) is not opened again at start.
 */
export interface Remembered {
  path: string;
  finished: boolean;
}

function remember(value: Remembered | null): void {
  keepUiState(LAST_KEY, value);
}

export async function rememberedDesign(): Promise<Remembered | null> {
  const value = await readSavedUiState(LAST_KEY);
  // an earlier page kept the path alone, once the design was open
  if (typeof value === 'string') return value ? { path: value, finished: true } : null;
  if (!value || typeof value !== 'object') return null;
  const { path, finished } = value as Partial<Remembered>;
  return typeof path === 'string' && path ? { path, finished: finished === true } : null;
}

/** Whether the open document may be put away: unsaved changes are given up only when the user says so. */
export function mayLeave(): boolean {
  const s = designStore.getState();
  if (!isDirty(s) || s.opened.state !== 'open') return true;
  const name = s.opened.path.split('/').pop();
  return window.confirm(`${name} has unsaved changes. Discard them?`);
}

// The project the open design is a file of: after a switch to another
// project its path would name a file there, so it is not written. Every read
// and write names the project it is for, so one that reaches the server once
// another window opened another project is refused there.
let openedIn: string | null = null;
const currentProject = () => appStore.getState().project?.path ?? null;
const named = (project: string | null) => project ?? undefined;

/** Whether the open design belongs to another project than the one now open. */
export const openedElsewhere = () => designStore.getState().opened.state === 'open' && openedIn !== currentProject();

/** The document shown as the open design of `project`, its history empty. */
export function showDesign(path: string, doc: DesignDoc, project = currentProject()): void {
  openedIn = project;
  setDesign({ opened: { state: 'open', path }, doc, savedDoc: doc, history: emptyHistory(), selection: [], save: { phase: 'idle' }, note: null, guides: [] });
}

let reading = 0;
let cancelRead: AbortController | null = null;

/** The design in a project file, read and checked off the page's thread; `progress` hears how far. */
async function readDesignFile(path: string, project: string | null, signal: AbortSignal, progress: (p: ReadProgress) => void): Promise<DesignDoc> {
  const response = await rawFileBody(path, signal, named(project));
  return readInWorker(response, { file: 'design.worker.js', key: 'doc', here: parseDesignBytes }, signal, progress);
}

export async function openDesign(path: string): Promise<void> {
  const round = ++reading;
  cancelRead?.abort();
  const controller = new AbortController();
  cancelRead = controller;
  const project = currentProject();
  setDesign({ opened: { state: 'loading', path, progress: null }, selection: [], note: null });
  remember({ path, finished: false });
  try {
    const doc = await readDesignFile(path, project, controller.signal, (progress) => round === reading && setDesign({ opened: { state: 'loading', path, progress } }));
    if (round !== reading) return;
    showDesign(path, doc, project);
    // finished once the editor has drawn it
    requestAnimationFrame(() => round === reading && remember({ path, finished: true }));
  } catch (e) {
    if (round !== reading || e instanceof WorkCancelled || controller.signal.aborted) return;
    setDesign({ opened: { state: 'failed', path, error: failureText(e) } });
    remember({ path, finished: true });
  } finally {
    if (cancelRead === controller) cancelRead = null;
  }
}

/** Gives up the design being read: none is open afterwards, and none is opened at the next start. */
export function cancelOpening(): void {
  cancelRead?.abort();
  cancelRead = null;
  closeDesign();
}

/** At start: the remembered design opened again, unless its last opening did not finish. */
export async function reopenRemembered(): Promise<void> {
  const project = currentProject();
  const last = await rememberedDesign();
  if (!last || designStore.getState().opened.state !== 'none' || currentProject() !== project) return;
  if (last.finished) return openDesign(last.path);
  setDesign({ opened: { state: 'held', path: last.path, why: `${last.path} was not opened again at start: the last time it was opened, the opening did not finish.` } });
}

/** Whether the project has a file at the path, asked of the server (the tree may not be in yet). */
async function exists(path: string, project: string | null): Promise<boolean> {
  try {
    await readRawFile(path, undefined, named(project));
    return true;
  } catch (e) {
    if (e instanceof ApiError && e.status === 404) return false;
    throw e;
  }
}

/** A new document, written at once so it is a file of the project from the start; never over another file. */
export async function createDesign(path: string, doc: DesignDoc = emptyDesign()): Promise<void> {
  const taken = new Error(`${path} is already there. Open it, or choose another name.`);
  const project = currentProject();
  if (await exists(path, project)) throw taken;
  try {
    // only where there is still no file: one made since the look is not written over
    await writeProjectFile(path, new Blob([designText(doc)], { type: 'application/json' }), null, named(project));
  } catch (e) {
    if (e instanceof ApiError && e.status === VERSION_CHANGED) throw taken;
    throw new Error(`Could not make ${path}: ${failureText(e)}`);
  }
  reading++;
  showDesign(path, doc, project);
  remember({ path, finished: true });
}

/**
 * Whether the file no longer holds the version this window last read or wrote
 * (another window or program saved it since), so that a save would put this
 * window's version over work it never saw, and the version it holds now, which
 * the write names so that a save landing after this look is not written over.
 * A file gone is no change: the save makes it again, unless another has made one since.
 */
async function changedElsewhere(path: string, base: DesignDoc, project: string | null): Promise<{ changed: boolean; version?: WriteOver }> {
  let read: { bytes: ArrayBuffer; version: string | null };
  try {
    read = await readRawFileVersion(path, undefined, named(project));
  } catch (e) {
    if (e instanceof ApiError && e.status === 404) return { changed: false, version: null };
    throw e;
  }
  const version = read.version ?? undefined;
  const text = designText(base);
  if (new TextDecoder().decode(read.bytes) === text) return { changed: false, version };
  // written in another layout (by hand, another tool): the same design is no change
  try {
    return { changed: designText(parseDesignBytes(read.bytes)) !== text, version };
  } catch {
    return { changed: true, version };
  }
}

export async function saveDesign(): Promise<boolean> {
  const s = designStore.getState();
  if (s.opened.state !== 'open' || s.save.phase === 'saving') return false;
  const { path } = s.opened;
  const doc = s.doc;
  if (openedElsewhere()) {
    setDesign({ save: { phase: 'failed', error: `${path} belongs to ${openedIn ?? 'another project'}; open that project again to save it.` } });
    return false;
  }
  setDesign({ save: { phase: 'saving' } });
  try {
    const text = designText(doc);
    // the version looked at is the one written over: a save landing between
    // the look and the write refuses the write, and the file is looked at again
    for (let tries = 1; ; tries++) {
      const { changed, version } = await changedElsewhere(path, s.savedDoc, openedIn);
      if (changed && !window.confirm(`${path} was changed elsewhere (another window or program) since this window opened or saved it. Save this window's version over it?`)) {
        setDesign({ save: { phase: 'failed', error: `${path} was changed elsewhere since this window opened or saved it; this window's changes are kept here.` } });
        return false;
      }
      try {
        await writeProjectFile(path, new Blob([text], { type: 'application/json' }), version, named(openedIn));
        break;
      } catch (e) {
        // written again while this save looked: what was looked at is no longer there
        if (!(e instanceof ApiError && e.status === VERSION_CHANGED) || tries === 5) throw e;
      }
    }
    // changes made while it was written stay unsaved
    setDesign({ savedDoc: doc, save: { phase: 'idle' }, note: `Saved ${path}.` });
    return true;
  } catch (e) {
    setDesign({ save: { phase: 'failed', error: failureText(e) } });
    return false;
  }
}

export function closeDesign(): void {
  reading++;
  const doc = emptyDesign();
  setDesign({ opened: { state: 'none' }, doc, savedDoc: doc, history: emptyHistory(), selection: [], save: { phase: 'idle' }, note: null });
  remember(null);
}

/** A design brought forward in its workspace (from the explorer): the open one asks before it goes. */
export function openDesignInEditor(path: string): void {
  const s = designStore.getState();
  const same = (s.opened.state === 'open' || s.opened.state === 'loading') && s.opened.path === path;
  if (!same && !mayLeave()) return;
  switchWorkspace('design');
  if (!same) void openDesign(path);
}
