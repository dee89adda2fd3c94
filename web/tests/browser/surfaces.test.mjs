// The workspace surfaces against the real server (private network: the
// project's own API takes a port from its fixed range): Home, the Project
// Manager with the house switch, Memory, Scripts (a saved script run from the
// page shows its output) and API (a record added in the page is answered by
// the project's own API).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, writeFile } from 'node:fs/promises';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { api, startStudio, waitFor } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const shot = (page, name) => process.env.QV_WEB_SHOTS && page.screenshot({ path: join(process.env.QV_WEB_SHOTS, `${name}.png`), fullPage: true });

let s;
before(async () => {
  const posts = await readFile(resolve(here, '../../../tests/fixtures/api/blog/api/collections/posts.json'), 'utf8');
  s = await startStudio({
    project: true,
    projectFiles: {
      'package.json': JSON.stringify({ name: 'fixture', scripts: { hello: 'echo hello-from-package' } }),
      'api/quorvane-api.json': JSON.stringify({ port: 8642, origins: [] }),
      'api/collections/posts.json': posts,
    },
  });
  await s.page.goto(s.site.origin + '/');
  await s.page.waitForSelector('#boot-splash', { state: 'detached' });
});
after(async () => {
  await s?.close();
});

async function workspace(item) {
  await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Workspace', exact: true }).click();
  await s.page.getByRole('menu', { name: 'Workspace' }).getByRole('menuitem', { name: item, exact: true }).click();
}

test('Home shows the open project, the conversations and the tasks, each in its own state', async () => {
  await workspace('Home');
  const home = s.page.locator('.surface-page[aria-label="Home"]');
  await home.getByRole('region', { name: 'Projects' }).getByText(s.projectDir).waitFor();
  await home.getByRole('region', { name: 'Last conversations' }).getByText('No conversations in this project yet.').waitFor();
  // outside the private network's daemon the tasks say why they are missing
  await home.getByRole('region', { name: 'Next tasks' }).locator('.studio-failed, .studio-empty').first().waitFor();
  await shot(s.page, 'home');
});

test('Home lists each conversation with the date of its last change, newest first, never "Invalid Date"', async () => {
  // the page saves its times as milliseconds in text; a record may also carry a date text
  const older = Date.UTC(2024, 4, 1, 9, 30, 0);
  const newer = Date.UTC(2025, 0, 15, 18, 5, 0);
  await api(s.server.base, '/api/conversations/home-older', { method: 'PUT', body: JSON.stringify({ title: 'Older talk', created_at: String(older), updated_at: new Date(older).toISOString() }) });
  await api(s.server.base, '/api/conversations/home-newer', { method: 'PUT', body: JSON.stringify({ title: 'Newer talk', created_at: String(older), updated_at: String(newer) }) });
  await workspace('Scripts');
  await workspace('Home');
  const list = s.page.locator('.surface-page[aria-label="Home"]').getByRole('list', { name: 'Conversations' });
  await list.getByRole('listitem', { name: 'Newer talk' }).waitFor();
  const rows = await list.getByRole('listitem').evaluateAll((items) => items.map((i) => [i.querySelector('.set-row-title').textContent, i.querySelector('.set-row-note').textContent]));
  const local = await s.page.evaluate((times) => times.map((t) => new Date(t).toLocaleString()), [newer, older]);
  assert.deepEqual(rows, [
    ['Newer talk', local[0]],
    ['Older talk', local[1]],
  ]);
  assert.ok(!(await list.innerText()).includes('Invalid Date'));
  await shot(s.page, 'home-conversations');
});

test('the Project Manager renames the project and turns the house on for it; Your Agents says where the house may work', async () => {
  await workspace('Project Manager');
  const projects = s.page.getByRole('list', { name: 'Projects' });
  const name = s.projectDir.split('/').pop();
  const row = projects.getByRole('listitem', { name });
  await row.getByRole('switch', { name: `The house answers in ${name}` }).click();
  await s.page.getByText(`The house answers in ${name}`).first().waitFor();
  await waitFor(async () => (await api(s.server.base, '/api/projects')).find((p) => p.path === s.projectDir)?.house === true, { what: 'the house flag saved' });
  await row.getByRole('button', { name: `Rename ${name}` }).click();
  await row.getByLabel(`New name of ${name}`).fill('Fixture Renamed');
  await row.getByRole('button', { name: 'Rename', exact: true }).click();
  await projects.getByRole('listitem', { name: 'Fixture Renamed' }).waitFor();
  assert.equal((await api(s.server.base, '/api/projects')).find((p) => p.path === s.projectDir)?.label, 'Fixture Renamed');
  await shot(s.page, 'project-manager');
  await s.page.getByRole('tablist', { name: 'Project Manager tabs' }).getByRole('tab', { name: 'Your Agents' }).click();
  await s.page.getByRole('list', { name: 'Your agents' }).getByText('May work in: Fixture Renamed').waitFor();
  await shot(s.page, 'project-manager-agents');
});

test('Memory shows what waits to be slept on, resets the ledger, and the ingest and import tabs', async () => {
  await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Memory', exact: true }).click();
  await s.page.getByRole('menu', { name: 'Memory' }).getByRole('menuitem', { name: 'Memory' }).click();
  const memory = s.page.locator('.surface-page[aria-label="Memory"]');
  await memory.getByText('Nothing is waiting', { exact: false }).waitFor();
  await memory.getByRole('button', { name: 'Reset the ledger' }).click();
  await memory.getByText('The ledger was reset: 0 turns are owed again.').waitFor();
  await shot(s.page, 'memory-sleep');
  await memory.getByRole('tab', { name: 'Ingest' }).click();
  await memory.getByRole('region', { name: 'Current job' }).getByText('No ingest has started since the server did.').waitFor();
  await shot(s.page, 'memory-ingest');
  await memory.getByRole('tab', { name: 'Import' }).click();
});

test('a saved script run from Scripts shows its output; a package script starts and stops', async () => {
  await workspace('Scripts');
  const saved = s.page.getByRole('region', { name: 'Saved scripts' });
  await saved.getByRole('button', { name: 'Save a script…' }).click();
  const form = saved.getByRole('form', { name: 'Save a script' });
  await form.getByLabel('Script title').fill('Greet');
  await form.getByLabel('Script command').fill('echo hello-{who}-$((6*7))');
  await form.getByRole('button', { name: 'Save' }).click();
  await s.page.getByText('Saved Greet ✓').waitFor();
  const row = saved.getByRole('listitem', { name: 'Greet' });
  await row.waitFor();
  const stored = await api(s.server.base, '/api/scripts/saved');
  assert.deepEqual(
    stored.scripts.map((x) => [x.title, x.command, x.placeholders]),
    [['Greet', 'echo hello-{who}-$((6*7))', ['who']]],
  );
  await row.getByRole('button', { name: 'Run Greet' }).click();
  await s.page.getByText('it needs a value for {who}', { exact: false }).first().waitFor();
  await row.getByLabel('Value of who').fill('ada');
  await row.getByRole('button', { name: 'Run Greet' }).click();
  await s.page.locator('.xterm-rows').getByText('hello-ada-42').first().waitFor();
  await shot(s.page, 'scripts');

  const pkg = s.page.getByRole('region', { name: 'Package scripts' });
  await pkg.getByRole('listitem', { name: 'hello' }).getByRole('button', { name: 'Start' }).click();
  await s.page.locator('.xterm-rows').getByText('hello-from-package').first().waitFor();
  await pkg.getByRole('listitem', { name: 'hello' }).getByText('done').waitFor();
});

test('a saved script value typed and cleared again runs with the default its field shows', async () => {
  await api(s.server.base, '/api/scripts/saved', { method: 'POST', body: JSON.stringify({ title: 'Hail', command: 'echo hail-{who}-{mood}-end', params: { who: 'grace' } }) });
  await workspace('Scripts');
  const row = s.page.getByRole('region', { name: 'Saved scripts' }).getByRole('listitem', { name: 'Hail' });
  const who = row.getByLabel('Value of who');
  const mood = row.getByLabel('Value of mood');
  assert.equal(await who.getAttribute('placeholder'), 'grace');
  await who.fill('ada');
  await who.fill('');
  // a field without a default keeps what it was given, the empty text too
  await mood.fill('calm');
  await mood.fill('');
  await row.getByRole('button', { name: 'Run Hail' }).click();
  await s.page
    .getByRole('region', { name: 'Output of Hail' })
    .locator('.xterm-rows')
    .getByText(/^hail-\S*-end$/)
    .first()
    .waitFor();
  const shown = await s.page
    .getByRole('region', { name: 'Output of Hail' })
    .locator('.xterm-rows')
    .getByText(/^hail-\S*-end$/)
    .first()
    .innerText();
  await shot(s.page, 'scripts-default');
  assert.equal(shown.trim(), 'hail-grace--end');
});

test('a record added in API is answered by the project own API, and pages and the request log show', async () => {
  await workspace('API');
  const view = s.page.locator('.surface-page[aria-label="API"]');
  const status = await waitFor(
    async () => {
      const st = await api(s.server.base, '/api/project-api');
      return st.running && st;
    },
    { what: 'the project API running' },
  );
  await view.getByRole('region', { name: 'API status' }).getByText('Running').waitFor();
  const posts = view.getByRole('region', { name: 'Collection posts' });
  await posts.getByRole('table', { name: 'Fields of posts' }).getByText('text, required').waitFor();
  await posts.getByRole('button', { name: 'Records' }).click();
  await posts.getByText('No records in posts yet.').waitFor();
  const add = posts.getByRole('form', { name: 'Add the record' });
  await add.getByLabel('Field title').fill('no');
  await add.getByRole('button', { name: 'Add the record' }).click();
  await add.getByRole('alert').waitFor();
  await add.getByLabel('Field title').fill('Hello world');
  await add.getByLabel('Field views').fill('3');
  await add.getByRole('button', { name: 'Add the record' }).click();
  await posts.getByText('Record added ✓').waitFor();
  const own = await (await fetch(`${status.url}/data/posts`)).json();
  assert.deepEqual(
    own.items.map((r) => [r.title, r.views]),
    [['Hello world', 3]],
  );
  await posts.getByRole('table', { name: 'Records of posts' }).getByText('Hello world').waitFor();
  await view.getByRole('region', { name: 'Request log' }).getByRole('button', { name: 'Read newer' }).click();
  await shot(s.page, 'api');
});

test('switching the API on when it cannot start says that it did not start, and a later start says it runs', async () => {
  await workspace('API');
  const region = s.page.locator('.surface-page[aria-label="API"]').getByRole('region', { name: 'API status' });
  const toggle = region.getByRole('switch', { name: 'API running' });
  const config = join(s.projectDir, 'api/quorvane-api.json');
  const good = await readFile(config, 'utf8');
  await region.getByText('Running').waitFor();
  await toggle.click();
  await region.getByText('Switched off ✓').waitFor();
  // a key the config does not know makes it unreadable: the start fails
  await writeFile(config, JSON.stringify({ port: 8642, origins: [], colour: 'red' }));
  await toggle.click();
  const said = region.locator('.form-outcome');
  await waitFor(
    async () => {
      const text = (await said.textContent()) ?? '';
      return text && !text.endsWith('…') && text;
    },
    { what: 'the outcome of switching on' },
  );
  const st = await api(s.server.base, '/api/project-api');
  assert.equal(st.running, false);
  assert.ok(st.error, 'the failed start leaves its reason');
  await shot(s.page, 'api-failed-start');
  assert.doesNotMatch((await said.textContent()) ?? '', /✓/);
  assert.match((await said.textContent()) ?? '', /did not start/);
  assert.equal(await toggle.isChecked(), false);

  await writeFile(config, good);
  await toggle.click();
  await region.getByText('Switched on ✓').waitFor();
  await region.getByText('Running').waitFor();
});

test('saving one field of a record in API leaves its other values as they were stored', async () => {
  await api(s.server.base, '/api/project-api/collections', {
    method: 'POST',
    body: JSON.stringify({
      name: 'notes',
      fields: [
        { name: 'title', type: 'text' },
        { name: 'meta', type: 'json' },
        { name: 'flag', type: 'json' },
      ],
    }),
  });
  // JSON values whose text reads as other JSON: a text of digits, a text "null"
  const made = await api(s.server.base, '/api/project-api/records/notes', { method: 'POST', body: JSON.stringify({ title: 'first', meta: '42', flag: 'null' }) });
  await workspace('API');
  const notes = s.page.locator('.surface-page[aria-label="API"]').getByRole('region', { name: 'Collection notes' });
  await notes.getByRole('button', { name: 'Records' }).click();
  await notes.getByRole('button', { name: `Edit record ${made.id}` }).click();
  const form = notes.getByRole('form', { name: 'Save the record' });
  await form.getByLabel('Field title').fill('second');
  await form.getByRole('button', { name: 'Save the record' }).click();
  await notes.getByText('Record saved ✓').waitFor();
  const page = await api(s.server.base, '/api/project-api/records/notes');
  const stored = page.items.find((r) => r.id === made.id);
  assert.deepEqual([stored.title, stored.meta, stored.flag], ['second', '42', 'null']);
  // a JSON value edited in the form is read as JSON
  await notes.getByRole('button', { name: `Edit record ${made.id}` }).click();
  // the first save's outcome is gone, so the wait below is for the second save
  await notes.getByText('Record saved ✓').waitFor({ state: 'detached' });
  await form.getByLabel('Field meta').fill('{"n": 7}');
  await shot(s.page, 'api-record-edit');
  await form.getByRole('button', { name: 'Save the record' }).click();
  await notes.getByText('Record saved ✓').waitFor();
  const again = (await api(s.server.base, '/api/project-api/records/notes')).items.find((r) => r.id === made.id);
  assert.deepEqual([again.title, again.meta, again.flag], ['second', { n: 7 }, 'null']);
});

test('a saved script edited to a blank folder and description keeps them blank', async () => {
  await workspace('Scripts');
  const saved = s.page.getByRole('region', { name: 'Saved scripts' });
  await saved.getByRole('button', { name: 'Save a script…' }).click();
  const form = saved.getByRole('form', { name: 'Save a script' });
  await form.getByLabel('Script title').fill('Where');
  await form.getByLabel('Script command').fill('pwd');
  await form.getByLabel('Script folder').fill('src');
  await form.getByLabel('Script description').fill('prints its folder');
  await form.getByRole('button', { name: 'Save' }).click();
  await s.page.getByText('Saved Where ✓').waitFor();
  const stored = async () => (await api(s.server.base, '/api/scripts/saved')).scripts.find((x) => x.title === 'Where');
  assert.deepEqual([(await stored()).dir, (await stored()).description], ['src', 'prints its folder']);

  await saved.getByRole('listitem', { name: 'Where' }).getByRole('button', { name: 'Edit Where' }).click();
  const edit = saved.getByRole('form', { name: 'Edit Where' });
  await edit.getByLabel('Script folder').fill('');
  await edit.getByLabel('Script description').fill('');
  await shot(s.page, 'scripts-edit');
  await edit.getByRole('button', { name: 'Save' }).click();
  await edit.waitFor({ state: 'detached' });
  // the project root, and no description
  assert.deepEqual([(await stored()).dir, (await stored()).description], ['', '']);
});

test('the request log shows the requests of an API switched off and on again', async () => {
  await workspace('API');
  const view = s.page.locator('.surface-page[aria-label="API"]');
  const region = view.getByRole('region', { name: 'API status' });
  const log = view.getByRole('region', { name: 'Request log' });
  await region.getByText('Running').waitFor();
  const { url } = await api(s.server.base, '/api/project-api');
  for (const path of ['/data/posts', '/data/posts', '/data/before-the-restart']) await fetch(url + path);
  await log.getByRole('button', { name: 'Read newer' }).click();
  await log.getByText('/data/before-the-restart').waitFor();

  const toggle = region.getByRole('switch', { name: 'API running' });
  await toggle.click();
  await region.getByText('Switched off ✓').waitFor();
  await toggle.click();
  await region.getByText('Switched on ✓').waitFor();
  await fetch(url + '/data/after-the-restart');
  await log.getByRole('button', { name: 'Read newer' }).click();
  await log.getByText('/data/after-the-restart').waitFor({ timeout: 5000 });
  await shot(s.page, 'api-request-log');
});

// One saved script edited in two windows at once: each window's save
// changes what was changed there, and leaves what the other window saved
// meanwhile in the fields it did not touch.
test('a saved script edited in two windows keeps the changes of both', async () => {
  await api(s.server.base, '/api/scripts/saved', { method: 'POST', body: JSON.stringify({ title: 'Twice', command: 'echo one', description: 'as read' }) });
  const page2 = await s.context.newPage();
  try {
    await page2.goto(s.site.origin + '/');
    await page2.waitForSelector('#boot-splash', { state: 'detached' });
    const edit = async (page) => {
      await page.getByRole('menubar').getByRole('menuitem', { name: 'Workspace', exact: true }).click();
      await page.getByRole('menu', { name: 'Workspace' }).getByRole('menuitem', { name: 'Scripts', exact: true }).click();
      const saved = page.getByRole('region', { name: 'Saved scripts' });
      await saved.getByRole('listitem', { name: 'Twice' }).getByRole('button', { name: 'Edit Twice' }).click();
      return saved.getByRole('form', { name: 'Edit Twice' });
    };
    // both windows open the form on the script as it is now
    const one = await edit(s.page);
    const two = await edit(page2);
    await one.getByLabel('Script command').fill('echo two');
    await one.getByLabel('Shell').selectOption('bash');
    await one.getByRole('button', { name: 'Save' }).click();
    await s.page.getByText('Saved Twice ✓').waitFor();
    await two.getByLabel('Script title').fill('Twice over');
    await two.getByLabel('Script description').fill('from two');
    await two.getByRole('button', { name: 'Save' }).click();
    await page2.getByText('Saved Twice over ✓').waitFor();
    const [script] = (await api(s.server.base, '/api/scripts/saved')).scripts.filter((x) => x.title.startsWith('Twice'));
    assert.deepEqual([script.title, script.command, script.shell, script.description], ['Twice over', 'echo two', 'bash', 'from two'], 'the later save keeps the fields the other window changed');
  } finally {
    await page2.close();
  }
});
