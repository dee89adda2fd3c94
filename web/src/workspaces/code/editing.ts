// How the file editor types: Tab and Shift+Tab walk a completed snippet's
// fields, else indent by the file's own unit (Escape, then Tab, moves the
// focus on), Enter goes on with a block comment's stars, opens a JSX
// element's pair of tags and moves a line down from its indentation, the
// editor settings (tab size, wrapping), and Ctrl+G, go to a line, which
// leaves a place to come back to.
import { EditorView, keymap, showDialog, getDialog, type Command } from '@codemirror/view';
import { countColumn, EditorSelection, EditorState, Prec, StateEffect, StateField, Text, Transaction, type ChangeSet, type ChangeSpec, type Extension, type Line } from '@codemirror/state';
import { getIndentation, IndentContext, indentService, indentString, indentUnit, language, matchBrackets, syntaxTree, type LanguageSupport } from '@codemirror/language';
import { indentLess, isolateHistory } from '@codemirror/commands';
import { completionStatus, nextSnippetField, prevSnippetField } from '@codemirror/autocomplete';
import type { EditorSettings } from '../../services/editorSettings';
import { noteJump } from './jumps';
import { commentTokensFor, type CommentTokens } from './commentTokens';
import { isMakefile, opensRecipe } from './makefiles';
import { detectIndentUnit, pastedIndented } from './indentation';

/**
 * With the file's own line break set, the editor splits inserted text at that
 * break alone: a "\n" or a lone "\r" pasted, dropped or completed into a
 * CR LF file would stay inside its line (drawn as one line, saved as a file
 * of mixed line ends). Each such character becomes a line break in the same
 * transaction; both are one position long, so every position of it holds.
 * In a file of lone "\r" breaks, the "\n" of a pasted "\r\n" is what is
 * left of the break before it, and goes.
 */
const splitStrayBreaks = EditorState.transactionFilter.of((tr) => {
  if (!tr.docChanged) return tr;
  const pairsSplit = tr.startState.lineBreak === '\r';
  const breaks: ChangeSpec[] = [];
  tr.changes.iterChanges((_fromA, _toA, fromB, _toB, inserted) => {
    let at = fromB;
    for (let i = 1; i <= inserted.lines; i++) {
      const text = inserted.line(i).text;
      for (const stray of text.matchAll(/[\r\n]/g)) {
        const restOfPair = pairsSplit && i > 1 && stray.index === 0 && stray[0] === '\n';
        breaks.push({ from: at + stray.index, to: at + stray.index + 1, insert: restOfPair ? '' : Text.of(['', '']) });
      }
      at += text.length + 1;
    }
  });
  return breaks.length ? [tr, { changes: breaks, sequential: true }] : tr;
});

/** The settings, the indent unit and the file's line break (null: "\n") as one configuration, put in a compartment of the view. */
export function editorConfig(settings: Pick<EditorSettings, 'tabSize' | 'wrap'>, unit: string, lineBreak: string | null = null): Extension {
  return [EditorState.tabSize.of(settings.tabSize), indentUnit.of(unit), settings.wrap ? EditorView.lineWrapping : [], lineBreak ? [EditorState.lineSeparator.of(lineBreak), splitStrayBreaks] : []];
}

/** How far back the text of a file with no grammar is read for the `/*` a line would be inside. */
const COMMENT_LOOK_BACK = 20_000;

/** How far back the `{` a `case` is in is looked for. */
const SWITCH_LOOK_BACK = 20_000;

/** The line a `case` or a `default` label ends, a line comment after it too. */
const CASE_LABEL = /^\s*(?:case\b.*|default\s*):\s*(?:\/\/.*)?$/;

/** The start of the `{` that holds `pos` (the switch's), by its brackets; null when none is near. */
function openingBrace(text: Text, pos: number): number | null {
  const from = Math.max(0, pos - SWITCH_LOOK_BACK);
  const before = text.sliceString(from, pos);
  let depth = 0;
  for (let i = before.length - 1; i >= 0; i--) {
    if (before[i] === '}') depth++;
    else if (before[i] === '{' && depth-- === 0) return from + i;
  }
  return null;
}

/** A line's strings and line comment, whose brackets are no code's. */
const NOT_CODE = /"(?:[^"\\]|\\.)*"?|'(?:[^'\\]|\\.)*'?|`[^`]*`?|\/\/.*$/g;

/**
 * The brackets of a line's code: how many it leaves open, and where the
 * last one that closes a bracket of an earlier line is (null: none).
 */
function bracketsLeft(text: string): { open: number; closer: number | null } {
  const code = text.replace(NOT_CODE, (found) => ' '.repeat(found.length));
  let open = 0;
  let closer: number | null = null;
  for (let i = 0; i < code.length; i++) {
    const c = code[i];
    if (c === '(' || c === '[' || c === '{') open++;
    else if (c === ')' || c === ']' || c === '}') {
      if (open > 0) open--;
      else closer = i;
    }
  }
  return { open, closer };
}

/** How many lines up the bracket a line closes is looked for. */
const OPENING_LOOK_BACK_LINES = 200;

/** The number of the line that opened the bracket closed after `before` on line `number`, by the code's brackets; null when none is near. */
function openingLine(doc: Text, number: number, before: string): number | null {
  let depth = 0;
  for (let n = number; n >= Math.max(1, number - OPENING_LOOK_BACK_LINES); n--) {
    const code = (n === number ? before : doc.line(n).text).replace(NOT_CODE, (found) => ' '.repeat(found.length));
    for (let i = code.length - 1; i >= 0; i--) {
      const c = code[i];
      if (c === ')' || c === ']' || c === '}') depth++;
      else if ((c === '(' || c === '[' || c === '{') && depth-- === 0) return n;
    }
  }
  return null;
}

/** Where a switch's `case` labels go: one unit in, under the switch itself, or nowhere (a language of no such switch). */
type Cases = 'inside' | 'under' | null;

/**
 * Enter in a file the editor has no language for (Go, Java, C#, …): the
 * line's indentation, one unit more after an opening bracket or a `case`
 * label; a closing bracket typed at a line's start takes the indentation
 * of the line that opened it, and a `case` or `default` label that of its
 * switch, one unit more (under the switch itself where the language's
 * formatter puts it there: Go, Swift). In a file of code (`code`: one
 * whose name says how it is commented) a line that leaves a bracket open
 * indents the next by one unit, and the one after the line that closes it
 * goes back to the line that opened it; prose (a `.txt`) goes on at the
 * line's own indentation. Enter in a line's indentation moves the line
 * down with all of it (a makefile's recipe keeps its tab). Languages the
 * editor knows indent by their own syntax.
 */
function bracketIndent(cases: Cases, code: boolean): Extension {
  return [
    indentService.of((cx, pos) => {
      const line = cx.state.doc.lineAt(pos);
      if (cx.simulatedBreak === pos) {
        // the line as typed up to the break (between a pair of brackets the context sees an empty line there)
        const before = line.text.slice(0, pos - line.from);
        // after a line of a comment's stars that closes it, the code goes on under the comment's opening line
        if (/^\s*\*(?:.*\*)?\/\s*$/.test(before)) {
          const from = Math.max(0, pos - COMMENT_LOOK_BACK);
          const opening = cx.state.doc.sliceString(from, pos).lastIndexOf('/*');
          if (opening >= 0) return cx.lineIndent(from + opening);
        }
        const indent = cx.countColumn(/^\s*/.exec(before)![0]);
        // in a line's indentation the line goes down as it is: the whole of its indentation with it
        if (!before.trim() && line.text.trim()) return cx.countColumn(/^\s*/.exec(line.text)![0]);
        if (/[{[(]\s*$/.test(before) || (cases && CASE_LABEL.test(before))) return indent + cx.unit;
        if (!code) return indent;
        const { open, closer } = bracketsLeft(before);
        // a call's arguments (a list's items) going on on the next line: one unit in
        if (open > 0) return indent + cx.unit;
        // the line that closes them: the next goes back to the line that opened them
        if (closer !== null) {
          const opened = openingLine(cx.state.doc, line.number, before.slice(0, closer));
          if (opened !== null) return cx.lineIndent(cx.state.doc.line(opened).from);
        }
        return indent;
      }
      if (pos !== line.from) return undefined;
      if (cases && /^\s*(?:case\s|default\s*:)/.test(line.text)) {
        const brace = openingBrace(cx.state.doc, line.from);
        return brace === null ? undefined : cx.lineIndent(brace) + (cases === 'under' ? 0 : cx.unit);
      }
      const closing = /^\s*[}\])]/.exec(line.text);
      if (!closing) return undefined;
      const match = matchBrackets(cx.state, line.from + closing[0].length, -1);
      return match?.matched && match.end ? cx.lineIndent(match.end.from) : undefined;
    }),
    EditorState.languageData.of(() => [{ indentOnInput: cases ? /^\s*(?:[}\])]|case |default:)$/ : /^\s*[}\])]$/ }]),
  ];
}

/** A YAML line's list item: the indentation and every dash before what it holds (`  - - `), and that. */
const YAML_ITEM = /^(\s*(?:-\s+)+)(\S.*)$/;
/** What a list item holds when it is a mapping: a key (quoted or plain) and its colon, then a space or the line's end. */
const YAML_MAPPING = /^(?:"(?:[^"\\]|\\.)*"|'(?:[^']|'')*'|[^\s#'"][^#]*?)\s*:(?:\s|$)/;

/**
 * Enter in a YAML file: a key that ends its line (a block scalar's `|` or
 * `>`, or a comment, may follow it) opens a block one unit past the key,
 * also the key of a list item (`- with:`). After a list item that holds a
 * mapping (`- name: x`) the mapping's next key goes under its first; after
 * one of a plain value, the list's next item goes under its dash (the
 * innermost of a nested list's). Other lines keep their indentation.
 */
const yamlKeyIndent = indentService.of((cx, pos) => {
  if (cx.simulatedBreak !== pos) return undefined;
  const line = cx.state.doc.lineAt(pos);
  const before = line.text.slice(0, pos - line.from);
  const key = /^(\s*(?:-\s+)*)[^\s#](?:(?!\s#).)*:(?:\s+[|>][-+0-9]*)?\s*(?:\s#.*)?$/.exec(before);
  if (key) return cx.countColumn(key[1]!) + cx.unit;
  const item = YAML_ITEM.exec(before);
  if (!item) return undefined;
  const held = cx.countColumn(item[1]!);
  // a bracket left open opens its block from the item's value, as at any other line
  if (/[{[(]\s*$/.test(item[2]!)) return held + cx.unit;
  return YAML_MAPPING.test(item[2]!) ? held : cx.countColumn(item[1]!.replace(/-\s+$/, ''));
});

// A shell line that opens a block: one ending in `then`, `do` or `else` (on a line of
// its own, or after a `;`), a `case … in`, a case's pattern (`start)`, `a|b)`, `*)`).
const SHELL_OPENS = [/(?:^|;)\s*(?:then|do|else)\s*(?:#.*)?$/, /^\s*case\s.*\sin\s*(?:#.*)?$/, /^\s*\(?[^\s()#;=][^()#;]*\)\s*(?:#.*)?$/];
// A line that ends a case's arm, its pattern not on it (`run;;`, `;;`).
const SHELL_ARM_END = /;(?:;&?|&)\s*(?:#.*)?$/;
const SHELL_PATTERN_START = /^\s*\(?[^\s()#;=][^()#;]*\)/;
// A line that begins with a word closing a block, and the lines whose block it closes.
const SHELL_CLOSES = /^\s*(fi|done|esac|else|elif)(?=$|[\s;#&|)])/;
// A word that began as a closing one, and is another (`find`, `done_all`).
const SHELL_GROWN = /^\s*(?:fi|done|esac|else|elif)\w/;
const SHELL_OPENERS: Record<string, RegExp> = {
  fi: /^\s*(?:if|elif|else|then)\b/,
  else: /^\s*(?:if|elif|then)\b/,
  elif: /^\s*(?:if|elif|then)\b/,
  done: /^\s*(?:for|while|until|select|do)\b/,
  esac: /^\s*case\b/,
};
/** How far up the line a closing word goes back to is looked for. */
const SHELL_LOOK_BACK_LINES = 500;

/** The indentation after a shell line (its text `before` a break); undefined where the brackets say. */
function shellIndentAfter(cx: IndentContext, before: string): number | undefined {
  const indent = cx.countColumn(/^\s*/.exec(before)![0]);
  if (SHELL_OPENS.some((opens) => opens.test(before))) return indent + cx.unit;
  if (SHELL_ARM_END.test(before) && !SHELL_PATTERN_START.test(before)) return Math.max(0, indent - cx.unit);
  return undefined;
}

/**
 * Enter in a shell script: one unit more after `then`, `do`, `else`, a
 * `case … in` and a case's pattern, one less after the `;;` that ends an
 * arm. `fi`, `done`, `esac`, `else` and `elif` typed at a line's start go
 * back to the line that opened their block; a word that only began as one
 * (`find`, `done_all`) goes on where the line above says, as typed after
 * an Enter.
 */
const shellIndent: Extension = [
  indentService.of((cx, pos) => {
    const line = cx.state.doc.lineAt(pos);
    if (cx.simulatedBreak === pos) return shellIndentAfter(cx, line.text.slice(0, pos - line.from));
    if (pos !== line.from) return undefined;
    const closes = SHELL_CLOSES.exec(line.text);
    if (!closes && !SHELL_GROWN.test(line.text)) return undefined;
    const at = cx.countColumn(/^\s*/.exec(line.text)![0]);
    for (let n = line.number - 1; n >= Math.max(1, line.number - SHELL_LOOK_BACK_LINES); n--) {
      const above = cx.state.doc.line(n);
      if (!above.text.trim()) continue;
      if (!closes) return shellIndentAfter(cx, above.text) ?? cx.lineIndent(above.from);
      const indent = cx.lineIndent(above.from);
      if (indent < at && SHELL_OPENERS[closes[1]!]!.test(above.text)) return indent;
      if (indent === 0) return undefined;
    }
    return undefined;
  }),
  // a closing word as it is typed; one more letter makes it another word, which goes back
  EditorState.languageData.of(() => [{ indentOnInput: /^\s*(?:fi|done|esac|else|elif)\w?$/ }]),
];

/** Whether a makefile's line goes on on the next: it ends in a backslash not itself escaped. */
const continued = (text: string) => /(?:^|[^\\])(?:\\\\)*\\$/.test(text);
/** How many lines up the first of a makefile's continued lines is looked for. */
const MAKE_LOOK_BACK_LINES = 200;

/**
 * Enter in a makefile: after a rule's line (`all: main.o`, `%.o: %.c`, the
 * last of its continued lines) the recipe starts with a tab, as make needs
 * it; a recipe's lines keep their tab, and an empty line ends the recipe:
 * Enter there goes on at the line's start. Other lines (a variable's, a
 * directive's, a line going on on the next) go on as their brackets say.
 */
const makefileIndent = indentService.of((cx, pos) => {
  if (cx.simulatedBreak !== pos) return undefined;
  const line = cx.state.doc.lineAt(pos);
  const before = line.text.slice(0, pos - line.from);
  if (continued(before)) return undefined;
  // the line as make reads it: the lines above that go on into this one, joined
  let text = before;
  for (let n = line.number - 1; n >= Math.max(1, line.number - MAKE_LOOK_BACK_LINES); n--) {
    const above = cx.state.doc.line(n).text;
    if (!continued(above)) break;
    text = `${above.slice(0, -1)} ${text}`;
  }
  if (!text.trim()) return line.text.slice(before.length).trim() ? undefined : 0;
  return opensRecipe(text) ? cx.unit : undefined;
});

/**
 * A closing `)` or `]` typed at a line's start goes back to the indentation
 * of the line that opened it, as `}` does: the grammars of JavaScript,
 * TypeScript, C, C++ and Rust say where it opened, but take a typed line
 * back only at a brace.
 */
export function closingAtLineStart(support: LanguageSupport): Extension {
  return [support, support.language.data.of({ indentOnInput: /^\s*[\])]$/ })];
}

/**
 * Rust's `'` opens a lifetime (`<'a>`, `&'a str`) as often as a character:
 * it is not closed as it is typed, or every lifetime would leave a stray
 * quote behind it. Brackets and `"` (`b"…"`, `r"…"` too) still close.
 */
export function rustQuotes(support: LanguageSupport): Extension {
  return support.language.data.of({ closeBrackets: { brackets: ['(', '[', '{', '"'], stringPrefixes: ['b', 'r', 'br'] } });
}

/** The quotes the editor closes as they are typed. */
const QUOTES = new Set(['"', "'", '`']);

/** Whether a character at `pos` comes after an odd run of backslashes: it is escaped. */
function escapedAt(state: EditorState, pos: number): boolean {
  const line = state.doc.lineAt(pos);
  return /\\*$/.exec(state.sliceDoc(line.from, pos))![0].length % 2 === 1;
}

/**
 * A quote typed after a backslash (`"\""`, `'\''`) is a character of its
 * string: it goes in as typed, neither over the closing quote put in with
 * the opening one nor opening a pair of its own. A grammar tells where its
 * strings end; in a file the editor has none for (Go, Java, a shell
 * script), the escaped quote went over the closing one and the string's own
 * closing quote then opened a pair, which left a stray quote behind.
 */
const escapedQuotes = Prec.highest(
  EditorView.inputHandler.of((view, from, to, text) => {
    const { state } = view;
    if (!QUOTES.has(text) || from !== to || state.readOnly || state.selection.ranges.length > 1 || !state.selection.main.empty || !escapedAt(state, from)) return false;
    view.dispatch({ changes: { from, insert: text }, selection: EditorSelection.cursor(from + 1), scrollIntoView: true, userEvent: 'input.type' });
    return true;
  }),
);

type Tree = ReturnType<typeof syntaxTree>;

/**
 * The line Enter breaks at `pos` and where its code ends (a comment after the code, as
 * `isComment` names the grammar's comment nodes, and the spaces before it left out); null
 * when this is not the break asked for or the grammar has not read that far.
 */
function codeEndAtBreak(cx: IndentContext, pos: number, isComment: (name: string) => boolean): { tree: Tree; line: Line; end: number } | null {
  if (cx.simulatedBreak !== pos) return null;
  const tree = syntaxTree(cx.state);
  if (tree.length < pos) return null;
  const line = cx.state.doc.lineAt(pos);
  let end = pos;
  const comment = tree.resolveInner(pos, -1);
  if (isComment(comment.name) && comment.from >= line.from) end = comment.from;
  while (end > line.from && /\s/.test(cx.state.sliceDoc(end - 1, end))) end--;
  return { tree, line, end };
}

/** Whether the grammar found an error between `from` and `to`. */
function holdsError(tree: Tree, from: number, to: number): boolean {
  let broken = false;
  tree.iterate({ from, to, enter: (node) => void (broken ||= node.type.isError) });
  return broken;
}

// The Python statements after which no more of their block follows.
const BLOCK_ENDS = new Set(['ReturnStatement', 'PassStatement', 'BreakStatement', 'ContinueStatement', 'RaiseStatement']);

/**
 * Enter after a Python statement that ends its block (`return`, `pass`,
 * `raise`, `break`, `continue`), a comment after it too: the new line goes
 * back to the block's opening line, where the next statement goes. Within
 * a bracket the statement leaves open, Enter indents as the grammar says.
 */
export const pythonBlockEnds: Extension = indentService.of((cx, pos) => {
  const at = codeEndAtBreak(cx, pos, (name) => name === 'Comment');
  if (!at) return undefined;
  const { tree, end } = at;
  let statement = tree.resolveInner(end, -1);
  while (statement.parent && statement.parent.name !== 'Body') statement = statement.parent;
  const body = statement.parent;
  if (!body?.parent || !BLOCK_ENDS.has(statement.name) || statement.to > end) return undefined;
  return holdsError(tree, statement.from, statement.to) ? undefined : cx.lineIndent(body.parent.from);
});

/**
 * Enter in a C or C++ switch: after a `case` or `default` label, and after
 * a statement of a case that ends its line (`g();`, an `if`'s block), the
 * new line goes one unit past the label, where the case's lines are. The
 * grammar holds a case's statements in its label's node but indents the
 * line after them as the switch's braces do, at the labels. A statement
 * still going on (`if (x)`) and a case's own block indent as the grammar
 * says.
 */
export const cCaseBodies: Extension = indentService.of((cx, pos) => {
  const at = codeEndAtBreak(cx, pos, (name) => /Comment$/.test(name));
  if (!at) return undefined;
  const { tree, line, end } = at;
  const before = cx.state.sliceDoc(line.from, end);
  let node = tree.resolveInner(end, -1);
  if (node.name === 'CaseStatement' && CASE_LABEL.test(before)) return cx.lineIndent(node.from) + cx.unit;
  // the statement that ends here, as a case's own
  while (node.parent && node.parent.name !== 'CaseStatement') {
    if (node.parent.to !== end) return undefined;
    node = node.parent;
  }
  const label = node.parent;
  if (!label || node.to !== end || node.from < label.from || !/[;}]$/.test(before)) return undefined;
  return holdsError(tree, node.from, node.to) ? undefined : cx.lineIndent(label.from) + cx.unit;
});

/** The closing of a triple-quoted string one quote typed went over: where the cursor then was, its quote, and how many of its quotes are still to be typed. */
interface TripleClosed {
  at: number;
  quote: string;
  left: number;
}
const typedInto = StateEffect.define<TripleClosed | null>();

/** A closing `"""` or `'''` the cursor went over at its first quote typed, as the editor does; null when none is just behind it. */
const tripleClosed = StateField.define<TripleClosed | null>({
  create: () => null,
  update(value, tr) {
    for (const effect of tr.effects) if (effect.is(typedInto)) return effect.value;
    if (!tr.docChanged && !tr.selection) return value;
    if (!tr.isUserEvent('input.type') || tr.state.selection.ranges.length > 1) return null;
    let closed: TripleClosed | null = null;
    tr.changes.iterChanges((fromA, toA, _fromB, toB, inserted) => {
      const typed = inserted.toString();
      if (toA - fromA === 3 && /^(?:"""|''')$/.test(typed) && tr.startState.sliceDoc(fromA, toA) === typed && tr.state.selection.main.head === toB) {
        closed = { at: toB, quote: typed[0]!, left: 2 };
      }
    });
    return closed;
  },
});

/**
 * Python's closing `"""` (or `'''`) typed key by key: the first quote goes
 * over all three the editor put in, and the next two it takes as typed,
 * rather than opening another string behind the closed one.
 */
export const pythonTripleQuotes: Extension = [
  tripleClosed,
  Prec.highest(
    EditorView.inputHandler.of((view, from, to, text) => {
      const closed = view.state.field(tripleClosed, false);
      if (!closed || text !== closed.quote || from !== to || from !== closed.at || view.state.selection.ranges.length > 1) return false;
      view.dispatch({ effects: typedInto.of(closed.left > 1 ? { ...closed, left: closed.left - 1 } : null) });
      return true;
    }),
  ),
];

const YAML = /\.ya?ml$/i;
const SHELL = /(?:\.(?:sh|bash|zsh|ksh)|(?:^|\/)\.(?:bashrc|bash_profile|profile|zshrc))$/i;

// Languages whose formatter puts a switch's cases under the switch itself.
const CASES_UNDER_SWITCH = /\.(?:go|swift)$/i;

/** How Enter indents in a file the editor has no language for, by its name. */
export function indentByName(path: string): Extension {
  // the switches with `case` labels are those of the languages commented as C is (a shell's `case` is no label)
  const comments = commentTokensFor(path);
  const switches = comments?.block?.open === '/*';
  const brackets = bracketIndent(!switches ? null : CASES_UNDER_SWITCH.test(path) ? 'under' : 'inside', comments !== null);
  if (isMakefile(path)) return [makefileIndent, brackets];
  return YAML.test(path) ? [yamlKeyIndent, brackets] : SHELL.test(path) ? [shellIndent, brackets] : brackets;
}

/** The lines of a file read for the habit its indentation shows. */
const HABIT_LINES = 5000;

/**
 * Lines pasted (or dropped) where a line's code starts are indented for
 * the place (`pastedIndented`), in the file's unit; in a file with no habit
 * of its own yet they keep the unit they came with, which it then takes.
 */
export function indentPasted(path: string): Extension {
  return EditorState.transactionFilter.of((tr) => {
    if (!tr.docChanged || !(tr.isUserEvent('input.paste') || tr.isUserEvent('input.drop'))) return tr;
    const { startState: state } = tr;
    const own = state.facet(indentUnit);
    const sample = state.doc.sliceString(0, state.doc.line(Math.min(state.doc.lines, HABIT_LINES)).to);
    const habitless = !isMakefile(path) && detectIndentUnit(sample) === null;
    const leads: ChangeSpec[] = [];
    tr.changes.iterChanges((fromA, _toA, fromB, _toB, inserted) => {
      if (inserted.lines < 2) return;
      const line = state.doc.lineAt(fromA);
      const lines = inserted.toJSON();
      const unit = habitless ? (detectIndentUnit(lines.join('\n')) ?? own) : own;
      const indented = pastedIndented(lines, line.text.slice(0, fromA - line.from), unit, state.tabSize);
      if (!indented) return;
      // each line's indentation alone changes: the cursor after the paste stays after its text
      let at = fromB;
      lines.forEach((was, i) => {
        const lead = /^[ \t]*/.exec(was)![0].length;
        const next = /^[ \t]*/.exec(indented[i]!)![0];
        if (was.slice(0, lead) !== next) leads.push({ from: at, to: at + lead, insert: next });
        at += was.length + 1;
      });
    });
    return leads.length ? [tr, { changes: leads, sequential: true }] : tr;
  });
}

/**
 * Tab on a selection (and Ctrl+]): each line it covers indents by one unit,
 * but an empty one among several, which stays empty (whitespace written on
 * it would be trailing whitespace no one typed). A selection ending at a
 * line's start leaves that line as it is.
 */
const indentSelectedLines: Command = (view) => {
  const { state } = view;
  if (state.readOnly) return false;
  const unit = state.facet(indentUnit);
  let atLine = -1;
  const change = state.changeByRange((range) => {
    const changes: ChangeSpec[] = [];
    const lines = state.doc.lineAt(range.to).number > state.doc.lineAt(range.from).number;
    for (let pos = range.from; pos <= range.to;) {
      const line = state.doc.lineAt(pos);
      if (line.number > atLine && (range.empty || range.to > line.from)) {
        if (line.length > 0 || !lines) changes.push({ from: line.from, insert: unit });
        atLine = line.number;
      }
      pos = line.to + 1;
    }
    const made = state.changes(changes);
    return { changes: made, range: EditorSelection.range(made.mapPos(range.anchor, 1), made.mapPos(range.head, 1)) };
  });
  view.dispatch(state.update(change, { scrollIntoView: true, userEvent: 'input.indent' }));
  return true;
};

/** Tab: with a selection its lines indent by one unit; at a cursor the unit is typed (spaces up to the next stop). */
const indentOrType: Command = (view) => {
  const { state } = view;
  if (state.readOnly) return false;
  if (state.selection.ranges.some((r) => !r.empty)) return indentSelectedLines(view);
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

/** Ctrl+G: a line (and a column after a colon) to go to; the place left is kept for Back. */
export function goToLine(path: string): Command {
  return (view) => {
    const open = getDialog(view, 'cm-goto-line');
    if (open) {
      open.dom.querySelector<HTMLInputElement>('input[type=text]')?.select();
      return true;
    }
    const { state } = view;
    const { close, result } = showDialog(view, {
      class: 'cm-goto-line',
      label: 'Go to line',
      input: { type: 'text', name: 'line', value: String(state.doc.lineAt(state.selection.main.head).number), 'aria-label': 'Line to go to' },
      focus: true,
      submitLabel: 'Go',
    });
    void result.then((form) => {
      const field = form?.elements.namedItem('line');
      const match = field instanceof HTMLInputElement ? /^\s*(\d+)\s*(?::\s*(\d+))?\s*$/.exec(field.value) : null;
      if (!match) {
        view.dispatch({ effects: close });
        return;
      }
      const doc = view.state.doc;
      const line = doc.line(Math.max(1, Math.min(doc.lines, Number(match[1]))));
      const at = line.from + Math.min(line.length, Math.max(0, Number(match[2] ?? 1) - 1));
      noteJump({ path, line: line.number, column: at - line.from + 1 });
      view.dispatch({ effects: [close, EditorView.scrollIntoView(at, { y: 'center' })], selection: { anchor: at } });
      view.focus();
    });
    return true;
  };
}

const onlyIndent = /^[ \t]+$/;

/** Whether `changes` put the whole of `line` in, the line break before it too (as Enter does). */
function insertedWhole(changes: ChangeSet, line: Line): boolean {
  let whole = false;
  changes.iterChangedRanges((_fromA, _toA, fromB, toB) => {
    if (fromB < line.from && toB >= line.to) whole = true;
  }, true);
  return whole;
}

/**
 * The lines, by their start, on which Enter left nothing but the
 * indentation it put there. A change that touches one makes it the user's
 * own; a line that holds more than whitespace is no longer one; a change
 * the user did not make leaves none. Enter undone and redone (or a delete
 * of its line undone) puts such a line back, the cursor on it, as Enter did.
 */
const enterIndented = StateField.define<readonly number[]>({
  create: () => [],
  update(lines, tr) {
    const doc = tr.newDoc;
    // a change the user did not make (the disk's text shown in a clean buffer) may keep such a line's place for another line
    if (tr.docChanged && !tr.annotation(Transaction.userEvent)) return [];
    let kept = lines;
    if (tr.docChanged) {
      kept = lines.filter((from) => !tr.changes.touchesRange(from, tr.startState.doc.lineAt(from).to)).map((from) => tr.changes.mapPos(from, 1));
    }
    kept = kept.filter((from) => onlyIndent.test(doc.lineAt(from).text));
    const again = tr.isUserEvent('undo') || tr.isUserEvent('redo');
    if (tr.docChanged && (tr.annotation(Transaction.userEvent) === 'input' || again)) {
      const added = tr.state.selection.ranges.map((r) => doc.lineAt(r.head)).filter((line) => onlyIndent.test(line.text) && (!again || insertedWhole(tr.changes, line)));
      if (added.length) kept = [...new Set([...kept, ...added.map((line) => line.from)])];
    }
    return kept;
  },
});

/**
 * The indentation Enter put on a line goes once the cursor leaves the line
 * with nothing typed on it: a file is not saved with whitespace no one typed.
 * Whitespace the file had, or the user typed, stays.
 */
const dropLeftIndent = EditorState.transactionFilter.of((tr) => {
  const lines = tr.startState.field(enterIndented, false);
  if (!lines?.length || (!tr.selection && !tr.docChanged) || tr.annotation(Transaction.userEvent) === 'input') return tr;
  const doc = tr.newDoc;
  const cursorLines = new Set(tr.newSelection.ranges.flatMap((r) => [doc.lineAt(r.from).number, doc.lineAt(r.to).number]));
  const drops: ChangeSpec[] = [];
  for (const from of lines) {
    if (tr.changes.touchesRange(from, tr.startState.doc.lineAt(from).to)) continue;
    const line = doc.lineAt(tr.changes.mapPos(from, 1));
    if (onlyIndent.test(line.text) && !cursorLines.has(line.number)) drops.push({ from: line.from, to: line.to });
  }
  if (!drops.length) return tr;
  // a move of the cursor alone takes no step of the history for it
  return [tr, { changes: drops, sequential: true, ...(tr.docChanged ? {} : { annotations: Transaction.addToHistory.of(false) }) }];
});

/** The lines Enter left with nothing but the indentation it put there, the cursor still on them. */
function leftIndentation(state: EditorState): { from: number; to: number }[] {
  const lines = state.field(enterIndented, false);
  if (!lines?.length) return [];
  return [...new Set(lines)].map((from) => state.doc.lineAt(from)).filter((line) => onlyIndent.test(line.text));
}

/**
 * The doc as a save writes it: a line Enter left with nothing but the
 * indentation it put there, the cursor still on it, is written empty, as it
 * is once the cursor leaves it; the editor keeps it as it is. The doc itself
 * when there is no such line.
 */
export function docAsSaved(state: EditorState): Text {
  const drops = leftIndentation(state);
  return drops.length ? state.changes(drops.map((line) => ({ from: line.from, to: line.to }))).apply(state.doc) : state.doc;
}

/**
 * The change that makes the doc `docAsSaved`: the indentation Enter left,
 * the cursor still on its line, taken out as when the cursor leaves the line.
 */
export function changesAsSaved(state: EditorState): ChangeSet {
  return state.changes(leftIndentation(state).map((line) => ({ from: line.from, to: line.to })));
}

/**
 * The state as its editor leaves it (another tab in front, the page gone):
 * the indentation Enter left goes as when the cursor leaves the line, with
 * no step of the history for it, so the history kept is of `docAsSaved`,
 * the text the buffer opens on again.
 */
export function stateAsSaved(state: EditorState): EditorState {
  const changes = changesAsSaved(state);
  return changes.empty ? state : state.update({ changes, annotations: Transaction.addToHistory.of(false) }).state;
}

/**
 * `command` as a step of its own for undo: an indent or an outdent that
 * follows another at once (Tab, then Shift+Tab), or a Backspace, is not
 * joined to it, so one undo takes back only the last.
 */
const ownStep =
  (command: Command): Command =>
  (view) => {
    view.dispatch({ annotations: isolateHistory.of('full') });
    const done = command(view);
    if (done) view.dispatch({ annotations: isolateHistory.of('full') });
    return done;
  };

/**
 * Whether `text` leaves a `/*` comment open at its end: a `/*` in quotes
 * or after the line comment's mark opens none.
 */
function leavesCommentOpen(text: string, lineComment: string | undefined): boolean {
  let open = false;
  let quote = '';
  for (let i = 0; i < text.length; i++) {
    const c = text[i]!;
    if (open) {
      if (c === '*' && text[i + 1] === '/') {
        open = false;
        i++;
      }
    } else if (quote) {
      // a backquoted string (Go's raw one, a template) goes on over lines; the others end with theirs
      if (c === '\\') i++;
      else if (c === quote || (c === '\n' && quote !== '`')) quote = '';
    } else if (c === '"' || c === "'" || c === '`') quote = c;
    else if (c === '/' && text[i + 1] === '*') {
      open = true;
      i++;
    } else if (lineComment && text.startsWith(lineComment, i)) {
      const end = text.indexOf('\n', i);
      if (end < 0) break;
      i = end;
    }
  }
  return open;
}

/**
 * Whether `pos` is inside a `/* … *\/` comment that opens before it: by
 * the syntax tree where the file has a grammar, else by the text before it.
 */
function inBlockComment(state: EditorState, pos: number): boolean {
  const tree = syntaxTree(state);
  if (tree.length >= pos && state.facet(language)) {
    const inner = tree.resolveInner(pos, -1);
    for (let node: typeof inner | null = inner; node; node = node.parent) {
      if (!/Comment/.test(node.name) || state.sliceDoc(node.from, node.from + 2) !== '/*') continue;
      const closed = node.to - node.from >= 4 && state.sliceDoc(node.to - 2, node.to) === '*/';
      return node.from + 2 <= pos && (closed ? pos <= node.to - 2 : pos <= node.to);
    }
    return false;
  }
  const tokens = state.languageDataAt<{ line?: string }>('commentTokens', pos);
  const from = state.doc.lineAt(Math.max(0, pos - COMMENT_LOOK_BACK)).from;
  return leavesCommentOpen(state.doc.sliceString(from, pos), tokens.find((t) => t.line)?.line);
}

/**
 * Enter in a block comment of the `/* … *\/` kind (C, C++, JavaScript, Go,
 * CSS, …), on the line that opens it or on a line of its stars: the new
 * line goes on with a star under the first one. Between the opening and
 * its closing on one line the closing goes to a line of its own. A
 * selection is typed over, as Enter does. Elsewhere Enter indents as it
 * does, and an open list of completions takes it.
 */
const continueBlockComment: Command = (view) => {
  const { state } = view;
  const range = state.selection.main;
  if (state.readOnly || state.selection.ranges.length > 1 || completionStatus(state) === 'active') return false;
  const tokens = state.languageDataAt<{ block?: { open?: string } }>('commentTokens', range.from);
  if (!tokens.some((t) => t.block?.open === '/*')) return false;
  const first = state.doc.lineAt(range.from);
  const last = state.doc.lineAt(range.to);
  const before = first.text.slice(0, range.from - first.from);
  const after = last.text.slice(range.to - last.from);
  const opening = /^(\s*)\/\*/.exec(before);
  const stars = /^(\s*)\*(?!\/)/.exec(before);
  if (!(opening || stars) || !inBlockComment(state, range.from) || !inBlockComment(state, range.to)) return false;
  const lead = opening ? `${opening[1]!} ` : stars![1]!;
  const closing = /^\s*\*\//.exec(after);
  const lines = ['', `${lead}* `, ...(closing ? [lead] : [])];
  // the whitespace after the cursor goes; before a closing, as between brackets, the whitespace before it too
  const from = range.from - (closing ? /[ \t]*$/.exec(before)![0].length : 0);
  const to = range.to + (closing ? closing[0].length - 2 : /^[ \t]*/.exec(after)![0].length);
  view.dispatch({
    changes: { from, to, insert: Text.of(lines) },
    // a line break is one position, whatever the file's line ends
    selection: EditorSelection.cursor(from + 1 + lead.length + 2),
    scrollIntoView: true,
    userEvent: 'input',
  });
  return true;
};

type SyntaxNode = ReturnType<ReturnType<typeof syntaxTree>['resolveInner']>;

/** The node at `pos` (on its `side`) or the nearest of its parents whose name is `name`'s; null when none is. */
function enclosing(state: EditorState, pos: number, side: -1 | 1, name: RegExp): SyntaxNode | null {
  for (let node: SyntaxNode | null = syntaxTree(state).resolveInner(pos, side); node; node = node.parent) if (name.test(node.name)) return node;
  return null;
}

/**
 * Enter between a JSX element's opening tag and its closing one
 * (`<div>|</div>`, as typing the opening leaves them): the closing tag goes
 * to a line of its own under the opening's, the cursor on a line one step
 * in between them, as Enter does between brackets.
 */
const openTagPair: Command = (view) => {
  const { state } = view;
  const range = state.selection.main;
  if (state.readOnly || state.selection.ranges.length > 1 || !range.empty || completionStatus(state) === 'active') return false;
  const open = enclosing(state, range.head, -1, /^JSX(?:OpenTag|FragmentTag)$/);
  const close = enclosing(state, range.head, 1, /^JSXCloseTag$/);
  if (!open?.parent || !close?.parent || open.parent.from !== close.parent.from || open.to > range.head || close.from < range.head) return false;
  const line = state.doc.lineAt(range.head);
  if (open.to < line.from || close.from > line.to || /\S/.test(state.sliceDoc(open.to, close.from))) return false;
  const cx = new IndentContext(state, { simulateBreak: range.head, simulateDoubleBreak: true });
  const inner = indentString(state, getIndentation(cx, range.head) ?? cx.lineIndent(line.from) + cx.unit);
  view.dispatch({
    changes: { from: open.to, to: close.from, insert: Text.of(['', inner, indentString(state, cx.lineIndent(line.from))]) },
    selection: EditorSelection.cursor(open.to + 1 + inner.length),
    scrollIntoView: true,
    userEvent: 'input',
  });
  return true;
};

/**
 * Enter in a line's indentation, before its code: the line goes down as it
 * is, its indentation whole, and the line left above it is empty, as at the
 * line's start (the indentation before the cursor is no line's of its own).
 * At the line's start, in code, or with a selection Enter goes as ever.
 */
const enterInIndentation: Command = (view) => {
  const { state } = view;
  const range = state.selection.main;
  if (state.readOnly || state.selection.ranges.length > 1 || !range.empty || completionStatus(state) === 'active') return false;
  const line = state.doc.lineAt(range.head);
  const lead = /^[ \t]*/.exec(line.text)![0].length;
  if (range.head === line.from || range.head - line.from > lead || lead === line.length) return false;
  view.dispatch({
    changes: { from: line.from, insert: Text.of(['', '']) },
    // a line break is one position, whatever the file's line ends
    selection: EditorSelection.cursor(line.from + 1 + lead),
    scrollIntoView: true,
    userEvent: 'input',
  });
  return true;
};

// A JSX element's children are commented as a block in braces.
const JSX_OPEN = '{/*';
const JSX_CLOSE = '*/}';

/**
 * Ctrl+/ on lines among a JSX element's children that one comment in braces
 * holds whole (`{/* <li>one</li> *\/}`, as Ctrl+/ leaves them) takes the
 * comment away again. The grammar gives the braces at the line's start,
 * where Ctrl+/ asks how to comment, but the script's `/* *\/` at the brace,
 * where it looks for the comment to take away: it found none and wrapped
 * the comment in another. Elsewhere Ctrl+/ goes as ever.
 */
const uncommentJsxChildren: Command = (view) => {
  const { state } = view;
  if (state.readOnly) return false;
  const changes: ChangeSpec[] = [];
  for (const range of state.selection.ranges) {
    const first = state.doc.lineAt(range.from);
    // a selection that ends at a line's start ends on the line before it
    const last = range.to > first.to && state.doc.lineAt(range.to).from === range.to ? state.doc.lineAt(range.to - 1) : state.doc.lineAt(range.to);
    const block = state.languageDataAt<CommentTokens>('commentTokens', first.from, 1)[0]?.block;
    if (block?.open !== JSX_OPEN || block.close !== JSX_CLOSE) return false;
    const from = first.from + /^\s*/.exec(first.text)![0].length;
    const to = last.to - /\s*$/.exec(last.text)![0].length;
    const inner = state.sliceDoc(from + JSX_OPEN.length, to - JSX_CLOSE.length);
    // one comment, not two with an element between them
    if (to - from < JSX_OPEN.length + JSX_CLOSE.length || state.sliceDoc(from, from + JSX_OPEN.length) !== JSX_OPEN || state.sliceDoc(to - JSX_CLOSE.length, to) !== JSX_CLOSE || inner.includes('*/'))
      return false;
    // the space Ctrl+/ put inside each brace goes with it
    const opened = from + JSX_OPEN.length + (inner.startsWith(' ') ? 1 : 0);
    const closed = to - JSX_CLOSE.length - (inner.length > 1 && inner.endsWith(' ') ? 1 : 0);
    changes.push({ from, to: opened }, { from: closed, to });
  }
  view.dispatch({ changes, scrollIntoView: true });
  return true;
};

/**
 * A line that starts with a closing bracket (Enter before it, or the bracket
 * typed at the line's start) whose opening bracket has code after it on its
 * own line, `g(a, b|)`: the line goes to the indentation of the line that
 * opened the bracket, as the formatters put it. The grammars put it under
 * the opening bracket (a column of no step of the file's) and a file of no
 * grammar a step past it. An opening bracket that ends its line is left to
 * the language.
 */
const closingUnderItsOpening = Prec.highest(
  indentService.of((cx, pos) => {
    const line = cx.state.doc.lineAt(pos);
    // what the new line starts with: the text after the break (none between a pair of brackets), or the line's own
    const after = cx.simulatedBreak === pos ? cx.textAfterPos(pos) : pos === line.from ? line.text : null;
    const closing = after === null ? null : /^\s*[}\])]/.exec(after);
    if (!closing) return undefined;
    const match = matchBrackets(cx.state, pos + closing[0].length, -1);
    if (!match?.matched || !match.end) return undefined;
    const opening = cx.state.doc.lineAt(match.end.from);
    const rest = cx.state.sliceDoc(match.end.to, opening.number === line.number ? pos : opening.to);
    return rest.trim() ? cx.lineIndent(opening.from) : undefined;
  }),
);

const indentStep = ownStep(indentOrType);
const selectedLinesStep = ownStep(indentSelectedLines);
const outdentStep = ownStep(indentLess);

export function editingKeys(path: string): Extension {
  return [enterIndented, dropLeftIndent, escapedQuotes, closingUnderItsOpening, editingKeymap(path)];
}

function editingKeymap(path: string): Extension {
  return Prec.highest(
    keymap.of([
      // in a completed snippet (a for loop, a function) Tab and Shift+Tab walk its fields first
      { key: 'Tab', run: (view) => nextSnippetField(view) || indentStep(view), shift: (view) => prevSnippetField(view) || outdentStep(view), preventDefault: true },
      { key: 'Mod-]', run: selectedLinesStep, preventDefault: true },
      { key: 'Enter', run: (view) => continueBlockComment(view) || openTagPair(view) || enterInIndentation(view) },
      { key: 'Mod-[', run: outdentStep, preventDefault: true },
      { key: 'Mod-/', run: uncommentJsxChildren },
      // the find panel's find next stays on F3 and Enter
      { key: 'Mod-g', run: goToLine(path), scope: 'editor search-panel', preventDefault: true },
    ]),
  );
}
