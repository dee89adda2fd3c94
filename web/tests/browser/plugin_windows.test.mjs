// Two windows of the studio on the real server: a plugin installed in one
// window is live in the other at once (its Settings entry, its Workspace
// menu entry, its page, its agent), and uninstalled in one it goes from the
// other (its open page closes, its entries go), without a reload.
import { test, before, after } from 'node:test';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { startStudio, pluginProbePage } from './harness.mjs';

let s;
let other;
let folder;

async function shot(page, name) {
  if (process.env.QV_WEB_SHOTS) await page.screenshot({ path: join(process.env.QV_WEB_SHOTS, `plugin-windows-${name}.png`) });
}

async function load(page) {
  await page.goto(s.site.origin + '/', { waitUntil: 'domcontentloaded' });
  await page.waitForSelector('#boot-splash', { state: 'detached' });
}

/** Settings → Plugins in a window. */
async function pluginSettings(page) {
  await page.getByRole('menubar').getByRole('menuitem', { name: 'Application', exact: true }).click();
  await page.getByRole('menu', { name: 'Application' }).getByRole('menuitem', { name: 'Settings' }).click();
  await page.getByRole('tab', { name: 'Plugins', exact: true }).click();
  const panel = page.getByRole('region', { name: 'Install a plugin' });
  await panel.waitFor();
  return panel;
}

/** The Workspace menu's entry for the plugin's surface, with the menu open. */
async function surfaceEntry(page) {
  await page.getByRole('menubar').getByRole('menuitem', { name: 'Workspace', exact: true }).click();
  return page.getByRole('menu', { name: 'Workspace' }).getByRole('menuitem', { name: 'Probe Page' });
}

before(async () => {
  s = await startStudio({ project: true });
  folder = join(s.home, 'probe-plugin');
  await mkdir(folder, { recursive: true });
  await writeFile(join(folder, 'index.html'), pluginProbePage('probe'));
  await writeFile(
    join(folder, 'plugin.json'),
    JSON.stringify({ id: 'probe', name: 'Probe', entry: 'index.html', contributes: { surfaces: [{ id: 'main', name: 'Probe Page' }], agent: { name: 'Probe Helper' } } }),
  );
  await load(s.page);
  other = await s.context.newPage();
  await load(other);
});

after(async () => {
  await s?.close();
});

test('a plugin installed or uninstalled in one window is live in the other without a reload', async () => {
  // the other window shows its plugin list before the install
  await pluginSettings(other);
  const listed = other.getByRole('listitem', { name: 'Probe' });
  await listed.waitFor({ state: 'detached' });

  const install = await pluginSettings(s.page);
  await install.getByRole('textbox', { name: 'Plugin folder' }).fill(folder);
  await install.getByRole('button', { name: 'Install' }).click();
  await s.page.getByText('Installed Probe ✓').waitFor();

  // the other window lists it, offers its surface and opens its page
  await listed.waitFor();
  await shot(other, 'listed');
  await other.keyboard.press('Escape');
  await (await surfaceEntry(other)).click();
  await other.locator('iframe.plugin-frame').waitFor();
  await shot(other, 'page-open');

  // uninstalled in the first window: the other window's page closes and its entries go
  await s.page.getByRole('button', { name: 'Uninstall Probe' }).click();
  await s.page.getByText('Uninstalled Probe').waitFor();
  await other.locator('iframe.plugin-frame').waitFor({ state: 'detached' });
  await (await surfaceEntry(other)).waitFor({ state: 'detached' });
  await shot(other, 'uninstalled');
  await other.keyboard.press('Escape');
});

test("a plugin's agent comes and goes in the other window's Project Manager as its plugin is installed and uninstalled", async () => {
  await other.getByRole('menubar').getByRole('menuitem', { name: 'Workspace', exact: true }).click();
  await other.getByRole('menu', { name: 'Workspace' }).getByRole('menuitem', { name: 'Project Manager' }).click();
  await other.getByRole('tab', { name: 'Your Agents' }).click();
  const agents = other.getByRole('list', { name: 'Your agents' });
  await agents.getByRole('listitem', { name: 'The house' }).waitFor();
  const probe = agents.getByRole('listitem', { name: 'Probe' });
  await probe.waitFor({ state: 'detached' });

  const install = await pluginSettings(s.page);
  await install.getByRole('textbox', { name: 'Plugin folder' }).fill(folder);
  await install.getByRole('button', { name: 'Install' }).click();
  await s.page.getByText('Installed Probe ✓').waitFor();
  await probe.waitFor();
  await shot(other, 'agent-listed');

  await s.page.getByRole('button', { name: 'Uninstall Probe' }).click();
  await probe.waitFor({ state: 'detached' });
});
