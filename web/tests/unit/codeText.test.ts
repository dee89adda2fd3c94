import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bufferDiff as lineDiff, textChanges } from '../../src/base/lineDiff';
import { literalPattern } from '../../src/workspaces/code/pattern';
import { detectIndentUnit, indentUnitFor, pastedIndented, unitAfterPaste } from '../../src/workspaces/code/indentation';
import { opensRecipe } from '../../src/workspaces/code/makefiles';
import { EditorState, Text } from '@codemirror/state';
import { BufferText, withLineEnds } from '../../src/workspaces/code/lineEnds';
import { lineBreakOf, lineStarts, splitLines } from '../../src/base/lineBreaks';
import { editorPlaceOf } from '../../src/workspaces/code/savedLines';
import { spansInOrder } from '../../src/workspaces/code/serverEdits';

const signs = (a: string, b: string) => lineDiff(a, b).map((l) => `${l.kind === 'same' ? ' ' : l.kind === 'added' ? '+' : '-'}${l.text}`);

test('the line diff keeps common lines and marks the rest', () => {
  const cases: [string, string, string, string[]][] = [
    ['an appended line', 'a\nb\n', 'a\nb\nc\n', [' a', ' b', '+c', ' ']],
    ['a changed middle', 'a\nb\nc', 'a\nB\nc', [' a', '-b', '+B', ' c']],
    ['a removed line', 'a\nb\nc', 'a\nc', [' a', '-b', ' c']],
    ['equal texts', 'x\ny', 'x\ny', [' x', ' y']],
    ['all new', '', 'n', ['-', '+n']],
    ['moved lines', 'a\nb\nc\nd', 'c\nd\na\nb', ['-a', '-b', ' c', ' d', '+a', '+b']],
    ['lone CR and Windows line ends', 'a\rb\r\nc', 'a\rB\r\nc', [' a', '-b', '+B', ' c']],
  ];
  for (const [what, a, b, want] of cases) assert.deepEqual(signs(a, b), want, what);
});

test('the text changes between two texts leave their common lines alone and give the new text', () => {
  const apply = (text: string, changes: { from: number; to: number; insert: string }[]) => {
    let out = '';
    let at = 0;
    for (const c of changes) {
      assert.ok(c.from >= at && c.to >= c.from && c.to <= text.length, JSON.stringify(changes));
      out += text.slice(at, c.from) + c.insert;
      at = c.to;
    }
    return out + text.slice(at);
  };
  // a line above, one in the middle and one at the end: three changes, the rest untouched
  assert.deepEqual(textChanges('a\nb\nc\nd\n', 'new\na\nb\nC\nd\nend\n'), [
    { from: 0, to: 0, insert: 'new\n' },
    { from: 4, to: 6, insert: 'C\n' },
    { from: 8, to: 8, insert: 'end\n' },
  ]);
  assert.deepEqual(textChanges('same\n', 'same\n'), []);
  // every pair of short texts of these lines, with and without a last line break
  const pieces = ['', 'a', 'b', 'a\n', 'b\n', '\n', 'a\nb', 'b\na\n', 'a\n\nb\n', 'x\ny\nz'];
  for (const before of pieces)
    for (const tail of pieces)
      for (const after of pieces) {
        const from = before + tail;
        const to = after + tail;
        assert.equal(apply(from, textChanges(from, to)), to, `${JSON.stringify(from)} → ${JSON.stringify(to)}`);
        assert.equal(apply(to, textChanges(to, from)), from, `${JSON.stringify(to)} → ${JSON.stringify(from)}`);
      }
});

test('a literal pattern matches exactly its own text', () => {
  for (const text of ['return a + b', 'f(x) [0] {1}', 'a.b*c?d^e$f|g\\h', '/path/to-file', 'SECRET_KEY']) {
    const re = new RegExp(literalPattern(text));
    assert.ok(re.test(`before ${text} after`), text);
    assert.equal(`…${text}…`.match(re)?.[0], text);
  }
  assert.ok(!new RegExp(literalPattern('a.c')).test('abc'));
});

test('a makefile’s line opens a recipe where make reads it as a rule’s', () => {
  // each: the line (its continued lines joined), and whether a recipe follows it
  const cases: [string, boolean][] = [
    ['all: main.o', true],
    ['all:main.o', true],
    ['  all: x', true],
    ['%.o: %.c', true],
    ['$(OBJS): %.o: %.c', true],
    ['clean::', true],
    ['run: ; ./main x=1', true],
    ['a b = c:d', true],
    ['a\\:b: c', true],
    ['.DEFAULT:', true],
    ['CC := gcc', false],
    ['X = a:b', false],
    ['X ::= a', false],
    ['X :::= a', false],
    ['X != ls a:b', false],
    ['A$(x:b=c) = 1:2', false],
    ['a:b=c', false],
    ['debug: CFLAGS += -g', false],
    ['foo: export X = 1', false],
    ['.PHONY: all clean', false],
    ['vpath %.c src:lib', false],
    ['export PATH := a:b', false],
    ['$(info building: $(CC))', false],
    ['# all: x', false],
    ['a#: b', false],
    ['\techo a: b', false],
    ['', false],
  ];
  for (const [line, want] of cases) assert.equal(opensRecipe(line), want, line);
});

test('lines pasted where a line’s code starts are indented for the place', () => {
  // each: what, the lines pasted, the line's text before them, the file's unit, and the lines that go in (null: as copied); a tab is four columns
  const cases: [string, string[], string, string, string[] | null][] = [
    ['tabs into spaces, a block in', ['if x:', '\ty = 2'], '        ', '    ', ['if x:', '            y = 2']],
    ['lines copied with their indentation', ['        if x:', '            y = 2', ''], '    ', '    ', ['if x:', '        y = 2', '']],
    ['from a block’s opening on', ['for i in x:', '            y = i', '        z = 3'], '    ', '    ', ['for i in x:', '        y = i', '    z = 3']],
    ['from a statement on', ['a = 1', '        b = 2'], '    ', '    ', ['a = 1', '    b = 2']],
    ['a C block', ['if (a) {', '    b();', '}'], '    ', '    ', ['if (a) {', '        b();', '    }']],
    ['two spaces into four', ['if (a) {', '  g(a);', '}'], '    ', '    ', ['if (a) {', '        g(a);', '    }']],
    ['spaces into tabs', ['all:', '    cc -o x x.c'], '', '\t', ['all:', '\tcc -o x x.c']],
    ['at a line’s very start, as copied', ['    a();', '    b();'], '', '    ', null],
    ['blank lines left as they are', ['if x:', '', '    y'], '    ', '    ', ['if x:', '', '        y']],
    ['after code', ['  # one', '    # two'], 'x = 1', '    ', null],
    ['one line', ['    a = 1'], '    ', '    ', null],
    ['a whole line with its line end', ['    a = 1', ''], '    ', '    ', ['a = 1', '']],
    ['a whole line at a line’s very start, as copied', ['    a = 1', ''], '', '    ', null],
    ['a line’s text with its line end', ['a = 1', ''], '    ', '    ', null],
  ];
  for (const [what, lines, before, unit, want] of cases) assert.deepEqual(pastedIndented(lines, before, unit, 4), want, what);
});

test('the indent unit is read from the file’s own lines', () => {
  const cases: [string, string, string | null][] = [
    ['four-space Python', 'def f():\n    if x:\n        return 1\n    return 2\n', '    '],
    ['two-space JavaScript nesting by four as well', 'function f() {\n  if (a) {\n    g();\n  }\n  return 1;\n}\n', '  '],
    ['tabs', 'int f(void) {\n\tif (a) {\n\t\treturn 1;\n\t}\n\treturn 0;\n}\n', '\t'],
    ['tabs with a block comment’s aligned stars', '/*\n * note\n */\nint f(void) {\n\treturn 0;\n}\n', '\t'],
    ['nothing indented', 'x = 1\ny = 2\n', null],
    ['blank lines say nothing', 'def f():\n\n    return 1\n', '    '],
    ['four spaces, lone CR line ends', 'def f():\r    if x:\r        return 1\r', '    '],
    ['tabs, Windows line ends', 'int f(void) {\r\n\treturn 0;\r\n}\r\n', '\t'],
    ['arguments aligned under their call’s bracket only', 'x = max(a,\n        b,\n        c)\n', null],
    ['a hanging def over a four-space body', 'def f(a,\n      b):\n    return a\n', '    '],
    ['an aligned call inside a two-space block', 'if (a) {\n  g(b,\n    "(" + c);\n  h();\n}\n', '  '],
    ['a bracket left open at the line’s end is a block', 'x = {\n    "a": 1,\n}\n', '    '],
  ];
  for (const [what, text, unit] of cases) assert.equal(detectIndentUnit(text), unit, what);
  assert.equal(indentUnitFor('x = 1\n', 4), '    ', 'the tab size without indented lines');
  assert.equal(indentUnitFor('\tx\n', 4), '\t', 'the file’s tabs over the tab size');
  // by the file's name: a makefile always indents with a tab, a new Go file with its formatter's tab
  const named: [string, string, string][] = [
    ['Makefile', '', '\t'],
    ['src/GNUmakefile', 'x = 1 \\\n    2\n', '\t'],
    ['build/rules.mk', '', '\t'],
    ['cmd/main.go', '', '\t'],
    ['cmd/main.go', 'func f() {\n    g()\n}\n', '    '],
    ['src/Makefile.am', '', '\t'],
    ['Makefile.in', 'x = 1 \\\n    2\n', '\t'],
    ['makefile.linux', '', '\t'],
    ['build/rules.make', '', '\t'],
    ['Makefile.toml', '', '  '],
    ['Makefile.py', '', '  '],
    ['notes.md', '', '  '],
  ];
  for (const [path, text, unit] of named) assert.equal(indentUnitFor(text, 2, path), unit, path);
});

test('a paste gives its unit to a file that had none of its own, and to no other', () => {
  // each: what, the unit before, the text after the paste, the file's name, the unit after (null: kept)
  const cases: [string, string, string, string, string | null][] = [
    ['tabs pasted into a flat file', '  ', 'x = 1\ndef f():\n\treturn 1\n', 'a.py', '\t'],
    ['four spaces pasted into a flat file', '  ', 'def f():\n    if x:\n        return 1\n', 'a.py', '    '],
    ['lines with nothing indented', '  ', 'a = 1\nb = 2\n', 'a.py', null],
    ['the same unit', '  ', 'def f():\n  return 1\n', 'a.py', null],
    ['a file with a unit of its own', '    ', 'def f():\n\treturn 1\n\treturn 2\n\treturn 3\n', 'a.py', null],
    ['a makefile keeps its tab', '\t', 'all:\n    echo\n', 'Makefile', null],
    ['a new Go file', '\t', 'func f() {\n    g()\n}\n', 'main.go', '    '],
  ];
  for (const [what, before, after, path, unit] of cases) assert.equal(unitAfterPaste(before, Text.of(after.split('\n')), 2, path), unit, what);
});

test('a text keeps its own line break when every line ends so', () => {
  const cases: [string, '\r\n' | '\r' | null][] = [
    ['a\r\nb\r\n', '\r\n'],
    ['a\r\nb', '\r\n'],
    ['a\rb\r', '\r'],
    ['a\nb\n', null],
    ['a\r\nb\nc\r\n', null],
    ['a\rb\r\n', null],
    ['a\r\r\nb', null],
    ['a\n\r', null],
    ['\r\n', '\r\n'],
    ['\r', '\r'],
    ['', null],
  ];
  for (const [text, lineBreak] of cases) assert.equal(lineBreakOf(text), lineBreak, JSON.stringify(text));
});

test('a text’s lines end at CR LF, a lone CR or LF, a CR before an LF one end with it', () => {
  const cases: [string, string[], number[]][] = [
    // the text, its lines, where they start
    ['a\r\nb\nc\rd', ['a', 'b', 'c', 'd'], [0, 3, 5, 7]],
    ['a\r\r\nb', ['a', '', 'b'], [0, 2, 4]],
    ['a\n\rb', ['a', '', 'b'], [0, 2, 3]],
    ['a\n', ['a', ''], [0, 2]],
    ['', [''], [0]],
  ];
  for (const [text, lines, starts] of cases) {
    assert.deepEqual(splitLines(text), lines, JSON.stringify(text));
    assert.deepEqual(lineStarts(text), starts, JSON.stringify(text));
  }
});

test('the lines of a file of mixed line ends keep each its own end, the edited ones their neighbours’', () => {
  const base = 'a\r\nb\nc\r\n\rd';
  const cases: [string, string[], string][] = [
    ['unedited', ['a', 'b', 'c', '', 'd'], base],
    ['a line changed', ['a', 'B', 'c', '', 'd'], 'a\r\nB\nc\r\n\rd'],
    ['a line split', ['a', 'b1', 'b2', 'c', '', 'd'], 'a\r\nb1\nb2\nc\r\n\rd'],
    ['a line removed', ['a', 'c', '', 'd'], 'a\r\nc\r\n\rd'],
    ['lines added after the last', ['a', 'b', 'c', '', 'd', 'e', ''], 'a\r\nb\nc\r\n\rd\re\r'],
    ['all removed', [''], ''],
  ];
  for (const [what, lines, want] of cases) assert.equal(JSON.stringify(withLineEnds(lines, base)), JSON.stringify(want), what);
});

test('the buffer’s text kept up with each edit is the text read whole, byte for byte', () => {
  // an edit: one transaction's changes, each [from, to, inserted] in the doc before it
  type Edit = [number, number, string][];
  // its doc holds the seven lines in 12 characters
  const mixed = 'a\r\nb\nc\r\n\rd\r\ne\nf';
  const cases: [string, string, string, Edit[]][] = [
    // what, the disk's text, the line break of a file whose lines end alike, the edits
    ['typing in a middle line', mixed, '\n', [[[4, 4, 'x']], [[5, 5, 'y']], [[6, 6, 'z']]]],
    ['a line split and joined again', mixed, '\n', [[[4, 4, '\n']], [[4, 5, '']]]],
    ['the first line and the last', mixed, '\n', [[[0, 0, 'F']], [[13, 13, 'L']], [[14, 14, '\n']], [[15, 15, 'M']]]],
    [
      'two places at once, then undone',
      mixed,
      '\n',
      [
        [
          [1, 1, '1'],
          [12, 12, '2'],
        ],
        [
          [1, 2, ''],
          [13, 14, ''],
        ],
      ],
    ],
    ['every line taken out, then typed again', mixed, '\n', [[[0, 12, '']], [[0, 0, 'a\nb']]]],
    ['lines added after the last', 'a\r\nb\n', '\n', [[[4, 4, '\n\n']], [[6, 6, 'c']]]],
    ['Windows line ends', 'a\r\nb\r\nc', '\r\n', [[[2, 2, 'x\r\ny']], [[0, 3, '']], [[5, 5, 'z']]]],
    [
      'lone CR line ends',
      'a\rb\rc',
      '\r',
      [
        [[1, 1, '\r']],
        [
          [0, 0, '0'],
          [6, 6, '6'],
        ],
      ],
    ],
  ];
  for (const [what, base, lineBreak, edits] of cases) {
    const kept = new BufferText(base, lineBreak);
    const mixes = lineBreakOf(base) === null && base.includes('\r');
    const whole = (doc: EditorState['doc']) => (mixes ? withLineEnds(doc.toJSON(), base) : doc.sliceString(0, doc.length, lineBreak));
    let state = EditorState.create({ doc: base, extensions: mixes ? [] : EditorState.lineSeparator.of(lineBreak) });
    assert.equal(JSON.stringify(kept.textOf(state.doc)), JSON.stringify(base), `${what}: unedited`);
    edits.forEach((edit, i) => {
      const tr = state.update({ changes: edit.map(([from, to, insert]) => ({ from, to, insert })) });
      kept.edited(tr.changes, state.doc, tr.state.doc);
      state = tr.state;
      assert.equal(JSON.stringify(kept.textOf(state.doc)), JSON.stringify(whole(state.doc)), `${what}: after edit ${i + 1}`);
    });
  }
});

test('a place as the text search counts it is found among the lines and characters the editor counts', () => {
  // [what, text, the search's line, byte column, the editor's line, its column]
  const cases: [string, string, number, number, number, number][] = [
    ['plain lines', 'a\nbc target\n', 2, 4, 2, 4],
    ['characters of two, three and four bytes before it', 'é ✓ 😀 target', 1, 13, 1, 8],
    ['Windows line ends', 'a\r\nb\r\n  target\r\n', 3, 3, 3, 3],
    ['lone CR ends', 'a\rb\rc target\r', 3, 3, 3, 3],
    ['lone CR ends above a line feed', 'a\rb\nc target', 3, 3, 3, 3],
    ['past the line, at its end', 'ab\ncd', 1, 99, 1, 3],
    ['past the last line, on it', 'ab\ncd', 9, 2, 2, 2],
  ];
  for (const [what, text, line, column, wantLine, wantColumn] of cases) assert.deepEqual(editorPlaceOf(text, line, column), { line: wantLine, column: wantColumn }, what);
});

test("a language server's edits are put in order, or refused when two overlap", () => {
  const span = (from: number, to: number, insert = '') => ({ from, to, insert });
  // [what, edits, their order from the first, or null]
  const cases: [string, ReturnType<typeof span>[], number[] | null][] = [
    ['apart, given from the last', [span(8, 9), span(0, 2)], [1, 0]],
    ['touching', [span(2, 4), span(0, 2)], [1, 0]],
    ['two inserts at one place keep their order', [span(3, 3, 'a'), span(3, 3, 'b')], [0, 1]],
    ['an insert at the start of a replaced part', [span(3, 5, 'x'), span(3, 3, 'a')], [1, 0]],
    ['overlapping', [span(0, 5), span(3, 8)], null],
    ['one inside another', [span(0, 9), span(3, 4)], null],
    ['the same edit twice', [span(2, 4, 'x'), span(2, 4, 'x')], null],
    ['an insert inside a replaced part', [span(2, 6), span(4, 4, 'a')], null],
    ['one that ends before it begins', [span(5, 3)], null],
  ];
  for (const [what, edits, order] of cases) assert.deepEqual(spansInOrder(edits), order && order.map((i) => edits[i]), what);
});
