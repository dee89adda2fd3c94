// Moving through code as a developer does: definitions by F12 and Ctrl+click
// (the language server first where one runs), the symbol card, text search
// that lists what grep lists, the file finder, and file and symbol graphs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { waitFor } from './harness.mjs';
import { clickWord, editor, editorPlace, openCodeStudio, openFromTree, shot } from './code_fixture.mjs';

// A function with more callers than one page of its symbol graph holds.
const CALLERS = 60;
const manyCallers = ['int tick(void) {\n    return 1;\n}\n', ...Array.from({ length: CALLERS }, (_, i) => `int caller_${i}(void) {\n    return tick();\n}\n`)].join('\n');

let s;
before(async () => {
  s = await openCodeStudio({ projectFiles: { 'src/broken.ts': "export const count: number = 'not a number';\n", 'native/tick.c': manyCallers } });
});
after(async () => {
  await s?.close();
});

const requested = (part) => s.requests.filter((r) => r.url().includes(part)).length;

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
  await s.page.locator('.file-header').getByText('language server').waitFor();
  // Until the server has read the file a jump may find nothing, and the page then asks the index:
  // try again until one jump lands with no question to the index.
  await waitFor(
    async () => {
      if ((await editorPlace(s)).path !== 'src/main.ts') await openFromTree(s, 'src/main.ts');
      const asked = requested('/api/goto-definition');
      await clickWord(s, 'console.log(shout(String(add(1, 2))));', 'add', { modifiers: ['Control'] });
      await waitFor(async () => (await editorPlace(s)).path === 'src/math.ts', { what: 'the jump', timeoutMs: 5000 }).catch(() => {});
      return (await editorPlace(s)).path === 'src/math.ts' && requested('/api/goto-definition') === asked;
    },
    { what: 'math.ts opened by the language server alone' },
  );
});

test('the language server’s diagnostics are underlined where they are', async () => {
  await openFromTree(s, 'src/broken.ts');
  await s.page.locator('.file-header').getByText('language server').waitFor();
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
  const picker = s.page.getByRole('dialog', { name: /callers of greet|References to greet/ });
  await picker.getByText('app/main.py:6').click();
  await waitFor(async () => (await editorPlace(s)).path === 'app/main.py', { what: 'the caller opened' });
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
