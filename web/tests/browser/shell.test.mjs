// The shell against a small project: bootstrap reads, explorer and file view,
// menus (by pointer and by keys), tabs, settings sections, the server log, the
// problem report, a plugin's tab when it is uninstalled, and a file from
// outside the project read through the desktop's real commands.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { pluginProbePage, startStudio, waitFor } from './harness.mjs';
import { routeDesktopCommands } from './desktopCall.mjs';

const shot = (name) => process.env.QV_WEB_SHOTS && s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, `shell-${name}.png`) });

let s;
let desktop;
before(async () => {
  s = await startStudio({ project: true });
  desktop = await routeDesktopCommands(s.context, ['read_external_file', 'read_external_bytes']);
  await s.page.goto(s.site.origin + '/');
  await s.page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
});
after(async () => {
  await desktop?.close();
  await s?.close();
});

test('the bootstrap reads the tree, preferences, active project and saved panel sizes', async () => {
  const paths = s.requests.map((r) => new URL(r.url()).pathname);
  for (const want of ['/api/file-tree', '/api/preferences', '/api/projects/active', '/api/ui-state/panel-sizes']) assert.ok(paths.includes(want), want);
});

test('the explorer shows the fixture and a click opens a file in the file view', async () => {
  const tree = s.page.getByRole('tree', { name: 'Project files' });
  await tree.getByRole('treeitem', { name: 'README.md' }).waitFor();
  await tree.getByRole('treeitem', { name: 'src' }).click();
  await tree.getByRole('treeitem', { name: 'main.ts' }).click();
  await s.page.getByRole('tab', { name: 'main.ts' }).waitFor();
  const editor = s.page.locator('[data-testid="code-editor"] .cm-content');
  await editor.getByText("import { add } from './math.ts';").waitFor();
  // Edits are saved through the server with Ctrl+S.
  await editor.click();
  await s.page.keyboard.press('Control+End');
  await s.page.keyboard.type('// saved from the page');
  await s.page.getByText('Unsaved').waitFor();
  await s.page.keyboard.press('Control+S');
  await waitFor(async () => (await readFile(join(s.projectDir, 'src', 'main.ts'), 'utf8')).endsWith('// saved from the page'), { what: 'the saved file' });
  await s.page.getByText('Unsaved').waitFor({ state: 'detached' });
});

test('a file whose text is markup is shown as text', async () => {
  await s.page.getByRole('tree', { name: 'Project files' }).getByRole('treeitem', { name: 'notes.html' }).click();
  const editor = s.page.locator('[data-testid="code-editor"] .cm-content');
  await editor.getByText('<b>bold</b>', { exact: false }).waitFor();
  assert.equal(await editor.locator('script, b').count(), 0);
  assert.equal(await s.page.evaluate(() => window.__injected), undefined);
});

test('a card is a status (an error card an alert) holding its title and text', async () => {
  await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Project', exact: true }).click();
  await s.page.getByRole('menu', { name: 'Project' }).getByRole('menuitem', { name: 'Reindex' }).click();
  const card = s.page.getByRole('status').filter({ hasText: 'Reindexed' });
  await card.waitFor({ timeout: 120_000 });
  await card.getByText('fixture').waitFor();
  // every new card reaches the server's log, as a warning unless it is an error
  const report = await waitFor(() => s.requests.find((r) => r.url().endsWith('/api/diagnostics/studio-error') && JSON.parse(r.postData()).message === 'card: Reindexed: fixture'), {
    what: 'the card report',
  });
  assert.equal(JSON.parse(report.postData()).error, false);
});

test('a definition found by search opens its file at its line', async () => {
  await s.page.getByRole('tab', { name: 'Search' }).click();
  await s.page.getByRole('textbox', { name: 'Search the project' }).fill('shout');
  await s.page.locator('.search-hit', { hasText: 'src/util/text.ts' }).first().click();
  await s.page.getByRole('tab', { name: 'text.ts' }).waitFor();
  await s.page.locator('[data-testid="code-editor"] .cm-activeLine', { hasText: 'export const shout' }).waitFor();
  await s.page.getByRole('tab', { name: 'Files' }).click();
});

test('Ctrl+B hides and shows the explorer', async () => {
  const explorer = s.page.getByRole('navigation', { name: 'Explorer' });
  await explorer.waitFor();
  await s.page.locator('body').click({ position: { x: 600, y: 400 } });
  await s.page.keyboard.press('Control+b');
  await explorer.waitFor({ state: 'detached' });
  await s.page.keyboard.press('Control+b');
  await explorer.waitFor();
});

test('View → the agent panel’s side is kept: after a reload the panel is on the side chosen', async () => {
  const agent = s.page.getByRole('complementary', { name: 'Agent panel' });
  if (!(await agent.count())) await s.page.keyboard.press('Control+Shift+A');
  await agent.waitFor();
  const onLeft = async () => {
    const panel = await agent.boundingBox();
    const explorer = await s.page.getByRole('navigation', { name: 'Explorer' }).boundingBox();
    return panel.x < explorer.x;
  };
  const chooseSide = async (label) => {
    await s.page.getByRole('menubar').getByRole('menuitem', { name: 'View', exact: true }).click();
    await s.page.getByRole('menu', { name: 'View' }).getByRole('menuitem', { name: label }).click();
  };
  // [the View entry, the panel on the left afterwards]
  const cases = [
    ['Agent panel on the left', true],
    ['Agent panel on the right', false],
  ];
  for (const [label, left] of cases) {
    await chooseSide(label);
    await waitFor(async () => (await onLeft()) === left, { what: `${label}: moved` });
    await s.page.reload();
    await s.page.waitForSelector('#boot-splash', { state: 'detached' });
    await agent.waitFor();
    assert.equal(await onLeft(), left, `${label}: after a reload`);
    if (left) await shot('agent-panel-left');
  }
  await s.page.keyboard.press('Control+Shift+A');
  await agent.waitFor({ state: 'detached' });
});

test('3D → the graph switched off stays off after a reload, and on again when switched on', async () => {
  const item = () => s.page.getByRole('menu', { name: '3D' }).getByRole('menuitemcheckbox', { name: 'Toggle 3D graph on/off' });
  const open3d = () => s.page.getByRole('menubar').getByRole('menuitem', { name: '3D', exact: true }).click();
  const shown = async () => {
    await open3d();
    const checked = await item().getAttribute('aria-checked');
    await s.page.keyboard.press('Escape');
    return checked === 'true';
  };
  for (const on of [false, true]) {
    await open3d();
    await item().click();
    await waitFor(async () => (await shown()) === on, { what: `the graph switched ${on ? 'on' : 'off'}` });
    await s.page.reload();
    await s.page.waitForSelector('#boot-splash', { state: 'detached' });
    assert.equal(await shown(), on, `switched ${on ? 'on' : 'off'}: after a reload`);
  }
});

test('the menu bar lists its menus in order, and Workspace → Task Manager opens its tab', async () => {
  const bar = s.page.getByRole('menubar');
  const names = await bar.locator(':scope > .menu > [role="menuitem"]').allTextContents();
  assert.deepEqual(names, ['Project', 'Studio', 'Workspace', 'View', '3D', 'Window', 'Memory', 'Application']);
  await bar.getByRole('menuitem', { name: 'Workspace', exact: true }).click();
  await s.page.getByRole('menu', { name: 'Workspace' }).getByRole('menuitem', { name: 'Task Manager' }).click();
  await s.page.getByRole('tab', { name: 'Task Manager' }).waitFor();
  assert.equal(await s.page.getByRole('tab', { name: 'Task Manager' }).getAttribute('aria-selected'), 'true');
});

test('Application → Settings lists each section as a tab with its description', async () => {
  await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Application' }).click();
  await s.page.getByRole('menu', { name: 'Application' }).getByRole('menuitem', { name: 'Settings' }).click();
  const section = s.page.getByRole('tab', { name: 'Privacy', exact: true });
  await section.waitFor();
  await section.getByText('What leaves this machine, and when; what memory and backup let go.').waitFor();
  await s.page.getByRole('tab', { name: 'Code', exact: true }).click();
  // the section's page lists its preferences from the server's schema
  await s.page.getByRole('tabpanel', { name: 'Code' }).getByText('Line Wrapping').waitFor();
});

test('the server log shows its empty text, a forwarded line, and the filter text', async () => {
  const log = s.page.getByRole('region', { name: 'Server log' });
  await log.getByText('No server logs yet — activity will stream here.').waitFor();
  await waitFor(() => s.page.evaluate(() => window.__stub.listening('server-log') > 0), { what: 'the log listener' });
  await s.page.evaluate(() => window.__stub.emit('server-log', { stream: 'stderr', line: 'WARN x' }));
  await s.page.evaluate(() => window.__stub.emit('server-log', { line: 42 })); // no string line: ignored
  const line = log.locator('.log-line', { hasText: 'WARN x' });
  await line.waitFor();
  assert.equal(await log.locator('.log-line').count(), 1);
  assert.match((await line.getAttribute('class')) ?? '', /log-warn/);
  await log.getByRole('textbox', { name: 'Filter server log' }).fill('zzz');
  await log.getByText('No logs match “zzz”.').waitFor();
});

/** The text of the entry that has the focus (its label without its shortcut), or of whatever else has it. */
const focusedLabel = () => s.page.evaluate(() => (document.activeElement?.querySelector('.menu-label') ?? document.activeElement)?.textContent ?? null);

test('the menus move with the keys: Down opens on the first entry, Up and Down go round, Home and End jump, Left and Right change menus, Escape closes back to the title', async () => {
  const bar = s.page.getByRole('menubar');
  const project = bar.getByRole('menuitem', { name: 'Project', exact: true });
  await project.focus();
  await s.page.keyboard.press('ArrowDown');
  // the project's name heads the menu as a disabled entry: the focus starts past it
  await s.page.getByRole('menu', { name: 'Project' }).waitFor();
  assert.equal(await focusedLabel(), 'Open folder…');
  await s.page.keyboard.press('ArrowRight');
  const studio = s.page.getByRole('menu', { name: 'Studio' });
  await studio.waitFor();
  assert.equal(await focusedLabel(), 'Code');
  await s.page.keyboard.press('ArrowRight');
  await s.page.keyboard.press('ArrowRight');
  const view = s.page.getByRole('menu', { name: 'View' });
  await view.waitFor();
  const labels = await view.locator('[role^="menuitem"]:not(:disabled) .menu-label').allTextContents();
  assert.ok(labels.length >= 4, labels.join(', '));
  assert.equal(await focusedLabel(), labels[0]);
  await s.page.keyboard.press('ArrowUp');
  assert.equal(await focusedLabel(), labels.at(-1), 'Up from the first entry goes round to the last');
  await s.page.keyboard.press('ArrowDown');
  assert.equal(await focusedLabel(), labels[0], 'Down from the last entry goes round to the first');
  await s.page.keyboard.press('End');
  assert.equal(await focusedLabel(), labels.at(-1));
  await s.page.keyboard.press('Home');
  await s.page.keyboard.press('ArrowDown');
  assert.equal(await focusedLabel(), labels[1]);
  await shot('menu-keys');
  await s.page.keyboard.press('ArrowLeft');
  await s.page.getByRole('menu', { name: 'Workspace' }).waitFor();
  await s.page.keyboard.press('Escape');
  await s.page.getByRole('menu').waitFor({ state: 'detached' });
  assert.equal(await focusedLabel(), 'Workspace', 'Escape hands the focus back to the menu title');
  // Enter on an entry runs it: View → Explorer panel hides the explorer, and again shows it
  for (const state of ['detached', 'visible']) {
    await s.page.keyboard.press('ArrowRight');
    await s.page.keyboard.press('Enter');
    await view.waitFor();
    assert.equal(await focusedLabel(), 'Explorer panel');
    await s.page.keyboard.press('Enter');
    await s.page.getByRole('navigation', { name: 'Explorer' }).waitFor({ state });
    await bar.getByRole('menuitem', { name: 'Workspace', exact: true }).focus();
  }
});

test('Escape closes the problem report and hands the focus back to "Report a problem…"', async () => {
  await s.page.getByRole('menubar').getByRole('menuitem', { name: 'View', exact: true }).click();
  await s.page.getByRole('menu', { name: 'View' }).getByRole('menuitemcheckbox', { name: 'Info' }).click();
  const open = s.page.getByRole('complementary', { name: 'Info' }).getByRole('button', { name: 'Report a problem…' });
  await open.click();
  const dialog = s.page.getByRole('dialog', { name: 'Report a problem' });
  const what = dialog.getByRole('textbox', { name: 'What happened' });
  await what.waitFor();
  assert.equal(await what.evaluate((el) => el === document.activeElement), true, 'the report opens on its text');
  await s.page.keyboard.type('the graph went blank');
  await shot('problem-report');
  await s.page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  assert.equal(await open.evaluate((el) => el === document.activeElement), true);
});

test("an uninstalled plugin's tab closes and its page is gone", async () => {
  const folder = join(s.home, 'shell-probe');
  await mkdir(folder, { recursive: true });
  await writeFile(join(folder, 'index.html'), pluginProbePage('shell probe page'));
  await writeFile(join(folder, 'plugin.json'), JSON.stringify({ id: 'shell-probe', name: 'Shell Probe', entry: 'index.html', contributes: { surfaces: [{ id: 'main', name: 'Shell Probe Page' }] } }));
  await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Application' }).click();
  await s.page.getByRole('menu', { name: 'Application' }).getByRole('menuitem', { name: 'Settings' }).click();
  await s.page.getByRole('tab', { name: 'Plugins', exact: true }).click();
  await s.page.getByRole('textbox', { name: 'Plugin folder' }).fill(folder);
  await s.page.getByRole('button', { name: 'Install', exact: true }).click();
  const entry = s.page.getByRole('list', { name: 'Installed plugins' }).getByRole('listitem', { name: 'Shell Probe' });
  await entry.getByRole('button', { name: 'Open' }).click();
  const tab = s.page.getByRole('tab', { name: 'Shell Probe Page' });
  await tab.waitFor();
  await waitFor(() => s.page.frames().some((f) => f.url().includes('/plugin/shell-probe/')), { what: 'the plugin page' });
  await s.page.getByRole('tab', { name: 'Settings', exact: true }).click();
  await s.page.getByRole('tab', { name: 'Plugins', exact: true }).click();
  await entry.getByRole('button', { name: 'Uninstall Shell Probe' }).click();
  await s.page.getByText('Uninstalled Shell Probe').waitFor();
  await tab.waitFor({ state: 'detached' });
  await waitFor(() => !s.page.frames().some((f) => f.url().includes('/plugin/shell-probe/')), { what: 'the plugin page gone' });
  assert.equal(await s.page.locator('iframe.plugin-frame').count(), 0);
  await shot('plugin-uninstalled');
});

test('Project → "Open a file outside the project…" shows a text file and a picture from anywhere, and sends a project file back to the workspace', async () => {
  const outside = join(s.home, 'outside');
  await mkdir(outside, { recursive: true });
  await writeFile(join(outside, 'notes.txt'), 'kept outside\n<b>as text</b>\n');
  // a 1×1 red PNG
  await writeFile(join(outside, 'dot.png'), Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DwHwAFAAH/iZk9HQAAAABJRU5ErkJggg==', 'base64'));
  const openDialog = async () => {
    await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Project', exact: true }).click();
    await s.page.getByRole('menu', { name: 'Project' }).getByRole('menuitem', { name: 'Open a file outside the project…' }).click();
    return s.page.getByRole('dialog', { name: 'Open a file outside the project' });
  };
  const dialog = await openDialog();
  const path = dialog.getByRole('textbox', { name: 'File path' });
  await path.fill(join(outside, 'notes.txt'));
  await path.press('Enter');
  const text = dialog.getByRole('region', { name: `The file ${join(outside, 'notes.txt')}` });
  await text.getByText('<b>as text</b>', { exact: false }).waitFor();
  await text.getByText('28 bytes · read-only', { exact: false }).waitFor();
  await shot('external-text');
  await path.fill(join(outside, 'dot.png'));
  await path.press('Enter');
  const picture = dialog.getByRole('img', { name: join(outside, 'dot.png') });
  await waitFor(() => picture.evaluate((img) => img.complete && img.naturalWidth === 1), { what: 'the picture shown' });
  await path.fill(join(s.projectDir, 'README.md'));
  await path.press('Enter');
  await dialog
    .getByRole('alert')
    .getByText(`'${join(s.projectDir, 'README.md')}' is inside the project — it opens through the workspace, not as an external file`)
    .waitFor();
  const calls = await s.page.evaluate(() => window.__desktopCalls.map((c) => c.name));
  assert.deepEqual(calls, ['read_external_file', 'read_external_bytes', 'read_external_file']);
  await s.page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
});
