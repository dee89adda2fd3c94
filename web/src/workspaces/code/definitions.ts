// Moving through code from the editor: go to definition (the language server
// first where one runs, else the project index, which also answers import
// lines with the module's file), find references (the references panel), the
// symbol card, and the editor's context menu that offers them.
import { closeHoverTooltips, EditorView, hoverTooltip, keymap, showTooltip, type Tooltip } from '@codemirror/view';
import { Facet, Prec, StateEffect, StateField, type Extension } from '@codemirror/state';
import { savedLineOf as savedLine } from './savedLines';
import { ApiError } from '../../platform/http';
import { showCard } from '../../services/cards';
import { locationsOf, lspOf, projectPathOf, type LspLocation } from './lsp';
import { pickPlace, type Place } from './LocationPicker';
import { contextMenuOpen, openContextMenu } from './ContextMenu';
import { openFile, openFileGraph, openSymbolGraph } from './openFile';
import { symbolCardDom, type SymbolCard } from './symbolCard';
import { openReferences, showReferencePlaces, type ReferenceTarget } from './ReferencesPanel';
import { quickSearch } from './search';
import { reason } from '../../base/reason';
import { renameEverywhere } from './rename';
import { gotoDefinition, symbolIntel, type IndexDefinition } from '../../platform/api/search';

const utf8 = new TextEncoder();

/** The file's text as last saved, which is what the index read; the buffer may hold unsaved edits. */
const savedText = Facet.define<() => string, (() => string) | null>({ combine: (values) => values[0] ?? null });

/** The saved text's line of a buffer line. */
function savedLineOf(view: EditorView, line: number): number {
  const saved = view.state.facet(savedText)?.();
  return saved === undefined ? line : savedLine(view.state.doc, saved, line);
}

/** The place as the index counts it: lines from 1 of the saved text, columns in UTF-8 bytes from 0. */
function placeOf(view: EditorView, pos: number): { line: number; col: number; token: string; text: string } {
  const line = view.state.doc.lineAt(pos);
  const word = view.state.wordAt(pos);
  return {
    line: savedLineOf(view, line.number),
    col: utf8.encode(line.text.slice(0, pos - line.from)).length,
    token: word ? view.state.sliceDoc(word.from, word.to) : '',
    text: line.text,
  };
}

/** A line that brings in a module (Python, JavaScript, C and C++), where F12 leads to the module even off a name. */
const IMPORT_LINE = /^\s*(?:from\s|import[\s{*'"]|#\s*include\b|export\s.*\sfrom\s)|\brequire\s*\(/;

/** The project places of a language server's answer; those in `own`, the file it was given the buffer of, count the buffer's lines. */
function placesOf(locations: LspLocation[], own: string): { inside: Place[]; outside: number } {
  const inside: Place[] = [];
  let outside = 0;
  for (const l of locations) {
    const path = projectPathOf(l.uri);
    if (path === null) outside++;
    else inside.push({ path, line: l.range.start.line + 1, column: l.range.start.character + 1, ...(path === own ? { inBuffer: true } : {}) });
  }
  return { inside, outside };
}

const notice = (title: string, text: string) => showCard({ key: 'code-navigation', tone: 'info', title, text, lifetime: 5000 });

/** Asks the language server; null when there is none or it could not answer, so the index is asked instead. */
async function askLanguageServer(view: EditorView, method: string, pos: number, extra: object = {}): Promise<LspLocation[] | null> {
  const lsp = lspOf(view);
  if (!lsp) return null;
  try {
    return locationsOf(await lsp.request(method, { textDocument: { uri: lsp.uri }, position: lsp.position(pos), ...extra }));
  } catch {
    return null;
  }
}

/** An import is where a name comes in, not where it is made: the index's other definitions of that name. */
async function beyondImport(name: string): Promise<Place[]> {
  const found = await quickSearch(name).catch(() => null);
  return (found?.symbols ?? []).filter((h) => h.name === name && h.kind !== 'import' && h.file).map((h) => ({ path: h.file, line: h.line || 1, text: `${h.kind || 'definition'} ${name}` }));
}

export async function goToDefinition(view: EditorView, path: string, pos: number): Promise<void> {
  const fromServer = await askLanguageServer(view, 'textDocument/definition', pos);
  if (fromServer && fromServer.length) {
    const { inside, outside } = placesOf(fromServer, path);
    if (inside.length === 1 && !outside) openFile(inside[0]!.path, inside[0]!.line, inside[0]!.column, inside[0]!.inBuffer);
    else if (inside.length) pickPlace('Definitions', inside);
    else notice('Defined outside the project', 'The language server places this definition in a file outside the open project.');
    return;
  }
  const at = placeOf(view, pos);
  try {
    const found = await gotoDefinition(path, at.line, at.col);
    // past an import only when one definition answers; several leave the user at the import
    const made = found.kind === 'import' ? await beyondImport(found.name) : [];
    if (made.length === 1) openFile(made[0]!.path, made[0]!.line);
    else openFile(found.file, found.line);
  } catch (error) {
    if (error instanceof ApiError && error.status === 404) notice('No definition found', at.token ? `Nothing in the index defines “${at.token}”.` : 'There is no name under the cursor.');
    else showCard({ key: 'code-navigation', tone: 'error', title: 'Go to definition failed', text: reason(error) });
  }
}

const cardAt = (file: string, line: number, col: number, token: string) => symbolIntel(file, line, col, token);

/** What go-to-definition answers at the place; null where it knows nothing. */
async function definitionAt(path: string, line: number, col: number): Promise<IndexDefinition | null> {
  try {
    return await gotoDefinition(path, line, col);
  } catch (error) {
    if (error instanceof ApiError && error.status === 404) return null;
    throw error;
  }
}

/** The card of a module an import line names: where it is; the index counts nothing for a file. */
const moduleCard = (found: IndexDefinition): SymbolCard => ({
  name: found.name,
  kind: found.kind,
  location: { path: found.file, line: found.line },
  callersCount: 0,
  refsCount: 0,
  relationLabel: '',
  topRefs: [],
});

async function readCard(path: string, view: EditorView, pos: number): Promise<SymbolCard | null> {
  const at = placeOf(view, pos);
  const importLine = IMPORT_LINE.test(at.text);
  // off a name only an import line has something to say (its module)
  if (!at.token && !importLine) return null;
  const card = await cardAt(path, at.line, at.col, at.token);
  if (card && card.kind !== 'import') return card;
  // the card of what was imported says more than the import line
  if (importLine) {
    const found = await definitionAt(path, at.line, at.col);
    if (found?.kind === 'module') return moduleCard(found);
    if (found && found.kind !== 'import') return (await cardAt(found.file, found.line, 0, found.name)) ?? card;
  }
  if (!card) return null;
  const made = await beyondImport(card.name);
  return (made.length === 1 && (await cardAt(made[0]!.path, made[0]!.line, 0, card.name).catch(() => null))) || card;
}

/**
 * The definition whose references the place asks for: the card's symbol (the
 * name under the cursor declared here, or what the reference leads to), or,
 * past an import, what go-to-definition finds.
 */
async function targetAt(view: EditorView, path: string, pos: number): Promise<{ target: ReferenceTarget | null; card: SymbolCard | null }> {
  const card = await readCard(path, view, pos);
  // a module's file: the index links references to names, not to files
  if (card?.kind === 'module' && !card.relationLabel) return { target: null, card };
  if (card && card.kind !== 'import' && card.kind !== 'module') return { target: { file: card.location.path, line: card.location.line, name: card.name }, card };
  const at = placeOf(view, pos);
  const found = await definitionAt(path, at.line, at.col);
  if (found && found.kind !== 'import' && found.kind !== 'module') return { target: { file: found.file, line: found.line, name: found.name }, card };
  return { target: card && { file: card.location.path, line: card.location.line, name: card.name }, card };
}

export async function findReferences(view: EditorView, path: string, pos: number): Promise<void> {
  const fromServer = await askLanguageServer(view, 'textDocument/references', pos, { context: { includeDeclaration: false } });
  const name = placeOf(view, pos).token;
  if (fromServer) {
    const { inside, outside } = placesOf(fromServer, path);
    const rows = inside.map((p) => ({ path: p.path, line: p.line, column: p.column, symbol: '', kind: '', ...(p.inBuffer ? { inBuffer: true } : {}) }));
    showReferencePlaces(name, rows, outside ? `${outside} more outside the project.` : null);
    return;
  }
  try {
    const { target, card } = await targetAt(view, path, pos);
    if (target) openReferences(target, card);
    else if (card?.kind === 'module') notice(`References of ${card.name}`, 'The index links references to the names a module defines, not to its file: ask on one of its names.');
    else notice('No symbol here', name ? `The index knows no definition of “${name}”.` : 'There is no name under the cursor.');
  } catch (error) {
    showCard({ key: 'code-navigation', tone: 'error', title: 'Find references failed', text: reason(error) });
  }
}

// The card opened by Alt+click or the menu stays until the cursor moves or Escape.
const setCard = StateEffect.define<Tooltip | null>();
const cardField = StateField.define<Tooltip | null>({
  create: () => null,
  update(value, tr) {
    for (const e of tr.effects) if (e.is(setCard)) return e.value;
    return tr.docChanged || tr.selection ? null : value;
  },
  provide: (f) => showTooltip.from(f),
});

export async function showSymbolCard(view: EditorView, path: string, pos: number): Promise<void> {
  let card: SymbolCard | null;
  try {
    card = await readCard(path, view, pos);
  } catch (error) {
    showCard({ key: 'code-navigation', tone: 'error', title: 'The symbol card could not be read', text: reason(error) });
    return;
  }
  if (!card) {
    notice('No symbol here', 'The index knows no definition for the name under the cursor.');
    return;
  }
  const shown = card;
  // One card at a time: the hover card of the same name would crowd it off the page.
  view.dispatch({ effects: [closeHoverTooltips, setCard.of({ pos, above: true, create: () => ({ dom: symbolCardDom(shown, () => openCardReferences(view, shown)) }) })] });
}

/** The card's "N references" line: the panel on the card's symbol; the card goes. */
function openCardReferences(view: EditorView, card: SymbolCard): void {
  if (view.state.field(cardField, false)) view.dispatch({ effects: setCard.of(null) });
  openReferences({ file: card.location.path, line: card.location.line, name: card.name }, card);
}

/** Hover cards from the index, for files no language server answers for (it shows its own). */
function indexHover(path: string): Extension {
  return hoverTooltip(
    async (view, pos) => {
      if (lspOf(view) || contextMenuOpen() || view.state.field(cardField, false)) return null;
      const card = await readCard(path, view, pos).catch(() => null);
      if (!card || contextMenuOpen() || view.state.field(cardField, false)) return null;
      return { pos, above: true, create: () => ({ dom: symbolCardDom(card, () => openCardReferences(view, card)) }) };
    },
    { hoverTime: 450 },
  );
}

/** `saved` gives the file's text as last saved (or read), against which the index's lines are counted. */
export function codeNavigation(path: string, saved?: () => string): Extension {
  const at = (view: EditorView) => view.state.selection.main.head;
  return [
    saved ? savedText.of(saved) : [],
    cardField,
    indexHover(path),
    // Ahead of the language server's own F12: this one can open other files and pick among several.
    Prec.high(
      keymap.of([
        { key: 'F12', preventDefault: true, run: (v) => (void goToDefinition(v, path, at(v)), true) },
        { key: 'Shift-F12', preventDefault: true, run: (v) => (void findReferences(v, path, at(v)), true) },
        // Ahead of the language server's own F2 too, which renames in this file alone.
        { key: 'F2', preventDefault: true, run: renameEverywhere(path, async (v, p, pos) => (await targetAt(v, p, pos)).target) },
        { key: 'Escape', run: (v) => (v.state.field(cardField) ? (v.dispatch({ effects: setCard.of(null) }), true) : false) },
      ]),
    ),
    Prec.high(
      EditorView.domEventHandlers({
        mousedown(event, view) {
          if (event.button !== 0 || !(event.ctrlKey || event.metaKey || event.altKey)) return false;
          const pos = view.posAtCoords({ x: event.clientX, y: event.clientY });
          if (pos === null) return false;
          event.preventDefault();
          view.dispatch({ selection: { anchor: pos } });
          if (event.altKey) void showSymbolCard(view, path, pos);
          else void goToDefinition(view, path, pos);
          return true;
        },
        contextmenu(event, view) {
          const pos = view.posAtCoords({ x: event.clientX, y: event.clientY });
          if (pos !== null && !view.state.selection.ranges.some((r) => r.from <= pos && pos <= r.to)) view.dispatch({ selection: { anchor: pos } });
          const here = pos ?? at(view);
          const { token, text } = placeOf(view, here);
          // an import line leads to its module wherever the click fell on it
          const somewhere = !!token || IMPORT_LINE.test(text);
          openContextMenu(event, 'Editor', [
            { label: 'Go to definition', keys: 'F12', disabled: !somewhere, run: () => void goToDefinition(view, path, here) },
            { label: 'Find references', keys: 'Shift+F12', disabled: !somewhere, run: () => void findReferences(view, path, here) },
            { label: 'Symbol card', keys: 'Alt+click', disabled: !somewhere, run: () => void showSymbolCard(view, path, here) },
            'separator',
            { label: token ? `Show “${token}” in graph` : 'Show symbol in graph', disabled: !token, run: () => openSymbolGraph(token) },
            { label: 'Show file in graph', run: () => openFileGraph(path) },
          ]);
          return true;
        },
      }),
    ),
  ];
}
