// Typing in the file editor: indentation follows the file (four spaces in a
// Python file, a tab in a tab-indented C file; a block comment goes on with
// its stars), Tab stays in the editor, and
// the editor settings (text size, wrapping, tab size) apply at start and the
// moment they change, whoever writes them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { api, dropEventStreams, followEventStreams, makeFixtureProject, waitFor } from './harness.mjs';
import { editor, editorText, openCodeStudio, openFromTree, shot, storeAsOlderVersion, tree } from './code_fixture.mjs';

const TABS_C = 'int twice(int a) {\n\treturn a * 2;\n}\n\nint main(void) {\n\tif (twice(1)) {\n\t\treturn 1;\n\t}\n\treturn 0;\n}\n';
const FLAT_PY = 'x = 1\n';
const BLOCK_PY = 'def f():\n    a = 1\n    b = 2\n';
// a block with empty lines between its statements
const GAPS_PY = 'def f():\n    a = 1\n\n    b = 2\n\n\n    return a\n';
// a block with a line of whitespace of its own, which stays
const LEFT_PY = 'def f():\n    a = 1\n    \nx = 2\n';
const TABS_GO = 'package main\n\nfunc main() {\n\tx := 1\n\t_ = x\n}\n';
// Java, which the editor has no grammar for either: two blocks whose closing brackets are still to be typed
const OPEN_JAVA = 'class Open {\n\tint[] v = {\n\t\t1,\n\tvoid run() {\n\t\tfor (int x : v) {\n\t\t\tSystem.out.println(x);\n\t}\n}\n';

// YAML, which the editor does not colour either: its blocks open after a key, not at a bracket
const CI_YAML = 'jobs:\n  build:\n    steps:\n      - run: make\n';

// a makefile whose only indented line is a continuation aligned with spaces: its recipes still need a tab
const SPACED_MAKEFILE = 'CFLAGS = -O2 \\\n    -g\nall:\n';
// makefiles of other names (automake's, configure's, a platform's, an included one's): their recipes need a tab too;
// a file named after one that is of another language (cargo-make's TOML) indents as its own lines do
const MAKEFILES = ['native/Makefile.am', 'native/Makefile.in', 'native/makefile.linux', 'native/rules.make'];

// a comment closed on its line, and a tab-indented function to write block comments in
const DOC_C = 'int y; /* c */\nint f(void) {\n\treturn 0;\n}\n';
// a "/*" in a string and in a line comment opens no comment: the lines after them that begin with a star are code
const GLOB_TS = "const glob = 'src/**/*.ts';\nclass Walk {\n  *files() {\n  }\n}\n";
const POINTER_GO = 'package doc\n\n// a /* in a line comment\nvar s = "/*"\n\nfunc set(p *int) {\n\t*p = 1\n}\n';
const STARRED_PY = 'def f(first):\n    return [\n        *first,\n    ]\n';
// a file whose only indented line unpacks with a star: that line is code, and shows the file's unit
const UNPACKED_PY = 'def split(*args):\n    *rest, last = args\n';
// a doc comment in a file with Windows line ends
const CRLF_CPP = '/**\r\n * Sums.\r\n */\r\nint sum();\r\n';

// Enter in a YAML file (two spaces to a step): each case a file, the end of the line Enter is
// pressed at, what is typed on the new line, and the file saved
const YAML_ENTER = [
  // a list item holding a mapping goes on under its key, as the mapping's next key does
  { what: 'a list of mappings', text: 'steps:\n  - name: build\n', at: '- name: build', type: 'run: make', want: 'steps:\n  - name: build\n    run: make\n' },
  { what: 'a list item at the line’s start', text: '- name: a\n', at: '- name: a', type: 'value: 1', want: '- name: a\n  value: 1\n' },
  { what: 'a comment after the item', text: 'on:\n  - name: x  # first\n', at: '# first', type: 'id: 1', want: 'on:\n  - name: x  # first\n    id: 1\n' },
  { what: 'a quoted key and value', text: '- "the name": "a: b"\n', at: '"a: b"', type: 'k: v', want: '- "the name": "a: b"\n  k: v\n' },
  // a key that ends its line opens a block one step past the key, a list item's key too
  { what: 'a key ending its line', text: 'jobs:\n', at: 'jobs:', type: 'build:', want: 'jobs:\n  build:\n' },
  { what: 'a list item’s key ending its line', text: 'steps:\n  - with:\n', at: '- with:', type: 'k: v', want: 'steps:\n  - with:\n      k: v\n' },
  { what: 'a key and a comment', text: 'env:  # all jobs\n', at: 'env:', type: 'CI: 1', want: 'env:  # all jobs\n  CI: 1\n' },
  // so does a block scalar's | or >
  { what: 'a literal block scalar', text: 'script: |\n', at: 'script: |', type: 'make test', want: 'script: |\n  make test\n' },
  { what: 'a folded block scalar of a list item', text: 'steps:\n  - run: >-\n', at: '- run: >-', type: 'make', want: 'steps:\n  - run: >-\n      make\n' },
  { what: 'a block scalar’s line', text: 'script: |\n  make\n', at: '  make', type: 'make test', want: 'script: |\n  make\n  make test\n' },
  // the next item of a list of plain values, nested lists too, goes under the innermost dash
  { what: 'a list of values', text: 'tags:\n  - one\n', at: '- one', type: '- two', want: 'tags:\n  - one\n  - two\n' },
  { what: 'a nested list', text: 'matrix:\n  - - a\n', at: '- - a', type: '- b', want: 'matrix:\n  - - a\n    - b\n' },
  { what: 'a nested list of mappings', text: '- - name: a\n', at: '- - name: a', type: 'id: 1', want: '- - name: a\n    id: 1\n' },
  { what: 'an address as a value', text: 'urls:\n  - http://example.com\n', at: 'example.com', type: '- https://x', want: 'urls:\n  - http://example.com\n  - https://x\n' },
  // a line of a value, or of a comment, keeps its indentation
  { what: 'a key and its value', text: 'a:\n  b: 1\n', at: 'b: 1', type: 'c: 2', want: 'a:\n  b: 1\n  c: 2\n' },
  { what: 'a comment line', text: 'a:\n  # the b\n', at: '# the b', type: 'b: 1', want: 'a:\n  # the b\n  b: 1\n' },
];
const yamlPath = (i) => `conf/enter_${i}.yml`;

// Typing a shell script (nothing indented yet: two spaces to a step): each case a file, the end of
// the line the typing starts at, the lines typed after an Enter each, and the file saved
const SHELL_TYPING = [
  { what: 'an if', text: 'if [ -n "$1" ]; then\n', at: 'then', lines: ['echo one', 'fi'], want: 'if [ -n "$1" ]; then\n  echo one\nfi\n' },
  { what: 'a then of its own line', text: 'if true\n', at: 'if true', lines: ['then', 'echo one', 'fi'], want: 'if true\nthen\n  echo one\nfi\n' },
  { what: 'a for', text: 'for f in *; do\n', at: 'do', lines: ['echo "$f"', 'done'], want: 'for f in *; do\n  echo "$f"\ndone\n' },
  { what: 'a while and its do', text: 'while read -r line\n', at: 'line', lines: ['do', 'echo', 'done'], want: 'while read -r line\ndo\n  echo\ndone\n' },
  { what: 'an else', text: 'if x; then\n', at: 'then', lines: ['a', 'else', 'b', 'fi'], want: 'if x; then\n  a\nelse\n  b\nfi\n' },
  { what: 'an elif', text: 'if x; then\n', at: 'then', lines: ['a', 'elif y; then', 'b', 'fi'], want: 'if x; then\n  a\nelif y; then\n  b\nfi\n' },
  {
    what: 'a case',
    text: 'case "$1" in\n',
    at: 'in',
    lines: ['start)', 'run;;', '*)', 'usage', ';;', 'esac'],
    want: 'case "$1" in\n  start)\n    run;;\n  *)\n    usage\n    ;;\nesac\n',
  },
  { what: 'a word that begins as a closing one', text: 'if x; then\n', at: 'then', lines: ['find . -name x', 'done_all=1', 'fi'], want: 'if x; then\n  find . -name x\n  done_all=1\nfi\n' },
  { what: 'a then that is a word', text: 'echo then\n', at: 'echo then', lines: ['x'], want: 'echo then\nx\n' },
  {
    what: 'blocks in blocks',
    text: 'f() {\n',
    at: 'f() {',
    lines: ['for a in b; do', 'if x; then', 'y', 'fi', 'done'],
    want: 'f() {\n  for a in b; do\n    if x; then\n      y\n    fi\n  done\n',
  },
];
const shellPath = (i) => `tools/typed_${i}.sh`;

// Typing a makefile: each case a file, the end of the line the typing starts at, the lines typed
// after an Enter each ('' an Enter alone), and the file saved. A recipe starts with a tab only after
// a line make reads as a rule's
const MAKEFILE_TYPING = [
  {
    what: 'a rule, its recipe, an empty line and the next rule',
    text: 'all: main.o\n',
    at: 'main.o',
    lines: ['cc -o main main.o', 'strip main', '', 'clean:', 'rm -f main'],
    want: 'all: main.o\n\tcc -o main main.o\n\tstrip main\n\nclean:\n\trm -f main\n',
  },
  { what: 'a pattern rule', text: '%.o: %.c\n', at: '%.c', lines: ['$(CC) -c -o $@ $<'], want: '%.o: %.c\n\t$(CC) -c -o $@ $<\n' },
  { what: 'a static pattern rule', text: 'OBJS = a.o b.o\n$(OBJS): %.o: %.c\n', at: '%.o: %.c', lines: ['cc -c $<'], want: 'OBJS = a.o b.o\n$(OBJS): %.o: %.c\n\tcc -c $<\n' },
  { what: 'a double-colon rule', text: 'all:: x\n', at: 'all:: x', lines: ['touch all'], want: 'all:: x\n\ttouch all\n' },
  { what: 'a rule with a recipe on its line', text: 'run: ; ./main\n', at: './main', lines: ['./main --again'], want: 'run: ; ./main\n\t./main --again\n' },
  { what: 'prerequisites continued', text: 'all: a.o \\\n', at: 'a.o', lines: ['b.o', 'cc -o all a.o b.o'], want: 'all: a.o \\\nb.o\n\tcc -o all a.o b.o\n' },
  { what: 'a recipe line holding a colon', text: 'all:\n\techo "built: ok"\n', at: 'built: ok', lines: ['echo done'], want: 'all:\n\techo "built: ok"\n\techo done\n' },
  // a line make reads as no rule: the next line starts where it does
  { what: 'a simple variable', text: 'CC := gcc\n', at: 'gcc', lines: ['CFLAGS = -O2'], want: 'CC := gcc\nCFLAGS = -O2\n' },
  { what: 'a variable holding a colon', text: 'X = a:b\n', at: 'a:b', lines: ['Y ?= host:80'], want: 'X = a:b\nY ?= host:80\n' },
  { what: 'a target’s variable', text: 'debug: CFLAGS += -g\n', at: '-g', lines: ['debug: all'], want: 'debug: CFLAGS += -g\ndebug: all\n' },
  { what: 'a comment', text: '# all: the default\n', at: 'default', lines: ['all: main'], want: '# all: the default\nall: main\n' },
  { what: 'a special target', text: '.PHONY: all clean\n', at: 'clean', lines: ['all: main'], want: '.PHONY: all clean\nall: main\n' },
  { what: 'a directive', text: 'vpath %.c src:lib\n', at: 'src:lib', lines: ['vpath %.h include'], want: 'vpath %.c src:lib\nvpath %.h include\n' },
  { what: 'a colon in a reference', text: '$(info building: $(CC))\n', at: 'building', lines: ['all: main'], want: '$(info building: $(CC))\nall: main\n' },
];
const makefilePath = (i) => `rules/typed_${i}.mk`;

// Enter at the start of an indented line, in the files the editor has no grammar for: each case a
// file, the line, and the file saved. The line goes down as it was, its indentation kept (a recipe's
// tab too, a YAML key's place in its mapping)
const LEAD_ENTER = [
  { what: 'Go', path: 'cmd/lead.go', text: TABS_GO, at: 'x := 1', want: TABS_GO.replace('{\n', '{\n\n') },
  {
    what: 'Java, two tabs in',
    path: 'cmd/Lead.java',
    text: 'class Lead {\n\tvoid f() {\n\t\tint a;\n\t}\n}\n',
    at: 'int a;',
    want: 'class Lead {\n\tvoid f() {\n\n\t\tint a;\n\t}\n}\n',
  },
  { what: 'a makefile’s recipe', path: 'rules/lead.mk', text: 'all:\n\tcc -o x x.c\n', at: 'cc -o x', want: 'all:\n\n\tcc -o x x.c\n' },
  { what: 'YAML', path: 'conf/lead.yml', text: 'a:\n  b: 1\n', at: 'b: 1', want: 'a:\n\n  b: 1\n' },
  { what: 'a shell script', path: 'tools/lead.sh', text: 'if x; then\n  echo y\nfi\n', at: 'echo y', want: 'if x; then\n\n  echo y\nfi\n' },
];

// Enter in a line's indentation (Home: at its code; then one column back, within it): each case a file,
// the keys that take the cursor there from the line's end, and the file saved. The line goes down as it was and the line left above is empty, no whitespace left on it
const INDENT_ENTER = [
  { what: 'Python, at the line’s code', path: 'app/inside.py', keys: ['Home'], text: 'def f():\n    if x:\n        y = 1\n', at: 'y = 1', want: 'def f():\n    if x:\n\n        y = 1\n' },
  {
    what: 'C++',
    path: 'native/inside.cpp',
    keys: ['Home', 'ArrowLeft'],
    text: 'int f() {\n    if (x) {\n        y();\n    }\n}\n',
    at: 'y();',
    want: 'int f() {\n    if (x) {\n\n        y();\n    }\n}\n',
  },
  {
    what: 'Java, at the line’s code',
    path: 'cmd/Inside.java',
    keys: ['Home'],
    text: 'class Inside {\n\tvoid f() {\n\t\tint a;\n\t}\n}\n',
    at: 'int a;',
    want: 'class Inside {\n\tvoid f() {\n\n\t\tint a;\n\t}\n}\n',
  },
];

// Enter before a closing bracket whose opening one has code after it on its line (`g(a, b|)`), and a
// closing bracket typed at the start of a line under such code: each case a file, the line and how far
// back from its end the cursor goes, what is typed on the new line, and the file saved. The closing
// bracket goes to the indentation of the line that opened it, neither under the opening bracket nor a
// step past it
const CLOSING_ENTER = [
  { what: 'Python', path: 'wrapped/shut_call.py', text: 'def f():\n    g(a, b)\n', at: 'g(a, b)', back: 1, want: 'def f():\n    g(a, b\n    )\n' },
  { what: 'TypeScript', path: 'wrapped/shut_call.ts', text: 'function f() {\n  g(a, b);\n}\n', at: 'g(a, b);', back: 2, want: 'function f() {\n  g(a, b\n  );\n}\n' },
  { what: 'TSX', path: 'wrapped/shut_list.tsx', text: 'const x = [a, b];\n', at: 'const x', back: 2, want: 'const x = [a, b\n];\n' },
  { what: 'Rust', path: 'wrapped/shut_call.rs', text: 'fn f() {\n    g(a, b);\n}\n', at: 'g(a, b);', back: 2, want: 'fn f() {\n    g(a, b\n    );\n}\n' },
  { what: 'C', path: 'wrapped/shut_call.c', text: 'int f() {\n    g(a, b);\n}\n', at: 'g(a, b);', back: 2, want: 'int f() {\n    g(a, b\n    );\n}\n' },
  { what: 'Go', path: 'wrapped/shut_call.go', text: 'package p\n\nfunc f() {\n\tg(a, b)\n}\n', at: 'g(a, b)', back: 1, want: 'package p\n\nfunc f() {\n\tg(a, b\n\t)\n}\n' },
  { what: 'YAML', path: 'wrapped/shut_flow.yml', text: 'a:\n  b: [1, 2]\n', at: 'b: [1, 2]', back: 1, want: 'a:\n  b: [1, 2\n  ]\n' },
  { what: 'JSON', path: 'wrapped/shut_list.json', text: '{\n  "a": [1, 2]\n}\n', at: '"a"', back: 1, want: '{\n  "a": [1, 2\n  ]\n}\n' },
  // typed on the line after the arguments
  { what: 'Python, typed', path: 'wrapped/shut_typed.py', text: 'x = g(a,\n      b\n', at: '      b', back: 0, type: ')', want: 'x = g(a,\n      b\n)\n' },
  { what: 'Rust, typed', path: 'wrapped/shut_typed.rs', text: 'fn f() {\n    g(a,\n      b\n', at: '      b', back: 0, type: ');', want: 'fn f() {\n    g(a,\n      b\n    );\n' },
  { what: 'TypeScript, typed', path: 'wrapped/shut_typed.ts', text: 'const v = [a,\n  b\n', at: '  b', back: 0, type: '];', want: 'const v = [a,\n  b\n];\n' },
];

// Code typed key by key where the editor closes brackets and quotes as they open: each case a file of one
// comment line, the line typed after it, and the file saved. A closing one typed goes over the one put in;
// Rust's quote opens a lifetime as often as a character, and is not closed; Python's closing triple
// quote typed key by key goes over the three put in; a quote after a backslash is typed as it is
const CLOSED_AS_TYPED = [
  { path: 'src/quotes.rs', line: "fn g<'a>(x: &'a str) -> &'a str { x }" },
  { path: 'src/quotes.rs', line: 'if c == \'x\' { "y" } else { s }' },
  { path: 'src/quotes.rs', line: 'let s = b\'a\'; let r = r"(s)";' },
  { path: 'app/quotes.py', line: 's = """The doc.""" + \'\'\'more\'\'\'' },
  { path: 'app/quotes.py', line: 'print(f"{a!r}", [\'b\', 2], {3: (4,)})' },
  { path: 'src/quotes.ts', line: 'f(a, [b], { c: \'d\', e: "f" });' },
  { path: 'native/quotes.c', line: "printf(\"%c\", a[i] ? 'y' : 'n');" },
  { path: 'cmd/quotes.go', line: "r := []rune{'a', 'b'}" },
  // a quote after a backslash is a character of its string, in the files the editor has a grammar for and in the others
  { path: 'cmd/quotes.go', line: 'q := strings.Trim(s, "\\"") + string(\'\\\'\')' },
  { path: 'cmd/Quotes.java', line: 'char q = \'\\\'\'; String s = "\\"" + q + "\\\\";' },
  { path: 'tools/quotes.sh', line: "echo \"say \\\"hi\\\"\" 'it'\\''s'" },
  { path: 'native/quotes.c', line: 'puts("\\""); putchar(\'\\\'\');' },
  { path: 'src/quotes.ts', line: 'const q = "\\"" + \'\\\'\' + `\\``;' },
  { path: 'app/quotes.py', line: 'q = "\\"" + \'\\\'\' + "\\\\"' },
  { path: 'src/quotes.rs', line: 'let q = "\\""; let c = \'\\\'\';' },
];

const MANY_LINES = Array.from({ length: 150_000 }, (_, i) => `row_${i} = ${i}`);

// Lines pasted after an Enter (at the end of the line holding `at`; `after: true`, right after its code):
// each case a file, the text pasted, and the file saved. Pasted where a line's code starts they are
// indented for the place, in the file's unit; pasted after code, or at a line's very start with their
// own indentation, they go in as copied
const PASTED = [
  {
    what: 'tab-indented lines into a file of spaces, a block in',
    path: 'app/paste_into.py',
    text: 'class A:\n    def f(self):\n        x = 1\n',
    at: 'x = 1',
    pasted: 'if x:\n\ty = 2\n\tz = 3',
    want: 'class A:\n    def f(self):\n        x = 1\n        if x:\n            y = 2\n            z = 3\n',
  },
  {
    what: 'whole lines copied with their indentation',
    path: 'app/paste_lines.py',
    text: 'def f():\n    x = 1\n',
    at: 'x = 1',
    pasted: '        if x:\n            y = 2\n        z = 3\n',
    want: 'def f():\n    x = 1\n    if x:\n        y = 2\n    z = 3\n\n',
  },
  {
    what: 'lines copied from the text of a block’s opening on',
    path: 'app/paste_tail.py',
    text: 'def f():\n    x = 1\n',
    at: 'x = 1',
    pasted: 'for i in x:\n            y = i\n        z = 3',
    want: 'def f():\n    x = 1\n    for i in x:\n        y = i\n    z = 3\n',
  },
  {
    what: 'a C block',
    path: 'native/paste.c',
    text: 'int f(void) {\n    int a;\n}\n',
    at: 'int a;',
    pasted: 'if (a) {\n    b();\n}',
    want: 'int f(void) {\n    int a;\n    if (a) {\n        b();\n    }\n}\n',
  },
  {
    what: 'a two-space block into a four-space file',
    path: 'src/paste.ts',
    text: 'function f() {\n    const a = 1;\n}\n',
    at: 'const a = 1;',
    pasted: 'if (a) {\n  g(a);\n}',
    want: 'function f() {\n    const a = 1;\n    if (a) {\n        g(a);\n    }\n}\n',
  },
  { what: 'a recipe of spaces into a makefile', path: 'rules/paste.mk', text: 'CC = cc\n', at: 'CC = cc', pasted: 'all:\n    cc -o x x.c', want: 'CC = cc\nall:\n\tcc -o x x.c\n' },
  {
    what: 'lines pasted after code',
    path: 'app/paste_after.py',
    text: 'def f():\n    x = 1\n',
    at: 'x = 1',
    after: true,
    pasted: '  # one\n        # two',
    want: 'def f():\n    x = 1  # one\n        # two\n',
  },
  { what: 'lines at a line’s very start with their own indentation', path: 'native/kept.c', text: '// kept\n', at: '// kept', pasted: '    a();\n    b();', want: '// kept\n    a();\n    b();\n' },
  // a whole line copied with its indentation and its line end goes where the cursor is, in the file's unit
  { what: 'a whole line copied', path: 'app/paste_line.py', text: 'def f():\n    x = 1\n', at: 'x = 1', pasted: '    y = 2\n', want: 'def f():\n    x = 1\n    y = 2\n\n' },
  {
    what: 'a whole line of spaces into a file of tabs',
    path: 'native/paste_line.c',
    text: 'int f(void) {\n\tint a;\n}\n',
    at: 'int a;',
    pasted: '    b();\n',
    want: 'int f(void) {\n\tint a;\n\tb();\n\n}\n',
  },
  // more lines than a call of the page's script takes arguments (a log, a table of data) go as a few lines do
  {
    what: 'a paste of many lines',
    path: 'app/paste_many.py',
    text: 'def f():\n    x = 1\n',
    at: 'x = 1',
    pasted: MANY_LINES.join('\n'),
    want: `def f():\n    x = 1\n${MANY_LINES.map((line) => `    ${line}\n`).join('')}`,
  },
];

let s;
// Files indented their own way while the settings say two spaces: the keys a developer presses in the
// indentation of two indented lines (A, then B) go by the file's unit. `close`: the bracket and quote typed in pairs.
const OWN_UNIT = [
  { path: 'keys/units.go', unit: '\t', head: 'package main\n\nfunc f() {\n', a: 'a := 1', b: 'b := 2', tail: '}\n', comment: '// ', close: true },
  { path: 'keys/units.c', unit: '\t', head: 'int f(void) {\n', a: 'int a = 1;', b: 'int b = 2;', tail: '}\n', comment: '// ', close: true },
  { path: 'keys/units.py', unit: '    ', head: 'def f():\n', a: 'a = 1', b: 'b = 2', tail: '', comment: '# ', close: true },
  { path: 'keys/units.ts', unit: '    ', head: 'export function f() {\n', a: 'const a = 1;', b: 'const b = 2;', tail: '}\n', comment: '// ', close: true },
  { path: 'keys/GNUmakefile', unit: '\t', head: 'all:\n', a: 'cc -c a.c', b: 'cc -c b.c', tail: '', comment: '# ', close: false },
];
const ownUnitText = ({ unit, head, a, b, tail }, la = unit + a, lb = unit + b, more = '') => `${head}${la}\n${lb}\n${more}${tail}`;

before(async () => {
  s = await openCodeStudio({
    projectFiles: {
      'native/tabs.c': TABS_C,
      'app/flat.py': FLAT_PY,
      'app/aligned.py': 'x = max(a,\n        b)\ndef f():\n',
      'src/aligned.ts': 'const v = f(a,\n            b);\nfoo(a,\n    b);\nfunction g() {\n}\n',
      'app/block.py': BLOCK_PY,
      'cmd/main.go': TABS_GO,
      'cmd/Open.java': OPEN_JAVA,
      'native/Makefile': SPACED_MAKEFILE,
      // calls whose arguments go on on the next line
      'cmd/call.go': 'package main\n\nfunc f() {\n\terr := g(a,\n}\n',
      'notes/call.txt': 'Call them (after lunch,\n',
      'cmd/Call.java': 'class Call {\n\tvoid f(int n) {\n\t\tString s = String.format("%d (" + ")(",\n\t}\n}\n',
      ...Object.fromEntries(MAKEFILES.map((path) => [path, SPACED_MAKEFILE])),
      'native/Makefile.toml': '[tasks.build]\n',
      'conf/ci.yml': CI_YAML,
      'cmd/fresh.go': 'package fresh\n',
      'app/plain.py': FLAT_PY,
      'src/loop.ts': 'export const n = 3;\n',
      'app/new_tabs.py': '',
      'app/new_spaces.py': 'import os\n',
      'app/gaps.py': GAPS_PY,
      'app/left.py': LEFT_PY,
      'app/stub.pyi': 'class Stub:\n    x: int\n',
      'native/vec.hxx': 'inline void step(int n) {\n    if (n)\n}\n',
      'native/doc.c': DOC_C,
      'src/doc.ts': 'export const n = 1;\n',
      'cmd/doc.go': 'package doc\n',
      'src/walk.ts': GLOB_TS,
      'cmd/ptr.go': POINTER_GO,
      'app/starred.py': STARRED_PY,
      'app/unpacked.py': UNPACKED_PY,
      'native/crlf.cpp': CRLF_CPP,
      // lists and calls whose closing bracket is still to be typed
      'src/list.ts': 'export const xs = [\n  1,\n  2,\n',
      'src/view.tsx': 'export function View() {\n  return (\n    <div />\n',
      'native/call.cpp': 'int g() {\n    return f(\n        1,\n        2\n',
      'src/lib.rs': 'fn main() {\n    let v = vec![\n        1,\n',
      // switches to write the cases of
      'cmd/switch.go': 'package main\n\nfunc f(x int) {\n\tswitch x {\n\t}\n}\n',
      'cmd/Switch.java': 'class Switch {\n\tvoid f(int x) {\n\t\tswitch (x) {\n\t\t}\n\t}\n}\n',
      'native/switch.c': 'int f(int x) {\n    switch (x) {\n    }\n}\n',
      'native/switch.cpp': 'int f(int x) {\n    switch (x) {\n    }\n}\n',
      'tools/run.sh': 'f() {\n    if [ -n "$1" ]; then\n        :\n',
      'app/ends.py': 'import os\n',
      'src/list.tsx': 'export function List() {\n  return (\n    <ul></ul>\n  );\n}\n',
      'cmd/Doc.java': 'class Doc {\n\t/**\n\t * Runs.\n\t */\n}\n',
      // elements to comment out among a JSX element's children
      'src/items.jsx': 'export const Items = () => (\n  <ul>\n    <li>one</li>\n  </ul>\n);\n',
      'src/items.tsx': 'export const Items = (): JSX.Element => (\n  <ul>\n    <li>one</li>\n  </ul>\n);\n',
      ...Object.fromEntries(YAML_ENTER.map((c, i) => [yamlPath(i), c.text])),
      ...Object.fromEntries(SHELL_TYPING.map((c, i) => [shellPath(i), c.text])),
      ...Object.fromEntries(MAKEFILE_TYPING.map((c, i) => [makefilePath(i), c.text])),
      ...Object.fromEntries(LEAD_ENTER.map((c) => [c.path, c.text])),
      ...Object.fromEntries(INDENT_ENTER.map((c) => [c.path, c.text])),
      ...Object.fromEntries(CLOSING_ENTER.map((c) => [c.path, c.text])),
      ...Object.fromEntries(CLOSED_AS_TYPED.map((c) => [c.path, '// quoted\n'])),
      ...Object.fromEntries(PASTED.map((c) => [c.path, c.text])),
      ...Object.fromEntries(OWN_UNIT.map((c) => [c.path, ownUnitText(c)])),
    },
  });
});
after(async () => {
  await s?.close();
});

const onDisk = (path) => readFile(join(s.projectDir, path), 'utf8');
const line = (text) => editor(s).locator('.cm-line', { hasText: text }).first();
const focusInEditor = () => s.page.evaluate(() => !!document.activeElement?.closest('[data-testid="code-editor"] .cm-editor'));

/** Puts the cursor at the end of the first line holding `text`. */
async function endOf(text) {
  await line(text).click();
  await s.page.keyboard.press('End');
}

async function saveAndRead(path, want) {
  await s.page.keyboard.press('Control+S');
  // the editor's text once the save has had its time: a wrong one shows against what was meant
  await waitFor(async () => (await onDisk(path)) === want, { what: `${path} saved as typed`, timeoutMs: 15_000 }).catch(async () => assert.equal(await onDisk(path), want, path));
}

const putPreferences = (values) => api(s.server.base, '/api/preferences', { method: 'PUT', body: JSON.stringify(values) });

/** What the editor draws: its text size, whether it wraps, and the width of a tab in spaces. */
const drawn = () =>
  s.page.evaluate(() => {
    const root = document.querySelector('[data-testid="code-editor"] .cm-editor');
    const content = root?.querySelector('.cm-content');
    if (!content) return null;
    return { fontSize: getComputedStyle(root).fontSize, wraps: content.classList.contains('cm-lineWrapping'), tabSize: getComputedStyle(content).tabSize };
  });

test('Enter, Tab and Shift+Tab indent by the file’s own unit: four spaces in Python, one tab in C; a block comment goes on with its stars', async () => {
  await putPreferences({ 'editor.tab-size': 2 });
  // each step: where the cursor goes (the end of the line holding that text), the keys, and what is typed after them
  const cases = [
    {
      path: 'app/greet.py',
      steps: [
        { at: 'def greet(name):', keys: ['Enter'], type: 'a = 1' }, // a block opens: one unit more
        { at: 'a = 1', keys: ['Enter'], type: 'b = 2' }, // the line's own indentation is kept
        { at: 'b = 2', keys: ['Enter', 'Shift+Tab'], type: 'c = 3' }, // back by one unit
        { at: 'c = 3', keys: ['Home', 'Tab', 'Tab'] }, // Tab at a cursor types the unit
      ],
      want: 'def greet(name):\n    a = 1\n    b = 2\n        c = 3\n    return f"Hello, {name}"\n\n\nSECRET_KEY = "not-a-secret"\n',
    },
    {
      path: 'native/tabs.c',
      steps: [
        { at: 'int twice(int a) {', keys: ['Enter'], type: 'a++;' },
        { at: 'if (twice(1)) {', keys: ['Enter'], type: 'a--;' },
        { at: 'a--;', keys: ['Enter', 'Shift+Tab'], type: 'b;' },
        { at: 'b;', keys: ['Home', 'Tab', 'Tab'] },
      ],
      want: 'int twice(int a) {\n\ta++;\n\treturn a * 2;\n}\n\nint main(void) {\n\tif (twice(1)) {\n\t\ta--;\n\t\t\tb;\n\t\treturn 1;\n\t}\n\treturn 0;\n}\n',
    },
    {
      // a language the editor has no grammar for: the brackets still open a block
      path: 'cmd/main.go',
      steps: [
        { at: 'func main() {', keys: ['Enter'], type: 'y := 2' },
        { at: 'y := 2', keys: ['Enter'], type: 'if y > 1 {' },
        { keys: ['Enter'], type: '_ = y' },
      ],
      // the closing brace typed with the opening one lands on its own line
      want: 'package main\n\nfunc main() {\n\ty := 2\n\tif y > 1 {\n\t\t_ = y\n\t}\n\tx := 1\n\t_ = x\n}\n',
    },
    {
      // a bracket a line leaves open (brackets in its strings count for nothing) goes on one unit in, and the line that
      // closes it goes back to the line that opened it
      path: 'cmd/call.go',
      steps: [
        { at: 'err := g(a,', keys: ['Enter'], type: 'b)' },
        { keys: ['Enter'], type: 'h(x, y)' },
      ],
      want: 'package main\n\nfunc f() {\n\terr := g(a,\n\t\tb)\n\th(x, y)\n}\n',
    },
    {
      path: 'cmd/Call.java',
      steps: [
        { at: 'String.format(', keys: ['Enter'], type: 'n, "(");' },
        { keys: ['Enter'], type: 'run();' },
      ],
      want: 'class Call {\n\tvoid f(int n) {\n\t\tString s = String.format("%d (" + ")(",\n\t\t\tn, "(");\n\t\trun();\n\t}\n}\n',
    },
    // prose is no call: its line goes on where it is
    { path: 'notes/call.txt', steps: [{ at: 'after lunch,', keys: ['Enter'], type: 'or later).' }], want: 'Call them (after lunch,\nor later).\n' },
    {
      // a closing bracket typed on a line of its own goes back to its opening line's indentation
      path: 'cmd/Open.java',
      steps: [
        { at: '1,', keys: ['Enter'], type: '};' },
        { at: 'println(x);', keys: ['Enter'], type: '}' },
      ],
      want: 'class Open {\n\tint[] v = {\n\t\t1,\n\t};\n\tvoid run() {\n\t\tfor (int x : v) {\n\t\t\tSystem.out.println(x);\n\t\t}\n\t}\n}\n',
    },
    // so do a closing ")" and "]" in the languages the editor colours
    { path: 'src/list.ts', steps: [{ at: '2,', keys: ['Enter'], type: '];' }], want: 'export const xs = [\n  1,\n  2,\n];\n' },
    { path: 'src/view.tsx', steps: [{ at: '<div />', keys: ['Enter'], type: ');' }], want: 'export function View() {\n  return (\n    <div />\n  );\n' },
    { path: 'native/call.cpp', steps: [{ at: '2', keys: ['Enter'], type: ');' }], want: 'int g() {\n    return f(\n        1,\n        2\n    );\n' },
    { path: 'src/lib.rs', steps: [{ at: '1,', keys: ['Enter'], type: '];' }], want: 'fn main() {\n    let v = vec![\n        1,\n    ];\n' },
    {
      // Enter between a JSX element's tags (as typing the opening one leaves them) puts the closing tag on a line of its own
      path: 'src/list.tsx',
      steps: [
        { at: '<ul></ul>', keys: ['End', ...Array(5).fill('ArrowLeft'), 'Enter'], type: '<li>' },
        { keys: ['Enter'], type: 'one' },
      ],
      want: 'export function List() {\n  return (\n    <ul>\n      <li>\n        one\n      </li>\n    </ul>\n  );\n}\n',
    },
    {
      // a case of a switch goes under the switch in Go (as gofmt puts it), one step in in Java; its lines one step past it
      path: 'cmd/switch.go',
      steps: [
        { at: 'switch x {', keys: ['Enter'], type: 'case 1:' },
        { keys: ['Enter'], type: 'g()' },
        { keys: ['Enter'], type: 'default:' },
        { keys: ['Enter'], type: 'h()' },
      ],
      want: 'package main\n\nfunc f(x int) {\n\tswitch x {\n\tcase 1:\n\t\tg()\n\tdefault:\n\t\th()\n\t}\n}\n',
    },
    {
      path: 'cmd/Switch.java',
      steps: [
        { at: 'switch (x) {', keys: ['Enter'], type: 'case 1:' },
        { keys: ['Enter'], type: 'g();' },
        { keys: ['Enter'], type: 'break;' },
        { keys: ['Enter'], type: 'default:' },
        { keys: ['Enter'], type: 'h();' },
      ],
      want: 'class Switch {\n\tvoid f(int x) {\n\t\tswitch (x) {\n\t\t\tcase 1:\n\t\t\t\tg();\n\t\t\t\tbreak;\n\t\t\tdefault:\n\t\t\t\th();\n\t\t}\n\t}\n}\n',
    },
    // so do C's and C++'s, whose grammar keeps a case's lines at its label
    ...['native/switch.c', 'native/switch.cpp'].map((path) => ({
      path,
      steps: [
        { at: 'switch (x) {', keys: ['Enter'], type: 'case 1:' },
        { keys: ['Enter'], type: 'g(); // first' },
        { keys: ['Enter'], type: 'break;' },
        { keys: ['Enter'], type: 'case 2: {' },
        { keys: ['Enter'], type: 'h();' },
        { at: 'h();', keys: ['ArrowDown', 'End', 'Enter'], type: 'default:' },
        { keys: ['Enter'], type: 'if (x)' },
        { keys: ['Enter'], type: 'x--;' },
        { keys: ['Enter'], type: 'k(); // last' },
      ],
      want: 'int f(int x) {\n    switch (x) {\n        case 1:\n            g(); // first\n            break;\n        case 2: {\n            h();\n        }\n        default:\n            if (x)\n                x--;\n            k(); // last\n    }\n}\n',
    })),
    {
      // a shell's case is no label of a switch: it stays where it is typed
      path: 'tools/run.sh',
      steps: [{ at: ':', keys: ['Enter'], type: 'case "$1" in' }],
      want: 'f() {\n    if [ -n "$1" ]; then\n        :\n        case "$1" in\n',
    },
    {
      // nothing indented yet: the unit is the tab size
      path: 'app/flat.py',
      steps: [
        { at: 'x = 1', keys: ['Enter'], type: 'def f():' },
        { keys: ['Enter'], type: 'return x' },
      ],
      want: 'x = 1\ndef f():\n  return x\n',
    },
    // a call's arguments aligned under its bracket show no unit: the tab size it is
    {
      path: 'app/aligned.py',
      steps: [{ at: 'def f():', keys: ['Enter'], type: 'return x' }],
      want: 'x = max(a,\n        b)\ndef f():\n  return x\n',
    },
    {
      path: 'src/aligned.ts',
      steps: [{ at: 'function g() {', keys: ['Enter'], type: 'return v;' }],
      want: 'const v = f(a,\n            b);\nfoo(a,\n    b);\nfunction g() {\n  return v;\n}\n',
    },
    {
      // a key that ends its line opens a block one unit past the key, a list item's key too
      path: 'conf/ci.yml',
      steps: [
        { at: 'jobs:', keys: ['Enter'], type: 'test:' },
        { keys: ['Enter'], type: 'script: |' },
        { keys: ['Enter'], type: 'make test' },
        // the item's next key goes under its first: the list's next item is a step back
        { at: '- run: make', keys: ['Enter', 'Shift+Tab'], type: '- with:' },
        { keys: ['Enter'], type: 'k: v' },
      ],
      want: 'jobs:\n  test:\n    script: |\n      make test\n  build:\n    steps:\n      - run: make\n      - with:\n          k: v\n',
    },
    {
      // a rule's recipe starts with a tab
      path: 'native/Makefile',
      steps: [{ at: 'all:', keys: ['Enter'], type: 'cc -o sum sum.c' }],
      want: 'CFLAGS = -O2 \\\n    -g\nall:\n\tcc -o sum sum.c\n',
    },
    ...MAKEFILES.map((path) => ({ path, steps: [{ at: 'all:', keys: ['Enter'], type: 'cc -o sum sum.c' }], want: 'CFLAGS = -O2 \\\n    -g\nall:\n\tcc -o sum sum.c\n' })),
    { path: 'native/Makefile.toml', steps: [{ at: '[tasks.build]', keys: ['Enter', 'Tab'], type: 'command = "make"' }], want: '[tasks.build]\n  command = "make"\n' },
    {
      // after a statement that ends its block (return, pass, raise, break, continue) Enter goes back to the block's opening line
      // (nothing indented yet: by the tab size's two spaces)
      path: 'app/ends.py',
      steps: [
        { at: 'import os', keys: ['Enter'], type: 'def f(x):' },
        { keys: ['Enter'], type: 'for i in x:' },
        { keys: ['Enter'], type: 'if i:' },
        { keys: ['Enter'], type: 'continue' },
        { keys: ['Enter'], type: 'print(i)' },
        { keys: ['Enter', 'Shift+Tab'], type: 'raise ValueError  # why' },
        { keys: ['Enter'], type: 'class A:' },
        { keys: ['Enter'], type: 'pass' },
        { keys: ['Enter'], type: 'def g(x):' },
        // one on the line of its block's opening stays there
        { keys: ['Enter'], type: 'if x: return x' },
        // within the brackets a statement leaves open, the grammar's indentation
        { keys: ['Enter'], type: 'return max(' },
        { keys: ['Enter'], type: '1,' },
      ],
      want: 'import os\ndef f(x):\n  for i in x:\n    if i:\n      continue\n    print(i)\n  raise ValueError  # why\nclass A:\n  pass\ndef g(x):\n  if x: return x\n  return max(\n    1,\n  )\n',
    },
    {
      // a Python stub is Python: a block opens after its colon
      path: 'app/stub.pyi',
      steps: [
        { at: 'x: int', keys: ['Enter'], type: 'def f(self):' },
        { keys: ['Enter'], type: '...' },
      ],
      want: 'class Stub:\n    x: int\n    def f(self):\n        ...\n',
    },
    {
      // a C++ header of any of the names the index counts as C++: a statement continued on the next line goes one unit in
      path: 'native/vec.hxx',
      steps: [
        { at: 'if (n)', keys: ['Enter'], type: 'return;' },
        { keys: ['Enter'], type: 'n++;' },
      ],
      want: 'inline void step(int n) {\n    if (n)\n        return;\n    n++;\n}\n',
    },
    {
      // a Go file with nothing indented yet: gofmt's tab, not the tab size's spaces
      path: 'cmd/fresh.go',
      steps: [
        { at: 'package fresh', keys: ['Enter', 'Enter'], type: 'func f() {' },
        { keys: ['Enter'], type: 'g()' },
      ],
      want: 'package fresh\n\nfunc f() {\n\tg()\n}\n',
    },
    {
      // in a block comment Enter goes on with its stars, under the first; after one closed on its line it does not
      path: 'native/doc.c',
      steps: [
        { at: 'int y; /* c */', keys: ['Enter'], type: 'int z;' },
        { at: 'int z;', keys: ['Enter'], type: '/**' },
        { keys: ['Enter'], type: 'The count.' },
        { keys: ['Enter'], type: '@return n' },
        { at: 'return 0;', keys: ['Enter'], type: '/* one' },
        { keys: ['Enter'], type: 'two' },
      ],
      want: 'int y; /* c */\nint z;\n/**\n * The count.\n * @return n\nint f(void) {\n\treturn 0;\n\t/* one\n\t * two\n}\n',
    },
    {
      // Enter between a comment's opening and its closing puts the closing on a line of its own
      path: 'src/doc.ts',
      steps: [
        { at: 'export const n = 1;', keys: ['Enter'], type: '/**  */' },
        { keys: ['ArrowLeft', 'ArrowLeft', 'ArrowLeft', 'Enter'], type: 'The count.' },
        // a selection in the comment is typed over, and the comment goes on
        { keys: [...Array(7).fill('Shift+ArrowLeft'), 'Enter'], type: 'Total.' },
      ],
      want: 'export const n = 1;\n/**\n * The\n * Total.\n */\n',
    },
    {
      // after the comment's closing, the code goes on under its opening
      path: 'cmd/Doc.java',
      steps: [{ at: '*/', keys: ['Enter'], type: 'void run() {}' }],
      want: 'class Doc {\n\t/**\n\t * Runs.\n\t */\n\tvoid run() {}\n}\n',
    },
    {
      // a language the editor has no grammar for, by its comment marks
      path: 'cmd/doc.go',
      steps: [
        { at: 'package doc', keys: ['Enter'], type: '/*' },
        // one undo takes back the Enter alone, not the opening typed before it
        { keys: ['Enter', 'Control+Z', 'Enter'], type: 'Package doc.' },
      ],
      want: 'package doc\n/*\n * Package doc.\n',
    },
    {
      path: 'src/walk.ts',
      steps: [{ at: '*files() {', keys: ['Enter'], type: 'yield glob;' }],
      want: "const glob = 'src/**/*.ts';\nclass Walk {\n  *files() {\n    yield glob;\n  }\n}\n",
    },
    {
      path: 'cmd/ptr.go',
      steps: [{ at: '*p = 1', keys: ['Enter'], type: '*p = 2' }],
      want: POINTER_GO.replace('\t*p = 1\n', '\t*p = 1\n\t*p = 2\n'),
    },
    {
      // no block comments in Python
      path: 'app/starred.py',
      steps: [{ at: '*first,', keys: ['Enter'], type: '*second,' }],
      want: 'def f(first):\n    return [\n        *first,\n        *second,\n    ]\n',
    },
    {
      path: 'app/unpacked.py',
      steps: [
        { at: '*rest, last = args', keys: ['Enter'], type: 'if last:' },
        { keys: ['Enter'], type: 'return rest' },
      ],
      want: 'def split(*args):\n    *rest, last = args\n    if last:\n        return rest\n',
    },
    {
      path: 'native/crlf.cpp',
      steps: [{ at: '* Sums.', keys: ['Enter'], type: 'Twice.' }],
      want: '/**\r\n * Sums.\r\n * Twice.\r\n */\r\nint sum();\r\n',
    },
  ];
  for (const { path, steps, want } of cases) {
    await openFromTree(s, path);
    for (const step of steps) {
      if (step.at) await endOf(step.at);
      for (const key of step.keys) await s.page.keyboard.press(key);
      if (step.type) await s.page.keyboard.type(step.type);
    }
    assert.ok(await focusInEditor(), `${path}: Tab kept the focus in the editor`);
    await shot(s, `typing-${path.split('/').pop()}`);
    await saveAndRead(path, want);
  }
});

test('Enter in a YAML file goes under a list item’s key, one step past a key that ends its line, and keeps a line’s own indentation', async () => {
  await putPreferences({ 'editor.tab-size': 2 });
  for (const [i, { what, at, type, want }] of YAML_ENTER.entries()) {
    await openFromTree(s, yamlPath(i));
    await endOf(at);
    await s.page.keyboard.press('Enter');
    await s.page.keyboard.type(type);
    if (i === 0) await shot(s, 'typing-yaml-list-item');
    await s.page.keyboard.press('Control+S');
    await waitFor(async () => (await onDisk(yamlPath(i))) === want, { what: `${what}: saved as typed`, timeoutMs: 15_000 }).catch(async () => assert.equal(await onDisk(yamlPath(i)), want, what));
  }
});

test('a shell script indents after then, do, else, in and a case’s pattern, and fi, done, esac and else go back to their opening', async () => {
  await putPreferences({ 'editor.tab-size': 2 });
  for (const [i, { what, at, lines, want }] of SHELL_TYPING.entries()) {
    await openFromTree(s, shellPath(i));
    await endOf(at);
    for (const typed of lines) {
      await s.page.keyboard.press('Enter');
      await s.page.keyboard.type(typed);
    }
    if (i === SHELL_TYPING.length - 1) await shot(s, 'typing-shell-blocks');
    await s.page.keyboard.press('Control+S');
    await waitFor(async () => (await onDisk(shellPath(i))) === want, { what: `${what}: saved as typed`, timeoutMs: 15_000 }).catch(async () => assert.equal(await onDisk(shellPath(i)), want, what));
  }
});

test('a makefile’s recipe starts with a tab after a rule’s line, keeps it, and ends at an empty line', async () => {
  for (const [i, { what, at, lines, want }] of MAKEFILE_TYPING.entries()) {
    await openFromTree(s, makefilePath(i));
    await endOf(at);
    for (const typed of lines) {
      await s.page.keyboard.press('Enter');
      await s.page.keyboard.type(typed);
    }
    if (i === 0) await shot(s, 'typing-makefile-recipe');
    await s.page.keyboard.press('Control+S');
    await waitFor(async () => (await onDisk(makefilePath(i))) === want, { what: `${what}: saved as typed`, timeoutMs: 15_000 }).catch(async () =>
      assert.equal(await onDisk(makefilePath(i)), want, what),
    );
  }
});

test('Enter at an indented line’s start moves the line down with its indentation, in files the editor has no grammar for', async () => {
  for (const { what, path, at, want } of LEAD_ENTER) {
    await openFromTree(s, path);
    await endOf(at);
    // Home goes to the line's text, then to its start
    for (const key of ['Home', 'Home', 'Enter']) await s.page.keyboard.press(key);
    await s.page.keyboard.press('Control+S');
    await waitFor(async () => (await onDisk(path)) === want, { what: `${what}: saved as typed`, timeoutMs: 15_000 }).catch(async () => assert.equal(await onDisk(path), want, what));
  }
});

test('Enter in a line’s indentation moves the line down as it was and leaves no whitespace on the line above', async () => {
  for (const { what, path, at, keys, want } of INDENT_ENTER) {
    await openFromTree(s, path);
    await endOf(at);
    for (const key of [...keys, 'Enter']) await s.page.keyboard.press(key);
    await s.page.keyboard.press('Control+S');
    await waitFor(async () => (await onDisk(path)) === want, { what: `${what}: saved as typed`, timeoutMs: 15_000 }).catch(async () => assert.equal(await onDisk(path), want, what));
  }
});

test('Enter before a closing bracket, and a closing bracket typed at a line’s start, go to the indentation of the line that opened it', async () => {
  for (const { what, path, at, back, type, want } of CLOSING_ENTER) {
    await openFromTree(s, path);
    await endOf(at);
    for (let i = 0; i < back; i++) await s.page.keyboard.press('ArrowLeft');
    await s.page.keyboard.press('Enter');
    if (type) await s.page.keyboard.type(type);
    await s.page.keyboard.press('Control+S');
    await waitFor(async () => (await onDisk(path)) === want, { what: `${what}: ${path} saved as typed`, timeoutMs: 15_000 }).catch(async () => assert.equal(await onDisk(path), want, what));
  }
});

test('brackets and quotes typed close once: a closing one typed goes over the one put in, Python’s triple ones too, a Rust lifetime stays one quote, and a quote after a backslash is typed as it is', async () => {
  for (const { path, line } of CLOSED_AS_TYPED) {
    await writeFile(join(s.projectDir, path), '// quoted\n');
    await openFromTree(s, path);
    await waitFor(async () => (await editorText(s)) === '// quoted\n', { what: `${path} as on disk`, timeoutMs: 15_000 });
    await endOf('// quoted');
    await s.page.keyboard.press('Enter');
    await s.page.keyboard.type(line);
    await saveAndRead(path, `// quoted\n${line}\n`);
  }
});

test('code pasted into a file with nothing indented yet sets its unit: Enter and Tab indent as the pasted lines do', async () => {
  await putPreferences({ 'editor.tab-size': 2 });
  await s.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: s.site.origin });
  // each: the file, the text pasted at its end, and the file saved once `def g():`, Enter, `pass`, Enter (back out of the block), Tab and `x` follow it
  const cases = [
    ['app/new_tabs.py', 'def f(a):\n\tif a:\n\t\treturn 1\n\treturn 0\n', 'def f(a):\n\tif a:\n\t\treturn 1\n\treturn 0\ndef g():\n\tpass\n\tx'],
    ['app/new_spaces.py', '\ndef f(a):\n    if a:\n        return 1\n', 'import os\n\ndef f(a):\n    if a:\n        return 1\ndef g():\n    pass\n    x'],
  ];
  for (const [path, pasted, want] of cases) {
    await openFromTree(s, path);
    await editor(s).click();
    await s.page.keyboard.press('Control+End');
    await s.page.evaluate((text) => navigator.clipboard.writeText(text), pasted);
    await s.page.keyboard.press('Control+V');
    await editor(s).locator('.cm-line', { hasText: 'return 1' }).waitFor();
    await s.page.keyboard.type('def g():');
    await s.page.keyboard.press('Enter');
    await s.page.keyboard.type('pass');
    await s.page.keyboard.press('Enter');
    await s.page.keyboard.press('Tab');
    await s.page.keyboard.type('x');
    await shot(s, `pasted-unit-${path.split('/').pop()}`);
    await saveAndRead(path, want);
  }
});

test('lines pasted where a line’s code starts are indented for the place, in the file’s unit, and undone back to the line Enter indented', async () => {
  await putPreferences({ 'editor.tab-size': 2 });
  await s.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: s.site.origin });
  const shows = (want, what) => waitFor(async () => (await editorText(s)) === want, { what, timeoutMs: 10_000 }).catch(async () => assert.equal(await editorText(s), want, what));
  for (const { what, path, text, at, after, pasted, want } of PASTED) {
    await openFromTree(s, path);
    await endOf(at);
    if (!after) await s.page.keyboard.press('Enter');
    const entered = await editorText(s);
    await s.page.evaluate((text) => navigator.clipboard.writeText(text), pasted);
    await s.page.keyboard.press('Control+V');
    if (what === PASTED[0].what) await shot(s, 'pasted-block-in');
    await s.page.keyboard.press('Control+S');
    await waitFor(async () => (await onDisk(path)) === want, { what: `${what}: saved as pasted`, timeoutMs: 15_000 }).catch(async () => assert.equal(await onDisk(path), want, what));
    // the way back: the paste undone leaves the line as Enter indented it, and the Enter undone the file as it was
    await s.page.keyboard.press('Control+Z');
    await shows(entered, `${what}: the paste undone`);
    if (!after) await s.page.keyboard.press('Control+Z');
    await shows(text, `${what}: the Enter undone`);
    await s.page.keyboard.press('Control+S');
    await waitFor(async () => (await onDisk(path)) === text, { what: `${what}: saved undone`, timeoutMs: 15_000 }).catch(async () => assert.equal(await onDisk(path), text, what));
  }
});

test('the indentation Enter puts on a line goes when the cursor leaves the line empty, and stays under typed text', async () => {
  // each: the keys after the end of `a = 1` (text in quotes is typed), and the file saved
  const cases = [
    [['Enter', 'ArrowDown'], 'def f():\n    a = 1\n\n    \nx = 2\n'],
    [['Enter', '"b = 2"', 'Enter', 'ArrowUp'], 'def f():\n    a = 1\n    b = 2\n\n    \nx = 2\n'],
    [['Enter', 'Enter', '"c = 3"', 'Control+Home'], 'def f():\n    a = 1\n\n    c = 3\n    \nx = 2\n'],
    // left for another place by a key that jumps
    [['Enter', 'Control+End', '"y = 3"'], 'def f():\n    a = 1\n\n    \nx = 2\ny = 3'],
  ];
  await openFromTree(s, 'app/left.py');
  for (const [keys, want] of cases) {
    await endOf('a = 1');
    for (const key of keys) {
      if (key.startsWith('"')) await s.page.keyboard.type(key.slice(1, -1));
      else await s.page.keyboard.press(key);
    }
    await saveAndRead('app/left.py', want);
    await writeFile(join(s.projectDir, 'app/left.py'), LEFT_PY);
    await waitFor(async () => (await editorText(s)) === LEFT_PY, { what: 'the file back as it was', timeoutMs: 15_000 });
  }
});

test('a save with the cursor still on a line Enter left empty writes it empty, and leaves the editor as it was', async () => {
  // each: the keys after the end of `a = 1` (text in quotes is typed), the file saved, and the line the cursor stays on
  const cases = [
    [['Enter'], 'def f():\n    a = 1\n\n    \nx = 2\n', '    '],
    [['Enter', '"b = 2"', 'Enter'], 'def f():\n    a = 1\n    b = 2\n\n    \nx = 2\n', '    '],
    // whitespace typed by hand is the user's own, and saved
    [['Enter', '" "'], 'def f():\n    a = 1\n     \n    \nx = 2\n', '     '],
  ];
  await openFromTree(s, 'app/left.py');
  const cursorLine = () => s.page.evaluate(() => document.querySelector('[data-testid="code-editor"] .cm-activeLine')?.textContent);
  for (const [keys, want, stays] of cases) {
    await endOf('a = 1');
    for (const key of keys) {
      if (key.startsWith('"')) await s.page.keyboard.type(key.slice(1, -1));
      else await s.page.keyboard.press(key);
    }
    await s.page.getByRole('tab', { name: 'left.py unsaved' }).waitFor();
    await saveAndRead('app/left.py', want);
    // the save changes nothing in the editor: the cursor's line keeps its indentation, and the tab is clean
    await s.page.getByRole('tab', { name: 'left.py unsaved' }).waitFor({ state: 'detached' });
    assert.equal(await cursorLine(), stays);
    await writeFile(join(s.projectDir, 'app/left.py'), LEFT_PY);
    await waitFor(async () => (await editorText(s)) === LEFT_PY, { what: 'the file back as it was', timeoutMs: 15_000 });
  }
});

test('Ctrl+/ comments the line out and in, also in files the editor has no grammar for and among a JSX element’s children', async () => {
  // each: the file, the line the cursor is on, and that line commented
  const cases = [
    ['cmd/main.go', '\tx := 1', '\t// x := 1'],
    ['cmd/Open.java', '\t\t1,', '\t\t// 1,'],
    ['native/Makefile', 'all:', '# all:'],
    ['native/Makefile.am', 'all:', '# all:'],
    ['app/block.py', '    a = 1', '    # a = 1'],
    // among a JSX element's children a comment is a block in braces, which the next Ctrl+/ takes away again
    ['src/items.jsx', '    <li>one</li>', '    {/* <li>one</li> */}'],
    ['src/items.tsx', '    <li>one</li>', '    {/* <li>one</li> */}'],
  ];
  const lineText = (text) => s.page.evaluate((t) => [...document.querySelectorAll('[data-testid="code-editor"] .cm-line')].map((l) => l.textContent).find((l) => l.includes(t)), text);
  for (const [path, plain, commented] of cases) {
    await openFromTree(s, path);
    await endOf(plain.trim());
    await s.page.keyboard.press('Control+/');
    await waitFor(async () => (await lineText(plain.trim())) === commented, { what: `${path}: the line commented out`, timeoutMs: 10_000 }).catch(async () =>
      assert.equal(await lineText(plain.trim()), commented, path),
    );
    await s.page.keyboard.press('Control+/');
    await waitFor(async () => (await lineText(plain.trim())) === plain, { what: `${path}: the line back`, timeoutMs: 10_000 }).catch(async () =>
      assert.equal(await lineText(plain.trim()), plain, path),
    );
  }
});

test('in a file indented its own way the keys go by its unit: Tab and Shift+Tab on lines, Ctrl+/ and its undo, Home, Backspace, Enter and pairs', async () => {
  await putPreferences({ 'editor.tab-size': 2 });
  const wrong = [];
  for (const c of OWN_UNIT) {
    const { path, unit: u, a, b, comment } = c;
    await openFromTree(s, path);
    await waitFor(async () => (await editorText(s)) === ownUnitText(c), { what: `${path} as on disk`, timeoutMs: 15_000 });
    const selectBoth = async () => {
      await endOf(a);
      await s.page.keyboard.press('Home');
      await s.page.keyboard.press('Shift+ArrowDown');
      await s.page.keyboard.press('Shift+End');
    };
    const selectWhole = async () => {
      await endOf(a);
      await s.page.keyboard.press('Home');
      await s.page.keyboard.press('Home');
      await s.page.keyboard.press('Shift+ArrowDown');
      await s.page.keyboard.press('Shift+ArrowDown');
    };
    // each: what is done, and the text it leaves
    const steps = [
      ['Tab on both lines', async () => (await selectBoth(), await s.page.keyboard.press('Tab')), ownUnitText(c, u + u + a, u + u + b)],
      ['then Shift+Tab', () => s.page.keyboard.press('Shift+Tab'), ownUnitText(c)],
      ['Ctrl+/ on both lines', async () => (await selectBoth(), await s.page.keyboard.press('Control+/')), ownUnitText(c, u + comment + a, u + comment + b)],
      ['and one Ctrl+Z', () => s.page.keyboard.press('Control+Z'), ownUnitText(c)],
      // the lines picked whole, from A's start to the start of the line after B: that line is not among them
      ['Tab on both lines picked whole', async () => (await selectWhole(), await s.page.keyboard.press('Tab')), ownUnitText(c, u + u + a, u + u + b)],
      ['then Shift+Tab', () => s.page.keyboard.press('Shift+Tab'), ownUnitText(c)],
      ['Ctrl+/ on both lines picked whole', async () => (await selectWhole(), await s.page.keyboard.press('Control+/')), ownUnitText(c, u + comment + a, u + comment + b)],
      ['and one Ctrl+Z', () => s.page.keyboard.press('Control+Z'), ownUnitText(c)],
      ['Home, then a letter: at the code’s start', async () => (await endOf(a), await s.page.keyboard.press('Home'), await s.page.keyboard.type('X')), ownUnitText(c, `${u}X${a}`)],
      ['its undo', () => s.page.keyboard.press('Control+Z'), ownUnitText(c)],
      [
        'Home twice, then a letter: at the line’s start',
        async () => (await endOf(a), await s.page.keyboard.press('Home'), await s.page.keyboard.press('Home'), await s.page.keyboard.type('Y')),
        ownUnitText(c, `Y${u}${a}`),
      ],
      ['its undo', () => s.page.keyboard.press('Control+Z'), ownUnitText(c)],
      ['Backspace at the code’s start: one unit', async () => (await endOf(a), await s.page.keyboard.press('Home'), await s.page.keyboard.press('Backspace')), ownUnitText(c, a)],
      ['its undo', () => s.page.keyboard.press('Control+Z'), ownUnitText(c)],
      [
        'Enter after B (and a pair typed, then taken back by Backspace)',
        async () => {
          await endOf(b);
          await s.page.keyboard.press('Enter');
          for (const pair of c.close ? ['()', '""', '[]'] : []) {
            await s.page.keyboard.type(pair[0]);
            if (!(await editorText(s)).includes(`${u}${pair}\n`)) wrong.push(`${path}: ${pair[0]} typed puts in no ${pair[1]}`);
            await s.page.keyboard.press('Backspace');
          }
          await s.page.keyboard.type('x');
        },
        ownUnitText(c, undefined, undefined, `${u}x\n`),
      ],
      [
        'Enter after the line that opens the block',
        async () => {
          await endOf(c.head.trimEnd().split('\n').pop());
          await s.page.keyboard.press('Enter');
          await s.page.keyboard.type('z');
        },
        ownUnitText({ ...c, head: `${c.head}${u}z\n` }, undefined, undefined, `${u}x\n`),
      ],
    ];
    for (const [what, act, want] of steps) {
      await act();
      const seen = await editorText(s);
      if (seen !== want) wrong.push(`${path}: ${what}: ${JSON.stringify(seen)}, not ${JSON.stringify(want)}`);
    }
    await shot(s, `own-unit-${path.replace(/\W/g, '-')}`);
  }
  assert.deepEqual(wrong, []);
});

test('Tab and Shift+Tab walk the fields of a completed snippet, and indent again once it is done', async () => {
  await openFromTree(s, 'src/loop.ts');
  await endOf('export const n = 3;');
  await s.page.keyboard.press('Enter');
  await s.page.keyboard.type('for');
  const option = s.page.locator('.cm-tooltip-autocomplete li', { hasText: 'for' }).filter({ hasText: 'loop' }).first();
  await option.waitFor();
  await option.click();
  // the first field (the index) is selected: typed over, then Tab goes to the bound, Shift+Tab back
  await s.page.keyboard.type('i');
  await s.page.keyboard.press('Tab');
  await s.page.keyboard.type('n');
  await s.page.keyboard.press('Shift+Tab');
  await s.page.keyboard.type('j');
  await s.page.keyboard.press('Tab');
  await s.page.keyboard.press('Tab');
  // the body, the last field: the snippet is done, and Tab indents as ever
  await s.page.keyboard.type('use(j);');
  await s.page.keyboard.press('Tab');
  await s.page.keyboard.type('// a step on');
  await saveAndRead('src/loop.ts', 'export const n = 3;\nfor (let j = 0; j < n; j++) {\n  use(j); // a step on\n}\n');
});

test('Tab and Shift+Tab move the selection’s lines by one unit, and Escape then Tab moves the focus on', async () => {
  await openFromTree(s, 'app/block.py');
  await line('def f():').click();
  await s.page.keyboard.press('Home');
  await s.page.keyboard.press('Shift+ArrowDown');
  await s.page.keyboard.press('Shift+ArrowDown');
  await s.page.keyboard.press('Tab');
  await saveAndRead('app/block.py', '    def f():\n        a = 1\n    b = 2\n');
  await s.page.keyboard.press('Shift+Tab');
  await s.page.keyboard.press('Shift+Tab');
  await saveAndRead('app/block.py', 'def f():\na = 1\n    b = 2\n');
  assert.ok(await focusInEditor());
  // each indent and outdent is a step of its own for undo, however quick they come
  await s.page.keyboard.press('Tab');
  await s.page.keyboard.press('Shift+Tab');
  await s.page.keyboard.press('Control+Z');
  assert.equal(await editorText(s), '    def f():\n    a = 1\n    b = 2\n', 'one undo takes back the outdent alone');
  await s.page.keyboard.press('Control+Z');
  assert.equal(await editorText(s), 'def f():\na = 1\n    b = 2\n', 'the next takes back the indent');
  // an empty line among the selected ones stays empty: no whitespace of its own is written to it
  await openFromTree(s, 'app/gaps.py');
  for (const key of ['Tab', 'Control+BracketRight']) {
    await line('a = 1').click();
    await s.page.keyboard.press('Home');
    await s.page.keyboard.press('Control+Shift+End');
    await s.page.keyboard.press(key);
    await saveAndRead('app/gaps.py', 'def f():\n        a = 1\n\n        b = 2\n\n\n        return a\n');
    await s.page.keyboard.press('Shift+Tab');
    await saveAndRead('app/gaps.py', GAPS_PY);
  }
  await openFromTree(s, 'app/block.py');
  // with nothing selected (or open) for Escape to drop
  await line('b = 2').click();
  await s.page.keyboard.press('Escape');
  await s.page.keyboard.press('Tab');
  assert.equal(await focusInEditor(), false, 'Escape, then Tab, leaves the editor');
});

test('the editor settings apply at start and at once when any writer changes them; Typography edits the same size', async () => {
  await openFromTree(s, 'native/tabs.c');
  // nothing stored: the defaults
  await api(s.server.base, '/api/preferences/editor.tab-size', { method: 'DELETE' });
  await waitFor(async () => (await drawn())?.tabSize === '2', { what: 'the default tab size' });
  assert.deepEqual(await drawn(), { fontSize: '14px', wraps: true, tabSize: '2' });

  // written by another program: the open editor follows
  await putPreferences({ 'editor.font-size': 22, 'editor.line-wrapping': false, 'editor.tab-size': 8 });
  await waitFor(async () => JSON.stringify(await drawn()) === JSON.stringify({ fontSize: '22px', wraps: false, tabSize: '8' }), { what: 'the written settings drawn' });
  await shot(s, 'settings-written');
  // a tab-indented file keeps its tabs whatever the tab size
  await endOf('int twice(int a) {');
  await s.page.keyboard.press('Enter');
  await s.page.keyboard.type('a = 0;');
  await saveAndRead('native/tabs.c', (await onDisk('native/tabs.c')).replace('int twice(int a) {\n', 'int twice(int a) {\n\ta = 0;\n'));

  // and at start
  await s.page.reload();
  await s.page.waitForSelector('#boot-splash', { state: 'detached' });
  await editor(s).waitFor();
  assert.deepEqual(await drawn(), { fontSize: '22px', wraps: false, tabSize: '8' });

  // Theme → Typography shows and edits the preference
  await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Application', exact: true }).click();
  await s.page.getByRole('menu', { name: 'Application' }).getByRole('menuitem', { name: 'Settings' }).click();
  await s.page.getByRole('tab', { name: 'Typography' }).click();
  const slider = s.page.getByLabel('File editor size');
  assert.equal(await slider.inputValue(), '22');
  await slider.focus();
  await s.page.keyboard.press('ArrowLeft');
  await waitFor(async () => (await api(s.server.base, '/api/preferences'))['editor.font-size'] === 21, { what: 'the size preference written' });
  await s.page.getByRole('tab', { name: 'tabs.c' }).click();
  await waitFor(async () => (await drawn())?.fontSize === '21px', { what: 'the new size drawn' });

  // Theme → Code shows the same size, and its wrapping switch reaches the editor
  await s.page.getByRole('tab', { name: 'Settings' }).click();
  await s.page.getByRole('tab', { name: 'Code', exact: true }).click();
  assert.equal(await s.page.getByLabel('Font Size', { exact: true }).inputValue(), '21');
  await s.page.getByRole('switch', { name: 'Line Wrapping' }).click();
  // a number typed and ended with Enter is written there and then, not only when the field is left
  const tabSize = s.page.getByLabel('Tab Size', { exact: true });
  await tabSize.fill('4');
  await tabSize.press('Enter');
  await waitFor(async () => (await api(s.server.base, '/api/preferences'))['editor.tab-size'] === 4, { what: 'the tab size written at Enter' });
  await s.page.getByRole('tab', { name: 'tabs.c' }).click();
  await waitFor(async () => (await drawn())?.wraps === true && (await drawn())?.tabSize === '4', { what: 'wrapping back on, the new tab size' });
});

test('a size kept in the UI state is the starting one until the size preference is written', async () => {
  await api(s.server.base, '/api/preferences/editor.font-size', { method: 'DELETE' });
  await api(s.server.base, '/api/ui-state/editor-font-size', { method: 'PUT', body: '18' });
  await s.page.reload();
  await s.page.waitForSelector('#boot-splash', { state: 'detached' });
  await openFromTree(s, 'app/greet.py');
  await waitFor(async () => (await drawn())?.fontSize === '18px', { what: 'the UI-state size' });
  // Theme → Code shows the size drawn, and one typed there is written, the default's size too
  await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Application', exact: true }).click();
  await s.page.getByRole('menu', { name: 'Application' }).getByRole('menuitem', { name: 'Settings' }).click();
  await s.page.getByRole('tab', { name: 'Code', exact: true }).click();
  const size = s.page.getByLabel('Font Size', { exact: true });
  assert.equal(await size.inputValue(), '18');
  await shot(s, 'settings-code-size');
  await size.fill('14');
  await size.press('Enter');
  await waitFor(async () => (await api(s.server.base, '/api/ui-state/editor.font-size')) === 14, { what: 'the size preference stored' });
  await s.page.getByRole('tab', { name: 'greet.py' }).click();
  await waitFor(async () => (await drawn())?.fontSize === '14px', { what: 'the written preference over the UI-state size' });
  await s.page.reload();
  await s.page.waitForSelector('#boot-splash', { state: 'detached' });
  await editor(s).waitFor();
  assert.equal((await drawn()).fontSize, '14px');
});

test('the editor settings are the open project’s: opening another project brings its own, and back', async () => {
  // the settings as the first project holds them
  await putPreferences({ 'editor.font-size': 14, 'editor.line-wrapping': true, 'editor.tab-size': 2 });
  const first = s.projectDir;
  const second = await makeFixtureProject(join(s.home, 'second'), { 'app/plain.py': FLAT_PY });
  const openProject = async (path, name) => {
    await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path }) });
    await tree(s).locator('.tree-project', { hasText: name }).waitFor();
  };
  const want = (settings) => async () => JSON.stringify(await drawn()) === JSON.stringify(settings);
  await openProject(second, 'second');
  await putPreferences({ 'editor.font-size': 20, 'editor.line-wrapping': false, 'editor.tab-size': 4 });
  // read as a page's load reads them
  await s.page.reload();
  await s.page.waitForSelector('#boot-splash', { state: 'detached' });
  await openFromTree(s, 'app/plain.py');
  const secondDrawn = { fontSize: '20px', wraps: false, tabSize: '4' };
  await waitFor(want(secondDrawn), { what: 'the second project’s settings drawn', timeoutMs: 15_000 }).catch(async () => assert.deepEqual(await drawn(), secondDrawn));

  // back in the first project: its settings, not the ones just written in the other
  await openProject(first, 'fixture');
  await openFromTree(s, 'app/plain.py');
  const firstDrawn = { fontSize: '14px', wraps: true, tabSize: '2' };
  await waitFor(want(firstDrawn), { what: 'the first project’s settings drawn', timeoutMs: 15_000 }).catch(async () => assert.deepEqual(await drawn(), firstDrawn));
  await shot(s, 'settings-first-project');
  // the unit of a file with nothing indented is the project's tab size
  await endOf('x = 1');
  await s.page.keyboard.press('Enter');
  await s.page.keyboard.type('if x:');
  await s.page.keyboard.press('Enter');
  await s.page.keyboard.type('y = 2');
  await saveAndRead('app/plain.py', 'x = 1\nif x:\n  y = 2\n');

  await openProject(second, 'second');
  await openFromTree(s, 'app/plain.py');
  await waitFor(want(secondDrawn), { what: 'the second project’s settings drawn again', timeoutMs: 15_000 }).catch(async () => assert.deepEqual(await drawn(), secondDrawn));
  await openProject(first, 'fixture');
});

test('editor settings another window writes while this page’s event stream is down apply once it is back', async () => {
  await putPreferences({ 'editor.font-size': 14, 'editor.line-wrapping': true, 'editor.tab-size': 2 });
  // the page's event streams, so that one can be dropped as a network or a server restart drops it
  await followEventStreams(s.page);
  await s.page.reload();
  await s.page.waitForSelector('#boot-splash', { state: 'detached' });
  await openFromTree(s, 'app/plain.py');
  await waitFor(async () => (await drawn())?.fontSize === '14px', { what: 'the settings drawn' });

  const refuse = (route) => route.abort('connectionrefused');
  await s.page.route('**/api/events*', refuse);
  await dropEventStreams(s.page);
  await putPreferences({ 'editor.font-size': 19, 'editor.line-wrapping': false, 'editor.tab-size': 6 });
  const reconnected = s.page.waitForResponse((r) => r.url().includes('/api/events'), { timeout: 60_000 });
  await s.page.unroute('**/api/events*', refuse);
  await reconnected;
  const want = { fontSize: '19px', wraps: false, tabSize: '6' };
  await waitFor(async () => JSON.stringify(await drawn()) === JSON.stringify(want), { what: 'the settings written meanwhile drawn', timeoutMs: 15_000 }).catch(async () =>
    assert.deepEqual(await drawn(), want),
  );
  await putPreferences({ 'editor.font-size': 14, 'editor.line-wrapping': true, 'editor.tab-size': 2 });
});

test('the code font and colour theme chosen in one window are the other window’s at once: its editor draws them and its theme export names them', async () => {
  const night = { id: 'custom-night', label: 'Night', vars: { '--theme-bg': '#101820' }, editorFont: 'Source Code Pro', syntaxTheme: 'night-owl' };
  await putPreferences({ 'theme.custom': [night] });
  const other = await s.context.newPage();
  const second = { ...s, page: other };
  const settings = async (page, section) => {
    await page.getByRole('menubar').getByRole('menuitem', { name: 'Application', exact: true }).click();
    await page.getByRole('menu', { name: 'Application' }).getByRole('menuitem', { name: 'Settings' }).click();
    await page.getByRole('tab', { name: section, exact: true }).click();
  };
  const drawnFont = (page) => page.evaluate(() => getComputedStyle(document.querySelector('[data-testid="code-editor"] .cm-scroller')).fontFamily);
  /** The editor look in the theme file the window's Export saves to the downloads. */
  const exported = async (page) => {
    await settings(page, 'Presets');
    const before = await page.evaluate(() => window.__stub.saved.length);
    await page.getByRole('button', { name: 'Export theme' }).click();
    const saved = await page.waitForFunction((n) => window.__stub.saved[n]?.bytesB64, before);
    const { editorFont, syntaxTheme } = JSON.parse(Buffer.from(await saved.jsonValue(), 'base64').toString('utf8'));
    return { editorFont, syntaxTheme };
  };
  // each: what the first window does, and the editor look both windows then hold
  const cases = [
    {
      what: 'a code font picked in Typography',
      pick: async () => {
        await settings(s.page, 'Typography');
        await s.page.getByLabel('Code font').selectOption('Fira Code');
      },
      drawn: /^"Fira Code Variable", "Fira Code"/,
      want: { editorFont: 'Fira Code', syntaxTheme: 'quorvane' },
    },
    {
      what: 'a custom theme chosen in Presets',
      pick: async () => {
        await settings(s.page, 'Presets');
        await s.page.getByRole('radio', { name: 'Night' }).click();
      },
      // the code font picked before stays the editor's: the theme brings its colour theme only
      want: { editorFont: 'Fira Code', syntaxTheme: 'night-owl' },
    },
  ];
  try {
    await other.goto(s.site.origin + '/');
    await other.waitForSelector('#boot-splash', { state: 'detached' });
    await openFromTree(second, 'app/plain.py');
    for (const { what, pick, drawn, want } of cases) {
      await pick();
      await waitFor(async () => JSON.stringify(await exported(s.page)) === JSON.stringify(want), { what: `${what}: the first window's look`, timeoutMs: 15_000 });
      await other.getByRole('tab', { name: 'plain.py' }).click();
      if (drawn) await waitFor(async () => drawn.test(await drawnFont(other)), { what: `${what}: the other window's editor drawn in it`, timeoutMs: 15_000 });
      await shot(second, `editor-look-followed-${cases.findIndex((c) => c.what === what)}`);
      // the page loaded before the change: it holds what the first window chose, as a reload of it would
      assert.deepEqual(await exported(other), want, `${what}: the other window's export`);
      await other.reload();
      await other.waitForSelector('#boot-splash', { state: 'detached' });
      assert.deepEqual(await exported(other), want, `${what}: the other window's export after a reload`);
    }
  } finally {
    await other.close();
    for (const key of ['theme.preset', 'theme.custom', 'theme.overrides', 'editor-font-family', 'editor-theme']) await api(s.server.base, `/api/preferences/${key}`, { method: 'DELETE' });
  }
});

test('the file editor draws the code font the user picked over the chosen theme’s editor font, and the theme’s while none is picked, at once and after a reload', async () => {
  // a theme whose editor font differs from its code font and from the one the user picks
  const paper = { id: 'custom-paper', label: 'Paper', vars: { '--theme-bg': '#101820', '--font-mono': "'Fira Code', monospace" }, editorFont: 'Source Code Pro' };
  await putPreferences({ 'theme.custom': [paper] });
  await openFromTree(s, 'app/plain.py');
  const settings = async (section) => {
    await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Application', exact: true }).click();
    await s.page.getByRole('menu', { name: 'Application' }).getByRole('menuitem', { name: 'Settings' }).click();
    await s.page.getByRole('tab', { name: section, exact: true }).click();
  };
  // none while the tab's editor is made again
  const drawnFont = () =>
    s.page.evaluate(() => {
      const scroller = document.querySelector('[data-testid="code-editor"] .cm-scroller');
      return scroller ? getComputedStyle(scroller).fontFamily : '';
    });
  const choose = async (preset) => {
    await settings('Presets');
    await s.page.getByRole('radio', { name: preset }).click();
  };
  // each: what changes, and the font the open editor then draws (and Typography names: as the theme's while none is picked)
  const steps = [
    { what: 'a theme with an editor font chosen, no code font picked', act: () => choose('Paper'), font: 'Source Code Pro', theirs: true },
    {
      what: 'a code font picked in Typography',
      act: async () => {
        await settings('Typography');
        await s.page.getByLabel('Code font').selectOption('Cascadia Code');
      },
      font: 'Cascadia Code',
    },
    { what: 'the theme chosen again after the pick', act: () => choose('Paper'), font: 'Cascadia Code' },
    // the pick taken back by another writer: the theme's editor font again
    { what: 'the picked code font taken back', act: () => putPreferences({ 'theme.overrides': {} }), font: 'Source Code Pro', theirs: true },
    {
      what: 'a code font picked again',
      act: async () => {
        await settings('Typography');
        await s.page.getByLabel('Code font').selectOption('Fira Code');
      },
      font: 'Fira Code',
    },
    // the way back Typography offers: the pick unset, the theme's editor font drawn again
    {
      what: 'the theme’s font chosen in Typography',
      act: async () => {
        await settings('Typography');
        await s.page.getByLabel('Code font').selectOption({ label: 'Theme’s font (Source Code Pro)' });
      },
      font: 'Source Code Pro',
      theirs: true,
    },
  ];
  const drawnIs = async (font) => new RegExp(`^"${font} Variable", "${font}"`).test(await drawnFont());
  try {
    for (const [i, { what, act, font, theirs }] of steps.entries()) {
      await act();
      await s.page.getByRole('tab', { name: 'plain.py' }).click();
      await waitFor(() => drawnIs(font), { what: `${what}: ${font} drawn in the open editor`, timeoutMs: 15_000 }).catch(async () => assert.fail(`${what}: the editor draws ${await drawnFont()}`));
      await shot(s, `editor-font-${i}`);
      await settings('Typography');
      const named = theirs ? `Theme’s font (${font})` : font;
      assert.equal(await s.page.getByLabel('Code font').evaluate((select) => select.selectedOptions[0]?.textContent), named, `${what}: the code font Typography names`);
      await s.page.reload();
      await s.page.waitForSelector('#boot-splash', { state: 'detached' });
      await s.page.getByRole('tab', { name: 'plain.py' }).click();
      await editor(s).waitFor();
      await waitFor(() => drawnIs(font), { what: `${what}: ${font} drawn after a reload`, timeoutMs: 15_000 }).catch(async () =>
        assert.fail(`${what}: after a reload the editor draws ${await drawnFont()}`),
      );
    }
  } finally {
    for (const key of ['theme.preset', 'theme.custom', 'theme.overrides', 'editor-font-family', 'editor-theme']) await api(s.server.base, `/api/preferences/${key}`, { method: 'DELETE' });
  }
});

test('Theme → Code shows the settings in force when a script stored them in another form, and its switch turns wrapping off', async () => {
  // as a script may store them: wrapping as the text "true", and a tab size the editor does not take (stored
  // by an older version: the preference write refuses it now)
  await storeAsOlderVersion(s, 'editor.tab-size', 20);
  await putPreferences({ 'editor.line-wrapping': 'true' });
  await s.page.reload();
  await s.page.waitForSelector('#boot-splash', { state: 'detached' });
  await openFromTree(s, 'app/plain.py');
  await waitFor(async () => JSON.stringify(await drawn()) === JSON.stringify({ fontSize: '14px', wraps: true, tabSize: '2' }), { what: 'the settings in force drawn' });
  await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Application', exact: true }).click();
  await s.page.getByRole('menu', { name: 'Application' }).getByRole('menuitem', { name: 'Settings' }).click();
  await s.page.getByRole('tab', { name: 'Code', exact: true }).click();
  const wrapping = s.page.getByRole('switch', { name: 'Line Wrapping' });
  assert.deepEqual({ wraps: await wrapping.isChecked(), tabSize: await s.page.getByLabel('Tab Size', { exact: true }).inputValue() }, { wraps: true, tabSize: '2' });
  await wrapping.click();
  await waitFor(async () => (await api(s.server.base, '/api/preferences'))['editor.line-wrapping'] === false, { what: 'wrapping stored off' });
  await s.page.getByRole('tab', { name: 'plain.py' }).click();
  await waitFor(async () => (await drawn())?.wraps === false, { what: 'the editor no longer wrapping' });
  await putPreferences({ 'editor.line-wrapping': true, 'editor.tab-size': 2 });
});
