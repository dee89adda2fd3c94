// The editor session on the server: read when a project opens (piece by
// piece, checked off the page's thread, and given up with Cancel), written as
// tabs change. Unchanged tabs travel as their id alone; every picture a tab
// names is uploaded once, by its hash, before the write that names it, and a
// write waits for the painted changes still being encoded.
import { ApiError } from '../../../platform/http';
import { readInWorker, WorkCancelled } from '../../../platform/workerJob';
import { logFailure, logOnce } from '../../../base/logOnce';
import { failureText } from '../../../ui/load';
import { emptyHistory, newId, renameAssets, tabAssets, type Tab, type TabWrite } from './doc';
import { mergeTab } from './pictureMerge';
import { tabThumbnail } from './compose';
import { assetBytes, loadAsset, storeCanvas, uploadAsset } from '../../../ui/raster';
import { standInForLost } from './lostPictures';
import { currentName, isLive, pictureOf, pinPixels, pixelsFailure, pixelsSettled, retryPixels, stillLive } from './livePixels';
import { openSession, openSessionBytes, type HeldTab, type OpenedSession } from './sessionCheck';
import { changeTabs, editorStore, markSaved, markTabLoaded, redraw, replaceWithCopy, setEditor, type EditorProject, type EditorState, type EditorTab } from './store';
import { delayedWrite } from '../../../services/delayedWrite';
import { tellShownEveryHour } from '../../../services/shownTabs';
import * as media from '../../../platform/api/media';
import { readStorage, writeStorage } from '../../../platform/storage';
import { parseJson } from '../../../base/json';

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
  writeStorage('session', shownKey(projectId), JSON.stringify([...ids]));
}

function remembered(projectId: string): string[] {
  const ids = parseJson(readStorage('session', shownKey(projectId)) ?? '[]');
  return Array.isArray(ids) ? ids.filter((id): id is string => typeof id === 'string') : [];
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
  setEditor({ project, opening: 'loading', openProgress: { received: 0, total: null, checking: false }, tabs: [], front: null, save: { phase: 'idle' }, lost: null });
  try {
    let session = await readSession(project.id, controller.signal);
    if (editorStore.getState().project?.id !== project.id || opening !== controller) return;
    session = await reopenShown(project.id, session, controller.signal);
    if (editorStore.getState().project?.id !== project.id || opening !== controller) return;
    held = new Set(session.entries.flatMap((e) => ('tab' in e ? [...tabAssets(e.tab)] : [])));
    written = new Set(session.entries.map(entryId));
    remember(project.id, written);
    const tabs: EditorTab[] = session.entries.map((e) => ('tab' in e ? { doc: e.tab, rev: 0, savedRev: 0, loading: true, base: e.tab } : heldTab(e.held)));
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
  setEditor({ project: null, tabs: [], front: null, opening: 'idle', openProgress: null, save: { phase: 'idle' }, lost: null });
}

const writer = delayedWrite(() => writeSession(), SAVE_DELAY_MS);

export const scheduleSave = (): void => writer.schedule();

/** Writes what is waiting now, and waits for any write under way. */
export const flushSave = (): Promise<void> => writer.flush();

export const saveSession = (): Promise<void> => writer.save();

async function withThumb(doc: Tab, pins: (() => void)[]): Promise<Tab> {
  // drawn at its own small size: a large picture is never drawn whole for it
  const thumb = await storeCanvas(tabThumbnail(doc));
  // held until the write is done: no open document names it before then
  pins.push(pinPixels([thumb]));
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
  // its painted changes are encoded before anything is sent, and its pictures kept until it is, even once their tabs are gone
  const unpin = pinPixels(tabs.flatMap((t) => [...tabAssets(t.doc)]));
  try {
    retryPixels();
    await pixelsSettled();
    await writeTabs(state, project, tabs, before);
  } finally {
    unpin();
  }
}

/** A tab as a write sends it: whole (named by the revision of the copy it was made from), or by its id. */
function wire(t: EditorTab, doc: Tab | null): TabWrite {
  if (!doc) return { id: t.doc.id, unchanged: true };
  const { revision: _revision, ...sent } = doc;
  return t.base?.revision ? { ...sent, base: t.base.revision } : sent;
}

async function writeTabs(state: EditorState, project: EditorProject, tabs: EditorTab[], before: Set<string>): Promise<void> {
  // A tab whose pictures are still being read is sent by id: its stored form is still whole. So is a tab the editor keeps
  // closed, and one that waits for the user to choose between its changes and another window's.
  const changed = tabs.filter((t) => t.rev !== t.savedRev && !t.loading && !t.held && !t.conflict);
  if (changed.length === 0 && !tabs.some((t) => t.rev !== t.savedRev) && state.save.phase !== 'failed' && !sessionOrderChanged) return;
  setEditor({ save: { phase: 'saving' } });
  const thumbs: (() => void)[] = [];
  try {
    const docs = changed.map((t) => stored(t.doc));
    if (docs.some(notStoredYet)) throw new Error(pixelsFailure() ?? 'a painted change is not stored yet.');
    const full = new Map<string, Tab>();
    for (const doc of docs) full.set(doc.id, await withThumb(doc, thumbs));
    let stale = false;
    const shown = new Set(tabs.map((t) => t.doc.id));
    const closed = [...before].filter((id) => !shown.has(id));
    const whole = new Map<string, Tab>();
    let answer: { revisions?: Record<string, string> } | undefined;
    for (let attempt = 0; attempt < 3; attempt++) {
      whole.clear();
      for (const t of tabs) {
        const doc = full.get(t.doc.id) ?? (stale && !t.held && !t.conflict ? stored(t.doc) : null);
        if (doc) whole.set(t.doc.id, doc);
      }
      const body: { front: string | null; tabs: TabWrite[]; closed: string[] } = {
        front: state.front,
        tabs: tabs.map((t) => wire(t, whole.get(t.doc.id) ?? null)),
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
        answer = (await media.writeMediaSession(project.id, 'pictures', body, 120_000)) as typeof answer;
        break;
      } catch (e) {
        if (!(e instanceof ApiError) || e.status !== 409 || attempt === 2) throw e;
        const refused = (e.body ?? {}) as { missing?: string[]; stale?: string[] };
        // the project lost assets we thought it held, or forgot tabs: send them again whole
        for (const h of refused.missing ?? []) held.delete(h);
        // ones this window holds no bytes of were removed outside: named anew, and written by the next save
        const lost = (refused.missing ?? []).filter((h) => !isLive(h) && !assetBytes(h));
        if (lost.length && renamedLost(lost)) return;
        // another window wrote tabs this one sent whole: they take its copy in, and the next save writes them
        const newer = (refused.stale ?? []).filter((id) => whole.has(id) && tabs.find((t) => t.doc.id === id)?.base);
        if (newer.length) {
          await takeNewer(project, newer);
          setEditor({ save: { phase: 'idle' } });
          scheduleSave();
          return;
        }
        if (refused.stale?.length) stale = true;
      }
    }
    sessionOrderChanged = false;
    if (written === before) {
      written = shown;
      remember(project.id, shown);
    }
    markSaved(tabs, full, whole, answer?.revisions ?? {});
  } catch (e) {
    setEditor({ save: { phase: 'failed', error: failureText(e) } });
  } finally {
    for (const unpin of thumbs) unpin();
  }
}

/**
 * Another window wrote these tabs since this window read them: each takes
 * the project's copy, with this window's steps since made again on it. One
 * whose steps cannot be made there keeps this window's copy, unsaved, until
 * the user chooses (loadTheirs).
 */
async function takeNewer(project: EditorProject, ids: string[]): Promise<void> {
  const session = openSession(await media.readMediaSession(project.id, 'pictures', 60_000));
  const newer = new Map<string, Tab>();
  for (const e of session.entries) if ('tab' in e && ids.includes(e.tab.id)) newer.set(e.tab.id, e.tab);
  if (editorStore.getState().project?.id !== project.id) return;
  // the project holds what its copies name: a write never uploads those again
  for (const tab of newer.values()) for (const h of tabAssets(tab)) held.add(h);
  const shown: Tab[] = [];
  changeTabs((t) => {
    if (!ids.includes(t.doc.id) || !t.base) return t;
    const theirs = newer.get(t.doc.id);
    // no longer open in the project (or past the editor's bounds there): this window's copy is written whole
    if (!theirs) return { ...t, base: null };
    const mine = stored(t.doc);
    if (t.rev === t.savedRev) {
      shown.push(theirs);
      return { ...t, doc: { ...theirs, view: t.doc.view, selection: t.doc.selection }, base: theirs, conflict: undefined };
    }
    const merged = mergeTab(t.base, mine, theirs);
    if (!merged) return { ...t, conflict: theirs };
    shown.push(merged);
    return { ...t, doc: merged, base: theirs, rev: t.rev + 1, conflict: undefined };
  });
  for (const doc of shown) void loadTabAssets(project.id, doc);
}

/**
 * The other window's copy of a tab whose changes could not be laid over it,
 * taken into the tab; this window's picture stays, whole, as a new tab
 * beside it.
 */
export function loadTheirs(id: string): void {
  const state = editorStore.getState();
  const t = state.tabs.find((x) => x.doc.id === id);
  if (!state.project || !t?.conflict) return;
  const theirs = t.conflict;
  const { revision: _revision, ...mine } = t.doc;
  const copy: Tab = { ...mine, id: newId('tab'), title: `${t.doc.title || 'Untitled'} (your version)`, kept: false, thumb: null };
  replaceWithCopy(id, { ...t, doc: { ...theirs, view: t.doc.view }, base: theirs, savedRev: t.rev, conflict: undefined }, copy);
  void loadTabAssets(state.project.id, theirs);
  sessionChanged();
}

let sessionOrderChanged = false;

/** Whether lost pictures were named anew (the tabs changed): a new write then follows. */
function renamedLost(lost: string[]): boolean {
  const { renamed, said } = standInForLost(lost);
  if (!renamed) return false;
  setEditor({ save: { phase: 'idle' }, ...(said ? { lost: said } : {}) });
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

// a picture another window closed stays whole, pictures and history, for as long as this window shows it
tellShownEveryHour('pictures', () => {
  const { project, tabs, opening } = editorStore.getState();
  return project && opening === 'idle' ? { projectId: project.id, ids: tabs.map((t) => t.doc.id) } : null;
});

/** The tab list or the tab in front changed without any tab changing. */
export function sessionChanged(): void {
  sessionOrderChanged = true;
  scheduleSave();
}
