// F2 with a language server: the name under the cursor renamed in every file
// that uses it, or in none. The open file's part is one edit of its buffer
// (one undo step); the other files are written renamed, as a save would, so
// the project builds again once the open file is saved too.
//
// A language server answers from the files it has read, and without a project
// file the TypeScript server has read the open file and what it imports, not
// the files that import it. So every project file that holds the name as a
// word is opened in the server first (and closed after; for a word so common
// that more files of the server's language hold it than one rename gives it,
// the files the index says use the name), and the answer is
// then held against the index's references: one that leaves out a file the
// index says uses the name changes nothing. So does a file among the answer's
// with unsaved edits (its text is not the one the server read), outside the
// project, or changed on disk while the server worked. The files holding the
// word that the server does not read (a Vue component, a document) are left
// as they are, and the card names them.
import { getDialog, showDialog, type Command, type EditorView } from '@codemirror/view';
import { reason as errorText } from '../../base/reason';
import { lineStarts } from '../../base/lineBreaks';
import { readFileContent, writeFileContent } from '../../platform/api/files';
import { referencesPage } from '../../platform/api/search';
import { appStore } from '../../services/app';
import { closeCard, showCard } from '../../services/cards';
import { draftOf } from './buffers';
import { projectPathOf, renameLinkOf, type RenameLink } from './lsp';
import { literalPattern } from './pattern';
import { overlapping, spansInOrder } from './serverEdits';
import { textSearch, TEXT_LIMIT } from './search';

interface Position {
  line: number;
  character: number;
}

interface TextEdit {
  range: { start: Position; end: Position };
  newText: string;
}

interface RenameAnswer {
  changes?: Record<string, TextEdit[]>;
  documentChanges?: { kind?: string; textDocument?: { uri: string }; edits?: TextEdit[] }[];
}

/** The definition the index says a name at a place stands for (what find references lists the uses of). */
export type IndexTarget = (view: EditorView, path: string, pos: number) => Promise<{ file: string; line: number; name: string } | null>;

/**
 * The most files the server is given to read for one rename: every file of
 * its language holding the word, or, when more than this many do, the files
 * the index says use the name; with more of those, F2 renames nothing.
 */
const MOST_FILES = 400;
/** How long the server may take to answer the rename once it has the files. */
const RENAME_MS = 60_000;
/** How long its reason for renaming nothing may take. */
const PREPARE_MS = 5_000;
/** The JSON-RPC error of a method a server does not have. */
const METHOD_NOT_FOUND = -32601;
/** The most files holding the word the search for them reads before it stops. */
const MOST_SEARCHED = 2000;
/** The most of the files left as they were that the card names one by one. */
const MOST_NAMED = 10;
/** The most references of the index one rename compares the answer with. */
const MOST_REFERENCES = 5000;
const REFERENCES_PAGE = 1000;

class Refusal extends Error {}

/** The answer's edits by file address; null when it does more than edit text (creates, moves or deletes a file). */
function editsOf(answer: RenameAnswer): Map<string, TextEdit[]> | null {
  const out = new Map<string, TextEdit[]>();
  const add = (uri: string, edits: TextEdit[]) => out.set(uri, [...(out.get(uri) ?? []), ...edits]);
  for (const [uri, edits] of Object.entries(answer.changes ?? {})) add(uri, edits);
  for (const change of answer.documentChanges ?? []) {
    if (change.kind || !change.textDocument) return null;
    add(change.textDocument.uri, change.edits ?? []);
  }
  return out;
}

/**
 * `text` of `path` with the edits made, each at its line and UTF-16 column.
 * Lines end as the language server counts them: at "\r\n", "\n" or a lone
 * "\r". Edits that overlap refuse the rename.
 */
function applied(path: string, text: string, edits: TextEdit[]): string {
  const starts = lineStarts(text);
  const offset = (p: Position) => Math.min(text.length, (starts[p.line] ?? text.length) + p.character);
  const spans = spansInOrder(edits.map((e) => ({ from: offset(e.range.start), to: offset(e.range.end), insert: e.newText })));
  if (!spans) throw new Refusal(overlapping(path));
  let out = '';
  let at = 0;
  for (const span of spans) {
    out += text.slice(at, span.from) + span.insert;
    at = span.to;
  }
  return out + text.slice(at);
}

/** Files holding the word found by the search: all of them, or those found before it stopped (`cut`). */
interface Holding {
  files: string[];
  cut: boolean;
}

/**
 * The project files (other than `own`) that hold `name` as a whole word, in
 * the order the search found them. The search stops once more than
 * MOST_FILES of them are files the server reads (`reads`), or it has found
 * MOST_SEARCHED in all: then the list is only those found so far.
 */
async function filesHolding(name: string, own: string, reads: (path: string) => boolean): Promise<Holding> {
  const pattern = `(?<![\\w$])${literalPattern(name)}(?![\\w$])`;
  const files = new Set<string>();
  let readable = 0;
  for (let offset = 0; ; offset += TEXT_LIMIT) {
    const found = await textSearch(pattern, { regex: true, ignoreCase: false, offset });
    for (const m of found.matches) {
      if (m.path === own || files.has(m.path)) continue;
      files.add(m.path);
      if (reads(m.path)) readable++;
    }
    if (readable > MOST_FILES || files.size >= MOST_SEARCHED) return { files: [...files], cut: true };
    if (!found.truncated || !found.matches.length) return { files: [...files], cut: false };
  }
}

/** The files the index says use the definition of the name at `pos` (the definition's own among them); null where the index knows no such definition. */
async function indexedUsers(targetAt: IndexTarget, view: EditorView, path: string, pos: number, name: string): Promise<Set<string> | null> {
  const target = await targetAt(view, path, pos).catch(() => null);
  if (!target || target.name !== name) return null;
  const users = new Set<string>([target.file]);
  for (let offset = 0; offset < MOST_REFERENCES; offset += REFERENCES_PAGE) {
    const page = await referencesPage(target.file, target.line, name, offset, REFERENCES_PAGE).catch(() => null);
    if (!page || page.definition.name !== name) return null;
    for (const place of page.references) users.add(place.path);
    if (offset + page.references.length >= page.total || !page.references.length) break;
  }
  return users;
}

/** A failure's sentence: a language server's refusal is a plain object holding its message. */
function failureText(error: unknown): string {
  const message = (error as { message?: unknown } | null)?.message;
  return !(error instanceof Error) && typeof message === 'string' && message ? message : errorText(error);
}

/**
 * Why the server's answer renames nothing (a keyword, a name of the
 * standard library): its own sentence, as its check before a rename gives
 * it, when it answers that in a few seconds. The check is asked for though
 * the server may not offer it to this client: one that has none says so
 * with "method not found", and the plain sentence stands.
 */
async function whyNothing(plugin: RenameLink['plugin'], asked: { position: unknown; textDocument: unknown }): Promise<string> {
  const fallback = 'The language server finds nothing to rename there.';
  let timer: ReturnType<typeof setTimeout> | undefined;
  try {
    const late = new Promise<null>((resolve) => (timer = setTimeout(() => resolve(null), PREPARE_MS)));
    await Promise.race([plugin.client.request('textDocument/prepareRename', { position: asked.position, textDocument: asked.textDocument }), late]);
    return fallback;
  } catch (error) {
    if ((error as { code?: unknown } | null)?.code === METHOD_NOT_FOUND) return fallback;
    // the server's framework wraps the sentence in the name of the request
    return failureText(error).replace(/^Request \S+ failed with message: /, '') || fallback;
  } finally {
    clearTimeout(timer);
  }
}

/** Runs `work` on `items`, a few at a time. */
async function eachOf<T>(items: T[], work: (item: T) => Promise<void>): Promise<void> {
  let next = 0;
  const worker = async () => {
    while (next < items.length) await work(items[next++]!);
  };
  await Promise.all(Array.from({ length: Math.min(8, items.length) }, worker));
}

/** Paths for a card: the first few by name, the rest counted. */
function named(paths: string[]): string {
  const rest = paths.length - MOST_NAMED;
  return rest > 0 ? `${paths.slice(0, MOST_NAMED).join(', ')} and ${rest} more` : paths.join(', ');
}

async function rename(view: EditorView, link: RenameLink, targetAt: IndexTarget, path: string, at: number, from: string, to: string): Promise<void> {
  const { plugin } = link;
  const own = plugin.uri;
  const written: string[] = [];
  // every read and write names the project the rename began in: once another window opened
  // another one, the server refuses them, and no file of the same path there is read or written
  const project = appStore.getState().project?.path ?? undefined;
  // the open file's buffer renamed (before the other files are written)
  let renamedHere = false;
  // the files holding the word that the server does not read: never changed
  let unread: string[] = [];
  // what the card says when the server was given only the files the index says use the name
  let narrowed = '';
  // the texts the server was given, by project path
  const given = new Map<string, string>();
  // a word at once: reading the files and the server's answer can take a while
  showCard({ key: 'editor-rename', tone: 'progress', title: `Renaming ${from} to ${to}…`, text: 'The language server reads the files that hold the word.' });
  try {
    const reads = (p: string) => !!link.languageOf(p);
    const users = indexedUsers(targetAt, view, path, at, from);
    const holding = await filesHolding(from, path, reads);
    let candidates = holding.files.filter(reads);
    unread = holding.files.filter((p) => !reads(p));
    if (holding.cut) {
      // a common word: the server reads the files that use the name, as far as the index knows them
      const known = await users;
      if (!known) throw new Refusal(`More than ${MOST_FILES} files hold the word ${from}, and the index knows no definition of it to tell the files that use it.`);
      candidates = [...known].filter((p) => p !== path && reads(p));
      if (candidates.length > MOST_FILES) throw new Refusal(`More than ${MOST_FILES} files use ${from}: too many to rename it in.`);
      narrowed = `More than ${MOST_FILES} files hold the word ${from}: the language server read the ${candidates.length === 1 ? 'file' : `${candidates.length} files`} the index says use it.`;
    }
    await eachOf(candidates, async (p) => {
      const file = await readFileContent(p, project);
      if (!file.binary) given.set(p, file.content);
    });
    if (!view.dom.isConnected) throw new Refusal('The file was closed meanwhile.');
    if (!serves(view, plugin)) throw new Refusal('The language server stopped meanwhile.');
    for (const [p, text] of given) plugin.client.notification('textDocument/didOpen', { textDocument: { uri: link.uriOf(p), languageId: link.languageOf(p), version: 1, text } });
    plugin.client.sync();
    await plugin.client.withMapping(async (mapping) => {
      let answer: RenameAnswer | null;
      const asked = { newName: to, position: plugin.toPosition(at), textDocument: { uri: own } };
      let timer: ReturnType<typeof setTimeout> | undefined;
      try {
        const late = new Promise<never>((_, reject) => {
          timer = setTimeout(() => {
            plugin.client.cancelRequest(asked);
            reject(new Refusal(`The language server did not answer within ${RENAME_MS / 1000} seconds.`));
          }, RENAME_MS);
        });
        // a server that stops has dropped the question: no wait for the minute
        const gone = link.ended.then((reason) => Promise.reject(new Refusal(`${reason.charAt(0).toUpperCase()}${reason.slice(1)} before it answered the rename.`)));
        answer = await Promise.race([plugin.client.request<unknown, RenameAnswer | null>('textDocument/rename', asked), late, gone]);
      } finally {
        clearTimeout(timer);
        for (const p of given.keys()) plugin.client.notification('textDocument/didClose', { textDocument: { uri: link.uriOf(p) } });
      }
      const edits = answer ? editsOf(answer) : new Map<string, TextEdit[]>();
      if (!edits) throw new Refusal('The language server would create, move or delete files for it.');
      if (![...edits.values()].some((list) => list.length)) throw new Refusal(await whyNothing(plugin, asked));
      // every other file is read and checked before anything changes
      const others: { path: string; before: string; text: string }[] = [];
      // by project path: a file the answer names by two spellings of its address is one file, with the edits of both
      const byPath = new Map<string, TextEdit[]>();
      for (const [uri, list] of edits) {
        if (!list.length) continue;
        const file = uri === own ? path : projectPathOf(uri);
        if (!file) throw new Refusal(`${uri} is outside the project.`);
        byPath.set(file, [...(byPath.get(file) ?? []), ...list]);
      }
      for (const [other, list] of byPath) {
        if (other === path) continue;
        if (draftOf(other)) throw new Refusal(`${other} has unsaved edits: save or discard them, then rename again.`);
        const before = given.get(other) ?? (await readFileContent(other, project)).content;
        others.push({ path: other, before, text: applied(other, before, list) });
      }
      // a file the index says uses the name, still holding it, that the answer leaves alone
      const renamed = new Set([path, ...others.map((o) => o.path)]);
      const missed = [...((await users) ?? [])].filter((p) => !renamed.has(p) && given.has(p));
      if (missed.length) throw new Refusal(`The language server’s answer leaves out ${missed.join(', ')}, which the index says uses ${from}.`);
      for (const other of others) {
        if ((await readFileContent(other.path, project)).content !== other.before) throw new Refusal(`${other.path} changed on disk meanwhile: rename again.`);
      }
      if (!view.dom.isConnected) throw new Refusal('The file was closed meanwhile.');
      const mine = spansInOrder((byPath.get(path) ?? []).map((e) => ({ from: mapping.mapPosition(own, e.range.start), to: mapping.mapPosition(own, e.range.end), insert: e.newText })));
      if (!mine) throw new Refusal(overlapping('this file'));
      if (mine.length) {
        view.dispatch({ changes: mine, userEvent: 'rename' });
        renamedHere = true;
      }
      for (const other of others) {
        // only over the text the check read: a write another program made since is kept, and stops the rename
        await writeFileContent(other.path, other.text, project, other.before);
        written.push(other.path);
      }
    });
  } catch (error) {
    const done = written.length ? ` It was renamed in ${written.join(', ')} and this file already.` : renamedHere ? ' It was renamed in this file already.' : ' Nothing was changed.';
    showCard({ key: 'editor-rename', tone: 'error', title: `${from} was not renamed`, text: `${failureText(error)}${done}` });
    return;
  }
  closeCard('editor-rename');
  const also = written.length ? `Also saved renamed: ${written.join(', ')}.` : '';
  const left = unread.length ? `Not changed, as the language server does not read them: ${named(unread)}, which also ${unread.length === 1 ? 'holds' : 'hold'} the word ${from}.` : '';
  const text = [also, narrowed, left].filter(Boolean).join(' ');
  // the user has to look at files left as they were, or not read: the card then stays until dismissed
  if (narrowed || left) showCard({ key: 'editor-rename', tone: 'warning', title: `${from} renamed to ${to}`, text });
  else if (also) showCard({ key: 'editor-rename', tone: 'success', title: `${from} renamed to ${to}`, text, lifetime: 6000 });
}

/** The editor's language server is still the one `plugin` speaks to, and started. */
function serves(view: EditorView, plugin: RenameLink['plugin']): boolean {
  const now = renameLinkOf(view);
  return now?.kind === 'ready' && now.link.plugin === plugin;
}

/** F2: asks for the new name, as the language server's own rename does, and renames across the project. */
export function renameEverywhere(path: string, targetAt: IndexTarget): Command {
  return (view) => {
    const word = view.state.wordAt(view.state.selection.main.head);
    const server = renameLinkOf(view);
    if (!word || !server) return false;
    if (server.kind !== 'ready') {
      // no wait in silence for a server that is not there (yet): the user hears why at once
      const name = view.state.sliceDoc(word.from, word.to);
      const why =
        server.kind === 'starting'
          ? 'The language server is still starting: press F2 again once the file’s header says language server.'
          : `The language server stopped (${server.reason}); open the file again to start it again.`;
      showCard({ key: 'editor-rename', tone: 'warning', title: `${name} was not renamed`, text: `${why} Nothing was changed.`, lifetime: 8000 });
      return true;
    }
    const { link } = server;
    if (link.plugin.client.serverCapabilities?.renameProvider === false) return false;
    const name = view.state.sliceDoc(word.from, word.to);
    const open = getDialog(view, 'cm-lsp-rename-panel');
    if (open) {
      const input = open.dom.querySelector<HTMLInputElement>('input[name=name]');
      if (input) {
        input.value = name;
        input.select();
      }
      return true;
    }
    const { close, result } = showDialog(view, {
      label: view.state.phrase('New name'),
      input: { name: 'name', value: name },
      focus: true,
      submitLabel: view.state.phrase('rename'),
      class: 'cm-lsp-rename-panel',
    });
    void result.then((form) => {
      view.dispatch({ effects: close });
      const field = form?.elements.namedItem('name');
      if (field instanceof HTMLInputElement && field.value && field.value !== name) void rename(view, link, targetAt, path, word.from, name, field.value);
    });
    return true;
  };
}
