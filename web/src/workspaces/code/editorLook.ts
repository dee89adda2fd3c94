// The editor's look, painted from the theme's tokens; every CodeMirror view of the page uses it.
import { EditorView } from '@codemirror/view';
import { HighlightStyle, syntaxHighlighting } from '@codemirror/language';
import { tags as t } from '@lezer/highlight';

const highlight = HighlightStyle.define([
  { tag: [t.keyword, t.controlKeyword, t.moduleKeyword], color: 'var(--code-keyword)' },
  { tag: [t.string, t.special(t.string)], color: 'var(--code-string)' },
  { tag: [t.number, t.bool, t.null], color: 'var(--code-number)' },
  { tag: [t.comment, t.lineComment, t.blockComment], color: 'var(--code-comment)', fontStyle: 'italic' },
  { tag: [t.function(t.variableName), t.function(t.propertyName)], color: 'var(--code-function)' },
  { tag: [t.typeName, t.className, t.namespace], color: 'var(--code-type)' },
  { tag: [t.propertyName], color: 'var(--code-property)' },
  { tag: [t.operator, t.punctuation], color: 'var(--code-punctuation)' },
  { tag: [t.variableName, t.definition(t.variableName)], color: 'var(--code-variable)' },
  { tag: [t.heading], color: 'var(--code-keyword)', fontWeight: '600' },
]);

const editorTheme = EditorView.theme(
  {
    '&': { height: '100%', backgroundColor: 'transparent', color: 'var(--theme-text)', fontSize: 'var(--editor-font-size, 14px)' },
    '.cm-scroller': { fontFamily: 'var(--editor-font, var(--font-mono))', lineHeight: '1.55' },
    '.cm-gutters': { backgroundColor: 'transparent', color: 'var(--theme-text-faint)', border: 'none' },
    '.cm-activeLine': { backgroundColor: 'color-mix(in srgb, var(--theme-text) 4%, transparent)' },
    '.cm-activeLineGutter': { backgroundColor: 'transparent', color: 'var(--theme-text-muted)' },
    '.cm-cursor': { borderLeftColor: 'var(--theme-accent)' },
    '&.cm-focused .cm-selectionBackground, .cm-selectionBackground, ::selection': { backgroundColor: 'color-mix(in srgb, var(--theme-accent) 28%, transparent)' },
    '.cm-panels': { backgroundColor: 'var(--theme-panel)', color: 'var(--theme-text)' },
    '.cm-panel .cm-textfield': {
      fontSize: '12px',
      padding: '3px 6px',
      color: 'var(--theme-text)',
      backgroundColor: 'var(--theme-surface)',
      border: '1px solid var(--theme-border-strong)',
      borderRadius: '4px',
    },
    '.cm-panel .cm-button': {
      fontSize: '12px',
      padding: '3px 8px',
      color: 'var(--theme-text)',
      backgroundImage: 'none',
      backgroundColor: 'var(--theme-surface)',
      border: '1px solid var(--theme-border-strong)',
      borderRadius: '4px',
    },
    '.cm-tooltip': { backgroundColor: 'var(--theme-panel-raised)', border: '1px solid var(--theme-border)' },
  },
  { dark: true },
);

export const editorLook = [syntaxHighlighting(highlight), editorTheme];
