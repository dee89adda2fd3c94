// The explorer's file operations, checkpoints with what a restore changes,
// the Project menu (rename, live preview, a freshly opened folder's graph)
// and a graph that costs nothing while nobody moves it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { access, cp, mkdir, readdir, readFile, realpath, rm, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { api, holdProjectTakeUp, makeFixtureProject, refuseReads, waitFor } from './harness.mjs';
import { chromiumCpuSeconds, editor, openCodeStudio, openFromTree, shot, tree } from './code_fixture.mjs';

let s;
before(async () => {
  s = await openCodeStudio({ projectFiles: { 'plans/draft.py': 'def plan():\n    return 1\n' } });
});
after(async () => {
  await s?.close();
});

const exists = (path) =>
  access(join(s.projectDir, path)).then(
    () => true,
    () => false,
  );
const row = (name) => tree(s).getByRole('treeitem', { name, exact: true });
const projectMenu = async () => {
  await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Project', exact: true }).click();
  return s.page.getByRole('menu', { name: 'Project' });
};

test('new, rename, copy, move by drag and delete from the explorer change the tree on disk', async () => {
  s.page.on('dialog', (d) => void d.accept());
  await row('app').click({ button: 'right' });
  await s.page.getByRole('menu', { name: 'app' }).getByRole('menuitem', { name: 'New file…' }).click();
  await s.page.getByLabel('Name of the new file').fill('extra.py');
  await s.page.keyboard.press('Enter');
  await waitFor(() => exists('app/extra.py'), { what: 'app/extra.py made' });
  await row('extra.py').waitFor();

  // a taken name is refused where it was typed
  await row('app').click({ button: 'right' });
  await s.page.getByRole('menu', { name: 'app' }).getByRole('menuitem', { name: 'New file…' }).click();
  await s.page.getByLabel('Name of the new file').fill('greet.py');
  await s.page.keyboard.press('Enter');
  await tree(s)
    .getByRole('alert')
    .getByText(/Already exists/)
    .waitFor();
  await shot(s, 'explorer-refusal');
  await s.page.keyboard.press('Escape');

  await row('extra.py').click();
  await s.page.keyboard.press('F2');
  await s.page.getByLabel('New name for extra.py').fill('renamed.py');
  await s.page.keyboard.press('Enter');
  await waitFor(async () => (await exists('app/renamed.py')) && !(await exists('app/extra.py')), { what: 'the rename on disk' });

  await row('renamed.py').click({ button: 'right' });
  await s.page.getByRole('menu', { name: 'renamed.py' }).getByRole('menuitem', { name: 'Duplicate' }).click();
  await waitFor(() => exists('app/renamed copy.py'), { what: 'the copy on disk' });

  await row('renamed copy.py').dragTo(row('native'));
  await waitFor(async () => (await exists('native/renamed copy.py')) && !(await exists('app/renamed copy.py')), { what: 'the move on disk' });

  await row('renamed.py').click();
  await s.page.keyboard.press('Delete');
  await waitFor(async () => !(await exists('app/renamed.py')), { what: 'the delete on disk' });
  await row('renamed.py').waitFor({ state: 'detached' });
  // the folder a drop went into is unfolded to show what arrived
  assert.equal(await row('native').getAttribute('aria-expanded'), 'true');
  await row('renamed copy.py').waitFor();
});

// Shift+click selects the rows from the last one picked, as they show; a
test('the tabs of a renamed file and folder take their new names: the file’s text, its graph and the folder’s', async () => {
  const tabs = s.page.getByRole('tablist', { name: 'Open tabs' });
  await openFromTree(s, 'plans/draft.py');
  await row('draft.py').dblclick();
  await tabs.getByRole('tab', { name: 'draft.py graph', exact: true }).waitFor();
  await row('plans').dblclick();
  await tabs.getByRole('tab', { name: 'plans', exact: true }).waitFor();
  const rename = async (name, to) => {
    await row(name).click({ button: 'right' });
    await s.page.getByRole('menu', { name }).getByRole('menuitem', { name: 'Rename…' }).click();
    await s.page.getByLabel(`New name for ${name}`).fill(to);
    await s.page.keyboard.press('Enter');
    await row(to).waitFor();
  };
  await rename('draft.py', 'final.py');
  await rename('plans', 'roadmap');
  await waitFor(async () => (await exists('roadmap/final.py')) && !(await exists('plans')), { what: 'both renames on disk' });
  await tabs.getByRole('tab', { name: 'final.py', exact: true }).waitFor();
  await shot(s, 'renamed-tabs');
  const names = await tabs.getByRole('tab').allTextContents();
  assert.ok(names.includes('final.py graph'), `the graph tab takes the file's new name: ${names}`);
  assert.ok(names.includes('roadmap'), `the folder's tab takes its new name: ${names}`);
  assert.ok(!names.some((n) => /draft|plans/.test(n)), `no tab keeps an old name: ${names}`);
});

// row picked before that was renamed is taken under its new name, and one
// gone since starts the selection again at the row clicked.
test('Shift+click selects a range from the row picked last, also after it was renamed or removed', async () => {
  await mkdir(join(s.projectDir, 'pick'));
  for (const name of ['a', 'b', 'c', 'd']) await writeFile(join(s.projectDir, `pick/${name}.py`), '');
  await row('pick').click();
  await row('d.py').waitFor();
  const selected = async () => (await tree(s).locator('[role="treeitem"][aria-selected="true"]').allTextContents()).map((t) => t.trim());
  // (picked by its menu, which selects a row without opening its file)
  const pick = async (name) => {
    await row(name).click({ button: 'right' });
    return s.page.getByRole('menu', { name });
  };
  const cases = [
    // what the row picked first then goes through, the row shift-clicked, the rows then selected
    [
      'renamed',
      async () => {
        await (await pick('a.py')).getByRole('menuitem', { name: 'Rename…' }).click();
        await s.page.getByLabel('New name for a.py').fill('a2.py');
        await s.page.keyboard.press('Enter');
        await row('a2.py').waitFor();
      },
      'c.py',
      ['a2.py', 'b.py', 'c.py'],
    ],
    [
      'removed on disk',
      async () => {
        await pick('d.py');
        await s.page.keyboard.press('Escape');
        await rm(join(s.projectDir, 'pick/d.py'));
        await row('d.py').waitFor({ state: 'detached' });
      },
      'b.py',
      ['b.py'],
    ],
  ];
  for (const [what, first, shifted, want] of cases) {
    await first();
    await row(shifted).click({ modifiers: ['Shift'] });
    await waitFor(async () => JSON.stringify(await selected()) === JSON.stringify(want), { what: `${what}: the range`, timeoutMs: 10_000 }).catch(async () =>
      assert.deepEqual(await selected(), want, `${what}: the range`),
    );
  }
  await shot(s, 'explorer-shift-range');
  await rm(join(s.projectDir, 'pick'), { recursive: true });
  await row('pick').waitFor({ state: 'detached' });
});

test('a delete from the explorer says which unsaved edits go with it', async () => {
  const said = [];
  s.page.removeAllListeners('dialog');
  s.page.on('dialog', (d) => {
    said.push(d.message());
    void d.accept();
  });
  await writeFile(join(s.projectDir, 'app/kept.py'), 'def kept():\n    return 1\n');
  await cp(join(s.projectDir, 'app'), join(s.projectDir, 'shelf'), { recursive: true });
  for (const [open, target, words] of [
    ['app/kept.py', 'kept.py', /“kept\.py” has unsaved edits/],
    ['shelf/kept.py', 'shelf', /1 file in it has unsaved edits: shelf\/kept\.py/],
  ]) {
    await openFromTree(s, open);
    await editor(s).click();
    await s.page.keyboard.press('Control+End');
    await s.page.keyboard.type('# not saved');
    await s.page.getByRole('tab', { name: 'kept.py unsaved' }).waitFor();
    said.length = 0;
    await row(target).click();
    await s.page.keyboard.press('Delete');
    await waitFor(async () => !(await exists(open)), { what: `${target} deleted` });
    assert.equal(said.length, 1, JSON.stringify(said));
    assert.match(said[0], words);
  }
  // a clean file is asked about as before
  await row('greet.py').click();
  said.length = 0;
  s.page.removeAllListeners('dialog');
  s.page.on('dialog', (d) => {
    said.push(d.message());
    void d.dismiss();
  });
  await s.page.keyboard.press('Delete');
  await waitFor(async () => said.length === 1, { what: 'the question' });
  assert.equal(said[0], 'Delete “greet.py”? It is removed from disk; there is no recycle bin.');
  s.page.removeAllListeners('dialog');
  s.page.on('dialog', (d) => void d.accept());
});

test('files written and removed on disk reach the explorer though its first read of the tree fails', async () => {
  for (const [what, change, state] of [
    ['written', () => writeFile(join(s.projectDir, 'app', 'outside.py'), 'x = 1\n'), 'visible'],
    ['removed', () => rm(join(s.projectDir, 'app', 'outside.py')), 'detached'],
  ]) {
    const first = await refuseReads(s.page, '**/api/file-tree*');
    await change();
    await row('outside.py').waitFor({ state, timeout: 20_000 });
    assert.equal(first.refused(), 1, `${what}: the first read was refused`);
    await first.stop();
  }
});

test('a file indexed after a window read its tree but before its event stream opened reaches that explorer', async () => {
  const page = await s.context.newPage();
  let release;
  const held = new Promise((resolve) => (release = resolve));
  await page.route('**/api/events*', async (route) => {
    await held;
    await route.continue();
  });
  try {
    await page.goto(s.site.origin + '/');
    await page.waitForSelector('#boot-splash', { state: 'detached' });
    const other = { ...s, page };
    await tree(other).getByRole('treeitem', { name: 'README.md' }).waitFor();
    await writeFile(join(s.projectDir, 'between.py'), 'b = 1\n');
    // indexed: the first window, whose stream is open, shows it
    await row('between.py').waitFor();
    release();
    await tree(other).getByRole('treeitem', { name: 'between.py', exact: true }).waitFor({ timeout: 20_000 });
  } finally {
    release();
    await page.close();
    await rm(join(s.projectDir, 'between.py'));
  }
});

test('a checkpoint lists an edited file as overwrite and its restore brings the text back to the open buffer', async () => {
  await openFromTree(s, 'README.md');
  const original = await readFile(join(s.projectDir, 'README.md'), 'utf8');
  const menu = await projectMenu();
  await menu.getByRole('menuitem', { name: 'Checkpoints' }).click();
  await s.page.getByLabel('Checkpoint label').fill('before the edit');
  await s.page.getByRole('button', { name: 'Make checkpoint' }).click();
  const listed = s.page.getByRole('button', { name: /before the edit/ });
  await listed.waitFor();

  // the user edits elsewhere and comes back to the window: the open clean buffer follows the disk
  await s.page.getByRole('tab', { name: 'README.md' }).click();
  await editor(s).getByText('A small project for the page tests.').waitFor();
  await writeFile(join(s.projectDir, 'README.md'), '# Changed after the checkpoint\n');
  await s.page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await editor(s).getByText('# Changed after the checkpoint').waitFor();

  await s.page.getByRole('tab', { name: 'Checkpoints' }).click();
  const changes = s.page.getByRole('region', { name: /Changes of a restore of before the edit/ });
  await changes.getByRole('button', { name: 'Compare again' }).click();
  await changes.locator('.checkpoint-change', { hasText: 'README.md' }).locator('[data-action="overwrite"]').waitFor();
  await shot(s, 'checkpoints');
  await changes.getByRole('button', { name: 'Restore…' }).click();
  await waitFor(async () => (await readFile(join(s.projectDir, 'README.md'), 'utf8')) === original, { what: 'README.md restored on disk' });
  await changes.getByText('Nothing: the tree is as this checkpoint holds it.').waitFor();
  // the clean buffer of README.md shows the restored text
  await s.page.getByRole('tab', { name: 'README.md' }).click();
  await editor(s).getByText('A small project for the page tests.').waitFor();
});

test('a renamed project shows its new name in the Project menu', async () => {
  let menu = await projectMenu();
  await menu.getByRole('menuitem', { name: 'Rename project…' }).click();
  const dialog = s.page.getByRole('dialog', { name: 'Rename the project' });
  await dialog.getByRole('textbox').fill('');
  await dialog.getByRole('button', { name: 'Rename' }).click();
  await dialog.getByRole('alert').getByText('Project name cannot be empty').waitFor();
  await shot(s, 'project-rename-refused');
  await dialog.getByRole('textbox').fill('Renamed fixture');
  await dialog.getByRole('button', { name: 'Rename' }).click();
  await dialog.waitFor({ state: 'detached' });
  menu = await projectMenu();
  await menu.getByRole('menuitem', { name: 'Renamed fixture' }).waitFor();
  await s.page.keyboard.press('Escape');
});

test('the versions dialog reads the project’s version state and shows a refused setting at the form', async () => {
  const menu = await projectMenu();
  await menu.getByRole('menuitem', { name: 'Versions and releases…' }).click();
  const dialog = s.page.getByRole('dialog', { name: /Versions of/ });
  await dialog.getByText('Settings', { exact: true }).waitFor();
  await dialog.getByLabel('Files that keep the version, one a line').fill('');
  await dialog.getByRole('button', { name: 'Save settings' }).click();
  await dialog.getByRole('alert').waitFor();
  await shot(s, 'versions');
  await dialog.getByRole('button', { name: 'Close' }).click();
  await dialog.waitFor({ state: 'detached' });
});

test('the live preview serves the fixture’s index.html until it is stopped, also from a page reloaded meanwhile', async () => {
  // [when the preview is stopped, what comes before]
  const cases = [
    ['from the page that started it', async () => {}],
    [
      'after a reload of the page',
      async () => {
        await s.page.reload();
        await s.page.waitForSelector('#boot-splash', { state: 'detached' });
      },
    ],
  ];
  for (const [when, before] of cases) {
    let menu = await projectMenu();
    await menu.getByRole('menuitem', { name: 'Start live preview' }).click();
    const card = s.page.getByRole('status').filter({ hasText: 'Live preview running' });
    const shown = (await card.locator('text=/http:\\/\\/localhost:\\d+/').textContent()).trim();
    const port = shown.match(/:(\d+)/)[1];
    const url = shown.replace('//localhost:', '//127.0.0.1:');
    const page = await (await fetch(url)).text();
    assert.match(page, /Served by the live preview/);
    await before();
    menu = await projectMenu();
    await menu.getByRole('menuitem', { name: `Stop live preview (${port})` }).click({ timeout: 15_000 });
    await waitFor(
      () =>
        fetch(url).then(
          () => false,
          () => true,
        ),
      { what: `the preview stopped ${when}` },
    );
    // and the menu offers to start one again
    menu = await projectMenu();
    await menu.getByRole('menuitem', { name: 'Start live preview' }).waitFor();
    await shot(s, `live-preview-stopped-${cases.findIndex(([w]) => w === when)}`);
    await s.page.keyboard.press('Escape');
  }
});

test('a preview stopped or started in another window is what the Project menu offers here', async () => {
  const menuOf = async (page) => {
    await page.getByRole('menubar').getByRole('menuitem', { name: 'Project', exact: true }).click();
    return page.getByRole('menu', { name: 'Project' });
  };
  const other = await s.context.newPage();
  try {
    await other.goto(s.site.origin + '/');
    await other.waitForSelector('#boot-splash', { state: 'detached' });
    // started here, stopped there
    let menu = await menuOf(s.page);
    await menu.getByRole('menuitem', { name: 'Start live preview' }).click();
    const card = s.page.getByRole('status').filter({ hasText: 'Live preview running' });
    const port = (await card.locator('text=/http:\\/\\/localhost:\\d+/').textContent()).trim().match(/:(\d+)/)[1];
    menu = await menuOf(other);
    await menu.getByRole('menuitem', { name: `Stop live preview (${port})` }).click();
    await other.getByRole('status').filter({ hasText: 'Live preview stopped' }).waitFor();
    menu = await menuOf(s.page);
    await menu.getByRole('menuitem', { name: 'Start live preview' }).waitFor({ timeout: 10_000 });
    await card.waitFor({ state: 'detached' });
    await shot(s, 'live-preview-stopped-elsewhere');
    await s.page.keyboard.press('Escape');
    // started there: this window offers to stop that one
    menu = await menuOf(other);
    await menu.getByRole('menuitem', { name: 'Start live preview' }).click();
    const started = other.getByRole('status').filter({ hasText: 'Live preview running' });
    const second = (await started.locator('text=/http:\\/\\/localhost:\\d+/').textContent()).trim().match(/:(\d+)/)[1];
    menu = await menuOf(s.page);
    await menu.getByRole('menuitem', { name: `Stop live preview (${second})` }).click({ timeout: 10_000 });
    await waitFor(async () => (await api(s.server.base, '/api/live-server')).previews.length === 0, { what: 'the preview stopped' });
  } finally {
    await other.close();
  }
});

/** Opens a copy of the fixture (it has an app folder) with Project → Open folder…. */
async function openFolderFromMenu(folder) {
  const menu = await projectMenu();
  await menu.getByRole('menuitem', { name: 'Open folder…' }).click();
  const dialog = s.page.getByRole('dialog', { name: 'Open a project' });
  // the first listing (the home folder) first: arriving between fill's select and its typing, it
  // would leave the typed path behind the home's
  await waitFor(async () => (await dialog.getByLabel('Folder path').inputValue()) !== '', { what: 'the home folder listed' });
  await dialog.getByLabel('Folder path').fill(folder);
  await dialog.getByLabel('Folder path').press('Enter');
  // the dialog shows the folder it listed, its links resolved (a temporary folder may lie behind one)
  const listed = await realpath(folder);
  // (its app folder is listed: the home's listing, which answers first, has none); a listing
  // that failed shows its reason, which the failure then names
  const app = dialog.getByRole('button', { name: 'app', exact: true });
  const refused = dialog.getByRole('alert');
  await app
    .or(refused)
    .first()
    .waitFor()
    .catch(async (error) => {
      // what the dialog shows instead: the path it listed and its entries
      const shown = await dialog
        .getByLabel('Folder path')
        .inputValue()
        .catch(() => '(no field)');
      const entries = await dialog
        .locator('.browse-entry')
        .allTextContents()
        .catch(() => []);
      throw new Error(`${error.message}\nthe dialog lists ${shown}: ${entries.join(', ')}`);
    });
  if (await refused.isVisible()) assert.fail(`the folder was not listed: ${await refused.textContent()}`);
  assert.equal(await dialog.getByLabel('Folder path').inputValue(), listed);
  await dialog.getByRole('button', { name: 'Open this folder' }).click();
  await dialog.waitFor({ state: 'detached' });
}

test('a folder opened from the Project menu draws its overview right after its index, with no reload', async () => {
  const fresh = join(s.home, 'fresh-copy');
  await cp(s.projectDir, fresh, { recursive: true });
  // the loads so far (a test above reloads the page)
  const pageLoads = () => s.requests.filter((r) => r.url().endsWith('/api/diagnostics/page-load')).length;
  const loadsBefore = pageLoads();
  let completed = null;
  await s.page.exposeFunction('__indexCompleted', () => (completed ??= Date.now()));
  await s.page.evaluate(() => {
    // the page's own stream is ticketed; a second listener on the same events sees the same moment
    const original = window.EventSource;
    window.EventSource = class extends original {
      constructor(...args) {
        super(...args);
        this.addEventListener('message', (m) => String(m.data).includes('"IndexCompleted"') && window.__indexCompleted());
      }
    };
  });
  await openFolderFromMenu(fresh);
  await s.page.getByRole('tab', { name: 'fresh-copy' }).click();
  const graph = s.page.locator('.code-graph');
  await waitFor(async () => Number(await graph.getAttribute('data-nodes')) > 0, { what: 'the overview drawn' });
  const drawnAt = Date.now();
  // (an index that finished before the new stream opened is not seen here; the page reads the graph again then)
  if (completed !== null) assert.ok(drawnAt - completed < 2000, `drawn ${drawnAt - completed} ms after IndexCompleted`);
  assert.equal(pageLoads(), loadsBefore, 'the page never reloaded');
  await shot(s, 'overview');
});

test('an overview read while the event stream was away, and answered empty, is read again once the stream is back', async () => {
  const late = join(s.home, 'late-copy');
  await cp(s.projectDir, late, { recursive: true });
  const listed = await realpath(late);
  // The order a loaded machine can give: the graph asks before the new project's index is in and
  // its (empty) answer comes only after the page's stream opened again, which it did only after
  // the index finished: the IndexCompleted of the gap is never heard.
  let asked;
  const overviewAsked = new Promise((done) => (asked = done));
  let back;
  const streamBack = new Promise((done) => (back = done));
  let streamIsBack = false;
  let indexed = false;
  await s.page.route('**/api/graph/overview*', async (route) => {
    if (streamIsBack) return route.continue();
    asked();
    await streamBack;
    await route.fulfill({ json: { nodes: [], edges: [] } });
  });
  await s.page.route('**/api/events**', async (route) => {
    if (!indexed) await Promise.all([overviewAsked, waitFor(() => indexed, { what: 'the new index' })]);
    await route.continue();
  });
  const onResponse = (r) => {
    if (!streamIsBack && indexed && r.url().includes('/api/events')) {
      streamIsBack = true;
      back();
    }
  };
  s.page.on('response', onResponse);
  try {
    await openFolderFromMenu(late);
    await s.page.getByRole('tab', { name: 'late-copy' }).click();
    await waitFor(
      async () => {
        const active = await api(s.server.base, '/api/projects/active').catch(() => null);
        if (active?.path !== listed) return false;
        const overview = await api(s.server.base, '/api/graph/overview').catch(() => null);
        return (overview?.nodes?.length ?? 0) > 0;
      },
      { what: 'the new project indexed' },
    );
    indexed = true;
    await streamBack;
    const graph = s.page.locator('.code-graph');
    await waitFor(async () => Number(await graph.getAttribute('data-nodes')) > 0, { what: 'the overview drawn' });
    await shot(s, 'overview-after-gap');
  } finally {
    s.page.off('response', onResponse);
    await s.page.unroute('**/api/graph/overview*');
    await s.page.unroute('**/api/events**');
  }
});

test('the page costs under 5% of a core over 10 idle seconds with the graph or Media in front', async () => {
  await s.page.mouse.move(2, 2);
  // Work already asked for (the graph's look, made a while after its first
  // frame, and the shaders it needs) may take a crowded machine some seconds,
  // and a process the machine did not run for a second looks quiet: idle
  // starts with three quiet seconds in a row, or after 45 s regardless.
  const settle = async () => {
    const until = Date.now() + 45_000;
    let quiet = 0;
    for (let last = await chromiumCpuSeconds(); Date.now() < until && quiet < 3;) {
      await new Promise((r) => setTimeout(r, 1000));
      const now = await chromiumCpuSeconds();
      quiet = now - last < 0.05 ? quiet + 1 : 0;
      last = now;
    }
  };
  await settle();
  // frames asked for while idle say who is busy when the CPU check fails
  await s.page.evaluate(() => {
    const original = window.requestAnimationFrame.bind(window);
    window.__frames = 0;
    window.requestAnimationFrame = (cb) => (window.__frames++, original(cb));
  });
  const idle = async () => {
    await s.page.evaluate(() => (window.__frames = 0));
    const start = await chromiumCpuSeconds();
    const startKinds = { ...chromiumCpuSeconds.byKind };
    await new Promise((r) => setTimeout(r, 10_000));
    const used = (await chromiumCpuSeconds()) - start;
    const kinds = Object.entries(chromiumCpuSeconds.byKind)
      .map(([k, v]) => `${k} ${(v - (startKinds[k] ?? 0)).toFixed(2)}`)
      .join(', ');
    const busy = await s.page.evaluate(() => ({
      frames: window.__frames,
      animations: document.getAnimations().map((a) => `${a.animationName ?? a.constructor.name} on ${a.effect?.target?.className || a.effect?.target?.tagName}`),
    }));
    return `${used.toFixed(2)} s of CPU in 10 s (${kinds}), ${busy.frames} frames asked for, running: ${busy.animations.join(', ') || 'no animation'}`;
  };
  const graph = await idle();
  await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Studio', exact: true }).click();
  await s.page.getByRole('menuitemcheckbox', { name: 'Media' }).click();
  await settle();
  const media = await idle();
  assert.ok(parseFloat(graph) < 0.5, `graph in front: ${graph}`);
  assert.ok(parseFloat(media) < 0.5, `Media in front: ${media}`);
});

test('an explorer operation that reaches the server once another window opened another project changes nothing there', async () => {
  const first = s.projectDir;
  // the cases above leave Media in front and another project open
  await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Studio', exact: true }).click();
  await s.page.getByRole('menu', { name: 'Studio' }).getByRole('menuitemcheckbox', { name: 'Code' }).click();
  await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: first }) });
  await tree(s).locator('.tree-project', { hasText: 'fixture' }).waitFor();
  s.page.removeAllListeners('dialog');
  s.page.on('dialog', (d) => void d.accept());
  // each: what the user does to the file `name` at the project's top
  const cases = [
    {
      name: 'doomed.py',
      async act() {
        await row('doomed.py').click();
        await s.page.keyboard.press('Delete');
      },
    },
    {
      name: 'twinned.py',
      async act() {
        await row('twinned.py').click({ button: 'right' });
        await s.page.getByRole('menu', { name: 'twinned.py' }).getByRole('menuitem', { name: 'Duplicate' }).click();
      },
    },
  ];
  for (const [i, c] of cases.entries()) {
    const elsewhere = await makeFixtureProject(join(s.home, `elsewhere_ops_${i}`), { [c.name]: 'elsewhere = 2\n' });
    await writeFile(join(first, c.name), 'first = 1\n');
    await row(c.name).waitFor();
    let send;
    const sent = new Promise((resolve) => (send = resolve));
    const ops = (url) => url.pathname.startsWith('/api/files/') && url.pathname !== '/api/files/raw';
    const late = async (route) => {
      if (route.request().method() === 'POST') await sent;
      await route.fallback();
    };
    await s.page.route(ops, late);
    const liftTakeUp = await holdProjectTakeUp(s.page, sent);
    try {
      const asked = s.page.waitForRequest((q) => q.method() === 'POST' && q.url().includes('/api/files/'), { timeout: 15_000 });
      await c.act();
      await asked;
      await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: elsewhere }) });
      const answered = s.page.waitForResponse((a) => a.request().method() === 'POST' && a.url().includes('/api/files/'));
      send();
      assert.equal((await answered).status(), 409, `${c.name}: the operation refused`);
    } finally {
      send();
      await s.page.unroute(ops, late);
      await liftTakeUp();
    }
    await tree(s)
      .locator('.tree-project', { hasText: `elsewhere_ops_${i}` })
      .waitFor();
    const copy = `${c.name.replace('.py', '')} copy.py`;
    assert.equal((await readdir(elsewhere)).includes(copy), false, `${c.name}: no copy made in the other project`);
    assert.equal(await readFile(join(elsewhere, c.name), 'utf8'), 'elsewhere = 2\n', `${c.name}: the other project's file as it was`);
    await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: first }) });
    await tree(s).locator('.tree-project', { hasText: 'fixture' }).waitFor();
    assert.equal(await readFile(join(first, c.name), 'utf8'), 'first = 1\n', `${c.name}: the first project's file as it was`);
  }
});

test("the explorer's tree read once another window opened another project is not that project's", async () => {
  const first = s.projectDir;
  const open = (path) => api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path }) });
  await open(first);
  await tree(s).locator('.tree-project', { hasText: 'fixture' }).waitFor();
  await row('README.md').waitFor();
  const elsewhere = await makeFixtureProject(join(s.home, 'elsewhere_tree'), { 'theirs-only.txt': 'theirs\n' });
  // the window takes up the other project only once its tree was read again
  let lift;
  const lifted = new Promise((resolve) => (lift = resolve));
  const liftTakeUp = await holdProjectTakeUp(s.page, lifted);
  // the take-up reads the other project's tree beside the project (held): that read is its own;
  // the explorer's reads are the ones after it
  let takeUp = null;
  let takeUpTree = null;
  const reads = [];
  const note = (q) => {
    const path = new URL(q.url()).pathname;
    if (path === '/api/projects/active') takeUp ??= q;
    else if (path === '/api/file-tree' && takeUp) {
      if (takeUpTree) reads.push(q);
      else takeUpTree = q;
    }
  };
  try {
    s.page.on('request', note);
    await open(elsewhere); // as another window does
    await waitFor(async () => takeUpTree !== null, { what: "the take-up's read of the tree" });
    const read = s.page.waitForResponse((a) => reads.includes(a.request()));
    // a file made there: the explorer reads its tree again
    await writeFile(join(elsewhere, 'later.txt'), 'later\n');
    assert.equal((await read).status(), 409, 'the tree read refused');
    await tree(s).locator('.tree-project', { hasText: 'fixture' }).waitFor();
    assert.equal(await row('theirs-only.txt').count(), 0, "the tree: not the other project's");
    assert.equal(await row('README.md').count(), 1, "the tree: still this project's");
    await shot(s, 'tree-other-project-read');
  } finally {
    s.page.off('request', note);
    lift();
    await liftTakeUp();
  }
  await tree(s).locator('.tree-project', { hasText: 'elsewhere_tree' }).waitFor();
  await row('theirs-only.txt').waitFor();
  await open(first);
  await tree(s).locator('.tree-project', { hasText: 'fixture' }).waitFor();
});
