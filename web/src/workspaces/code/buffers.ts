// Unsaved edits of the open project's files. Each draft keeps the text its
// buffer was loaded from (`base`) beside the user's text, so a save can tell
// whether the disk moved on since, and a closed tab or a reloaded page gets
// its edits back. Drafts live in local storage, one entry per project.
// Each buffer's undo history is kept in memory beside them, so a switch to
// another tab and back still undoes, and in the tab's session storage as the
// page goes, so a reload still undoes.
import { createStore } from 'zustand/vanilla';
import { EditorState, type Extension } from '@codemirror/state';
import { history, historyField } from '@codemirror/commands';
import { useStore } from 'zustand';
import { emit, on } from '../../platform/bus';
import { appStore, type Channel } from '../../services/app';
import { guardChannelClose } from '../../services/project';
import { readStorage, writeStorage } from '../../platform/storage';
import { logOnce } from '../../services/failures';
import { closeCard, showCard } from '../../services/cards';
import { stateAsSaved } from './editing';

export interface Draft {
  base: string;
  text: string;
}

type Drafts = Record<string, Draft>;

const PREFIX = 'quorvane.drafts:';

function storageKey(): string | null {
  const project = appStore.getState().project;
  return project ? PREFIX + project.path : null;
}

function readStored(key = storageKey()): Drafts {
  if (!key) return {};
  try {
    const parsed = JSON.parse(localStorage.getItem(key) ?? '{}') as unknown;
    if (!parsed || typeof parsed !== 'object') return {};
    const out: Drafts = {};
    for (const [path, d] of Object.entries(parsed as Record<string, Partial<Draft>>)) {
      if (typeof d?.base === 'string' && typeof d?.text === 'string') out[path] = { base: d.base, text: d.text };
    }
    return out;
  } catch {
    return {};
  }
}

export const draftStore = createStore<Drafts>(() => readStored());

// Paths whose edits the storage could not take, with the size of the draft
// that did not fit: kept in memory only, so a reload or a closed page would
// lose them.
const unkept = new Map<string, number>();
const draftSize = (draft: Draft) => draft.base.length + draft.text.length;
const unkeptCard = (path: string) => `draft-unkept:${path}`;

// Paths whose edits in this window another window of the studio wrote its
// own edits of the same file over: kept in memory only, until this window
// writes them again.
const overtaken = new Set<string>();
// The text of each path as this window last stored it (its newer edits may still wait to be written).
const ownStored = new Map<string, string>();
const overtakenCard = (path: string) => `draft-overtaken:${path}`;

function noLongerOvertaken(path: string): void {
  if (overtaken.delete(path)) closeCard(overtakenCard(path));
}

/**
 * Writes the drafts of the `changed` paths; the entry's other paths stay as
 * stored. A path this window no longer has a draft of goes from the entry
 * only while the entry holds this window's own text of it (`before`).
 */
function persist(drafts: Drafts, changed: string[], before: Drafts = {}, key = storageKey()): void {
  if (!key) return;
  for (const path of changed) noLongerOvertaken(path);
  // Every window of the studio on the project shares the entry: the drafts
  // of another window's files, which this one never read, stay in it, and
  // so do another window's edits of a file this one saved or moved.
  const kept = readStored(key);
  for (const path of changed) {
    if (drafts[path]) kept[path] = drafts[path];
    else if (!kept[path] || kept[path].text === before[path]?.text) delete kept[path];
  }
  // The project's drafts are one entry: when they do not fit, the largest go
  // until the rest does, so one huge file neither leaves the others' stored
  // edits stale nor keeps an older text of its own. A draft that did not fit
  // is tried again only once it is shorter (a write follows the typing). A
  // draft's size counts the text it was loaded from too, which it carries:
  // a large file cut down to a line is still a large draft.
  for (const [path, size] of unkept) if (kept[path] && draftSize(kept[path]) >= size) delete kept[path];
  const largestFirst = Object.keys(kept).sort((a, b) => draftSize(kept[b]!) - draftSize(kept[a]!));
  while (!writeStorage('local', key, Object.keys(kept).length ? JSON.stringify(kept) : null) && largestFirst.length) {
    const path = largestFirst.shift()!;
    if (!unkept.has(path)) {
      showCard({
        key: unkeptCard(path),
        tone: 'warning',
        title: `The unsaved edits of ${path.split('/').pop()} are not kept for a reload`,
        text: "They are too large for the browser's storage: save the file to keep them.",
      });
    }
    unkept.set(path, draftSize(kept[path]!));
    delete kept[path];
  }
  for (const path of [...unkept.keys()]) {
    if (path in kept || !(path in drafts)) {
      unkept.delete(path);
      closeCard(unkeptCard(path));
    }
  }
  for (const path of changed) {
    if (drafts[path] && kept[path] === drafts[path]) ownStored.set(path, drafts[path].text);
    else ownStored.delete(path);
  }
}

// The drafts typed into are written a moment after the first key, not at
// every key: a write reads, joins and stores every draft of the project, a
// cost that grows with the drafts' size. Anything that reads the stored
// entry or changes its key (a save, a move, the page going, another
// project) writes what is waiting first.
const DRAFT_WRITE_MS = 300;
const waiting = new Set<string>();
let waitingKey: string | null = null;
let writeTimer: ReturnType<typeof setTimeout> | null = null;

/** Writes the drafts typed into since the last write. */
export function writeWaitingDrafts(): void {
  if (writeTimer !== null) clearTimeout(writeTimer);
  writeTimer = null;
  if (!waiting.size) return;
  const paths = [...waiting];
  waiting.clear();
  persist(draftStore.getState(), paths, {}, waitingKey);
}

function persistSoon(path: string): void {
  waiting.add(path);
  waitingKey = storageKey();
  writeTimer ??= setTimeout(writeWaitingDrafts, DRAFT_WRITE_MS);
}

// The browser asks before a reload or a close would lose edits kept nowhere else.
if (typeof window !== 'undefined') {
  window.addEventListener('pagehide', writeWaitingDrafts);
  document.addEventListener('visibilitychange', () => document.visibilityState === 'hidden' && writeWaitingDrafts());
  window.addEventListener('beforeunload', (event) => {
    writeWaitingDrafts();
    if (unkept.size === 0 && overtaken.size === 0) return;
    event.preventDefault();
    event.returnValue = '';
  });
}

// Two windows share the stored entry but each holds its own edits: when the
// other one writes its own edits of a file over this window's, this
// window's are left to its memory, and it says so.
if (typeof window !== 'undefined') {
  window.addEventListener('storage', (event) => {
    const key = storageKey();
    if (!key || (event.key !== null && event.key !== key)) return;
    const stored = readStored();
    for (const [path, draft] of Object.entries(draftStore.getState())) {
      const there = stored[path];
      if (!there || there.text === draft.text || there.text === ownStored.get(path) || overtaken.has(path) || unkept.has(path)) continue;
      overtaken.add(path);
      showCard({
        key: overtakenCard(path),
        tone: 'warning',
        title: `The unsaved edits of ${path.split('/').pop()} in this window are not kept for a reload`,
        text: 'Another window of the studio put its own edits of the file in their place: save the file here, or type in it again, to keep them.',
      });
    }
  });
}

let projectPath = appStore.getState().project?.path ?? null;
appStore.subscribe((s) => {
  const next = s.project?.path ?? null;
  if (next === projectPath) return;
  // the edits typed into the project left, into its own entry
  writeWaitingDrafts();
  const left = projectPath;
  projectPath = next;
  for (const path of unkept.keys()) closeCard(unkeptCard(path));
  unkept.clear();
  for (const path of overtaken) closeCard(overtakenCard(path));
  overtaken.clear();
  ownStored.clear();
  draftStore.setState(readStored(), true);
  // The histories of the project left go to its own session entry, its
  // editors' among them: they go after this, and keep nothing into the
  // histories of the project opened, whose files may share their paths.
  writeHistories(left);
  openEditors.clear();
  histories.clear();
  movedTo.clear();
  readStoredHistories();
});

export function draftOf(path: string): Draft | null {
  return draftStore.getState()[path] ?? null;
}

/**
 * Records the buffer's text. A text equal to the disk's as last known (its
 * base, unless the disk has moved on since) is no edit and drops the draft;
 * one equal to its base while the disk holds another is still an edit.
 */
export function setDraft(path: string, base: string, text: string, disk: string | null = base): void {
  const current = draftStore.getState();
  if (text === disk) {
    if (current[path]) clearDraft(path);
    return;
  }
  const next = { ...current, [path]: { base, text } };
  draftStore.setState(next, true);
  persistSoon(path);
}

/** The files with unsaved edits among `paths` and below them, sorted. */
export function draftsUnder(paths: readonly string[]): string[] {
  return Object.keys(draftStore.getState())
    .filter((draft) => paths.some((p) => draft === p || draft.startsWith(p + '/')))
    .sort();
}

export function clearDraft(path: string): void {
  const current = draftStore.getState();
  if (!current[path]) return;
  // the entry holds this window's own text of it once that is written
  writeWaitingDrafts();
  const next = { ...current };
  delete next[path];
  draftStore.setState(next, true);
  persist(next, [path], current);
}

/**
 * The file whose text a tab shows, and whose unsaved edits are its own; null
 * for every other tab, a file's graph among them (it draws the file as saved).
 */
export function editedFileOf(channel: Pick<Channel, 'target_type' | 'target_path' | 'view_mode'>): string | null {
  return channel.target_type === 'file' && channel.view_mode === 'code' ? channel.target_path : null;
}

// A file with unsaved edits asks before its tab closes; its edits go only when the user says so.
guardChannelClose((channel) => {
  const path = editedFileOf(channel);
  if (path === null || !draftOf(path)) return true;
  if (!window.confirm(`${channel.label} has unsaved changes. Close it and discard them?`)) return false;
  clearDraft(path);
  return true;
});

/** Histories of the buffers last closed, the oldest dropped first. */
const KEPT_HISTORIES = 50;
// A history read back from the session stands for the text it was kept
// with by that text's length and hash; one kept in memory by the text.
interface KeptHistory {
  text?: string;
  /** the disk's text the buffer was loaded from, when kept in memory */
  base?: string;
  stamp?: string;
  history?: unknown;
  json?: unknown;
}
const histories = new Map<string, KeptHistory>();

const HISTORIES_PREFIX = 'quorvane.histories:';

function textStamp(text: string): string {
  // FNV-1a over the UTF-16 units, with the length beside it
  let hash = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) hash = Math.imul(hash ^ text.charCodeAt(i), 0x01000193);
  return `${text.length}:${(hash >>> 0).toString(16)}`;
}

function readStoredHistories(): void {
  const project = appStore.getState().project;
  const stored = project ? readStorage('session', HISTORIES_PREFIX + project.path) : null;
  if (!stored) return;
  try {
    const parsed = JSON.parse(stored) as unknown;
    if (!Array.isArray(parsed)) return;
    for (const entry of parsed as unknown[]) {
      if (!Array.isArray(entry) || typeof entry[0] !== 'string' || typeof entry[1] !== 'string') continue;
      histories.set(entry[0], { stamp: entry[1], json: entry[2] });
    }
  } catch (error) {
    // a damaged entry is no history: the buffers open without one
    logOnce('editor: the undo histories kept for a reload were not read', error);
  }
}
readStoredHistories();

// Editors open now: each keeps its history as the page goes.
const openEditors = new Set<() => void>();

/**
 * Has `keep` called as the page goes (a reload, a closed tab) and as the
 * project does; the returned call, as the editor goes, keeps it a last time
 * and stops it (not once the project it was opened in is left).
 */
export function keepHistoryOnLeave(keep: () => void): () => void {
  openEditors.add(keep);
  return () => {
    if (openEditors.delete(keep)) keep();
  };
}

function historyJson(kept: KeptHistory): unknown {
  if (kept.json !== undefined || kept.text === undefined) return kept.json;
  const state = EditorState.create({ doc: kept.text, extensions: [historyField.init(() => kept.history)] });
  return (state.toJSON({ history: historyField }) as { history?: unknown }).history;
}

function writeHistories(project: string | null = appStore.getState().project?.path ?? null): void {
  if (!project) return;
  for (const keep of openEditors) keep();
  const entries: string[] = [];
  for (const [path, kept] of histories) {
    try {
      const json = historyJson(kept);
      if (json !== undefined) entries.push(JSON.stringify([path, kept.stamp ?? textStamp(kept.text ?? ''), json]));
    } catch (error) {
      // a history that does not write out stays in memory only
      logOnce('editor: an undo history was not kept for a reload', error);
    }
  }
  // The histories are one entry: when they do not fit, the largest go until
  // the rest does, so one huge history does not cost every other buffer its
  // own (a reload opens a buffer whose history went without one).
  const key = HISTORIES_PREFIX + project;
  const largestFirst = [...entries].sort((a, b) => b.length - a.length);
  let kept = entries;
  while (kept.length && !writeStorage('session', key, `[${kept.join(',')}]`)) {
    const dropped = largestFirst.shift();
    kept = kept.filter((entry) => entry !== dropped);
  }
  if (!kept.length) writeStorage('session', key, null);
}
if (typeof window !== 'undefined') window.addEventListener('pagehide', () => writeHistories());

// Paths moved (rename, move) while their editor may still be open: the
// editor goes after the move, under the path it was opened with.
const movedTo = new Map<string, string>();

function movedPath(path: string): string {
  for (const [from, to] of movedTo) {
    if (path === from || path.startsWith(from + '/')) return to + path.slice(from.length);
  }
  return path;
}

/**
 * Keeps the undo history of a buffer whose editor goes (its tab left for
 * another, its file moved); `base` is the disk's text it was loaded from,
 * `text` the buffer's as a save writes it, which it opens on again: the
 * history is of that text, without the indentation Enter left.
 */
export function keepHistory(opened: string, state: EditorState, base: string, text: string): void {
  const path = movedPath(opened);
  const history: unknown = stateAsSaved(state).field(historyField, false);
  histories.delete(path);
  if (history === undefined) return;
  histories.set(path, { text, base, history });
  if (histories.size > KEPT_HISTORIES) histories.delete(histories.keys().next().value!);
}

/**
 * The text of a buffer that was clean when its editor went, while its
 * history is kept in memory; null otherwise. Opened again on it, the buffer
 * follows the disk as an open one does, so undo reaches back across what
 * changed on disk meanwhile.
 */
export function leftClean(path: string): string | null {
  const kept = histories.get(path);
  return kept?.text !== undefined && kept.text === kept.base ? kept.text : null;
}

/** The kept history as the new editor's own, while the buffer opens on the text it was kept with. */
export function keptHistory(path: string, text: string): Extension {
  // an editor opened on a path is no longer one left behind by a move
  movedTo.delete(path);
  const kept = histories.get(path);
  if (!kept) return [];
  if (kept.text !== undefined) return kept.text === text ? historyField.init(() => kept.history) : [];
  if (kept.stamp !== textStamp(text)) return [];
  try {
    const selection = { ranges: [{ anchor: 0, head: 0 }], main: 0 };
    const restored = EditorState.fromJSON({ doc: text, selection, history: kept.json }, { extensions: [history()] }, { history: historyField }).field(historyField, false);
    return restored === undefined ? [] : historyField.init(() => restored);
  } catch (error) {
    // a kept history that no longer reads opens the buffer without one
    logOnce('editor: an undo history kept for a reload was not taken back', error);
    return [];
  }
}

/** Moves a draft and its undo history along with its file (rename, move). */
export function moveDraft(from: string, to: string): void {
  for (const [path, kept] of [...histories]) {
    if (path !== from && !path.startsWith(from + '/')) continue;
    histories.delete(path);
    histories.set(to + path.slice(from.length), kept);
  }
  for (const [earlier, later] of movedTo) if (later === from || later.startsWith(from + '/')) movedTo.set(earlier, to + later.slice(from.length));
  movedTo.set(from, to);
  if (movedTo.size > KEPT_HISTORIES) movedTo.delete(movedTo.keys().next().value!);
  const current = draftStore.getState();
  const moved: Drafts = {};
  const changed: string[] = [];
  for (const [path, d] of Object.entries(current)) {
    if (path === from || path.startsWith(from + '/')) {
      moved[to + path.slice(from.length)] = d;
      changed.push(path, to + path.slice(from.length));
    } else moved[path] = d;
  }
  if (!changed.length) return;
  writeWaitingDrafts();
  draftStore.setState(moved, true);
  persist(moved, changed, current);
}

export function useDirty(path: string): boolean {
  return useStore(draftStore, (d) => !!d[path]);
}

/** Asks every open file view to compare its buffer with the disk again. */
export function recheckBuffers(): void {
  emit('code:recheck');
}

let watching = false;
/**
 * Returning to the window is when outside edits most often happened. A
 * finished index rebuild follows every checkpoint restore and reindex, made
 * from any window, which rewrite files without an event for each; the
 * server's stream opened again (a dropped connection, a restarted server)
 * tells of none that it missed while it was down.
 */
export function startBufferRechecks(): void {
  if (watching || typeof window === 'undefined') return;
  watching = true;
  window.addEventListener('focus', recheckBuffers);
  document.addEventListener('visibilitychange', () => document.visibilityState === 'visible' && recheckBuffers());
  on('server:index', (event) => {
    if ((event as { type?: string } | null)?.type === 'IndexCompleted') recheckBuffers();
  });
  on('server:reconnected', recheckBuffers);
}
