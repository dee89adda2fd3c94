// The file editor's own keys, as Settings → Keybindings and the guide list them.
export interface EditorKey {
  what: string;
  keys: string;
}

export const EDITOR_KEYS: EditorKey[] = [
  { what: 'Save', keys: 'Ctrl+S' },
  { what: 'Go to file', keys: 'Ctrl+P' },
  { what: 'Search text', keys: 'Ctrl+Shift+F' },
  { what: 'Go to definition', keys: 'F12 or Ctrl+click' },
  { what: 'Find references', keys: 'Shift+F12' },
  { what: 'Symbol card', keys: 'Alt+click' },
  { what: 'Back', keys: 'Alt+Left or the mouse’s back button' },
  { what: 'Forward', keys: 'Alt+Right or the mouse’s forward button' },
  { what: 'Go to line', keys: 'Ctrl+G' },
  { what: 'Find', keys: 'Ctrl+F' },
  { what: 'Find next', keys: 'F3 or Enter' },
  { what: 'Indent', keys: 'Tab' },
  { what: 'Outdent', keys: 'Shift+Tab' },
  { what: 'Leave the editor', keys: 'Escape, then Tab' },
];
