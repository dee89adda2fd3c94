// The shell against a small project: bootstrap reads, explorer and file view,
// menus, tabs, settings sections and the server log.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { startStudio, waitFor } from './harness.mjs';

let s;
before(async () => {
  s = await startStudio({ project: true });
  await s.page.goto(s.site.origin + '/');
  await s.page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
});
after(async () => {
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
  const report = await waitFor(() =>
    s.requests.find((r) => r.url().endsWith('/api/diagnostics/studio-error') && JSON.parse(r.postData()).message === 'card: Reindexed: fixture'),
  { what: 'the card report' });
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
  await section.getByText('What leaves this machine. Nothing is kept on our servers until you turn something on.').waitFor();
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
