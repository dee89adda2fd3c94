// The API window against the real server (private network: the project's own
// API takes a port from its fixed range): what an apply would do and what
// blocks it, in words, and deletes allowed for one apply only.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, writeFile } from 'node:fs/promises';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { api, holdProjectTakeUp, makeFixtureProject, startStudio, waitFor } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const shot = (page, name) => process.env.QV_WEB_SHOTS && page.screenshot({ path: join(process.env.QV_WEB_SHOTS, `${name}.png`), fullPage: true });

let s;
let posts;
before(async () => {
  posts = JSON.parse(await readFile(resolve(here, '../../../tests/fixtures/api/blog/api/collections/posts.json'), 'utf8'));
  s = await startStudio({
    project: true,
    projectFiles: {
      'api/quorvane-api.json': JSON.stringify({ port: 8642, origins: [] }),
      'api/collections/posts.json': JSON.stringify(posts),
    },
  });
  await s.page.goto(s.site.origin + '/');
  await s.page.waitForSelector('#boot-splash', { state: 'detached' });
  await waitFor(async () => (await api(s.server.base, '/api/project-api')).running, { what: 'the project API running' });
});
after(async () => {
  await s?.close();
});

async function workspace(item) {
  await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Workspace', exact: true }).click();
  await s.page.getByRole('menu', { name: 'Workspace' }).getByRole('menuitem', { name: item, exact: true }).click();
}

const status = () => s.page.locator('.surface-page[aria-label="API"]').getByRole('region', { name: 'API status' });

test('a held delete reads as what it deletes, and allowing deletes counts for the one apply it was ticked for', async () => {
  // the collection saved without its field views: the field's data is kept until deletes are allowed
  const withoutViews = { ...posts, name: 'posts', fields: posts.fields.filter((f) => f.name !== 'views') };
  await api(s.server.base, '/api/project-api/collections', { method: 'POST', body: JSON.stringify(withoutViews) });
  await workspace('API');
  const region = status();
  const waiting = region.getByRole('list', { name: 'Waiting to be applied' });
  await waiting.getByRole('listitem').filter({ hasText: 'delete the field posts.views and its data' }).waitFor();
  assert.deepEqual(await waiting.getByRole('listitem').allTextContents(), ['delete the field posts.views and its data (held until deletes are allowed)']);
  await shot(s.page, 'api-held-delete');

  const allow = region.getByRole('checkbox', { name: 'Allow deletes' });
  await allow.check();
  await region.getByRole('button', { name: 'Apply the definition files' }).click();
  await region.getByText('Applied the definition ✓').waitFor();
  await waiting.waitFor({ state: 'detached' });
  const st = await api(s.server.base, '/api/project-api');
  assert.deepEqual(st.pending, []);
  assert.deepEqual(
    st.collections.find((c) => c.name === 'posts').fields.map((f) => f.name),
    ['title', 'slug'],
  );
  // the next apply deletes nothing unless deletes are allowed again
  assert.equal(await allow.isChecked(), false);
});

test('a field whose kind changed says in the window why an apply is blocked', async () => {
  const file = join(s.projectDir, 'api/collections/posts.json');
  const changed = { ...posts, fields: posts.fields.map((f) => (f.name === 'slug' ? { name: 'slug', type: 'number' } : f)) };
  await writeFile(file, JSON.stringify(changed));
  await workspace('API');
  const region = status();
  // a record added elsewhere makes the window read the status again
  await api(s.server.base, '/api/project-api/records/posts', { method: 'POST', body: JSON.stringify({ title: 'Hello', slug: 'hello' }) });
  const blocked = region.getByRole('list', { name: 'Blocking the apply' });
  await blocked.getByRole('listitem').filter({ hasText: 'posts.slug is now a number field' }).waitFor();
  await shot(s.page, 'api-blocked');
  await region.getByRole('button', { name: 'Apply the definition files' }).click();
  await region.locator('.form-outcome').filter({ hasText: 'posts.slug is now a number field' }).waitFor();
  await writeFile(file, JSON.stringify(posts));
});

test('an open record list follows the records another window adds and deletes', async () => {
  await workspace('API');
  const card = s.page.locator('.surface-page[aria-label="API"]').getByRole('region', { name: 'Collection posts' });
  const toggle = card.getByRole('button', { name: 'Records' });
  await toggle.click();
  const rows = card.getByRole('table', { name: 'Records of posts' }).getByRole('row');
  await rows.filter({ hasText: 'Hello' }).waitFor();
  // a record being written here is kept while the list follows the others
  const adding = card.getByRole('form', { name: 'Add the record' }).getByLabel('Field title');
  await adding.fill('half typed');
  // written as another window (or an agent's tool) writes it
  const made = await api(s.server.base, '/api/project-api/records/posts', { method: 'POST', body: JSON.stringify({ title: 'Written elsewhere', slug: 'elsewhere' }) });
  await rows.filter({ hasText: 'Written elsewhere' }).waitFor();
  await card.getByText('Page 1 of 1 · 2 records').waitFor();
  assert.equal(await adding.inputValue(), 'half typed');
  await shot(s.page, 'api-records-followed');
  await api(s.server.base, `/api/project-api/records/posts/${made.id}`, { method: 'DELETE' });
  await rows.filter({ hasText: 'Written elsewhere' }).waitFor({ state: 'detached' });
  await card.getByText('Page 1 of 1 · 1 records').waitFor();
});

test('switched off, the window says the collections wait for the switch, not that there are none', async () => {
  await workspace('API');
  const page = s.page.locator('.surface-page[aria-label="API"]');
  await page.getByRole('region', { name: 'Collection posts' }).waitFor();
  await status().getByRole('switch', { name: 'API running' }).click();
  await status().getByText('Switched off ✓').waitFor();
  await page.getByText('The API is switched off: switch it on to see its collections and their records.').waitFor();
  assert.equal(await page.getByText('No collections yet').count(), 0);
  assert.equal(await status().getByRole('switch', { name: 'API running' }).isChecked(), false);
  await shot(s.page, 'api-switched-off');
  await status().getByRole('switch', { name: 'API running' }).click();
  await page.getByRole('region', { name: 'Collection posts' }).waitFor();
});

// The API window reads the status and the request log of the project it
// shows: a read once another window opened the next project is refused (the
// window keeps what it shows until it takes that project up), never answered
// with that project's API as this one's.
test("the status and the log read once another window opened the next project are not that project's", async () => {
  const first = s.projectDir;
  const next = await makeFixtureProject(join(s.home, 'api-next'));
  const view = s.page.locator('.surface-page[aria-label="API"]');
  const log = view.getByRole('table', { name: 'Requests' });
  const cases = [
    { name: 'the status, read again on the change of the API', read: '/api/project-api', async ask() {}, shows: () => status().getByText('Running', { exact: true }).isVisible() },
    {
      name: 'the request log, read on Read newer',
      read: '/api/project-api/requests',
      async ask() {
        await view.getByRole('button', { name: 'Read newer' }).click();
      },
      shows: () => log.getByText('/data/posts').first().isVisible(),
    },
  ];
  await workspace('API');
  for (const c of cases) {
    await status().getByText('Running', { exact: true }).waitFor();
    // a request of this project's API, in its log
    assert.equal((await fetch('http://127.0.0.1:8642/data/posts')).status, 200);
    await view.getByRole('button', { name: 'Read newer' }).click();
    await log.getByText('/data/posts').first().waitFor();
    let back;
    const liftTakeUp = await holdProjectTakeUp(s.page, new Promise((resolve) => (back = resolve)));
    try {
      const read = s.page.waitForResponse((a) => a.request().method() === 'GET' && new URL(a.url()).pathname === c.read);
      // opening the next project stops this one's API: the window hears of the change
      await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: next }) });
      await c.ask();
      assert.equal((await read).status(), 409, `${c.name}: refused`);
      await s.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
      assert.ok(await c.shows(), `${c.name}: this project's kept, not the next one's`);
      await shot(s.page, `api-read-for-the-next-project-${cases.indexOf(c)}`);
    } finally {
      back();
      await liftTakeUp();
    }
    // the window takes the next project up, then this one again, and opens its API view anew
    const shown = (name) => s.page.getByRole('tree', { name: 'Project files' }).locator('.tree-project', { hasText: name }).waitFor();
    await shown('api-next');
    await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: first }) });
    await waitFor(async () => (await api(s.server.base, '/api/project-api')).running, { what: 'the project API running again' });
    await shown('fixture');
    await workspace('API');
  }
});
