// Design documents as files of the open project: listed from the tree, read
// and written through the project's raw file route, the last one remembered
// so a reload opens it again.
import { ApiError } from '../../platform/http';
import { readRawFile } from '../../platform/api/files';
import { switchWorkspace } from '../../services/actions';
import { writeProjectFile } from '../../services/projectFiles';
import { keepUiState, readSavedUiState } from '../../services/uiState';
import { appStore, type TreeNode } from '../../services/app';
import { filesInTree } from '../../services/tree';
import { failureText } from '../../ui/load';
import { emptyHistory } from './history';
import { designText, DESIGN_EXTENSION, emptyDesign, parseDesign, type DesignDoc } from './model';
import { designStore, isDirty, setDesign } from './store';

export const DESIGN_FOLDER = 'designs';
const LAST_KEY = 'design.document';

export function designsInTree(tree: TreeNode[]): string[] {
  return filesInTree(tree, (n) => n.name.toLowerCase().endsWith(DESIGN_EXTENSION));
}

function remember(path: string | null): void {
  keepUiState(LAST_KEY, path);
}

export async function rememberedDesign(): Promise<string | null> {
  const value = await readSavedUiState(LAST_KEY);
  return typeof value === 'string' && value ? value : null;
}

/** Whether the open document may be put away: unsaved changes are given up only when the user says so. */
export function mayLeave(): boolean {
  const s = designStore.getState();
  if (!isDirty(s) || s.opened.state !== 'open') return true;
  const name = s.opened.path.split('/').pop();
  return window.confirm(`${name} has unsaved changes. Discard them?`);
}

// The project the open design is a file of: after a switch to another
// project its path would name a file there, so it is not written.
let openedIn: string | null = null;
const currentProject = () => appStore.getState().project?.path ?? null;

/** Whether the open design belongs to another project than the one now open. */
export const openedElsewhere = () => designStore.getState().opened.state === 'open' && openedIn !== currentProject();

/** The document shown as the open design, its history empty. */
export function showDesign(path: string, doc: DesignDoc): void {
  openedIn = currentProject();
  setDesign({ opened: { state: 'open', path }, doc, savedDoc: doc, history: emptyHistory(), selection: [], save: { phase: 'idle' }, note: null, guides: [] });
}

let reading = 0;

export async function openDesign(path: string): Promise<void> {
  const round = ++reading;
  setDesign({ opened: { state: 'loading', path }, selection: [], note: null });
  try {
    const bytes = await readRawFile(path);
    const doc = parseDesign(new TextDecoder().decode(bytes));
    if (round !== reading) return;
    showDesign(path, doc);
    remember(path);
  } catch (e) {
    if (round === reading) setDesign({ opened: { state: 'failed', path, error: failureText(e) } });
  }
}

/** Whether the project has a file at the path, asked of the server (the tree may not be in yet). */
async function exists(path: string): Promise<boolean> {
  try {
    await readRawFile(path);
    return true;
  } catch (e) {
    if (e instanceof ApiError && e.status === 404) return false;
    throw e;
  }
}

/** A new document, written at once so it is a file of the project from the start; never over another file. */
export async function createDesign(path: string, doc: DesignDoc = emptyDesign()): Promise<void> {
  if (await exists(path)) throw new Error(`${path} is already there. Open it, or choose another name.`);
  try {
    await writeProjectFile(path, new Blob([designText(doc)], { type: 'application/json' }));
  } catch (e) {
    throw new Error(`Could not make ${path}: ${failureText(e)}`);
  }
  reading++;
  showDesign(path, doc);
  remember(path);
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
    await writeProjectFile(path, new Blob([designText(doc)], { type: 'application/json' }));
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
  const same = s.opened.state !== 'none' && s.opened.path === path && s.opened.state !== 'failed';
  if (!same && !mayLeave()) return;
  switchWorkspace('design');
  if (!same) void openDesign(path);
}
