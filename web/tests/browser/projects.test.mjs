// Opening projects while the page is up: through its own folder dialog, and
// from outside (a script, another window), without reloading the page; and
// the open project's folder going away under it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { access, readFile, rename, symlink, unlink } from 'node:fs/promises';
import { join } from 'node:path';
import { api, dropEventStreams, followEventStreams, holdProjectTakeUp, makeFixtureProject, refuseReads, startStudio, waitFor } from './harness.mjs';
import { editor, openFromTree } from './code_fixture.mjs';
import { openWorkspace } from './workspaces.mjs';

/** Opens the project at `path` through the server's API, as another window would. */
function openProject(s, path) {
  return api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path }) });
}

/** Loads the page and waits until it shows the fixture project's tab. */
async function loadOnFixture(s) {
  await s.page.goto(s.site.origin + '/');
  await s.page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
  await s.page.getByRole('tab', { name: 'fixture' }).waitFor();
}

/** Loads the page on the fixture project and opens README.md; with `typing`, types it at the end, unsaved. */
async function openReadme(s, { typing } = {}) {
  await s.page.goto(s.site.origin + '/');
  await s.page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
  await s.page.getByRole('tree', { name: 'Project files' }).getByRole('treeitem', { name: 'README.md' }).waitFor();
  await openFromTree(s, 'README.md');
  if (typing === undefined) return;
  await editor(s).click();
  await s.page.keyboard.press('Control+End');
  await s.page.keyboard.type(typing);
  await s.page.getByRole('tab', { name: 'README.md unsaved' }).waitFor();
}

test('a project opened from the dialog or from outside is taken up without a reload', async () => {
  const s = await startStudio();
  try {
    const first = await makeFixtureProject(join(s.home, 'first'));
    await s.page.goto(s.site.origin + '/');
    await s.page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
    await s.page.getByRole('heading', { name: 'No project is open' }).waitFor();

    // The dialog starts in the home folder.
    await s.page.getByRole('button', { name: 'Open folder…' }).click();
    const dialog = s.page.getByRole('dialog', { name: 'Open a project' });
    await dialog.getByRole('button', { name: 'first' }).click();
    await waitFor(async () => (await dialog.getByLabel('Folder path').inputValue()) === first, { what: 'the folder path' });
    await dialog.getByRole('button', { name: 'Open this folder' }).click();
    await dialog.waitFor({ state: 'detached' });
    const tree = s.page.getByRole('tree', { name: 'Project files' });
    await tree.getByRole('treeitem', { name: 'README.md' }).waitFor();
    await s.page.getByRole('tab', { name: 'first' }).waitFor();

    // A script opens another project: the page follows.
    const second = await makeFixtureProject(join(s.home, 'second'));
    await openProject(s, second);
    await tree.locator('.tree-project', { hasText: 'second' }).waitFor();
    await s.page.getByRole('tab', { name: 'second' }).waitFor();

    const loads = s.requests.filter((r) => r.url().endsWith('/api/diagnostics/page-load'));
    assert.equal(loads.length, 1, 'the page never reloaded');
  } finally {
    await s.close();
  }
});

// The page loaded with another workspace in front has never built the code
// workspace: a project opened from outside brings its tab forward there, and
// the page showed nothing at all but its menus.
test('a project opened from outside while the page was loaded on another workspace shows in the code workspace', async () => {
  const s = await startStudio({ project: true });
  try {
    await s.page.goto(s.site.origin + '/');
    await s.page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
    await openWorkspace(s.page, 'Media');
    await s.page.reload({ waitUntil: 'domcontentloaded' });
    await s.page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
    const media = s.page.locator('section.workspace[aria-label="Media"]');
    await media.waitFor();
    assert.equal(await s.page.locator('section.workspace[aria-label="Code"]').count(), 0, 'the code workspace is not built yet');

    const other = await makeFixtureProject(join(s.home, 'other'));
    await openProject(s, other);
    await media.waitFor({ state: 'hidden' });
    const code = s.page.locator('section.workspace[aria-label="Code"]');
    await code.waitFor();
    await code.getByRole('tree', { name: 'Project files' }).locator('.tree-project', { hasText: 'other' }).waitFor();
    await s.page.getByRole('tab', { name: 'other' }).waitFor();
  } finally {
    await s.close();
  }
});

// Another window or a script opens a project while this page cannot hear of
// it or cannot read it at once: the page still takes it up, never the start
// view of a page without a project.
test('a project opened from outside is taken up after a dropped stream or a failed read', async () => {
  const s = await startStudio({ project: true });
  try {
    // the page's event streams, so that one can be dropped as a network or a server restart drops it
    await followEventStreams(s.page);
    await s.page.goto(s.site.origin + '/');
    await s.page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
    const tree = s.page.getByRole('tree', { name: 'Project files' });
    await tree.getByRole('treeitem', { name: 'README.md' }).waitFor();
    const cases = [
      {
        name: 'dropped',
        // the stream is down while the project opens: its event is never heard
        around: async (open) => {
          const refuse = (route) => route.abort('connectionrefused');
          await s.page.route('**/api/events*', refuse);
          await dropEventStreams(s.page);
          await open();
          const reconnected = s.page.waitForResponse((r) => r.url().includes('/api/events'), { timeout: 60_000 });
          await s.page.unroute('**/api/events*', refuse);
          await reconnected;
        },
      },
      {
        name: 'regained',
        // the stream is between two openings while the project opens (as after
        // every take-up, which starts it anew), and the read when it opens fails
        around: async (open) => {
          let release;
          const released = new Promise((resolve) => (release = resolve));
          let held;
          const heldArrived = new Promise((resolve) => (held = resolve));
          const hold = async (route) => {
            held();
            await released;
            await route.continue();
          };
          await s.page.route('**/api/events*', hold, { times: 1 });
          await dropEventStreams(s.page);
          await heldArrived;
          await open();
          await s.page.route('**/api/projects/active', (route) => route.abort('connectionrefused'), { times: 1 });
          const reconnected = s.page.waitForResponse((r) => r.url().includes('/api/events'), { timeout: 60_000 });
          release();
          await reconnected;
        },
      },
      {
        name: 'unread',
        // the event is heard, the first read of the project fails
        around: async (open) => {
          await s.page.route('**/api/projects/active', (route) => route.abort('connectionrefused'), { times: 1 });
          await open();
        },
      },
      {
        name: 'after',
        // a take-up whose reads all fail (a read and its five retries, base/retry.ts) while
        // another project opens: the later opening is taken up all the same
        around: async (open) => {
          const given = await makeFixtureProject(join(s.home, 'given-up'));
          const refusal = await refuseReads(s.page, '**/api/projects/active', { times: 6 });
          await openProject(s, given);
          await waitFor(() => refusal.refused() >= 1, { what: 'the take-up of the first project under way' });
          await open();
          await waitFor(() => refusal.refused() >= 6, { what: 'the take-up of the first project given up', timeoutMs: 60_000 });
        },
      },
    ];
    for (const { name, around } of cases) {
      const folder = await makeFixtureProject(join(s.home, name));
      await around(() => openProject(s, folder));
      await tree.locator('.tree-project', { hasText: name }).waitFor({ timeout: 30_000 });
      await s.page.getByRole('tab', { name }).waitFor();
      assert.equal(await s.page.getByRole('heading', { name: 'No project is open' }).count(), 0, name);
    }
    if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'projects-taken-up.png') });
  } finally {
    await s.close();
  }
});

/**
 * Holds the first of the page's calls to `pattern` that `matches` until `release()`: `arriving`
 * settles once it is held; `stop()` lets every call by again.
 */
async function holdFirstCall(page, pattern, matches) {
  let release, arrived;
  const released = new Promise((resolve) => (release = resolve));
  const arriving = new Promise((resolve) => (arrived = resolve));
  let taken = false;
  const hold = async (route) => {
    if (taken || !matches(route.request())) return route.fallback();
    taken = true;
    arrived();
    await released;
    await route.fallback();
  };
  await page.route(pattern, hold);
  return {
    arriving,
    release,
    stop: () => {
      release();
      return page.unroute(pattern, hold);
    },
  };
}

// A take-up reads the open project, then its tabs, then may write its root
// tab: another window opening the next project between them must not give
// the project read first the next one's tabs, nor put its root tab among them.
test('a take-up whose reads straddle another opening ends on the project opened last, with its own tabs', async () => {
  const s = await startStudio({ project: true });
  try {
    await loadOnFixture(s);
    const cases = [
      { name: 'read', held: (q) => q.method() === 'GET' },
      { name: 'written', held: (q) => q.method() === 'POST' },
    ];
    for (const { name, held } of cases) {
      const first = await makeFixtureProject(join(s.home, `${name}-first`));
      const next = await makeFixtureProject(join(s.home, `${name}-next`));
      // the first tabs call of its kind waits until the next project is open
      const call = await holdFirstCall(s.page, '**/api/channels*', (q) => new URL(q.url()).pathname === '/api/channels' && held(q));
      try {
        await openProject(s, first);
        await call.arriving;
        await openProject(s, next);
        call.release();
        await s.page.getByRole('tab', { name: `${name}-next` }).waitFor({ timeout: 30_000 });
        await s.page
          .getByRole('tree', { name: 'Project files' })
          .locator('.tree-project', { hasText: `${name}-next` })
          .waitFor();
      } finally {
        await call.stop();
      }
      // the root tab shows before its write lands
      const kept = () => api(s.server.base, '/api/channels').then((tabs) => tabs.map((c) => c.label));
      await waitFor(async () => (await kept()).length > 0, { what: `${name}: the next project's root tab kept` });
      assert.deepEqual(await kept(), [`${name}-next`], `${name}: the next project keeps its own root tab only`);
      assert.equal(await s.page.getByRole('tab', { name: `${name}-first` }).count(), 0, `${name}: no tab of the first project`);
      assert.equal(await s.page.getByText('was not saved').count(), 0, `${name}: no card of a write for the project before`);
    }
    if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'projects-straddled.png') });
  } finally {
    await s.close();
  }
});

// A project's own UI state written in one project can reach the server after
// another window opened the next: it must not land among that one's keys.
test('a UI-state write held until another project opened is kept out of that project', async () => {
  const s = await startStudio({ project: true });
  try {
    await loadOnFixture(s);
    const cases = [
      { key: 'explorer-selected', act: () => openFromTree(s, 'README.md') },
      { key: 'workspace', act: () => openWorkspace(s.page, 'Media') },
    ];
    for (const { key, act } of cases) {
      const next = await makeFixtureProject(join(s.home, `after-${key}`));
      // the first write of the key waits until the next project is open
      const call = await holdFirstCall(s.page, `**/api/ui-state/${key}*`, (q) => q.method() === 'PUT');
      try {
        await act();
        await call.arriving;
        await openProject(s, next);
        const answered = s.page.waitForResponse((r) => r.request().method() === 'PUT' && new URL(r.url()).pathname === `/api/ui-state/${key}`);
        call.release();
        assert.equal((await answered).status(), 409, `${key}: the write made in the project before is refused`);
        await s.page.getByRole('tab', { name: `after-${key}` }).waitFor({ timeout: 30_000 });
      } finally {
        await call.stop();
      }
      assert.equal(await api(s.server.base, `/api/ui-state/${key}`), null, `${key}: nothing of the project before among the next one's keys`);
      assert.equal(await s.page.getByText('could not be saved').count(), 0, `${key}: no card of a write for the project before`);
    }
    if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'projects-ui-state-straddled.png') });
  } finally {
    await s.close();
  }
});

// What a page's load could not read at first is read again, never taken as
// none: an empty tree would stay empty, tabs taken as none would get a
// second root tab, kept on the server.
test('a page whose first read of the tree or the tabs fails shows them once they can be read', async () => {
  const s = await startStudio({ project: true });
  try {
    await loadOnFixture(s);
    const stored = (await api(s.server.base, '/api/channels')).map((c) => c.id);
    const cases = [
      {
        what: 'tree',
        pattern: '**/api/file-tree*',
        shown: () => s.page.getByRole('tree', { name: 'Project files' }).getByRole('treeitem', { name: 'README.md' }).waitFor({ timeout: 20_000 }),
      },
      {
        what: 'tabs',
        // the list, named after the project it is read for
        pattern: (url) => url.pathname === '/api/channels',
        shown: async () => {
          await s.page.getByRole('tab', { name: 'fixture' }).waitFor();
          assert.equal(await s.page.getByRole('tab', { name: 'fixture' }).count(), 1);
          assert.deepEqual(
            (await api(s.server.base, '/api/channels')).map((c) => c.id),
            stored,
          );
        },
      },
    ];
    for (const { what, pattern, shown } of cases) {
      const first = await refuseReads(s.page, pattern);
      await s.page.reload();
      await s.page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
      await shown();
      assert.equal(first.refused(), 1, `${what}: the first read was refused`);
      await first.stop();
    }
  } finally {
    await s.close();
  }
});

// The open project's folder renamed away while the page works in it: the page
// says so (a card, the Project menu) instead of letting edits go nowhere, a
// save is refused in words that say why and makes no folder of the old name,
// and the folder put back brings the project back without a reload. Gone
// again, the card closes the project.
test('a project whose folder goes away while open says so, refuses saves and recovers', async () => {
  const s = await startStudio({ project: true });
  try {
    await openReadme(s, { typing: 'mine' });

    const away = `${s.projectDir} moved`;
    await rename(s.projectDir, away);
    await s.page.keyboard.press('Control+S');
    const card = s.page.getByRole('alert').filter({ hasText: 'The project folder is gone' });
    await card.waitFor();
    await s.page
      .getByText(/was moved or removed; nothing is saved there/)
      .first()
      .waitFor();
    await assert.rejects(access(s.projectDir), 'no folder of the old name was made');
    await s.page.getByRole('tab', { name: 'README.md unsaved' }).waitFor();
    await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Project', exact: true }).click();
    await s.page.getByRole('menu', { name: 'Project' }).getByText('its folder is gone').waitFor();
    if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'project-folder-gone.png') });
    await s.page.keyboard.press('Escape');

    // Put back: the card goes by itself and the edit saves where it always did.
    await rename(away, s.projectDir);
    await card.waitFor({ state: 'detached', timeout: 30_000 });
    await s.page.getByRole('status').filter({ hasText: 'The project folder is back' }).waitFor();
    await editor(s).click();
    await s.page.keyboard.press('Control+S');
    await waitFor(async () => (await readFile(join(s.projectDir, 'README.md'), 'utf8')).endsWith('mine'), { what: 'the edit saved once the folder is back' });

    // Gone again, seen as the window comes to the front: Close project from the card.
    await rename(s.projectDir, away);
    await s.page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await card.waitFor();
    await card.getByRole('button', { name: 'Close project' }).click();
    await s.page.getByText('No project is open.').waitFor();
    await card.waitFor({ state: 'detached' });
    assert.equal(await api(s.server.base, '/api/projects/active'), null);
    const loads = s.requests.filter((r) => r.url().endsWith('/api/diagnostics/page-load'));
    assert.equal(loads.length, 1, 'the page never reloaded');
  } finally {
    await s.close();
  }
});

// The folder moved away from outside (a terminal, another program) while the
// page only shows it: nothing is saved, the window stays in front, and yet
// the card comes, because the server says the folder went; and it goes when
// the server says the folder is back.
test('a project folder moved away while the page only reads is flagged and taken up again', async () => {
  const s = await startStudio({ project: true });
  try {
    await openReadme(s);
    await editor(s).getByText('A small project for the page tests.').waitFor();

    const away = `${s.projectDir} elsewhere`;
    await rename(s.projectDir, away);
    const card = s.page.getByRole('alert').filter({ hasText: 'The project folder is gone' });
    await card.waitFor();
    if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'project-folder-gone-read.png') });
    await assert.rejects(access(s.projectDir), 'no folder of the old name was made');

    await rename(away, s.projectDir);
    await card.waitFor({ state: 'detached' });
    await s.page.getByRole('status').filter({ hasText: 'The project folder is back' }).waitFor();
    await editor(s).click();
    await s.page.keyboard.press('Control+End');
    await s.page.keyboard.type('back');
    await s.page.keyboard.press('Control+S');
    await waitFor(async () => (await readFile(join(s.projectDir, 'README.md'), 'utf8')).endsWith('back'), { what: 'the edit saved once the folder is back' });
  } finally {
    await s.close();
  }
});

// The project's folder swapped for a link to another folder while open: a
// save goes nowhere through that link (the other folder keeps its file), the
// page says why, and the folder put back takes the save again.
test('a project folder replaced by a link refuses saves and says why', async () => {
  const s = await startStudio({ project: true });
  try {
    await openReadme(s, { typing: 'mine' });

    const other = await makeFixtureProject(`${s.projectDir} other`);
    const before = await readFile(join(other, 'README.md'), 'utf8');
    const away = `${s.projectDir} moved`;
    await rename(s.projectDir, away);
    await symlink(other, s.projectDir);
    await s.page.keyboard.press('Control+S');
    await s.page
      .getByText(/was replaced by a link to .* other; nothing is saved there/)
      .first()
      .waitFor();
    if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'project-folder-linked.png') });
    assert.equal(await readFile(join(other, 'README.md'), 'utf8'), before, 'nothing was written through the link');
    await s.page.getByRole('tab', { name: 'README.md unsaved' }).waitFor();

    await unlink(s.projectDir);
    await rename(away, s.projectDir);
    await editor(s).click();
    await s.page.keyboard.press('Control+S');
    await waitFor(async () => (await readFile(join(s.projectDir, 'README.md'), 'utf8')).endsWith('mine'), { what: 'the edit saved once the folder is back' });
    assert.equal(await readFile(join(other, 'README.md'), 'utf8'), before);
  } finally {
    await s.close();
  }
});

// A reindex asked for in one window names the project it shows: once another
// window opened another project it is refused, never rebuilds that one's index.
test('a reindex asked for once another window opened another project is refused', async () => {
  const s = await startStudio({ project: true });
  try {
    await loadOnFixture(s);
    const refusal = `The project ${s.projectDir} is not the open one`;
    const cases = [
      {
        name: 'the Project menu',
        async act() {
          await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Project', exact: true }).click();
          await s.page.getByRole('menu', { name: 'Project' }).getByRole('menuitem', { name: 'Reindex', exact: true }).click();
        },
        told: () => s.page.locator('.card', { hasText: 'Reindex failed' }).filter({ hasText: refusal }),
      },
      {
        name: 'Settings → Project',
        async act() {
          await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Application', exact: true }).click();
          await s.page.getByRole('menu', { name: 'Application' }).getByRole('menuitem', { name: 'Settings' }).click();
          await s.page.getByRole('tablist', { name: 'Settings sections' }).getByRole('tab', { name: 'Project', exact: true }).click();
          await s.page.getByRole('tabpanel', { name: 'Project' }).getByRole('button', { name: 'Reindex', exact: true }).click();
        },
        told: () => s.page.getByRole('tabpanel', { name: 'Project' }).getByText(refusal),
      },
    ];
    for (const [i, c] of cases.entries()) {
      const next = await makeFixtureProject(join(s.home, `opened-elsewhere-${i}`));
      let lift;
      const lifted = new Promise((resolve) => (lift = resolve));
      const liftTakeUp = await holdProjectTakeUp(s.page, lifted);
      try {
        await openProject(s, next);
        const [answer] = await Promise.all([s.page.waitForResponse((a) => new URL(a.url()).pathname === '/api/reindex'), c.act()]);
        assert.equal(answer.status(), 409, `${c.name}: refused`);
        await c.told().waitFor();
        if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, `projects-reindex-refused-${i}.png`) });
      } finally {
        lift();
        await liftTakeUp();
      }
      await s.page.getByRole('tab', { name: `opened-elsewhere-${i}` }).waitFor();
      await s.page.keyboard.press('Escape');
      await openProject(s, s.projectDir);
      await s.page.getByRole('tab', { name: 'fixture' }).waitFor();
    }
  } finally {
    await s.close();
  }
});

// The page's first reads of its saved values (the UI-state keys, the
// preferences, and the preferences read again after a failed read) are those
// of the project it shows: one answered while another window had the next
// project open must not bring that project's values into this one.
test("the saved values read at the load while another project was open are not taken as this one's", async () => {
  const s = await startStudio({ project: true });
  try {
    const first = s.projectDir;
    const next = await makeFixtureProject(join(s.home, 'the-next-one'));
    // the next project has notes.html chosen in its explorer and its lines not wrapped; this one
    // README.md chosen, and its lines wrapped (as by default)
    await openProject(s, next);
    await api(s.server.base, '/api/ui-state/explorer-selected', { method: 'PUT', body: JSON.stringify('notes.html') });
    await api(s.server.base, '/api/preferences/editor.line-wrapping', { method: 'PUT', body: 'false' });
    await openProject(s, first);
    await api(s.server.base, '/api/ui-state/explorer-selected', { method: 'PUT', body: JSON.stringify('README.md') });
    // the file's tab goes again, so that no read of its own is under way at the next load
    const wrapped = async () => {
      await openFromTree(s, 'README.md');
      const wrapping = (await editor(s).getAttribute('class')).includes('cm-lineWrapping');
      await s.page.getByRole('button', { name: 'Close README.md' }).click();
      await s.page.getByRole('tab', { name: 'README.md' }).waitFor({ state: 'detached' });
      return wrapping;
    };
    const cases = [
      {
        name: 'a UI-state key',
        path: '/api/ui-state/explorer-selected',
        failFirst: false,
        // the explorer's rows are drawn with the choice read at the load
        shows: async () => {
          const rows = s.page.getByRole('tree', { name: 'Project files' });
          await rows.getByRole('treeitem', { name: 'README.md' }).waitFor();
          return (
            (await rows.getByRole('treeitem', { name: 'README.md' }).getAttribute('aria-selected')) === 'true' &&
            (await rows.getByRole('treeitem', { name: 'notes.html' }).getAttribute('aria-selected')) !== 'true'
          );
        },
      },
      { name: 'the preferences', path: '/api/preferences', failFirst: false, shows: wrapped },
      { name: 'the preferences read again after a failed read', path: '/api/preferences', failFirst: true, shows: wrapped },
    ];
    for (const c of cases) {
      let seen = 0;
      let held = false;
      let answered;
      const answering = new Promise((resolve) => (answered = resolve));
      // the read is answered while the next project is open, and reaches the page once this one is open again
      const hold = async (route) => {
        const q = route.request();
        if (held || q.method() !== 'GET' || new URL(q.url()).pathname !== c.path) return route.fallback();
        seen += 1;
        if (c.failFirst && seen === 1) return route.abort('connectionrefused');
        held = true;
        // the page itself stays on this project meanwhile, as another window flips there and back
        let back;
        const liftTakeUp = await holdProjectTakeUp(s.page, new Promise((resolve) => (back = resolve)));
        await openProject(s, next);
        const answer = await route.fetch();
        await openProject(s, first);
        back();
        await liftTakeUp();
        await route.fulfill({ response: answer });
        answered();
      };
      await s.page.route(`**${c.path}*`, hold);
      try {
        await s.page.goto(s.site.origin + '/');
        await answering;
        await s.page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
      } finally {
        await s.page.unroute(`**${c.path}*`, hold);
      }
      assert.ok(await c.shows(), `${c.name}: the next project's value is not shown in this one`);
      if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, `projects-load-values-${cases.indexOf(c)}.png`) });
    }
  } finally {
    await s.close();
  }
});

// A file tab reopened at the load reads its text for the project it is of:
// refused because another window had the next project open for a moment, it
// reads it again once this one is open again, never keeps the refusal shown.
test('a file tab whose text was read at the load while another project was open shows the file once this one is open again', async () => {
  const s = await startStudio({ project: true });
  try {
    const first = s.projectDir;
    const next = await makeFixtureProject(join(s.home, 'open-for-a-moment'));
    await openReadme(s);
    let held = false;
    let answered;
    const answering = new Promise((resolve) => (answered = resolve));
    const readme = (q) => q.method() === 'GET' && new URL(q.url()).pathname === '/api/file-content/README.md';
    // the tab's first read is answered while the next project is open, and reaches the page once this one is open again
    const hold = async (route) => {
      if (held || !readme(route.request())) return route.fallback();
      held = true;
      let back;
      const liftTakeUp = await holdProjectTakeUp(s.page, new Promise((resolve) => (back = resolve)));
      await openProject(s, next);
      const answer = await route.fetch();
      await openProject(s, first);
      back();
      await liftTakeUp();
      await route.fulfill({ response: answer });
      answered(answer.status());
    };
    await s.page.route('**/api/file-content/**', hold);
    try {
      await s.page.reload();
      assert.equal(await answering, 409, 'the first read was refused');
      await s.page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
    } finally {
      await s.page.unroute('**/api/file-content/**', hold);
    }
    await editor(s).getByText('A small project for the page tests.').waitFor({ timeout: 30_000 });
    assert.equal(await s.page.getByText('is not the open one').count(), 0, 'no refusal shown in the tab');
    if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'projects-file-read-refused.png') });
  } finally {
    await s.close();
  }
});

// A file tab shown while another window keeps the next project open for longer than the tab
// tries its read again says so; once this project is the open one again the tab reads its file
// by itself, the user's unsaved edits of it over the disk's text.
test('a file tab refused for longer than its reads are tried again shows the file once its project is open again', async () => {
  const s = await startStudio({ project: true });
  try {
    const first = s.projectDir;
    await openReadme(s);
    await openFromTree(s, 'src/math.ts');
    const cases = [
      { name: 'a clean tab', typing: null, shows: 'return a + b;' },
      { name: 'a tab with unsaved edits', typing: '// kept while refused', shows: '// kept while refused' },
    ];
    for (const [i, c] of cases.entries()) {
      const next = await makeFixtureProject(join(s.home, `open-for-a-while-${i}`));
      const math = s.page.getByRole('tab', { name: /^math\.ts/ });
      if (c.typing !== null) {
        await math.click();
        await editor(s).getByText('return a + b;').waitFor();
        await editor(s).click();
        await s.page.keyboard.press('Control+End');
        await s.page.keyboard.type(c.typing);
        await s.page.getByRole('tab', { name: 'math.ts unsaved' }).waitFor();
      }
      await s.page.getByRole('tab', { name: 'README.md' }).click();
      await editor(s).getByText('A small project for the page tests.').waitFor();
      // the page is still taking up the next project (its read of the open one is slow) when
      // this one is opened again
      let back;
      const liftTakeUp = await holdProjectTakeUp(s.page, new Promise((resolve) => (back = resolve)));
      try {
        await openProject(s, next);
        await math.click();
        // every read the tab tries is refused while the next project stays open
        const refusal = s.page.locator('.file-view [role="alert"]', { hasText: `The project ${first} is not the open one` });
        await refusal.waitFor({ timeout: 60_000 });
        if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, `projects-file-refused-long-${i}.png`) });
        await openProject(s, first);
        // the tab reads its file again without the user showing it again
        await editor(s).getByText(c.shows).waitFor({ timeout: 30_000 });
        assert.equal(await refusal.count(), 0, `${c.name}: no refusal left in the tab`);
        if (c.typing !== null) {
          await s.page.getByRole('tab', { name: 'math.ts unsaved' }).waitFor();
          assert.ok(!(await readFile(join(first, 'src', 'math.ts'), 'utf8')).includes(c.typing), `${c.name}: the edits stay unsaved`);
        }
        if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, `projects-file-refused-long-back-${i}.png`) });
      } finally {
        back();
        await liftTakeUp();
      }
    }
  } finally {
    await s.close();
  }
});

// A tab brought to the front while another window had the next project open (this page still
// taking it up) is refused its write, and says so; the page's take-up of this project again,
// once it is the open one, keeps that tab in front rather than the one the server last kept.
test('a tab brought to the front while another project was open stays in front once this one is open again', async () => {
  const s = await startStudio({ project: true });
  try {
    const first = s.projectDir;
    const next = await makeFixtureProject(join(s.home, 'open-while-choosing'));
    await openReadme(s);
    await openFromTree(s, 'src/math.ts');
    await s.page.getByRole('tab', { name: 'README.md' }).click();
    await editor(s).getByText('A small project for the page tests.').waitFor();
    const math = s.page.getByRole('tab', { name: 'math.ts' });
    let back;
    const liftTakeUp = await holdProjectTakeUp(s.page, new Promise((resolve) => (back = resolve)));
    try {
      await openProject(s, next);
      await math.click();
      await s.page
        .locator('.card', { hasText: 'The front tab was not saved' })
        .filter({ hasText: `The project ${first} is not the open one` })
        .waitFor();
      await openProject(s, first);
    } finally {
      // the take-up reads this project's tabs again
      const tabsRead = s.page.waitForResponse((r) => r.request().method() === 'GET' && new URL(r.url()).pathname === '/api/channels' && new URL(r.url()).searchParams.get('project') === first, {
        timeout: 30_000,
      });
      back();
      await liftTakeUp();
      await tabsRead;
    }
    await editor(s).getByText('return a + b;').waitFor({ timeout: 30_000 });
    await s.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    assert.equal(await math.getAttribute('aria-selected'), 'true', 'math.ts stays in front');
    assert.equal(await s.page.locator('.file-path', { hasText: 'src/math.ts' }).count(), 1, "math.ts's file is shown");
    if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'projects-front-tab-kept.png') });
  } finally {
    await s.close();
  }
});

// Settings → Tools → Custom Tools shows the custom tools of the project the window shows, also
// once another window opened the next one (this page still taking it up): a saved tool called
// from its editor is that project's, never the next one's tool of the same name.
test("a saved custom tool called from Settings is the shown project's while another one is open", async () => {
  const s = await startStudio({ project: true });
  try {
    const first = s.projectDir;
    await loadOnFixture(s);
    const next = await makeFixtureProject(join(s.home, 'tools-next'));
    const keep = (project, which) =>
      api(s.server.base, `/api/custom-tools?project=${encodeURIComponent(project)}`, {
        method: 'POST',
        body: JSON.stringify({ name: 'where', description: `the ${which} project's tool`, params: [], permission: 'none', scope: 'workspace', kind: 'bash', script: `echo ran-${which}-tool` }),
      });
    await keep(first, 'shown');
    let back;
    const liftTakeUp = await holdProjectTakeUp(s.page, new Promise((resolve) => (back = resolve)));
    try {
      await openProject(s, next);
      await keep(next, 'next');
      await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Application', exact: true }).click();
      await s.page.getByRole('menu', { name: 'Application' }).getByRole('menuitem', { name: 'Settings' }).click();
      await s.page.getByRole('tablist', { name: 'Settings sections' }).getByRole('tab', { name: 'Tools', exact: true }).click();
      await s.page.getByRole('tablist', { name: 'Tools tabs' }).getByRole('tab', { name: 'Custom Tools' }).click();
      const row = s.page.getByRole('list', { name: 'Custom tools' }).getByRole('listitem', { name: 'where' });
      await row.getByText("the shown project's tool").waitFor();
      await row.getByRole('button', { name: 'Edit where' }).click();
      await s.page.getByRole('form', { name: 'Edit where' }).getByRole('button', { name: 'Call the saved tool' }).click();
      const result = s.page.getByLabel('Tool result');
      await result.waitFor();
      const text = await result.innerText();
      if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'projects-custom-tool-called.png') });
      assert.match(text, /ran-shown-tool/, text);
      assert.doesNotMatch(text, /ran-next-tool/, text);
    } finally {
      back();
      await liftTakeUp();
    }
  } finally {
    await s.close();
  }
});

// The explorer's choice is of the project it was made in: once another window
// opened the next project, the row of the same path there is neither shown as
// chosen nor acted on by a key pressed in the tree.

// The load's root tab of a project with none is written while another window
// opens the next project and this one again: the page's take-up of this one
// again, reading its tabs before that write landed, must not write a second.
test('a root tab written at the load while another window flips to another project and back is kept once', async () => {
  const s = await startStudio({ project: true });
  try {
    const first = s.projectDir;
    const next = await makeFixtureProject(join(s.home, 'flipped-to'));
    const made = (q) => q.method() === 'POST' && new URL(q.url()).pathname === '/api/channels' && new URL(q.url()).searchParams.get('project') === first;
    const call = await holdFirstCall(s.page, '**/api/channels*', made);
    try {
      await s.page.goto(s.site.origin + '/');
      await call.arriving;
      await openProject(s, next);
      await s.page.getByRole('tab', { name: 'flipped-to' }).waitFor({ timeout: 30_000 });
      const readAgain = s.page.waitForResponse((r) => r.request().method() === 'GET' && new URL(r.url()).pathname === '/api/channels' && new URL(r.url()).searchParams.get('project') === first, {
        timeout: 30_000,
      });
      await openProject(s, first);
      await readAgain;
      // the load's write lands once the page has read this project's tabs again
      const landed = s.page.waitForResponse((r) => made(r.request()), { timeout: 30_000 });
      call.release();
      await landed;
      await s.page.getByRole('tab', { name: 'fixture' }).first().waitFor({ timeout: 30_000 });
      await s.page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
    } finally {
      await call.stop();
    }
    const kept = () => api(s.server.base, '/api/channels').then((tabs) => tabs.filter((c) => c.target_type === 'directory' && c.target_path === '.').map((c) => c.label));
    // the tabs kept, and shown again by the next load
    await waitFor(async () => (await kept()).length > 0, { what: 'the root tab kept' });
    await s.page.reload();
    await s.page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
    await s.page.getByRole('tab', { name: 'fixture' }).first().waitFor();
    assert.deepEqual(await kept(), ['fixture'], 'one root tab kept');
    assert.equal(await s.page.getByRole('tab', { name: 'fixture' }).count(), 1, 'one root tab shown');
  } finally {
    await s.close();
  }
});
test('a row chosen in the explorer is not chosen in the next project, nor acted on by a key', async () => {
  const s = await startStudio({ project: true });
  try {
    await s.page.goto(s.site.origin + '/');
    await s.page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
    const tree = s.page.getByRole('tree', { name: 'Project files' });
    const readme = tree.getByRole('treeitem', { name: 'README.md' });
    const asked = [];
    s.page.on('dialog', (dialog) => {
      asked.push(dialog.message());
      void dialog.dismiss();
    });
    const cases = [
      { key: 'Delete', acted: () => asked.length > 0 },
      { key: 'F2', acted: async () => (await tree.getByRole('textbox', { name: 'New name for README.md' }).count()) > 0 },
    ];
    for (const [i, c] of cases.entries()) {
      const next = await makeFixtureProject(join(s.home, `chosen-${i}`));
      await readme.click();
      assert.equal(await readme.getAttribute('aria-selected'), 'true', `${c.key}: chosen in the first project`);
      await openProject(s, next);
      await tree.locator('.tree-project', { hasText: `chosen-${i}` }).waitFor();
      await readme.waitFor();
      assert.equal(await readme.getAttribute('aria-selected'), 'false', `${c.key}: not chosen in the next project`);
      assert.equal(await tree.locator('.tree-row.selected').count(), 0, `${c.key}: no row shown as chosen`);
      assert.equal(await s.page.evaluate(() => !!document.activeElement?.closest('[role="treeitem"]')), false, `${c.key}: no row holds the focus`);
      await s.page.keyboard.press(c.key);
      // the page has answered the key (a question asked holds it until dismissed)
      await s.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
      assert.equal(await c.acted(), false, `${c.key}: nothing asked of the next project's README.md`);
      await access(join(next, 'README.md'));
      if (process.env.QV_WEB_SHOTS && i === 0) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'projects-explorer-choice-after-switch.png') });
      await openProject(s, s.projectDir);
      await tree.locator('.tree-project', { hasText: 'fixture' }).waitFor();
    }
  } finally {
    await s.close();
  }
});
