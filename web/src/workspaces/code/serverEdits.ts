// Edits a language server hands the editor (a format, a rename) are made only
// when they can be made as the protocol means them: every edit against the
// text the server was given, none overlapping another. A list that breaks
// that would mangle the text, so it is refused whole and the user is told.
import type { EditorView } from '@codemirror/view';
import { getIndentUnit, indentUnit } from '@codemirror/language';
import type { LSPPlugin } from '@codemirror/lsp-client';
import { reason } from '../../base/reason';
import { showCard } from '../../services/cards';

export interface ServerPosition {
  line: number;
  character: number;
}

export interface ServerTextEdit {
  range: { start: ServerPosition; end: ServerPosition };
  newText: string;
}

export interface Span {
  from: number;
  to: number;
  insert: string;
}

/** `spans` from the first to the last; null when one begins before the one ahead of it ends, or ends before it begins. */
export function spansInOrder(spans: Span[]): Span[] | null {
  // a stable sort: inserts at one place keep the server's order
  const sorted = spans.map((s, i) => ({ s, i })).sort((a, b) => a.s.from - b.s.from || a.s.to - b.s.to || a.i - b.i);
  let end = -1;
  for (const { s } of sorted) {
    if (s.to < s.from || s.from < end) return null;
    end = s.to;
  }
  return sorted.map(({ s }) => s);
}

/** The sentence for a file whose edits overlap. */
export const overlapping = (what: string) => `The language server’s edits of ${what} overlap, so they cannot all be made.`;

class NotMade extends Error {}

/** Shift+Alt+F: the language server's format of the file, made as one change, or not at all. */
export function formatDocument(view: EditorView, plugin: LSPPlugin | null): boolean {
  if (!plugin) return false;
  plugin.client.sync();
  void plugin.client
    .withMapping(async (mapping) => {
      const edits = await plugin.client.request<unknown, ServerTextEdit[] | null>('textDocument/formatting', {
        options: { tabSize: getIndentUnit(view.state), insertSpaces: view.state.facet(indentUnit).indexOf('\t') < 0 },
        textDocument: { uri: plugin.uri },
      });
      if (!edits || !edits.length) return;
      const spans = spansInOrder(edits.map((e) => ({ from: mapping.mapPosition(plugin.uri, e.range.start), to: mapping.mapPosition(plugin.uri, e.range.end), insert: e.newText })));
      if (!spans) throw new NotMade(overlapping('this file'));
      if (spans.some((s) => s.to > view.state.doc.length)) throw new NotMade('The language server’s edits reach past the end of the file.');
      // typed into meanwhile: the server's edits no longer fit the text
      const changed = mapping.getMapping(plugin.uri);
      if (changed && !changed.empty) throw new NotMade('The file changed while the language server worked: format it again.');
      view.dispatch({ changes: spans, userEvent: 'format' });
    })
    .catch((error: unknown) => {
      const said = error instanceof Error ? error.message : (error as { message?: unknown } | null)?.message;
      showCard({ key: 'editor-format', tone: 'error', title: 'The file was not formatted', text: `${typeof said === 'string' && said ? said : reason(error)} Nothing was changed.`, lifetime: 10_000 });
    });
  return true;
}
