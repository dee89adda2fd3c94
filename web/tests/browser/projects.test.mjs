// Opening projects while the page is up: through its own folder dialog, and
// from outside (a script, another window), without reloading the page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { api, makeFixtureProject, startStudio, waitFor } from './harness.mjs';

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
