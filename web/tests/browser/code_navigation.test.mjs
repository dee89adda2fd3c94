// Moving through code as a developer does: definitions by F12 and Ctrl+click
// (the language server first where one runs; import lines lead to their
// module), the symbol card, the references panel past its first page, text
// search that lists what grep lists, quick open (Ctrl+P) with typos and
// namesakes, and file, folder, symbol and whole-index graphs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdir, mkdtemp, rm, symlink, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { waitFor } from './harness.mjs';
import { clickWord, editor, editorPlace, jumpByLanguageServer, openCodeStudio, openFromTree, shot, tree } from './code_fixture.mjs';

// A function with more callers than one page of its symbol graph holds.
const CALLERS = 60;
const manyCallers = ['int tick(void) {\n    return 1;\n}\n', ...Array.from({ length: CALLERS }, (_, i) => `int caller_${i}(void) {\n    return tick();\n}\n`)].join('\n');

// A method and a module-level function of one name, and imports of each kind.
const NAMESAKES = {
  'pkg/__init__.py': '',
  'pkg/tools.py': '# Tools of the package.\n\n\ndef render(text):\n    return text\n',
  'pkg/core.py': [
    'from .tools import render',
    'from . import tools',
    '',
    '',
    'class Page:',
    '    def render(self, text):',
    '        return "<p>" + text + "</p>"',
    '',
    '    def show(self, text):',
    '        return self.render(text)',
    '',
    '',
    'def plain(text):',
    '    return render(text) + tools.render(text)',
    '',
  ].join('\n'),
  'native/util.h': '#pragma once\n\nint twice(int x);\n',
  'native/util.c': '#include "util.h"\n\nint twice(int x) {\n    return 2 * x;\n}\n',
  'native/use.c': '#include "util.h"\n\nint four(void) {\n    return twice(2);\n}\n',
  'web/shapes.js': '// Shapes.\n\nexport function area(w, h) {\n  return w * h;\n}\n',
  'web/main.js': "import { area } from './shapes.js';\n\nexport const room = () => area(3, 4);\n",
};

// A function with more references than one page of the references panel holds:
// 50, 50 and 30 callers in three files.
const BEATS = { 'refs/callers_a.py': 50, 'refs/callers_b.py': 50, 'refs/callers_c.py': 30 };
const BEAT_TOTAL = Object.values(BEATS).reduce((a, b) => a + b, 0);
const beatCallers = (file, n) => Array.from({ length: n }, (_, i) => `def ${file.slice(-4, -3)}_use_${i}():\n    return beat()\n`).join('\n');
const REFERENCES = {
  'refs/beat.py': 'def beat():\n    return 1\n',
  ...Object.fromEntries(Object.entries(BEATS).map(([file, n]) => [file, beatCallers(file, n)])),
};

// Files whose names quick open must tell apart.
const FINDER = {
  'src/flask/app.py': 'APP = 1\n',
  'src/flask/helpers.py': 'HELPERS = 1\n',
  'src/flask/debughelpers.py': 'DEBUG = 1\n',
  'src/flask/sessions.py': 'SESSIONS = 1\n',
  'notes.md': '# Notes\n',
  'docs/walk-notes.md': '# Walking notes\n',
};

// A class whose docstring is far longer than a card; and more lines of one
// word than a text search reads at once.
const DOC_LINES = 160;
const LONG_DOC = {
  // (the index's signature of a definition runs to its first brace, here the docstring's last line)
  'docs_py/board.py': [
    'class Board:',
    '    """A board.',
    '',
    ...Array.from({ length: DOC_LINES }, (_, i) => `    Paragraph ${i} of what a board is and how it is used.`),
    '    Made as ``Board(**{"size": 3})``.',
    '    """',
    '',
    '    def size(self):',
    '        return 1',
    '',
  ].join('\n'),
  'docs_py/use.py': 'from .board import Board\n\n\ndef make():\n    return Board()\n',
  'docs_py/__init__.py': '',
};
const MARKS = 450;
const BULK = { 'bulk/marks.txt': Array.from({ length: MARKS }, (_, i) => `bulk-mark ${i + 1}`).join('\n') + '\n' };

let s;
before(async () => {
  s = await openCodeStudio({
    projectFiles: {
      'src/broken.ts': "export const count: number = 'not a number';\n",
      'app/shifted.py': 'def hoist_value():\n    return 1\n\n\ndef first():\n    return hoist_value()  # first\n\n\ndef second():\n    return hoist_value()  # second\n',
      'native/tick.c': manyCallers,
      ...NAMESAKES,
      ...REFERENCES,
      ...FINDER,
      ...LONG_DOC,
      ...BULK,
    },
  });
});
after(async () => {
  await s?.close();
});

const requested = (part) => s.requests.filter((r) => r.url().includes(part)).length;

// A language server's first start reads the whole project; on a crowded
// machine (the suite beside another copy of itself) that alone can take
// minutes, so its readiness gets a wait of its own.
const LANGUAGE_SERVER_WAIT_MS = 400_000;
const languageServerReady = () => s.page.locator('.file-header').getByText('language server').waitFor({ timeout: LANGUAGE_SERVER_WAIT_MS });

test('F12 on a Python call opens the function it calls', async () => {
  await openFromTree(s, 'app/main.py');
  await clickWord(s, 'print(greet("world"))', 'greet');
  await s.page.keyboard.press('F12');
  await waitFor(async () => (await editorPlace(s)).path === 'app/greet.py', { what: 'greet.py in front' });
  await waitFor(async () => (await editorPlace(s)).line === 1, { what: 'the cursor on the definition' });
});

test('Alt+click shows the symbol card with where the name is defined', async () => {
  await openFromTree(s, 'app/main.py');
  await clickWord(s, 'print(greet("world"))', 'greet', { modifiers: ['Alt'] });
  const card = s.page.getByRole('dialog', { name: 'Symbol greet' });
  await card.waitFor();
  await card.getByText('app/greet.py:1').waitFor();
  await shot(s, 'symbol-card');
  await s.page.keyboard.press('Escape');
});

test('Ctrl+click on a TypeScript name is answered by the language server', async () => {
  const lsp = s.page.waitForEvent('websocket', { predicate: (ws) => ws.url().includes('/api/lsp/ws') });
  await openFromTree(s, 'src/main.ts');
  await lsp;
  await languageServerReady();
  await jumpByLanguageServer(s);
});

test('a language server that takes seconds to start still serves the file once it has', async () => {
  // the bundled language server, started only after a pause, as on a busy machine or a slow disk
  const bundled = join(dirname(process.env.QV_SERVER_BIN), 'language-servers');
  const servers = await mkdtemp(join(tmpdir(), 'qv-slow-lsp-'));
  const cli = join(servers, 'node_modules/typescript-language-server/lib/cli.mjs');
  await mkdir(dirname(cli), { recursive: true });
  await symlink(join(bundled, 'node_modules/typescript'), join(servers, 'node_modules/typescript'));
  const real = join(bundled, 'node_modules/typescript-language-server/lib/cli.mjs');
  await writeFile(cli, `await new Promise((r) => setTimeout(r, 6000));\nawait import(${JSON.stringify(real)});\n`);
  const slow = await openCodeStudio({ serverEnv: { QUORVANE_LANGUAGE_SERVERS: servers } });
  try {
    await openFromTree(slow, 'src/main.ts');
    await slow.page.locator('.file-header').getByText('language server').waitFor({ timeout: LANGUAGE_SERVER_WAIT_MS });
    await jumpByLanguageServer(slow);
  } finally {
    await slow.close();
    await rm(servers, { recursive: true, force: true });
  }
});

test('the language server’s diagnostics are underlined where they are', async () => {
  await openFromTree(s, 'src/broken.ts');
  await languageServerReady();
  const underline = s.page.locator('[data-testid="code-editor"] .cm-lintRange-error');
  await underline.first().waitFor();
  assert.match(await underline.first().textContent(), /count/);
  await shot(s, 'diagnostics');
});

test('the editor menu offers the navigation and Find references lists the callers', async () => {
  await openFromTree(s, 'app/greet.py');
  await clickWord(s, 'def greet(name):', 'greet', { button: 'right' });
  const menu = s.page.getByRole('menu', { name: 'Editor' });
  await menu.getByRole('menuitem', { name: 'Go to definition' }).waitFor();
  await shot(s, 'editor-menu');
  await menu.getByRole('menuitem', { name: 'Find references' }).click();
  const panel = s.page.getByRole('region', { name: 'References' });
  await panel.getByRole('heading', { name: /^\d+ references? to greet$/ }).waitFor();
  await panel.getByRole('group', { name: 'app/main.py' }).locator('.reference-row', { hasText: 'run' }).filter({ hasText: '6' }).click();
  await waitFor(async () => (await editorPlace(s)).path === 'app/main.py', { what: 'the caller opened' });
  await waitFor(async () => (await editorPlace(s)).line === 6, { what: 'on the line of the call' });
  await panel.getByRole('button', { name: 'Close references' }).click();
  await panel.waitFor({ state: 'detached' });
});

test('a search hit, a references row or a symbol card place opens at the line the code has in a buffer with unsaved lines above it', async () => {
  await openFromTree(s, 'app/shifted.py');
  await editor(s).click();
  await s.page.keyboard.press('Control+Home');
  await s.page.keyboard.type('# one\n# two\n# three\n');
  await s.page.getByRole('tab', { name: 'shifted.py unsaved' }).waitFor();
  const panel = s.page.getByRole('region', { name: 'References' });
  // the call in second(): line 10 on disk and in the index, line 13 in the buffer
  for (const [what, jump] of [
    [
      'a search hit',
      async () => {
        await s.page.keyboard.press('Control+Shift+F');
        await s.page.getByLabel('Search text').fill('hoist_value()  # second');
        await s.page.locator('.search-summary[data-query="hoist_value()  # second"]').waitFor();
        await s.page.locator('.text-hit').first().click();
      },
    ],
    [
      'a references row',
      async () => {
        await clickWord(s, 'def hoist_value():', 'hoist_value');
        await s.page.keyboard.press('Shift+F12');
        await panel.getByRole('heading', { name: '2 references to hoist_value' }).waitFor();
        await panel.locator('.reference-row', { hasText: 'second' }).click();
      },
    ],
    [
      'a symbol card place',
      async () => {
        await clickWord(s, 'return hoist_value()  # first', 'hoist_value', { modifiers: ['Alt'] });
        await s.page.getByRole('dialog', { name: 'Symbol hoist_value' }).locator('.symbol-card-place', { hasText: 'second' }).click();
      },
    ],
  ]) {
    await clickWord(s, '# two', 'two');
    await waitFor(async () => (await editorPlace(s)).line === 2, { what: 'the cursor on the second line' });
    await jump();
    await waitFor(async () => (await editorPlace(s)).line === 13, { what, timeoutMs: 10_000 }).catch(async () => assert.deepEqual(await editorPlace(s), { path: 'app/shifted.py', line: 13 }, what));
    if (await panel.count()) await panel.getByRole('button', { name: 'Close references' }).click();
  }
  await shot(s, 'jump-into-edited-buffer');
});

test('a text search lists the files and lines grep finds', async () => {
  for (const phrase of ['session interface', 'SECRET_KEY', 'return a + b']) {
    await s.page.keyboard.press('Control+Shift+F');
    const box = s.page.getByLabel('Search text');
    await box.fill(phrase);
    await s.page.locator(`.search-summary[data-query="${phrase}"]`).waitFor();
    const shown = await s.page.evaluate(() =>
      [...document.querySelectorAll('.text-hit-file')].flatMap((f) => [...f.querySelectorAll('.hit-line')].map((l) => `${f.getAttribute('aria-label')}:${l.textContent}`)),
    );
    const grep = execFileSync('grep', ['-rniF', phrase, '.'], { cwd: s.projectDir, encoding: 'utf8' })
      .trim()
      .split('\n')
      .map((l) => l.replace(/^\.\//, '').split(':').slice(0, 2).join(':'));
    assert.deepEqual([...shown].sort(), [...grep].sort(), phrase);
  }
  await shot(s, 'text-search');
  await s.page.locator('.text-hit').first().click();
  await waitFor(async () => (await editorPlace(s)).line !== null, { what: 'a hit opened' });
});

test('Ctrl+P finds a file by part of its name', async () => {
  await editor(s).click();
  await s.page.keyboard.press('Control+P');
  const finder = s.page.getByRole('dialog', { name: 'Go to file' });
  await finder.getByLabel('File name').fill('sum');
  await finder.getByRole('option', { name: /native\/sum\.c/ }).waitFor();
  await shot(s, 'file-finder');
  await s.page.keyboard.press('Enter');
  await waitFor(async () => (await editorPlace(s)).path === 'native/sum.c', { what: 'sum.c opened' });
});

test('file and symbol graphs open from the editor and the explorer', async () => {
  await openFromTree(s, 'native/sum.c');
  await clickWord(s, 'int sum(int a, int b) {', 'sum', { button: 'right' });
  await s.page.getByRole('menu', { name: 'Editor' }).getByRole('menuitem', { name: 'Show “sum” in graph' }).click();
  await s.page.getByRole('tab', { name: 'sum graph' }).waitFor();
  const drawn = async () => s.page.locator('.code-graph[data-nodes]').getAttribute('data-nodes');
  await waitFor(async () => Number(await drawn()) > 0, { what: 'the symbol graph drawn' });
  await shot(s, 'symbol-graph');

  // a double-click on a file in the explorer opens its graph
  await s.page.getByRole('tree', { name: 'Project files' }).getByRole('treeitem', { name: 'greet.py', exact: true }).dblclick();
  await s.page.getByRole('tab', { name: 'greet.py graph' }).waitFor();
  await waitFor(async () => Number(await drawn()) > 0, { what: 'the file graph drawn' });
  await shot(s, 'file-graph');
});

test('a symbol with many callers is drawn a page at a time and shows the rest on demand', async () => {
  await openFromTree(s, 'native/tick.c');
  await clickWord(s, 'int tick(void) {', 'tick', { button: 'right' });
  await s.page.getByRole('menu', { name: 'Editor' }).getByRole('menuitem', { name: 'Show “tick” in graph' }).click();
  await s.page.getByRole('tab', { name: 'tick graph' }).waitFor();
  const drawn = async () => Number(await s.page.locator('.code-graph[data-nodes]').getAttribute('data-nodes'));
  const more = s.page.locator('.graph-more');
  await more.getByText('10 more callers not shown').waitFor();
  // the symbol and the first page of its callers
  await waitFor(async () => (await drawn()) === 51, { what: 'the first page drawn' });
  await shot(s, 'symbol-graph-more');

  await more.getByRole('button', { name: 'Show more' }).click();
  await waitFor(async () => (await drawn()) === CALLERS + 1, { what: 'every caller drawn' });
  await more.waitFor({ state: 'detached' });
  assert.ok(requested('/api/graph/symbol/tick?offset=50&limit=50') > 0, 'the second page asked for');
  await shot(s, 'symbol-graph-all');
});

/** Waits until the editor shows `path` with the cursor on `line`. */
async function landsOn(path, line, what, timeoutMs = undefined) {
  await waitFor(
    async () => {
      const at = await editorPlace(s);
      return at.path === path && at.line === line;
    },
    { what: `${what}: ${path}:${line}`, ...(timeoutMs ? { timeoutMs } : {}) },
  );
}

const noNotFound = async (what) => assert.equal(await s.page.getByText(/No definition found|No symbol here/).count(), 0, `${what}: a "not found" card`);

test('F12 on a method call lands on the class’s own method, a bare call on the function', async () => {
  const cases = [
    ['self.render', 'return self.render(text)', 'render', 'pkg/core.py', 6],
    ['a bare call of the imported function', 'return render(text) + tools.render(text)', 'render', 'pkg/tools.py', 4],
    ['a call through the imported module', 'tools.render(text)', 'render', 'pkg/tools.py', 4],
  ];
  for (const [what, lineText, word, path, line] of cases) {
    await openFromTree(s, 'pkg/core.py');
    await clickWord(s, lineText, word);
    await s.page.keyboard.press('F12');
    await landsOn(path, line, what);
    await noNotFound(what);
  }
});

test('F12, Ctrl+click and the menu on an import line lead to the module, or to the name imported', async () => {
  const go = {
    F12: () => s.page.keyboard.press('F12'),
    'Ctrl+click': (lineText, word) => clickWord(s, lineText, word, { modifiers: ['Control'] }),
    menu: async (lineText, word) => {
      await clickWord(s, lineText, word, { button: 'right' });
      await s.page.getByRole('menu', { name: 'Editor' }).getByRole('menuitem', { name: 'Go to definition' }).click();
    },
  };
  const cases = [
    ['Python: the module of a relative import', 'pkg/core.py', 'from .tools import render', 'tools', 'F12', 'pkg/tools.py', 1],
    ['Python: the name a relative import brings in', 'pkg/core.py', 'from .tools import render', 'render', 'Ctrl+click', 'pkg/tools.py', 4],
    ['Python: a module imported from its package', 'pkg/core.py', 'from . import tools', 'tools', 'menu', 'pkg/tools.py', 1],
    ['C: a quoted include', 'native/use.c', '#include "util.h"', 'util', 'F12', 'native/util.h', 1],
    ['C: the include by the menu', 'native/util.c', '#include "util.h"', 'util', 'menu', 'native/util.h', 1],
    ['JavaScript: the module of an import', 'web/main.js', "import { area } from './shapes.js';", 'shapes', 'F12', 'web/shapes.js', 1],
    ['JavaScript: the name an import brings in', 'web/main.js', "import { area } from './shapes.js';", 'area', 'Ctrl+click', 'web/shapes.js', 3],
  ];
  for (const [what, file, lineText, word, how, path, line] of cases) {
    await openFromTree(s, file);
    const jump = async () => {
      if (how !== 'Ctrl+click') await clickWord(s, lineText, word);
      await go[how](lineText, word);
    };
    if (!file.endsWith('.js')) {
      await jump();
      await landsOn(path, line, what);
    } else {
      // JavaScript asks the language server first; until it has read the
      // project it may answer nothing or only the import itself: the jump is
      // tried again until it lands.
      await languageServerReady();
      // A jump that lands after the wait for it is over counts too: on a
      // crowded machine the next try can find the editor there already.
      await waitFor(
        async () => {
          const place = await editorPlace(s);
          if (place.path === path && place.line === line) return true;
          if (place.path !== file) await openFromTree(s, file);
          return jump()
            .then(() => landsOn(path, line, what, 5000))
            .then(
              () => true,
              () => false,
            );
        },
        { what },
      );
    }
    await noNotFound(what);
  }
  await shot(s, 'import-line');
  // the symbol card on an import line is the module's
  await openFromTree(s, 'pkg/core.py');
  await clickWord(s, 'from .tools import render', 'tools', { modifiers: ['Alt'] });
  const card = s.page.locator('.symbol-card');
  await card.getByText('pkg/tools.py:1').waitFor();
  await noNotFound('the card of an import line');
  await shot(s, 'import-line-card');
  await s.page.keyboard.press('Escape');
});

test('the references panel reads every place a page at a time, grouped by file, each row opening its line', async () => {
  const before = s.requests.length;
  const asked = () =>
    s.requests
      .slice(before)
      .filter((r) => r.url().includes('/api/references?'))
      .map((r) => new URL(r.url()).searchParams.get('offset'));
  await openFromTree(s, 'refs/beat.py');
  await clickWord(s, 'def beat():', 'beat');
  await s.page.keyboard.press('Shift+F12');
  const panel = s.page.getByRole('region', { name: 'References' });
  await panel.getByRole('heading', { name: `${BEAT_TOTAL} references to beat` }).waitFor();
  const rows = panel.locator('.reference-row');
  const more = panel.locator('.references-more');
  await more.getByText(`100 of ${BEAT_TOTAL} shown`).waitFor();
  assert.equal(await rows.count(), 100);
  await shot(s, 'references-first-page');

  // a page that cannot be read says so and keeps the rows and the way to try again
  await s.page.route('**/api/references?*offset=100*', (route) => route.abort('connectionrefused'), { times: 1 });
  await more.getByRole('button', { name: 'Show more' }).click();
  await panel.getByRole('alert').waitFor();
  assert.equal(await rows.count(), 100);
  await shot(s, 'references-failed-page');
  await more.getByRole('button', { name: 'Try again' }).click();
  await more.waitFor({ state: 'detached' });
  assert.equal(await panel.getByRole('alert').count(), 0, 'the failure gone with the page read');
  assert.equal(await rows.count(), BEAT_TOTAL, 'every reference listed');
  assert.deepEqual(asked(), ['0', '100', '100'], 'the second page read again after its failure');
  // one group per file, in path order, each with its count and every row its line and holding symbol
  const groups = await panel.getByRole('group').evaluateAll((gs) =>
    gs.map((g) => ({
      path: g.getAttribute('aria-label'),
      count: Number(g.querySelector('.references-count').textContent),
      rows: [...g.querySelectorAll('.reference-row')].map((r) => `${r.querySelector('.reference-line').textContent} ${r.querySelector('.reference-symbol').textContent}`),
      code: [...new Set([...g.querySelectorAll('.reference-row')].map((r) => r.querySelector('.reference-code')?.textContent ?? null))],
    })),
  );
  // each row shows its line's code, trimmed
  for (const g of groups) assert.deepEqual(g.code, ['return beat()'], `${g.path}: the code of the rows`);
  assert.deepEqual(
    groups.map((g) => [g.path, g.count, g.rows.length]),
    Object.entries(BEATS).map(([file, n]) => [file, n, n]),
  );
  for (const g of groups) {
    const letter = g.path.slice(-4, -3);
    assert.deepEqual(
      g.rows,
      Array.from({ length: BEATS[g.path] }, (_, i) => `${3 * i + 2} ${letter}_use_${i}`),
      g.path,
    );
  }
  await shot(s, 'references-all');
  // a row of the second page opens its line
  await panel.getByRole('group', { name: 'refs/callers_c.py' }).locator('.reference-row', { hasText: 'c_use_29' }).click();
  await landsOn('refs/callers_c.py', 89, 'the last reference');
  await panel.getByRole('heading', { name: `${BEAT_TOTAL} references to beat` }).waitFor();

  // a function nothing calls: the panel says so
  await openFromTree(s, 'pkg/core.py');
  await clickWord(s, 'def plain(text):', 'plain');
  await s.page.keyboard.press('Shift+F12');
  await panel.getByRole('heading', { name: '0 references to plain' }).waitFor();
  await panel.getByText('Nothing in the project refers to “plain”.').waitFor();
  await shot(s, 'references-none');
  await panel.getByRole('button', { name: 'Close references' }).focus();
  await s.page.keyboard.press('Escape');
  await panel.waitFor({ state: 'detached' });
});

test('the symbol card keeps five places and its count opens the references panel', async () => {
  await openFromTree(s, 'refs/beat.py');
  await clickWord(s, 'def beat():', 'beat', { modifiers: ['Alt'] });
  const card = s.page.getByRole('dialog', { name: 'Symbol beat' });
  await card.waitFor();
  assert.equal(await card.locator('.symbol-card-refs .symbol-card-place').count(), 5);
  await shot(s, 'symbol-card-count');
  await card.getByRole('button', { name: `${BEAT_TOTAL} callers` }).click();
  const panel = s.page.getByRole('region', { name: 'References' });
  await panel.getByRole('heading', { name: `${BEAT_TOTAL} references to beat` }).waitFor();
  await card.waitFor({ state: 'detached' });
  await panel.getByRole('button', { name: 'Close references' }).click();
});

test('the symbol card of a class with a long docstring stays small and keeps where it is defined and who uses it in reach', async () => {
  await openFromTree(s, 'docs_py/use.py');
  await clickWord(s, 'return Board()', 'Board', { modifiers: ['Alt'] });
  const card = s.page.getByRole('dialog', { name: 'Symbol Board' });
  await card.waitFor();
  const view = s.page.viewportSize();
  // the editor places its tooltips in a measure pass after they are drawn (off the page until then)
  await card.evaluate(
    (el) =>
      new Promise((resolve) => {
        const placed = () => (el.getBoundingClientRect().top >= 0 ? resolve() : requestAnimationFrame(placed));
        placed();
      }),
  );
  const box = await card.boundingBox();
  assert.ok(box.height <= view.height * 0.7, `the card is ${box.height} px tall in a ${view.height} px window`);
  assert.ok(box.y >= 0 && box.y + box.height <= view.height, `the card lies in the window: ${JSON.stringify(box)}`);
  const signature = card.locator('.symbol-card-signature');
  assert.match(await signature.textContent(), /Paragraph 150/, 'the long signature is on the card');
  const lines = await signature.evaluate((el) => el.clientHeight / parseFloat(getComputedStyle(el).lineHeight));
  assert.ok(lines <= 6.5, `the signature shows ${lines.toFixed(1)} lines`);
  await shot(s, 'symbol-card-long');
  // "defined in" is reached (scrolled to when needed) and leads to the class
  const defined = card.getByRole('button', { name: 'docs_py/board.py:1' });
  await defined.scrollIntoViewIfNeeded();
  const reached = await defined.evaluate((el) => {
    const box = el.getBoundingClientRect();
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return hit === el || el.contains(hit);
  });
  assert.ok(reached, '"Defined in" is where the pointer can reach it');
  await defined.click();
  await landsOn('docs_py/board.py', 1, 'defined in');
});

test('quick open: a row under a resting pointer does not take Enter; a moving mouse chooses', async () => {
  const finder = s.page.getByRole('dialog', { name: 'Go to file' });
  const input = finder.getByLabel('File name');
  const rows = () => finder.getByRole('option').locator('.place-text').allTextContents();
  // where the rows of "flask" will be
  await openFromTree(s, 'app/greet.py');
  await editor(s).click();
  await s.page.keyboard.press('Control+P');
  await input.fill('flask');
  await finder.getByRole('option').nth(2).waitFor();
  const listed = await rows();
  const second = await finder.getByRole('option').nth(1).boundingBox();
  const third = await finder.getByRole('option').nth(2).boundingBox();
  await s.page.keyboard.press('Escape');
  await finder.waitFor({ state: 'detached' });
  // the pointer comes to rest there, over the editor; the finder opens and its rows come under it
  await s.page.evaluate(() => document.addEventListener('mousemove', (e) => (window.__pointer = { clientX: e.clientX, clientY: e.clientY, screenX: e.screenX, screenY: e.screenY }), true));
  await s.page.mouse.move(second.x + second.width / 2, second.y + second.height / 2, { steps: 4 });
  await s.page.keyboard.press('Control+P');
  await input.waitFor();
  await s.page.keyboard.type('flask', { delay: 30 });
  await waitFor(async () => JSON.stringify(await rows()) === JSON.stringify(listed), { what: 'the rows of “flask”' });
  // What a browser with a screen sends when content moves under a resting pointer (headless
  // Chromium sends nothing): the boundary and move events at the very place the pointer is.
  const resting = await s.page.evaluate(() => {
    const at = window.__pointer;
    const under = document.elementFromPoint(at.clientX, at.clientY);
    for (const type of ['mouseover', 'mousemove']) under.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, view: window, ...at }));
    return under.closest('[role="option"]')?.querySelector('.place-text')?.textContent ?? null;
  });
  assert.equal(resting, listed[1], 'the pointer rests over the second row');
  assert.equal(await finder.getByRole('option').first().getAttribute('aria-selected'), 'true', 'the keyboard’s choice holds');
  await shot(s, 'quick-open-resting-pointer');
  await s.page.keyboard.press('Enter');
  await finder.waitFor({ state: 'detached' });
  await waitFor(async () => (await editorPlace(s)).path === listed[0], { what: `${listed[0]} opened by Enter` });

  // a real move of the mouse chooses the row it comes to
  await editor(s).click();
  await s.page.keyboard.press('Control+P');
  await input.fill('flask');
  await s.page.mouse.move(third.x + third.width / 2, third.y + third.height / 2, { steps: 4 });
  await waitFor(async () => (await finder.getByRole('option').nth(2).getAttribute('aria-selected')) === 'true', { what: 'the row under the moving mouse chosen' });
  await s.page.keyboard.press('Escape');
  await finder.waitFor({ state: 'detached' });
});

test('a text search that stops at its limit reads the next matches of the same search on demand', async () => {
  const asked = () => s.requests.filter((r) => new URL(r.url()).pathname === '/api/tools/execute' && r.postData()?.includes('bulk')).map((r) => JSON.parse(r.postData()).args.offset ?? 0);
  await s.page.keyboard.press('Control+Shift+F');
  await s.page.getByLabel('Search text').fill('bulk-mark');
  const summary = s.page.locator('.search-summary[data-query="bulk-mark"]');
  const counted = (n) => s.page.locator(`.search-summary[data-query="bulk-mark"][data-count="${n}"]`).waitFor();
  await counted(200);
  assert.match(await summary.textContent(), /stopped/);
  const more = s.page.getByRole('button', { name: 'Show the next 200' });
  await more.scrollIntoViewIfNeeded();
  await shot(s, 'text-search-more');
  await more.click();
  await counted(400);
  await more.click();
  await counted(MARKS);
  await more.waitFor({ state: 'detached' });
  assert.doesNotMatch(await summary.textContent(), /stopped/);
  const lines = await s.page.getByRole('group', { name: 'bulk/marks.txt' }).locator('.hit-line').allTextContents();
  assert.deepEqual(
    lines.map(Number),
    Array.from({ length: MARKS }, (_, i) => i + 1),
    'every line once, in order',
  );
  assert.deepEqual(asked().slice(-3), [0, 200, 400]);
  await s.page.getByRole('tablist', { name: 'Explorer' }).getByRole('tab', { name: 'Files' }).click();
});

test('Ctrl+P opens the file typed: exact names before longer namesakes, a typo forgiven, recent files first', async () => {
  const searched = requested('/api/search?');
  const finder = s.page.getByRole('dialog', { name: 'Go to file' });
  const cases = [
    ['a name without its extension', 'helpers', 'src/flask/helpers.py'],
    ['a whole name with a longer namesake', 'notes.md', 'notes.md'],
    ['a missing letter', 'sesions', 'src/flask/sessions.py'],
    ['letters along the path', 'fl/app', 'src/flask/app.py'],
    ['two letters swapped', 'hlepers', 'src/flask/helpers.py'],
  ];
  for (const [what, typed, path] of cases) {
    await editor(s).click();
    await s.page.keyboard.press('Control+P');
    await finder.getByLabel('File name').fill(typed);
    assert.equal(await finder.getByRole('option').first().locator('.place-text').textContent(), path, `${what}: the first row`);
    if (typed === 'helpers') await shot(s, 'quick-open-exact');
    await s.page.keyboard.press('Enter');
    await finder.waitFor({ state: 'detached' });
    await waitFor(async () => (await editorPlace(s)).path === path, { what: `${what}: ${typed} opens ${path}` });
  }
  assert.equal(requested('/api/search?'), searched, 'the quick-search route is not asked');

  // nothing typed: the files opened last come first, newest first
  await editor(s).click();
  await s.page.keyboard.press('Control+P');
  await finder.getByText('Recently opened first').waitFor();
  const first = await finder.getByRole('option').locator('.place-text').allTextContents();
  assert.deepEqual(first.slice(0, 4), ['src/flask/helpers.py', 'src/flask/app.py', 'src/flask/sessions.py', 'notes.md']);
  await shot(s, 'quick-open-recent');
  await finder.getByLabel('File name').fill('zzqqx');
  await finder.getByText('No file’s name or path matches “zzqqx”.').waitFor();
  await s.page.keyboard.press('Escape');
  await finder.waitFor({ state: 'detached' });
});

/** The graph in front: its node count, size and each label's text and the point of its box. */
async function graphLabels() {
  return s.page.evaluate(() => {
    const graph = document.querySelector('.code-graph');
    const rect = graph.getBoundingClientRect();
    const labels = [...graph.querySelectorAll('.graph-label')].map((l) => {
      const [, x, y] = /translate\(([-\d.e]+)px, ([-\d.e]+)px\)/.exec(l.style.transform) ?? [];
      // a label hangs centred 10 px under its box
      return { text: l.textContent, x: Number(x) + l.offsetWidth / 2, y: Number(y) - 10, shown: l.style.opacity !== '0' };
    });
    return { nodes: Number(graph.dataset.nodes), left: rect.left, top: rect.top, width: rect.width, height: rect.height, labels };
  });
}

test('graphs name every box by its path in the project and open with the whole graph in view', async () => {
  const drawn = async () => Number(await s.page.locator('.code-graph[data-nodes]').getAttribute('data-nodes'));
  const views = [
    ['the whole index', () => s.page.getByRole('button', { name: 'Full graph' }).click(), 'Full graph', ['pkg/core.py', 'refs/beat.py', 'native/util.c']],
    [
      'a folder',
      async () => {
        await tree(s).getByRole('treeitem', { name: 'refs', exact: true }).click({ button: 'right' });
        await s.page.getByRole('menu', { name: 'refs' }).getByRole('menuitem', { name: 'Show in graph' }).click();
      },
      'refs',
      ['refs/beat.py', 'refs/callers_a.py'],
    ],
    // one file's symbols: more than the 40 that used to be named
    ['a file', () => tree(s).getByRole('treeitem', { name: 'callers_a.py', exact: true }).dblclick(), 'callers_a.py graph', ['a_use_0', 'a_use_49']],
  ];
  for (const [what, open, tab, files] of views) {
    await open();
    await s.page.getByRole('tab', { name: tab, exact: true }).waitFor();
    await waitFor(async () => (await drawn()) > 0, { what: `${what} drawn` });
    const graph = await graphLabels();
    assert.equal(graph.labels.length, graph.nodes, `${what}: every box has a label`);
    for (const label of graph.labels) {
      assert.ok(label.text && !label.text.startsWith('/') && !label.text.includes(s.projectDir), `${what}: the label “${label.text}”`);
      assert.ok(label.x >= 0 && label.x <= graph.width && label.y >= 0 && label.y <= graph.height, `${what}: “${label.text}” out of view at ${label.x.toFixed(0)},${label.y.toFixed(0)}`);
    }
    const texts = new Set(graph.labels.map((l) => l.text));
    for (const file of files) assert.ok(texts.has(file), `${what}: ${file} labelled by its path in the project`);
    // scaled to the view: the boxes spread over most of it one way or the other
    const spread = (key, size) => (Math.max(...graph.labels.map((l) => l[key])) - Math.min(...graph.labels.map((l) => l[key]))) / size;
    assert.ok(Math.max(spread('x', graph.width), spread('y', graph.height)) > 0.5, `${what}: the graph fills the view`);
    // the tip over a box names it the same way
    const box = graph.labels.find((l) => l.shown && files.includes(l.text));
    if (box) {
      await s.page.mouse.move(graph.left + box.x, graph.top + box.y);
      const tip = s.page.locator('.graph-tip');
      await tip.waitFor();
      const text = await tip.textContent();
      assert.ok(!text.includes(s.projectDir) && !text.startsWith('/'), `${what}: the tip “${text}”`);
      // a symbol's tip says where it stands, by its path in the project
      if (what === 'a file') assert.match(text, / · refs\/callers_a\.py:\d+$/);
    }
    await shot(s, `graph-${tab.replace(/\W+/g, '-').toLowerCase()}`);
  }
});
