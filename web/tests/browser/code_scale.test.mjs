// The code workspace on a large project, as a user meets it: a folder of
// thousands of files, each defining the same name.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import { basename, join } from 'node:path';
import { api, waitFor } from './harness.mjs';
import { clickWord, openCodeStudio, openFromTree, shot } from './code_fixture.mjs';

const FOLDER_FILES = 3000;
// The files that keep another project's first build going (a few seconds).
const FILLER_FILES = 20000;
const crowd = Object.fromEntries(Array.from({ length: FOLDER_FILES }, (_, i) => [`crowd/part_${String(i).padStart(4, '0')}.c`, `int twin(void) {\n    return ${i};\n}\n`]));

let s;
before(async () => {
  s = await openCodeStudio({ projectFiles: crowd });
});
after(async () => {
  await s?.close();
});

const explorerTab = (name) => s.page.getByRole('tablist', { name: 'Explorer' }).getByRole('tab', { name });

test('a name search lists at most its limit of each kind and says where a list stopped', async () => {
  await explorerTab('Search').click();
  await s.page.getByRole('radio', { name: 'Names' }).click();
  const results = s.page.locator('.search-results');
  const cases = [
    // query, files listed, definitions listed, the lists said to be cut
    ['twin', 0, 50, ['definitions']],
    ['part_0', 50, 0, ['files']],
    ['part_2999', 1, 0, []],
    ['greet', 1, 2, []], // the function and its import
  ];
  for (const [query, files, definitions, cut] of cases) {
    await s.page.getByLabel('Search the project').fill(query);
    // the answer to this query, not the last one's: its first hit names it
    await results.locator('.search-hit .hit-name', { hasText: query }).first().waitFor();
    const hits = results.locator('.search-hit');
    assert.equal(await hits.filter({ has: s.page.locator('.lucide-file') }).count(), files, `${query}: files`);
    assert.equal(await hits.filter({ has: s.page.locator('.lucide-file-code-2, .lucide-file-code') }).count(), definitions, `${query}: definitions`);
    const notes = await results.getByRole('note').allTextContents();
    assert.deepEqual(
      notes.map((n) => n.match(/^The first 50 (\w+)/)?.[1]),
      cut,
      `${query}: the lists said to stop at the limit (${JSON.stringify(notes)})`,
    );
    if (query === 'twin') {
      await results.getByRole('note').scrollIntoViewIfNeeded();
      await shot(s, 'names-cut');
    }
  }
  await explorerTab('Files').click();
});

// The tree draws the rows in view (and some around them), however many the
// open folders hold: the scroll height still stands for every row, and a
// rename far down the folder shows at once.
test('a folder of thousands of files draws the rows in view and keeps every row reachable', async () => {
  const t = s.page.getByRole('tree', { name: 'Project files' });
  const rows = t.getByRole('treeitem');
  const drawn = async () => rows.count();
  const folder = t.getByRole('treeitem', { name: 'crowd', exact: true });
  await folder.click();
  await t.getByRole('treeitem', { name: 'part_0000.c', exact: true }).waitFor();
  const bound = 400;
  assert.ok((await drawn()) < bound, `rows drawn with the folder open: ${await drawn()}`);
  const heights = await t.evaluate((el) => ({ scroll: el.scrollHeight, row: el.querySelector('[role="treeitem"]').getBoundingClientRect().height }));
  assert.ok(heights.scroll >= FOLDER_FILES * heights.row, `the scroll height (${heights.scroll}) holds every row (${FOLDER_FILES} × ${heights.row})`);
  const cases = [
    // how far down the tree is scrolled, a row then drawn, a row then not drawn
    [1, 'part_2999.c', 'part_0000.c'],
    [0.5, 'part_1500.c', 'part_2999.c'],
    [0, 'part_0000.c', 'part_1500.c'],
  ];
  for (const [where, shown, gone] of cases) {
    await t.evaluate((el, where) => (el.scrollTop = el.scrollHeight * where), where);
    await t.getByRole('treeitem', { name: shown, exact: true }).waitFor();
    await t.getByRole('treeitem', { name: gone, exact: true }).waitFor({ state: 'detached' });
    assert.ok((await drawn()) < bound, `${where}: rows drawn: ${await drawn()}`);
    await shot(s, `tree-crowd-${where}`);
  }
  // a rename at the folder's end shows at once, the rows still bounded
  await t.evaluate((el) => (el.scrollTop = el.scrollHeight));
  await t.getByRole('treeitem', { name: 'part_2999.c', exact: true }).click();
  await s.page.keyboard.press('F2');
  const field = s.page.getByLabel('New name for part_2999.c');
  await field.fill('part_2999_renamed.c');
  await field.press('Enter');
  await t.getByRole('treeitem', { name: 'part_2999_renamed.c', exact: true }).waitFor();
  assert.equal(await t.getByRole('treeitem', { name: 'part_2999.c', exact: true }).count(), 0);
  assert.ok((await drawn()) < bound, `after the rename: rows drawn: ${await drawn()}`);
  await t.evaluate((el) => (el.scrollTop = 0));
  await folder.click();
  await t.getByRole('treeitem', { name: 'part_0000.c', exact: true }).waitFor({ state: 'detached' });
});

// A scroll through the open folder draws the tree again only when the rows
// drawn around the view have to move, not at every frame of the scroll.
// React's developer-tools hook (which the page's React calls at each commit)
// counts the renders of the explorer: each render gives its fiber new hooks.
const COUNT_EXPLORER_RENDERS = `(() => {
  const seen = new WeakSet();
  window.__explorerRenders = 0;
  const explorerFiber = () => {
    const nav = document.querySelector('nav.explorer');
    const key = nav && Object.keys(nav).find((k) => k.startsWith('__reactFiber$'));
    return key ? nav[key].return : null;
  };
  window.__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
    supportsFiber: true,
    isDisabled: false,
    inject: () => 1,
    onCommitFiberRoot() {
      const fiber = explorerFiber();
      if (!fiber) return;
      for (const f of [fiber, fiber.alternate]) {
        if (f && f.memoizedState && !seen.has(f.memoizedState)) {
          seen.add(f.memoizedState);
          window.__explorerRenders++;
        }
      }
    },
    onPostCommitFiberRoot() {},
    onCommitFiberUnmount() {},
    setStrictMode() {},
  };
})();`;

test('scrolling a folder of thousands of files draws the tree again only when the drawn rows move', async (t0) => {
  await s.context.addInitScript(COUNT_EXPLORER_RENDERS);
  await s.page.reload();
  await s.page.waitForSelector('#boot-splash', { state: 'detached' });
  const t = s.page.getByRole('tree', { name: 'Project files' });
  const folder = t.getByRole('treeitem', { name: 'crowd', exact: true });
  if ((await folder.getAttribute('aria-expanded')) !== 'true') await folder.click();
  await t.getByRole('treeitem', { name: 'part_0000.c', exact: true }).waitFor();
  // 150 rows down, a few pixels a frame as a wheel or a dragged bar moves it
  const { renders, steps } = await t.evaluate(async (el) => {
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    await frame();
    const before = window.__explorerRenders;
    const row = el.querySelector('[role="treeitem"]').getBoundingClientRect().height;
    const steps = Math.ceil((150 * row) / 12);
    for (let i = 0; i < steps; i++) {
      el.scrollTop += 12;
      await frame();
    }
    return { renders: window.__explorerRenders - before, steps };
  });
  t0.diagnostic(`the explorer rendered ${renders} times in ${steps} frames of scrolling`);
  assert.ok(renders <= 10, `the explorer rendered ${renders} times in ${steps} frames of scrolling`);
  // and the rows in view are drawn
  const inView = await t.evaluate((el) => {
    const box = el.getBoundingClientRect();
    return [...el.querySelectorAll('[role="treeitem"]')].filter((r) => {
      const at = r.getBoundingClientRect();
      return at.bottom > box.top && at.top < box.bottom;
    }).length;
  });
  assert.ok(inView > 5, `rows in view: ${inView}`);
  await shot(s, 'tree-crowd-scrolled');
  await t.evaluate((el) => (el.scrollTop = 0));
  await folder.click();
  await t.getByRole('treeitem', { name: 'part_0000.c', exact: true }).waitFor({ state: 'detached' });
});

// A file larger than a save can carry (the server takes request bodies of up
// to 32 MiB) opens read-only and says why, instead of taking edits that its
// Save then refuses with the server's words.
// The whole index's graph of a project with more files than the view draws:
// the page reads no more than it draws, and says what it leaves out.
test('the full graph of a large project is read no larger than the view draws and says what is left out', async () => {
  const answered = s.page.waitForResponse((r) => r.url().includes('/api/graph/full'));
  await s.page.getByRole('button', { name: 'Full graph' }).click();
  const body = await (await answered).body();
  assert.ok(body.length < 600_000, `the full graph's answer holds ${body.length} bytes`);
  await s.page.getByRole('tab', { name: 'Full graph' }).waitFor();
  const note = s.page.locator('.code-graph .graph-more');
  await note.waitFor();
  assert.match(await note.textContent(), /^[\d,]+ more files and [\d,]+ more symbols not shown: the view draws at most 1,500$/);
  await waitFor(async () => Number(await s.page.locator('.code-graph[data-nodes]').getAttribute('data-nodes')) === 1500, { what: '1,500 boxes drawn' });
  await shot(s, 'full-graph-cut');
  await s.page.getByRole('button', { name: 'Close Full graph' }).click();
});

// The root tab's overview of the same project: every file and folder is more
// than the view draws, so the page reads no more than it draws.
test("the root tab's overview of a large project is read no larger than the view draws and says what is left out", async () => {
  // the tab's graph is read when it comes to the front and again after a reload:
  // any answer whose body could be read will do, its body taken as it is read (the
  // reload may come between and leave an answer of the page before unreadable)
  const bodies = new Map();
  const answered = s.page.waitForResponse(async (r) => {
    if (!r.url().includes('/api/graph/overview')) return false;
    return r.text().then(
      (text) => (bodies.set(r, text), true),
      () => false,
    );
  });
  await s.page.getByRole('tab', { name: basename(s.projectDir), exact: true }).click();
  await s.page.reload();
  const response = await answered;
  assert.match(response.url(), /[?&]limit=1500(&|$)/);
  const answer = JSON.parse(bodies.get(response));
  assert.equal(answer.nodes.length, 1500, 'the nodes the answer holds');
  const note = s.page.locator('.code-graph .graph-more');
  await note.waitFor();
  assert.match(await note.textContent(), /^[\d,]+ more files and [\d,]+ more folders? not shown: the view draws at most 1,500$/);
  await waitFor(async () => Number(await s.page.locator('.code-graph[data-nodes]').getAttribute('data-nodes')) === 1500, { what: '1,500 boxes drawn' });
  await s.page.waitForSelector('#boot-splash', { state: 'detached' });
  await shot(s, 'overview-cut');
});

// A name every file of the folder defines: its symbol graph holds the first
// definitions and says how many more the name has.
test('the symbol graph of a name defined thousands of times holds its first definitions and says how many are left', async () => {
  await openFromTree(s, 'crowd/part_0000.c');
  const answered = s.page.waitForResponse((r) => r.url().includes('/api/graph/symbol/twin'));
  await clickWord(s, 'int twin(void) {', 'twin', { button: 'right' });
  await s.page.getByRole('menu', { name: 'Editor' }).getByRole('menuitem', { name: 'Show “twin” in graph' }).click();
  const answer = JSON.parse(await (await answered).text());
  assert.equal(answer.stats.matches, 500, 'the definitions the answer holds');
  assert.equal(answer.matches_left, FOLDER_FILES - 500);
  await s.page.getByRole('tab', { name: 'twin graph' }).waitFor();
  const note = s.page.locator('.code-graph .graph-more');
  await note.getByText('2,500 more definitions not shown', { exact: true }).waitFor();
  await waitFor(async () => Number(await s.page.locator('.code-graph[data-nodes]').getAttribute('data-nodes')) === 500, { what: '500 boxes drawn' });
  await shot(s, 'symbol-graph-cut');
  await s.page.getByRole('button', { name: 'Close twin graph' }).click();
  await s.page.getByRole('button', { name: 'Close part_0000.c' }).click();
  const t = s.page.getByRole('tree', { name: 'Project files' });
  await t.getByRole('treeitem', { name: 'crowd', exact: true }).click();
  await t.getByRole('treeitem', { name: 'part_0000.c', exact: true }).waitFor({ state: 'detached' });
});

// A generated file of more definitions than the view draws, each calling the
// next and one outside the file: its graph is read no larger than drawn.
test('the graph of a file of thousands of definitions is read no larger than the view draws and says what is left out', async () => {
  const name = 'generated.py';
  const text = Array.from({ length: 2000 }, (_, i) => `def step_${i}():\n    print(${i})\n    return step_${(i + 1) % 2000}()\n`).join('\n\n');
  await writeFile(join(s.projectDir, name), text);
  const t = s.page.getByRole('tree', { name: 'Project files' });
  const answered = s.page.waitForResponse(async (r) => r.url().includes(`/api/graph/file/${name}`) && r.status() === 200 && JSON.parse(await r.text()).stats?.symbols === 2000);
  await t.getByRole('treeitem', { name, exact: true }).dblclick();
  const response = await answered;
  assert.match(response.url(), /[?&]limit=1500(&|$)/);
  const answer = JSON.parse(await response.text());
  assert.equal(answer.nodes.length, 1500, 'the symbols the answer holds');
  // the calls between those symbols only: step_0 -> step_1 ... step_1498 -> step_1499
  const ids = new Set(answer.nodes.map((n) => n.id));
  assert.equal(answer.edges.filter((e) => ids.has(e.source) && ids.has(e.target)).length, 1499);
  assert.equal(answer.edges.length, 1499, 'no relation the view cannot draw');
  await s.page.getByRole('tab', { name: `${name} graph` }).waitFor();
  const note = s.page.locator('.code-graph .graph-more');
  await note.getByText('500 more symbols not shown: the view draws at most 1,500', { exact: true }).waitFor({ timeout: 60_000 });
  await waitFor(async () => Number(await s.page.locator('.code-graph[data-nodes]').getAttribute('data-nodes')) === 1500, { what: '1,500 boxes drawn' });
  await shot(s, 'file-graph-cut');
  await s.page.getByRole('button', { name: `Close ${name} graph` }).click();
});

// The folder's own graph: its first files, and the folder itself and the
// level above, which a cut at the view's 1,500 boxes used to leave out.
test('a folder of thousands of files shows its graph held to what the view draws, with the folder and the level above', async () => {
  const t = s.page.getByRole('tree', { name: 'Project files' });
  const answered = s.page.waitForResponse((r) => r.url().includes('/api/graph/directory?path=crowd'));
  await t.getByRole('treeitem', { name: 'crowd', exact: true }).click({ button: 'right' });
  await s.page.getByRole('menu', { name: 'crowd' }).getByRole('menuitem', { name: 'Show in graph' }).click();
  const response = await answered;
  assert.match(response.url(), /[?&]limit=1500(&|$)/);
  const answer = JSON.parse(await response.text());
  assert.equal(answer.nodes.length, 1500, 'the nodes the answer holds');
  assert.deepEqual(
    answer.nodes.slice(-2).map((n) => n.type),
    ['directory', 'parent'],
    'the folder and the level above',
  );
  await s.page.getByRole('tab', { name: 'crowd', exact: true }).waitFor();
  const note = s.page.locator('.code-graph .graph-more');
  await note.getByText('1,502 more files not shown: the view draws at most 1,500', { exact: true }).waitFor();
  await waitFor(async () => Number(await s.page.locator('.code-graph[data-nodes]').getAttribute('data-nodes')) === 1500, { what: '1,500 boxes drawn' });
  await shot(s, 'folder-graph-cut');
  await s.page.getByRole('button', { name: 'Close crowd' }).click();

  // with another folder: the two levels share the boxes, each with its own folder box
  const both = s.page.waitForResponse((r) => r.url().includes('/api/graph/directories'));
  await t.getByRole('treeitem', { name: 'native', exact: true }).click();
  await t.getByRole('treeitem', { name: 'crowd', exact: true }).click({ modifiers: ['Control'] });
  await t.getByRole('treeitem', { name: 'crowd', exact: true }).click({ button: 'right' });
  await s.page.getByRole('menuitem', { name: 'Show 2 folders in graph' }).click();
  const levels = await both;
  assert.match(levels.url(), /[?&]limit=1500(&|$)/);
  const { crowd, native } = JSON.parse(await levels.text()).levels;
  assert.equal(crowd.nodes.length, 750, "crowd's part");
  assert.equal(native.more, undefined, 'native fits its part');
  assert.deepEqual(
    crowd.nodes.slice(-2).map((n) => n.type),
    ['directory', 'parent'],
  );
  await s.page.getByRole('tab', { name: '2 folders', exact: true }).waitFor();
  await note.getByText('2,252 more files not shown: the view draws at most 1,500', { exact: true }).waitFor();
  const merged = new Set([...crowd.nodes, ...native.nodes].map((n) => n.id)).size;
  await waitFor(async () => Number(await s.page.locator('.code-graph[data-nodes]').getAttribute('data-nodes')) === merged, { what: `${merged} boxes drawn` });
  await shot(s, 'folders-graph-cut');
  await s.page.getByRole('button', { name: 'Close 2 folders' }).click();
  await t.getByRole('treeitem', { name: 'native', exact: true }).click();
});

test('a file too large to save opens read-only and says so', async () => {
  const name = 'dump.log';
  const line = 'x'.repeat(99) + '\n';
  await writeFile(join(s.projectDir, name), line.repeat(Math.ceil((33 * 1024 * 1024) / line.length)));
  const t = s.page.getByRole('tree', { name: 'Project files' });
  await t.getByRole('treeitem', { name, exact: true }).click();
  await s.page.locator('.file-path', { hasText: name }).waitFor();
  const note = s.page.getByRole('note').filter({ hasText: 'Read-only' });
  await note.waitFor();
  assert.match(await note.textContent(), /^Read-only: 33\.0 MiB is too large to save from the editor \(a save carries at most 32 MiB\)$/);
  const content = s.page.locator('[data-testid="code-editor"] .cm-content');
  await content.click();
  await s.page.keyboard.type('typed');
  await s.page.keyboard.press('Control+s');
  assert.equal(await s.page.locator('.file-dirty').count(), 0, 'no edit taken');
  assert.equal(await s.page.locator('[data-testid="code-editor"] .cm-line', { hasText: 'typed' }).count(), 0);
  assert.equal(await s.page.getByRole('button', { name: 'Save' }).isDisabled(), true);
  await shot(s, 'too-large-to-save');
});

// Another project opened from outside is indexed while the page already
// shows it: a search shown before is read again in the new project, and a
// name search answered from the half-built index, and said to be so, once
// more when the build has ended.
test('a search shown while another project opens is answered from that project once it is indexed', async () => {
  const cases = [
    // mode, the word only the new project holds, how the answer shows it
    // (the whole answer: the list cut at 50, and no longer said to be the names found so far)
    [
      'Names',
      'latecomer',
      async (results) =>
        (await results.locator('.search-hit').count()) === 50 &&
        (await results
          .getByRole('note')
          .filter({ hasText: /^The first 50 definitions/ })
          .count()) === 1 &&
        (await results.getByRole('note').filter({ hasText: 'still being indexed' }).count()) === 0,
    ],
    ['Text', 'newcomer', async (results) => /^200 matches in 200 files — the first 200/.test((await results.locator('.search-summary').textContent()) ?? '')],
  ];
  const results = s.page.locator('.search-results');
  for (const [mode, word, answered] of cases) {
    // (a folder name without the word: the quick search matches whole paths)
    const other = join(s.home, `other-${mode.toLowerCase()}`);
    await mkdir(join(other, 'many'), { recursive: true });
    for (let i = 0; i < FOLDER_FILES; i++) await writeFile(join(other, 'many', `part_${String(i).padStart(4, '0')}.c`), `int ${word}(void) {\n    return ${i};\n}\n`);
    // Files without the word, so that the first build lasts well past the
    // page's first answer from the new project, however loaded the machine.
    if (mode === 'Names') {
      await mkdir(join(other, 'filler'), { recursive: true });
      for (let i = 0; i < FILLER_FILES; i++) await writeFile(join(other, 'filler', `fill_${String(i).padStart(5, '0')}.c`), `int filler_${i}(void) {\n    return ${i};\n}\n`);
    }
    await explorerTab('Search').click();
    await s.page.getByRole('radio', { name: mode }).click();
    await s.page.getByLabel(mode === 'Names' ? 'Search the project' : 'Search text').fill(word);
    await results.getByText(mode === 'Names' ? `No file, definition or folder is named like “${word}”.` : `No line holds “${word}”.`).waitFor();
    await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: other }) });
    await s.page.getByRole('tab', { name: `other-${mode.toLowerCase()}` }).waitFor();
    const indexed = async () => (await api(s.server.base, '/api/projects')).some((p) => p.active && p.indexed && p.path === other);
    // the names read from the half-built index say so, and are not taken for the whole answer
    if (mode === 'Names') {
      const building = results.getByRole('note').filter({ hasText: 'the project is still being indexed' });
      await waitFor(
        async () => {
          if (await building.isVisible()) return true;
          assert.equal(await indexed(), false, 'the page showed no answer read while the project was being indexed');
          return false;
        },
        { what: 'the names found so far, said to be so' },
      );
      await shot(s, 'names-while-indexing');
    }
    await waitFor(indexed, { what: `${other} indexed` });
    await waitFor(() => answered(results), { what: `${mode}: the answer of ${other}` });
    await shot(s, `search-after-open-${mode.toLowerCase()}`);
  }
});
