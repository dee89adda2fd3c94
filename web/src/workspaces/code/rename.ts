// F2 with a language server: the name under the cursor renamed in every file
// that uses it. The open file's part is one edit of its buffer (one undo
// step); the other files are written renamed, as a save would, so the
// project builds again once the open file is saved too. A file with unsaved
// edits of its own stops the rename before anything changes: its text is not
// the one the language server read.
import { getDialog, showDialog, type Command, type EditorView } from '@codemirror/view';
import type { LSPPlugin } from '@codemirror/lsp-client';
import { reason as errorText } from '../../base/reason';
import { readFileContent, writeFileContent } from '../../platform/api/files';
import { showCard } from '../../services/cards';
import { draftOf } from './buffers';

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

/** `text` with the edits made, each at its line and UTF-16 column. */
function applied(text: string, edits: TextEdit[]): string {
  const starts = [0];
  for (let i = text.indexOf('\n'); i >= 0; i = text.indexOf('\n', i + 1)) starts.push(i + 1);
  const offset = (p: Position) => Math.min(text.length, (starts[p.line] ?? text.length) + p.character);
  const spans = edits.map((e) => ({ from: offset(e.range.start), to: offset(e.range.end), insert: e.newText })).sort((a, b) => b.from - a.from);
  let out = text;
  for (const span of spans) out = out.slice(0, span.from) + span.insert + out.slice(span.to);
  return out;
}

async function rename(view: EditorView, Plugin: typeof LSPPlugin, pathOf: (uri: string) => string | null, at: number, from: string, to: string): Promise<void> {
  const plugin = Plugin.get(view);
  if (!plugin) return;
  const own = plugin.uri;
  const written: string[] = [];
  try {
    plugin.client.sync();
    await plugin.client.withMapping(async (mapping) => {
      const answer = await plugin.client.request<unknown, RenameAnswer | null>('textDocument/rename', { newName: to, position: plugin.toPosition(at), textDocument: { uri: own } });
      const edits = answer ? editsOf(answer) : new Map<string, TextEdit[]>();
      if (!edits) throw new Error('The language server would create, move or delete files for it.');
      // every other file is read before anything changes
      const others: { path: string; text: string }[] = [];
      for (const [uri, list] of edits) {
        if (uri === own || !list.length) continue;
        const path = pathOf(uri);
        if (!path) throw new Error(`${uri} is outside the project.`);
        if (draftOf(path)) throw new Error(`${path} has unsaved edits: save or discard them, then rename again.`);
        others.push({ path, text: applied((await readFileContent(path)).content, list) });
      }
      if (!view.dom.isConnected) throw new Error('The file was closed meanwhile.');
      const mine = edits.get(own) ?? [];
      if (mine.length) {
        view.dispatch({
          changes: mine.map((e) => ({ from: mapping.mapPosition(own, e.range.start), to: mapping.mapPosition(own, e.range.end), insert: e.newText })),
          userEvent: 'rename',
        });
      }
      for (const other of others) {
        await writeFileContent(other.path, other.text);
        written.push(other.path);
      }
    });
  } catch (error) {
    const done = written.length ? ` It was renamed in ${written.join(', ')} already.` : '';
    showCard({ key: 'editor-rename', tone: 'error', title: `${from} was not renamed everywhere`, text: `${errorText(error)}${done}` });
    return;
  }
  if (written.length) showCard({ key: 'editor-rename', tone: 'success', title: `${from} renamed to ${to}`, text: `Also saved renamed: ${written.join(', ')}.`, lifetime: 6000 });
}

/** F2: asks for the new name, as the language server's own rename does, and renames across the project. */
export function renameEverywhere(Plugin: typeof LSPPlugin, pathOf: (uri: string) => string | null): Command {
  return (view) => {
    const word = view.state.wordAt(view.state.selection.main.head);
    const plugin = Plugin.get(view);
    if (!word || !plugin || plugin.client.serverCapabilities?.renameProvider === false) return false;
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
      if (field instanceof HTMLInputElement && field.value && field.value !== name) void rename(view, Plugin, pathOf, word.from, name, field.value);
    });
    return true;
  };
}
