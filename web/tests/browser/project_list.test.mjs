// Projects in the Project menu as a user tells them apart, opens and renames them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { api, makeFixtureProject, startStudio, waitFor } from './harness.mjs';

// Two folders of one name in different places (a clone and its older copy)
// are two projects of one label: the menu names each so that the user can
// pick, and the one picked is the one that opens.
test('recent projects of the same folder name say where each is, and open the one picked', async () => {
  const s = await startStudio();
  try {
    const folders = { work: join(s.home, 'work', 'app'), old: join(s.home, 'archive', 'old', 'app') };
    for (const folder of Object.values(folders)) {
      await makeFixtureProject(folder);
      await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: folder }) });
    }
    const other = await makeFixtureProject(join(s.home, 'other'));
    await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: other }) });

    await s.page.goto(s.site.origin + '/');
    await s.page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
    await s.page.getByRole('tab', { name: 'other' }).waitFor();
    await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Project', exact: true }).click();
    const menu = s.page.getByRole('menu', { name: 'Project' });
    const namesakes = menu.getByRole('menuitem', { name: /^app\b/ });
    await waitFor(async () => (await namesakes.count()) === 2, { what: 'both recent projects named app' });
    const names = await namesakes.allInnerTexts();
    assert.notEqual(names[0], names[1], `the two entries read alike: ${names.join(' | ')}`);
    if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'project-menu-namesakes.png') });

    await menu.getByRole('menuitem', { name: /^app\b.*\bold\b/ }).click();
    await waitFor(async () => (await api(s.server.base, '/api/projects/active'))?.path === folders.old, { what: 'the old copy open' });
    await s.page.getByRole('tree', { name: 'Project files' }).locator('.tree-project', { hasText: 'app' }).waitFor();
  } finally {
    await s.close();
  }
});

// The project's root tab is named after the project: renamed from the menu,
// the tab takes the new name, here and in the tabs the server keeps for the
// next load, whatever the folder's name holds.
test('a project renamed from the menu renames its root tab, also after a reload', async () => {
  const s = await startStudio();
  try {
    const folder = await makeFixtureProject(join(s.home, 'we"ird\nname%20?#x é'));
    await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: folder }) });
    await s.page.goto(s.site.origin + '/');
    await s.page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
    await s.page.getByRole('tab', { name: 'we"ird name%20?#x é' }).waitFor();

    await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Project', exact: true }).click();
    await s.page.getByRole('menu', { name: 'Project' }).getByRole('menuitem', { name: 'Rename project…' }).click();
    const dialog = s.page.getByRole('dialog');
    await dialog.getByRole('textbox').fill('Shop front');
    await dialog.getByRole('button', { name: 'Rename', exact: true }).click();
    await dialog.waitFor({ state: 'detached' });
    await s.page.getByRole('tab', { name: 'Shop front' }).waitFor({ timeout: 20_000 });
    await waitFor(async () => (await api(s.server.base, '/api/channels')).some((c) => c.target_path === '.' && c.label === 'Shop front'), { what: 'the kept root tab renamed' });
    assert.equal((await api(s.server.base, '/api/projects/active')).path, folder, 'the project is named by its folder exactly');

    await s.page.reload();
    await s.page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
    await s.page.getByRole('tab', { name: 'Shop front' }).waitFor();
    assert.equal(await s.page.getByRole('tab', { name: /ird/ }).count(), 0, 'no tab keeps the old name');
    if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'project-renamed-tab.png') });
  } finally {
    await s.close();
  }
});

// Another window (or a script) renames the open project: this page hears of
// it and follows, in its Project menu and its root tab, without a reload.
test('a project renamed in another window takes its new name here too', async () => {
  const s = await startStudio();
  try {
    const folder = await makeFixtureProject(join(s.home, 'shop'));
    await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: folder }) });
    await s.page.goto(s.site.origin + '/');
    await s.page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
    await s.page.getByRole('tab', { name: 'shop' }).waitFor();

    await api(s.server.base, '/api/projects/rename', { method: 'POST', body: JSON.stringify({ path: folder, label: 'Shop front' }) });
    await s.page.getByRole('tab', { name: 'Shop front' }).waitFor({ timeout: 20_000 });
    await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Project', exact: true }).click();
    const menu = s.page.getByRole('menu', { name: 'Project' });
    await menu.getByRole('menuitem', { name: 'Shop front', exact: true }).waitFor();
    assert.equal(await menu.getByRole('menuitem', { name: 'shop', exact: true }).count(), 0, 'the menu keeps no old name');
    if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'project-renamed-elsewhere.png') });
    const loads = s.requests.filter((r) => r.url().endsWith('/api/diagnostics/page-load'));
    assert.equal(loads.length, 1, 'the page never reloaded');
  } finally {
    await s.close();
  }
});
