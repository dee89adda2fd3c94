// The file editor's own keys, as Settings → Keybindings and the guide list them.
export interface EditorKey {
  what: string;
  keys: string;
  /** the combos among `keys` an app shortcut could also take, named as a key press names them */
  combos?: string[];
}

export const EDITOR_KEYS: EditorKey[] = [
  { what: 'Save', keys: 'Ctrl+S', combos: ['Ctrl+S'] },
  { what: 'Go to file', keys: 'Ctrl+P', combos: ['Ctrl+P'] },
  { what: 'Search text', keys: 'Ctrl+Shift+F', combos: ['Ctrl+Shift+F'] },
  { what: 'Go to definition', keys: 'F12 or Ctrl+click', combos: ['F12'] },
  { what: 'Find references', keys: 'Shift+F12', combos: ['Shift+F12'] },
  { what: 'Symbol card', keys: 'Alt+click' },
  { what: 'Rename in every file (TypeScript, JavaScript)', keys: 'F2', combos: ['F2'] },
  { what: 'Format the file (TypeScript, JavaScript)', keys: 'Shift+Alt+F' },
  { what: 'Back', keys: 'Alt+Left or the mouse’s back button', combos: ['Alt+ArrowLeft'] },
  { what: 'Forward', keys: 'Alt+Right or the mouse’s forward button', combos: ['Alt+ArrowRight'] },
  { what: 'Go to line', keys: 'Ctrl+G', combos: ['Ctrl+G'] },
  { what: 'Find', keys: 'Ctrl+F', combos: ['Ctrl+F'] },
  { what: 'Find next', keys: 'F3 or Enter', combos: ['F3'] },
  { what: 'Indent', keys: 'Tab' },
  { what: 'Outdent', keys: 'Shift+Tab' },
  { what: 'Leave the editor', keys: 'Escape, then Tab' },
];
