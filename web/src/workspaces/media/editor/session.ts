// The editor session on the server: read when a project opens (piece by
// piece, checked off the page's thread, and given up with Cancel), written as
// tabs change. Unchanged tabs travel as their id alone; every picture a tab
// names is uploaded once, by its hash, before the write that names it, and a
// write waits for the painted changes still being encoded.
import { ApiError } from '../../../platform/http';
import { readInWorker, WorkCancelled } from '../../../platform/workerJob';
import { logFailure, logOnce } from '../../../base/logOnce';
import { failureText } from '../../../ui/load';
import { emptyHistory, renameAssets, tabAssets, type Tab, type TabWrite } from './doc';
import { tabThumbnail } from './compose';
import { assetBytes, loadAsset, storeCanvas, uploadAsset } from '../../../ui/raster';
import { standInForLost } from './lostPictures';
import { currentName, isLive, pictureOf, pinPixels, pixelsFailure, pixelsSettled, retryPixels, stillLive } from './livePixels';
import { openSessionBytes, type HeldTab, type OpenedSession } from './sessionCheck';
import { editorStore, markSaved, markTabLoaded, redraw, setEditor, type EditorProject, type EditorState, type EditorTab } from './store';
import { delayedWrite } from '../../../services/delayedWrite';
import * as media from '../../../platform/api/media';

const SAVE_DELAY_MS = 700;

/** Assets the open project is known to hold. */
let held = new Set<string>();

/**
 * The tabs the project held open for this window at its last write (or when
 * it opened). A write names those it no longer shows as closed, so the
 * server keeps open what another window on the project opened meanwhile.
 */
let written = new Set<string>();

/**
 * What this window shows of a project, kept across its reloads (session
 * storage is the window's own): a tab another window closed meanwhile is
 * still stored, closed, and opens again when this window comes back.
 */
const shownKey = (projectId: string) => `quorvane.media.shown.${projectId}`;

function remember(projectId: string, ids: Set<string>): void {
  try {
    sessionStorage.setItem(shownKey(projectId), JSON.stringify([...ids]));
  } catch (e) {
    logOnce('media editor: the tabs this window shows could not be kept for its reload', e);
  }
}

function remembered(projectId: string): string[] {
  try {
    const ids: unknown = JSON.parse(sessionStorage.getItem(shownKey(projectId)) ?? '[]');
    return Array.isArray(ids) ? ids.filter((id): id is string => typeof id === 'string') : [];
  } catch (e) {
    logOnce('media editor: the tabs this window showed could not be read', e);
    return [];
  }
}

const entryId = (e: OpenedSession['entries'][number]) => ('tab' in e ? e.tab.id : e.held.id);

/**
 * Opens again the tabs this window showed that another window closed since
 * (they are named unchanged; one the project no longer keeps is left out),
 * then reads the session again. The session as read when none is missing.
 */
async function reopenShown(projectId: string, session: OpenedSession, signal: AbortSignal): Promise<OpenedSession> {
  const open = session.entries.map(entryId);
  let missing = remembered(projectId).filter((id) => !open.includes(id));
  if (missing.length === 0) return session;
  for (let attempt = 0; attempt < 3 && missing.length; attempt++) {
    const tabs = [...open, ...missing].map((id) => ({ id, unchanged: true as const }));
    try {
      await media.writeMediaSession(projectId, 'pictures', { front: session.front, tabs, closed: [] }, 60_000);
      return await readSession(projectId, signal);
    } catch (e) {
      const stale = e instanceof ApiError && e.status === 409 ? (e.body as { stale?: unknown } | null)?.stale : undefined;
      if (!Array.isArray(stale)) {
        // the project opens as it is; the tabs stay closed
        logOnce('media editor: the tabs another window closed could not be opened again', e);
        return session;
      }
      missing = missing.filter((id) => !stale.includes(id));
      // one of the project's own was closed in the meantime: the session is read again as it is
      if (open.some((id) => stale.includes(id))) return readSession(projectId, signal);
    }
  }
  return session;
}

/** Reads every picture a tab names that the page does not hold yet, then draws again. */
export async function loadTabAssets(projectId: string, tab: Tab): Promise<void> {
  const wanted = [...tabAssets(tab)].filter((h) => !pictureOf(h) && !isLive(h));
  // a picture that cannot be read leaves its layer empty on the stage; the stored tab keeps it
  await Promise.all(wanted.map((h) => loadAsset(projectId, h).catch(logFailure('media editor: a picture of a tab could not be read'))));
  redraw();
}

/** Reads the pictures of a tab that is still being read, once. */
export function ensureLoaded(id: string): void {
  const state = editorStore.getState();
  const entry = state.tabs.find((t) => t.doc.id === id);
  if (!state.project || !entry || !entry.loading || loadingNow.has(id)) return;
  loadingNow.add(id);
  const projectId = state.project.id;
  void loadTabAssets(projectId, entry.doc).then(() => {
    loadingNow.delete(id);
    if (editorStore.getState().project?.id !== projectId) return;
    markTabLoaded(id);
    // a write while it was read sent it as stored: a change made meanwhile goes out now
    const now = editorStore.getState().tabs.find((t) => t.doc.id === id);
    if (now && now.rev !== now.savedRev) scheduleSave();
  });
}
const loadingNow = new Set<string>();

/** The tab list's stand-in for a tab the editor does not open: never drawn, never written. */
function heldTab(h: HeldTab): EditorTab {
  const doc: Tab = { id: h.id, title: h.title, width: h.width, height: h.height, active_layer_id: '', view: null, selection: null, layers: [], history: emptyHistory(), kept: false, thumb: null };
  return { doc, rev: 0, savedRev: 0, loading: false, held: `${h.title ?? 'This picture'} stays closed: ${h.reason}. It is kept in the project as it is.` };
}

async function readSession(projectId: string, signal: AbortSignal): Promise<OpenedSession> {
  const response = await media.mediaSessionResponse(projectId, 'pictures', 60_000, signal);
  return readInWorker(response, { file: 'mediaSession.worker.js', key: 'session', here: openSessionBytes }, signal, (openProgress) => setEditor({ openProgress }));
}

let opening: AbortController | null = null;

export async function openProject(project: EditorProject): Promise<void> {
  const current = editorStore.getState();
  if (current.project?.id === project.id && current.opening === 'idle') return;
  await flushSave();
  // a refused write is tried once more on the way out; what still is not stored is left only when the user says so
  if (unstored()) await saveSession();
  if (!leaveUnstored(project)) return;
  opening?.abort();
  const controller = new AbortController();
  opening = controller;
  written = new Set();
  setEditor({ project, opening: 'loading', openProgress: { received: 0, total: null, checking: false }, tabs: [], front: null, save: { phase: 'idle' } });
  try {
    let session = await readSession(project.id, controller.signal);
    if (editorStore.getState().project?.id !== project.id || opening !== controller) return;
    session = await reopenShown(project.id, session, controller.signal);
    if (editorStore.getState().project?.id !== project.id || opening !== controller) return;
    held = new Set(session.entries.flatMap((e) => ('tab' in e ? [...tabAssets(e.tab)] : [])));
    written = new Set(session.entries.map(entryId));
    remember(project.id, written);
    const tabs: EditorTab[] = session.entries.map((e) => ('tab' in e ? { doc: e.tab, rev: 0, savedRev: 0, loading: true } : heldTab(e.held)));
    const front = tabs.find((t) => t.doc.id === session.front)?.doc.id ?? tabs[0]?.doc.id ?? null;
    setEditor({ tabs, front, opening: 'idle', openProgress: null });
    // only the tab in front is read now; the others when they are shown
    if (front) ensureLoaded(front);
  } catch (e) {
    if (e instanceof WorkCancelled || controller.signal.aborted) return;
    if (editorStore.getState().project?.id === project.id && opening === controller) setEditor({ opening: { error: failureText(e) }, openProgress: null });
  } finally {
    if (opening === controller) opening = null;
  }
}

/** Whether the open project may be left for `next` while the editor holds changes it does not: asked, when so. */
function leaveUnstored(next: EditorProject): boolean {
  const state = editorStore.getState();
  if (!state.project || !unstored(state)) return true;
  const why = state.save.phase === 'failed' ? `: ${state.save.error}` : '.';
  return window.confirm(`${state.project.name} has changes that are not saved${why}\n\nOpen ${next.name} and lose them?`);
}

/** Gives up the opening under way: no project is open afterwards. */
export function cancelOpening(): void {
  opening?.abort();
  opening = null;
  closeProject();
}

export function closeProject(): void {
  void flushSave();
  held = new Set();
  written = new Set();
  setEditor({ project: null, tabs: [], front: null, opening: 'idle', openProgress: null, save: { phase: 'idle' } });
}

const writer = delayedWrite(() => writeSession(), SAVE_DELAY_MS);

export const scheduleSave = (): void => writer.schedule();

/** Writes what is waiting now, and waits for any write under way. */
export const flushSave = (): Promise<void> => writer.flush();

export const saveSession = (): Promise<void> => writer.save();

async function withThumb(doc: Tab): Promise<Tab> {
  // drawn at its own small size: a large picture is never drawn whole for it
  const thumb = await storeCanvas(tabThumbnail(doc));
  return { ...doc, thumb };
}

/** A tab as it goes to the server: every painted change by the name its bytes gave it. */
const stored = (doc: Tab) => renameAssets(doc, (name) => (isLive(name) ? currentName(name) : name));

function notStoredYet(doc: Tab): boolean {
  for (const h of tabAssets(doc)) if (isLive(h) && stillLive(h)) return true;
  return false;
}

async function writeSession(): Promise<void> {
  // the session as it is now (a project being closed is cleared right after it asks for this write)
  const state = editorStore.getState();
  const project = state.project;
  if (!project) return;
  const tabs = state.tabs;
  const before = written;
  // its painted changes are encoded before anything is sent, even once their tabs are gone
  const unpin = pinPixels(tabs.flatMap((t) => [...tabAssets(t.doc)].filter(isLive)));
  try {
    retryPixels();
    await pixelsSettled();
    await writeTabs(state, project, tabs, before);
  } finally {
    unpin();
  }
}

async function writeTabs(state: EditorState, project: EditorProject, tabs: EditorTab[], before: Set<string>): Promise<void> {
  // A tab whose pictures are still being read is sent by id: its stored form is still whole. So is a tab the editor keeps closed.
  const changed = tabs.filter((t) => t.rev !== t.savedRev && !t.loading && !t.held);
  if (changed.length === 0 && !tabs.some((t) => t.rev !== t.savedRev) && state.save.phase !== 'failed' && !sessionOrderChanged) return;
  setEditor({ save: { phase: 'saving' } });
  try {
    const docs = changed.map((t) => stored(t.doc));
    if (docs.some(notStoredYet)) throw new Error(pixelsFailure() ?? 'a painted change is not stored yet.');
    const full = new Map<string, Tab>();
    for (const doc of docs) full.set(doc.id, await withThumb(doc));
    let stale = false;
    const shown = new Set(tabs.map((t) => t.doc.id));
    const closed = [...before].filter((id) => !shown.has(id));
    for (let attempt = 0; attempt < 3; attempt++) {
      const body: { front: string | null; tabs: TabWrite[]; closed: string[] } = {
        front: state.front,
        tabs: tabs.map((t) => full.get(t.doc.id) ?? (stale && !t.held ? stored(t.doc) : { id: t.doc.id, unchanged: true })),
        closed,
      };
      const names = new Set<string>();
      for (const w of body.tabs) if ('layers' in w) for (const h of tabAssets(w)) names.add(h);
      for (const h of names) {
        if (held.has(h)) continue;
        await uploadAsset(project.id, h);
        held.add(h);
      }
      try {
        await media.writeMediaSession(project.id, 'pictures', body, 120_000);
        break;
      } catch (e) {
        if (!(e instanceof ApiError) || e.status !== 409 || attempt === 2) throw e;
        const answer = (e.body ?? {}) as { missing?: string[]; stale?: string[] };
        // the project lost assets we thought it held, or forgot tabs: send them again whole
        for (const h of answer.missing ?? []) held.delete(h);
        // ones this window holds no bytes of were removed outside: named anew, and written by the next save
        const lost = (answer.missing ?? []).filter((h) => !isLive(h) && !assetBytes(h));
        if (lost.length && renamedLost(lost)) return;
        if (answer.stale?.length) stale = true;
      }
    }
    sessionOrderChanged = false;
    if (written === before) {
      written = shown;
      remember(project.id, shown);
    }
    markSaved(tabs, full);
  } catch (e) {
    setEditor({ save: { phase: 'failed', error: failureText(e) } });
  }
}

let sessionOrderChanged = false;

/** Whether lost pictures were named anew (the tabs changed): a new write then follows. */
function renamedLost(lost: string[]): boolean {
  const { renamed, said } = standInForLost(lost);
  if (!renamed) return false;
  setEditor({ save: { phase: 'idle' }, ...(said ? { said } : {}) });
  scheduleSave();
  return true;
}

/** Whether the project holds less than the editor shows: a change not yet written, or a write under way or refused. */
export function unstored(state: EditorState = editorStore.getState()): boolean {
  if (!state.project) return false;
  return state.save.phase === 'saving' || state.save.phase === 'failed' || state.tabs.some((t) => t.rev !== t.savedRev);
}

// A stroke is the project's only once its picture is encoded and sent, which
// a reload or a closed window would cut short: the browser asks first.
if (typeof window !== 'undefined') {
  window.addEventListener('beforeunload', (event) => {
    if (!unstored()) return;
    event.preventDefault();
    event.returnValue = '';
  });
}

/** The tab list or the tab in front changed without any tab changing. */
export function sessionChanged(): void {
  sessionOrderChanged = true;
  scheduleSave();
}
