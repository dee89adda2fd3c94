import { useCallback, useEffect, useRef, useState } from 'react';
import { basicSetup } from 'codemirror';
import { EditorView } from '@codemirror/view';
import { isolateHistory } from '@codemirror/commands';
import { indentUnit } from '@codemirror/language';
import { Compartment, EditorState, type ChangeDesc, type Extension, type Text } from '@codemirror/state';
import { Save } from 'lucide-react';
import { ApiError } from '../../platform/http';
import { emit, on } from '../../platform/bus';
import { showCard } from '../../services/cards';
import { appStore } from '../../services/app';
import { connectLanguageServer, type LanguageServerState } from './lsp';
import { codeNavigation } from './definitions';
import { editorLook } from './editorLook';
import { revealDone, revealStore } from './openFile';
import { bufferLineOf, editorPlaceOf } from './savedLines';
import { guardedFind } from './findCheck';
import { clearDraft, draftOf, keepHistory, keepHistoryOnLeave, keptHistory, leftClean, setDraft, useDirty } from './buffers';
import { DiskCompare, DiskConflictBar, type Conflict } from './DiskConflict';
import './code.css';
import { reason as errorText } from '../../base/reason';
import { textChanges } from '../../base/lineDiff';
import { logOnce } from '../../base/logOnce';
import { readWithRetries } from '../../base/retry';
import { activeProject } from '../../platform/api/projects';
import { mebibytes, readFileContent, SAVE_LIMIT_MIB, tooLargeToSave, VERSION_CHANGED, writeFileContent, writeRawFile, type FileContent } from '../../platform/api/files';
import { useEditorSettings, type EditorSettings } from '../../services/editorSettings';
import { cCaseBodies, closingAtLineStart, docAsSaved, editingKeys, editorConfig, indentByName, indentPasted, pythonBlockEnds, pythonTripleQuotes, rustQuotes } from './editing';
import { indentUnitFor, unitAfterPaste } from './indentation';
import { BufferText } from './lineEnds';
import { hasLineBreak, lineBreakOf } from '../../base/lineBreaks';
import { commentTokensFor } from './commentTokens';
import { followEdits, showEditor } from './jumps';
import { keepViewPlace, mapViewPlace, restoreViewPlace, savedViewPlace, type ViewPlace } from './viewPlace';

/** The grammar the editor colours and indents a file by, from its name (the names the index gives the language). */
async function languageFor(path: string): Promise<Extension> {
  const ext = path.split('.').pop()?.toLowerCase() ?? '';
  switch (ext) {
    case 'js':
    case 'mjs':
    case 'cjs':
    case 'jsx':
      return closingAtLineStart((await import('@codemirror/lang-javascript')).javascript({ jsx: true }));
    case 'ts':
    case 'mts':
    case 'cts':
    case 'tsx':
      return closingAtLineStart((await import('@codemirror/lang-javascript')).javascript({ typescript: true, jsx: ext === 'tsx' }));
    case 'py':
    case 'pyi':
      return [(await import('@codemirror/lang-python')).python(), pythonBlockEnds, pythonTripleQuotes];
    case 'rs': {
      const rust = (await import('@codemirror/lang-rust')).rust();
      return [closingAtLineStart(rust), rustQuotes(rust)];
    }
    case 'c':
    case 'h':
    case 'cc':
    case 'cpp':
    case 'cxx':
    case 'c++':
    case 'hpp':
    case 'hh':
    case 'hxx':
    case 'h++':
    case 'ipp':
    case 'tpp':
    case 'inl':
      return [closingAtLineStart((await import('@codemirror/lang-cpp')).cpp()), cCaseBodies];
    case 'json':
      return (await import('@codemirror/lang-json')).json();
    case 'md':
    case 'markdown':
      return (await import('@codemirror/lang-markdown')).markdown();
    case 'css':
      return (await import('@codemirror/lang-css')).css();
    case 'html':
    case 'htm':
      return (await import('@codemirror/lang-html')).html();
    default:
      return [];
  }
}

/** Ctrl+/ in a file of no known language: the comment tokens its name says. */
function commentsByName(path: string): Extension {
  const tokens = commentTokensFor(path);
  return tokens ? EditorState.languageData.of(() => [{ commentTokens: tokens }]) : [];
}

/** The disk's change a buffer left clean took up as it opened: `changes` made `before` into the text it shows. */
interface FollowedDisk {
  before: Text;
  changes: ChangeDesc;
}

/**
 * Moves the cursor to the line asked for, once, if it is for this file; false
 * when nothing was asked. A place in the buffer (Back, a place the cursor
 * was) counts the lines of the text it was taken in: when the buffer took up
 * the disk's change as it opened, that place goes with its code.
 */
function revealPending(view: EditorView, path: string, saved: string, followed: FollowedDisk | null = null): boolean {
  const want = revealStore.getState();
  if (!want || want.path !== path) return false;
  revealDone();
  // a search's place counts lines and columns its own way: the saved file's line and column as the editor counts them
  const place = want.byIndex ? editorPlaceOf(saved, want.line, want.column) : { line: want.line, column: want.column ?? 1 };
  const within = (doc: Text, number: number) => {
    const line = doc.line(Math.max(1, Math.min(number, doc.lines)));
    return Math.min(line.from + Math.max(0, place.column - 1), line.to);
  };
  // the saved file's line is where its code is now in a buffer with unsaved edits
  const at =
    want.inBuffer && followed ? followed.changes.mapPos(within(followed.before, place.line), 1) : within(view.state.doc, want.inBuffer ? place.line : bufferLineOf(view.state.doc, saved, place.line));
  view.dispatch({ selection: { anchor: at }, effects: EditorView.scrollIntoView(at, { y: 'center' }) });
  view.focus();
  return true;
}

/**
 * The file on disk now; null when it is gone. A path not found is answered
 * by another file whose path holds it (`lib/app/x.py` for `app/x.py`): that
 * is not this file, whose place a save writes. The read is of the project the
 * editor was opened in: once the server has another one open it fails, and
 * the file of the same path there is never taken for this one.
 */
async function readFile(path: string, project: string | null): Promise<FileContent | null> {
  try {
    const file = await readFileContent(path, project ?? undefined);
    if (file.path && file.path !== path && !path.endsWith('/' + file.path)) return null;
    return file;
  } catch (error) {
    if (error instanceof ApiError && error.status === 404) return null;
    throw error;
  }
}

/** The server refused a read naming the project: another window has another one open. */
const refusedForProject = (error: unknown): boolean => error instanceof ApiError && error.status === 409;

/**
 * The file as its tab opens. A read refused because another window has another project open
 * for a moment is read again while the page still shows this file's project (the page takes up
 * the other one, and starts the editor again on its files, once it stays open there).
 */
function readOpening(path: string, project: string | null, closed: () => boolean): Promise<FileContent | null> {
  const superseded = () => closed() || (appStore.getState().project?.path ?? null) !== project;
  return readWithRetries(() => readFile(path, project), { superseded, retryable: refusedForProject });
}

/**
 * Settles true once the server says `project` is the open one again (its opening heard on the
 * event stream, or the stream back after a gap that may have held it), false once `leaving` aborts.
 * The open project is read once as well: an opening told before the last refusal reached the
 * page was heard by no one.
 */
function openAgain(project: string | null, leaving: AbortSignal): Promise<boolean> {
  return new Promise((resolve) => {
    const stops: (() => void)[] = [];
    const settle = (again: boolean) => {
      for (const stop of stops) stop();
      resolve(again);
    };
    if (leaving.aborted) return settle(false);
    const left = () => settle(false);
    leaving.addEventListener('abort', left);
    stops.push(
      () => leaving.removeEventListener('abort', left),
      on('server:project', (event) => {
        const e = event as { type?: string; payload?: { path?: unknown } } | null;
        if (e?.type === 'ProjectOpened' && e.payload?.path === project) settle(true);
      }),
      on('server:reconnected', () => settle(true)),
    );
    activeProject().then(
      (open) => open?.path === project && settle(true),
      (error: unknown) => logOnce('editor: the open project was not read for a tab its read was refused in; its opening is waited for', error),
    );
  });
}

/** A file on disk that is not UTF-8 text (Latin-1, UTF-16, binary): its size in bytes. */
interface NotText {
  notText: number;
}

/** The file's text on disk now; null when it is gone; its size when it is not text, which is never taken for a text. */
async function readDisk(path: string, project: string | null): Promise<string | null | NotText> {
  const file = await readFile(path, project);
  if (!file) return null;
  return file.binary ? { notText: file.size ?? 0 } : file.content;
}
const isNotText = (disk: string | null | NotText): disk is NotText => typeof disk === 'object' && disk !== null;
const notTextNote = (bytes: number) => `${bytes} bytes`;

// The watcher tells of the files the index holds; one it does not (a hidden
// file, one in an ignored folder) is read again now and then while it shows,
// unless it is too large to read that often (then the focus checks it).
const UNINDEXED_CHECK_MS = 2_000;
const UNINDEXED_MOST_CHARS = 1_000_000;

/**
 * Checks the disk for an open file the index does not hold while its tab
 * shows (`shown`: the tab's view, also while it says the file is not text);
 * gives the stop.
 */
function followUnindexed(shown: EditorView, tab: HTMLElement, check: () => Promise<void>): () => void {
  let busy = false;
  const timer = setInterval(() => {
    if (busy || document.visibilityState !== 'visible' || !tab.isConnected || !tab.getClientRects().length) return;
    if (shown.state.doc.length > UNINDEXED_MOST_CHARS) return;
    busy = true;
    void check().finally(() => (busy = false));
  }, UNINDEXED_CHECK_MS);
  return () => clearInterval(timer);
}

/** The settings with the indent unit of the text the editor holds and the file's line break (null: "\n"). */
const configOf = (settings: Pick<EditorSettings, 'tabSize' | 'wrap'>, text: string, path: string, lineBreak: string | null) =>
  editorConfig(settings, indentUnitFor(text, settings.tabSize, path), lineBreak);

/**
 * The line break of a disk's text: its own when its lines all end alike,
 * null for "\n" and for a file of mixed line ends. A text of one line says
 * nothing of it and keeps the one the file had.
 */
const lineBreakAfter = (disk: string, had: string | null): string | null => (hasLineBreak(disk) ? lineBreakOf(disk) : had);

/** `channel` is the tab's id: its cursor and scroll are kept in the tab's own state. */
export function FileView({ path, channel }: { path: string; channel?: string }) {
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const settings = useEditorSettings();
  const settingsRef = useRef(settings);
  settingsRef.current = settings;
  const [config] = useState(() => new Compartment());
  // The disk's text this buffer was loaded from (or last saved as): a save
  // only goes ahead while the disk still holds it.
  const base = useRef('');
  // The project the file is of (the editor starts again on another project's file).
  const openedIn = useRef(appStore.getState().project?.path ?? null);
  // The line break the file's lines end with, read from the disk's text (never
  // from the buffer's, which may hold one line, or none): what a save joins
  // the lines by.
  const lineBreak = useRef<string | null>(null);
  const [state, setState] = useState<{ status: 'loading' | 'ready' | 'binary' | 'error'; message?: string; language?: string | null }>({ status: 'loading' });
  const dirty = useDirty(path);
  const [saving, setSaving] = useState(false);
  const [conflict, showConflict] = useState<Conflict | null>(null);
  // The conflict shown, for the calls outside a render: while it shows, the
  // disk's text as last known is its text, not the base.
  const shownConflict = useRef<Conflict | null>(null);
  const setConflict = useCallback((next: Conflict | null) => {
    shownConflict.current = next;
    showConflict(next);
  }, []);
  const [comparing, setComparing] = useState(false);
  // The tab says the file is not text: a clean buffer whose disk stopped
  // being text shows what opening it would, until the disk is text again.
  const notTextShown = useRef(false);
  const [languageServer, setLanguageServer] = useState<LanguageServerState | null>(null);
  // the bytes of a file on disk too large to save from here: it opens read-only
  const [readOnlyBytes, setReadOnlyBytes] = useState<number | null>(null);

  // The text as the file holds it: joined by its own line break, or in a
  // file of mixed line ends, each line with the end it had on disk. It is
  // asked for at every key, and kept up with the edits.
  const buffered = useRef<BufferText | null>(null);
  const bufferText = () => {
    const kept = buffered.current;
    const lineEnd = lineBreak.current ?? '\n';
    if (kept && kept.base === base.current && kept.lineBreak === lineEnd) return kept;
    return (buffered.current = new BufferText(base.current, lineEnd));
  };
  // The text a save writes, which the tab is unsaved while it differs from:
  // indentation Enter left on the cursor's line, typed on no further, is
  // not the user's (it goes once the cursor leaves the line). With the
  // editor gone (its tab left while a save was answered) the buffer is the
  // edits kept of it, else the text it was loaded from.
  const text = () => {
    const v = view.current;
    return v ? bufferText().textOf(docAsSaved(v.state)) : (draftOf(path)?.text ?? base.current);
  };

  /**
   * Shows the disk's text as the clean buffer. Only the lines that differ are
   * replaced, so the cursor stays on its text, the view on its lines, and an
   * undo takes back just what changed.
   */
  const replaceDoc = (disk: string): FollowedDisk | null => {
    const v = view.current;
    if (!v) return null;
    base.current = disk;
    lineBreak.current = lineBreakAfter(disk, lineBreak.current);
    // the disk's line break first: the new text is split by the one it comes with
    v.dispatch({ effects: config.reconfigure(configOf(settingsRef.current, disk, path, lineBreak.current)) });
    // the disk's change is a step of its own, never joined to the typing just before it
    const tr = v.state.update({ changes: textChanges(v.state.doc.toString(), v.state.toText(disk).toString()), annotations: isolateHistory.of('full') });
    v.dispatch(tr);
    clearDraft(path);
    setConflict(null);
    setComparing(false);
    return { before: tr.startState.doc, changes: tr.changes };
  };

  // While a save is under way the base is about to move: news of the disk
  // then waits for the save's end and is read again after it.
  const inSave = useRef(false);
  const newsInSave = useRef(false);
  // A save asked for while one is under way follows it: before its answer the
  // disk already holds its text, which a save of its own would take for a
  // write by someone else.
  const saveAgain = useRef(false);

  // Each look at the disk is numbered: writes in quick succession (an agent
  // writing a file, then formatting it) start looks whose reads may be
  // answered out of order, and only the last one begun read the newest text.
  const looks = useRef(0);
  // News of the disk while the tab opens (its first read under way): the text
  // that read brings may be older, so the disk is looked at again once it shows.
  const newsWhileOpening = useRef(false);

  const check = async () => {
    if (!view.current) {
      newsWhileOpening.current = true;
      return;
    }
    if (inSave.current) {
      newsInSave.current = true;
      return;
    }
    const look = ++looks.current;
    let disk: string | null | NotText;
    try {
      disk = await readDisk(path, openedIn.current);
    } catch {
      return; // the server is away; the next event or focus checks again
    }
    // a later look is under way or done: what this one read may be older than what it shows
    if (!view.current || look !== looks.current) return;
    if (inSave.current) {
      newsInSave.current = true;
      return;
    }
    if (isNotText(disk)) {
      // never shown as a text: a clean tab says what opening the file says, unsaved edits stay with the bar
      if (!shownConflict.current && text() === base.current) {
        notTextShown.current = true;
        setState((s) => ({ ...s, status: 'binary', message: notTextNote(disk.notText) }));
      } else {
        setConflict({ disk: null, notText: disk.notText });
        noteBuffer();
      }
      return;
    }
    if (notTextShown.current) {
      notTextShown.current = false;
      setState((s) => ({ ...s, status: 'ready', message: undefined }));
    }
    if (disk === base.current) {
      setConflict(null);
      noteBuffer();
      return;
    }
    if (disk !== null && disk === text()) {
      // the disk came to hold this very text (a save whose answer was lost, a tool writing the same): nothing differs
      takeDiskAsBase(disk);
      return;
    }
    // a clean buffer follows the disk; one that differs from it keeps its text and says so
    if (disk !== null && !shownConflict.current && text() === base.current) replaceDoc(disk);
    else {
      setConflict({ disk });
      noteBuffer();
    }
  };

  const takeDiskAsBase = (disk: string) => {
    base.current = disk;
    // a file of mixed line ends saved with one kind left is a file of that kind from now on
    lineBreak.current = lineBreakAfter(disk, lineBreak.current);
    setConflict(null);
    // a save answered once another project is open: the drafts are that project's, whose file of this path is another
    if (appStore.getState().project?.path === openedIn.current) setDraft(path, disk, text());
    setComparing(false);
  };

  /**
   * The tab is unsaved exactly while the buffer differs from the disk's text
   * as last known: an edit or an undo that comes to the text of a disk that
   * moved on makes it clean, one back to the base it was loaded from does not.
   */
  const noteBuffer = () => {
    const mine = text();
    const shown = shownConflict.current;
    if (shown && shown.disk === mine) takeDiskAsBase(mine);
    else setDraft(path, base.current, mine, shown ? shown.disk : base.current);
  };

  const save = async (overwrite = false) => {
    if (!view.current) return;
    if (inSave.current) {
      saveAgain.current = true;
      return;
    }
    const mine = text();
    if (!overwrite && !shownConflict.current && mine === base.current) return; // nothing of the user's to write
    // the text saved ends a step of the history: keys typed on at once are undone back to it, not with the keys before it
    view.current.dispatch({ annotations: isolateHistory.of('full') });
    setSaving(true);
    inSave.current = true;
    try {
      const disk = await readDisk(path, openedIn.current);
      // a file on disk that is not text is written over only when the user says so (Keep mine)
      if (isNotText(disk)) {
        if (!overwrite) {
          setConflict({ disk: null, notText: disk.notText });
          return;
        }
        await writeFileContent(path, mine, openedIn.current ?? undefined);
        takeDiskAsBase(mine);
        emit('file:save', { path });
        return;
      }
      // a disk that already holds this text (an earlier save whose answer was lost) is no one else's write
      if (!overwrite && disk !== base.current && disk !== mine) {
        setConflict({ disk });
        return;
      }
      // Written only over what the look above saw: a file made again only while none is there, a
      // file saved only while it holds the text read. A write another program made since the look
      // is theirs, and the user is asked as for a file changed on disk.
      const written = (write: Promise<unknown>) =>
        write.then(
          () => undefined,
          async (error: unknown) => {
            if (error instanceof ApiError && error.status === VERSION_CHANGED) return readDisk(path, openedIn.current);
            throw error;
          },
        );
      const project = openedIn.current ?? undefined;
      const refused = await written(disk === null ? writeRawFile(path, new Blob([mine], { type: 'text/plain' }), undefined, null, project) : writeFileContent(path, mine, project, disk));
      if (refused !== undefined && refused !== mine) {
        setConflict(isNotText(refused) ? { disk: null, notText: refused.notText } : { disk: refused });
        return;
      }
      takeDiskAsBase(mine);
      emit('file:save', { path });
    } catch (error) {
      showCard({ key: `save-${path}`, tone: 'error', title: `${path.split('/').pop()} was not saved`, text: errorText(error) });
    } finally {
      setSaving(false);
      inSave.current = false;
      if (saveAgain.current) {
        saveAgain.current = false;
        void saveRef.current();
      }
      // a write that landed after ours (a formatter, an agent) while the save was answered
      if (newsInSave.current) {
        newsInSave.current = false;
        void checkRef.current();
      }
    }
  };
  const saveRef = useRef(save);
  saveRef.current = save;
  const checkRef = useRef(check);
  checkRef.current = check;
  const replaceRef = useRef(replaceDoc);
  replaceRef.current = replaceDoc;
  const noteRef = useRef(noteBuffer);
  const bufferTextRef = useRef(bufferText);
  bufferTextRef.current = bufferText;
  const textRef = useRef(text);
  textRef.current = text;
  noteRef.current = noteBuffer;

  useEffect(() => {
    let cancelled = false;
    const leaving = new AbortController();
    let disconnect: (() => void) | null = null;
    setState({ status: 'loading' });
    setReadOnlyBytes(null);
    setConflict(null);
    setComparing(false);
    setLanguageServer(null);
    newsWhileOpening.current = false;
    notTextShown.current = false;
    let stopFront: (() => void) | null = null;
    let stopFollow: (() => void) | null = null;
    (async () => {
      let file: FileContent | null;
      let place: ViewPlace | null;
      for (;;) {
        try {
          // a file gone from disk while it had unsaved edits opens on them, as it stayed open on them
          [file, place] = await Promise.all([readOpening(path, openedIn.current, () => cancelled), savedViewPlace(channel)]);
          break;
        } catch (error) {
          if (cancelled) return;
          setState({ status: 'error', message: errorText(error) });
          // refused for longer than its reads are tried again: the tab reads the file once its
          // project is the open one again, without the user showing it again
          if (!refusedForProject(error) || !(await openAgain(openedIn.current, leaving.signal))) return;
          setState({ status: 'loading' });
        }
      }
      if (cancelled) return;
      // a file that is not text opens as such, but unsaved edits kept of it (its disk stopped being text under them) open under the bar
      if (file?.binary && !draftOf(path)) {
        setState({ status: 'binary', message: notTextNote(file.size ?? 0) });
        return;
      }
      const notText = file?.binary ? (file.size ?? 0) : null;
      // the disk's text; null when the file is gone, or is not text
      const disk = file && notText === null ? file.content : null;
      // a grammar whose part of the page cannot be loaded (a newer build replaced it, the server
      // went away) leaves the file plain text: the tab never stays opening
      const language = await languageFor(path).catch((error: unknown): Extension => {
        logOnce(`The editor's colouring of ${path.split('.').pop() ?? ''} files could not be loaded; they open as plain text`, error);
        return [];
      });
      if (cancelled || !host.current) return;
      // Edits kept from before (another tab, a reloaded page) come back over the disk's text;
      // a clean buffer left for another tab opens as it was left, and then follows the disk.
      let draft = draftOf(path);
      // kept edits the disk has come to hold meanwhile (a save whose answer was lost) are no edits
      if (draft && draft.text === disk) {
        clearDraft(path);
        draft = null;
      }
      if (!draft && notText !== null) {
        setState({ status: 'binary', message: notTextNote(notText) });
        return;
      }
      if (!draft && disk === null) {
        setState({ status: 'error', message: `${path} is not on disk.` });
        return;
      }
      const left = draft ? null : leftClean(path);
      const followDisk = left !== null && left !== disk;
      base.current = draft ? draft.base : followDisk ? left : disk!;
      lineBreak.current = lineBreakAfter(base.current, null);
      const lsp = new Compartment();
      const doc = draft ? draft.text : followDisk ? left : disk!;
      // kept edits whose lines end otherwise than the file's (kept by an earlier page) are split at every line end
      const splitBy = !hasLineBreak(doc) || lineBreakOf(doc) === lineBreak.current ? lineBreak.current : null;
      const tooLarge = draft || disk === null ? null : tooLargeToSave(disk);
      setReadOnlyBytes(tooLarge === null ? null : new Blob([disk!]).size);
      // shown before React says so: the cursor's place, the scroll and the focus need a laid-out editor
      host.current.hidden = false;
      view.current = new EditorView({
        parent: host.current,
        state: EditorState.create({
          doc,
          extensions: [
            basicSetup,
            guardedFind,
            keptHistory(path, doc),
            language,
            // a file of no known language still opens blocks at its brackets (a YAML file at its keys), and comments by its name
            Array.isArray(language) && language.length === 0 ? [indentByName(path), commentsByName(path)] : [],
            editorLook,
            editingKeys(path),
            config.of(configOf(settingsRef.current, doc, path, splitBy)),
            // pasted lines are indented for where they go, and give a file with nothing indented yet its unit
            indentPasted(path),
            EditorState.transactionExtender.of((tr) => {
              if (!tr.docChanged || !(tr.isUserEvent('input.paste') || tr.isUserEvent('input.drop'))) return null;
              const unit = unitAfterPaste(tr.startState.facet(indentUnit), tr.newDoc, settingsRef.current.tabSize, path);
              return unit === null ? null : { effects: config.reconfigure(editorConfig(settingsRef.current, unit, lineBreak.current)) };
            }),
            codeNavigation(path, () => base.current),
            lsp.of([]),
            EditorView.updateListener.of((u) => {
              if (!u.docChanged) return;
              bufferTextRef.current().edited(u.changes, u.startState.doc, u.state.doc);
              followEdits(path, u.changes, u.startState.doc, u.state.doc);
              noteRef.current();
            }),
            channel ? keepViewPlace(channel) : [],
            tooLarge === null ? [] : EditorState.readOnly.of(true),
          ],
        }),
      });
      // the cursor and the places kept in it were left on the text the buffer had: they follow its code onto the disk's
      const followed = followDisk ? replaceRef.current(disk!) : null;
      if (notText !== null) setConflict({ disk: null, notText });
      else if (draft && draft.base !== disk) setConflict({ disk });
      setState({ status: 'ready', language: file?.language ?? null });
      const shown = view.current;
      stopFront = showEditor(path, () => {
        const head = shown.state.selection.main.head;
        const line = shown.state.doc.lineAt(head);
        return { path, line: line.number, column: head - line.from + 1 };
      });
      // a line asked for (a jump) wins over where the tab was left
      if (!revealPending(shown, path, base.current, followed) && place) restoreViewPlace(shown, followed ? mapViewPlace(place, followed.changes) : place);
      disconnect = connectLanguageServer(view.current, lsp, path, setLanguageServer);
      const tab = host.current?.closest<HTMLElement>('.file-view');
      if (!file?.language && tab) stopFollow = followUnindexed(shown, tab, () => checkRef.current());
      if (newsWhileOpening.current) {
        newsWhileOpening.current = false;
        void checkRef.current();
      }
    })();
    const stops = [
      on('server:store', (event) => {
        const changed = (event as { payload?: { path?: unknown; kind?: unknown } } | null)?.payload;
        if (changed?.kind === 'file' && changed.path === path) void checkRef.current();
      }),
      on('code:recheck', () => void checkRef.current()),
      // its history is kept as the editor goes (below), and as the page goes
      keepHistoryOnLeave(() => {
        if (view.current) keepHistory(path, view.current.state, base.current, textRef.current());
      }),
    ];
    return () => {
      cancelled = true;
      leaving.abort();
      for (const stop of stops) stop();
      stopFront?.();
      stopFollow?.();
      disconnect?.();
      view.current?.destroy();
      view.current = null;
    };
  }, [path, channel, config, setConflict]);

  // The editor settings apply at once, to the open editor too.
  const { tabSize, wrap } = settings;
  useEffect(() => {
    const v = view.current;
    if (v) v.dispatch({ effects: config.reconfigure(configOf({ tabSize, wrap }, textRef.current(), path, lineBreak.current)) });
  }, [config, tabSize, wrap, path]);

  // Ctrl+S saves the file in front wherever the focus is (the tab strip, the explorer).
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.shiftKey || e.altKey || e.key.toLowerCase() !== 's') return;
      e.preventDefault();
      void saveRef.current();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  useEffect(
    () =>
      revealStore.subscribe(() => {
        if (view.current) revealPending(view.current, path, base.current);
      }),
    [path],
  );

  return (
    <div className="file-view">
      <header className="file-header">
        <span className="file-path" title={path}>
          {path}
        </span>
        {state.language && <span className="file-language">{state.language}</span>}
        {languageServer?.kind === 'ready' && (
          <span className="file-language" title="Definitions, references, hovers and diagnostics come from the language server">
            language server
          </span>
        )}
        {languageServer?.kind === 'restarting' && (
          <span className="file-language" title={`Starting the language server again (it stopped: ${languageServer.reason}); the index answers until then`}>
            server restarting…
          </span>
        )}
        {languageServer?.kind === 'stopped' && (
          <span
            className="file-language file-language-stopped"
            title={`The language server kept stopping (last: ${languageServer.reason}) and is not started again; definitions and references come from the index. Open the file again to retry.`}
          >
            server stopped
          </span>
        )}
        {readOnlyBytes !== null && state.status === 'ready' && (
          <span className="file-language file-read-only" role="note">
            Read-only: {mebibytes(readOnlyBytes)} is too large to save from the editor (a save carries at most {SAVE_LIMIT_MIB} MiB)
          </span>
        )}
        <span className="spacer" />
        {dirty && <span className="file-dirty">Unsaved</span>}
        <button className="text-button" disabled={!dirty || saving} onClick={() => void save()} title="Save (Ctrl+S)">
          <Save size={13} aria-hidden="true" /> {saving ? 'Saving…' : 'Save'}
        </button>
      </header>
      {conflict && state.status === 'ready' && (
        <DiskConflictBar
          conflict={conflict}
          comparing={comparing}
          busy={saving}
          onReload={() => conflict.disk !== null && replaceDoc(conflict.disk)}
          onCompare={() => setComparing((c) => !c)}
          onKeepMine={() => void save(true)}
        />
      )}
      {conflict && conflict.disk !== null && comparing && <DiskCompare disk={conflict.disk} mine={text()} />}
      <div className="file-body">
        {state.status === 'loading' && <div className="empty-note">Opening {path.split('/').pop()}…</div>}
        {state.status === 'error' && (
          <div className="empty-note error-text" role="alert">
            {state.message}
          </div>
        )}
        {state.status === 'binary' && <div className="empty-note">This file is not text ({state.message}).</div>}
        <div className="editor-host" ref={host} data-testid="code-editor" hidden={state.status !== 'ready'} />
      </div>
    </div>
  );
}
