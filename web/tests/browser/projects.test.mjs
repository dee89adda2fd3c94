// Opening projects while the page is up: through its own folder dialog, and
// from outside (a script, another window), without reloading the page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { api, dropEventStreams, followEventStreams, makeFixtureProject, refuseReads, startStudio, waitFor } from './harness.mjs';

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
    await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: second }) });
    await tree.locator('.tree-project', { hasText: 'second' }).waitFor();
    await s.page.getByRole('tab', { name: 'second' }).waitFor();

    const loads = s.requests.filter((r) => r.url().endsWith('/api/diagnostics/page-load'));
    assert.equal(loads.length, 1, 'the page never reloaded');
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
    ];
    for (const { name, around } of cases) {
      const folder = await makeFixtureProject(join(s.home, name));
      await around(() => api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: folder }) }));
      await tree.locator('.tree-project', { hasText: name }).waitFor({ timeout: 30_000 });
      await s.page.getByRole('tab', { name }).waitFor();
      assert.equal(await s.page.getByRole('heading', { name: 'No project is open' }).count(), 0, name);
    }
    if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'projects-taken-up.png') });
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
    await s.page.goto(s.site.origin + '/');
    await s.page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
    await s.page.getByRole('tab', { name: 'fixture' }).waitFor();
    const stored = (await api(s.server.base, '/api/channels')).map((c) => c.id);
    const cases = [
      {
        what: 'tree',
        pattern: '**/api/file-tree*',
        shown: () => s.page.getByRole('tree', { name: 'Project files' }).getByRole('treeitem', { name: 'README.md' }).waitFor({ timeout: 20_000 }),
      },
      {
        what: 'tabs',
        pattern: '**/api/channels',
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
