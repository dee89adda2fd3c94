// How the file editor types: Tab and Shift+Tab indent by the file's own unit
// (Escape, then Tab, moves the focus on), and the editor settings (tab size,
// wrapping).
import { EditorView, keymap, type Command } from '@codemirror/view';
import { countColumn, EditorSelection, EditorState, Prec, type Extension } from '@codemirror/state';
import { indentUnit } from '@codemirror/language';
import { indentLess, indentMore } from '@codemirror/commands';
import type { EditorSettings } from '../../services/editorSettings';

/** The settings and the indent unit as one configuration, put in a compartment of the view. */
export function editorConfig(settings: Pick<EditorSettings, 'tabSize' | 'wrap'>, unit: string): Extension {
  return [EditorState.tabSize.of(settings.tabSize), indentUnit.of(unit), settings.wrap ? EditorView.lineWrapping : []];
}

/** Tab: with a selection its lines indent by one unit; at a cursor the unit is typed (spaces up to the next stop). */
const indentOrType: Command = (view) => {
  const { state } = view;
  if (state.readOnly) return false;
  if (state.selection.ranges.some((r) => !r.empty)) return indentMore(view);
  const unit = state.facet(indentUnit);
  view.dispatch(
    state.changeByRange((range) => {
      let insert = unit;
      if (unit !== '\t') {
        const line = state.doc.lineAt(range.head);
        const column = countColumn(line.text.slice(0, range.head - line.from), state.tabSize);
        insert = ' '.repeat(unit.length - (column % unit.length));
      }
      return { changes: { from: range.head, insert }, range: EditorSelection.cursor(range.head + insert.length) };
    }),
    { scrollIntoView: true, userEvent: 'input.indent' },
  );
  return true;
};

export function editingKeys(): Extension {
  return Prec.highest(keymap.of([{ key: 'Tab', run: indentOrType, shift: indentLess, preventDefault: true }]));
}
