// The open project's id at the remote service, while the project is taken up
// again and again (the Project Manager's house switch, another project opened
// from outside and back): the page keeps it without registering twice, so
// Memory → Ingest offers its start and the User Monitor reads this project's
// feed; once everything stays on this machine again, neither names the
// project (private network: the remote service is a fake on 8002).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { api, buildLocalRemoteBundle, makeFixtureProject, startFakeService, startStudio, waitFor } from './harness.mjs';

const shot = (name) => process.env.QV_WEB_SHOTS && s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, `project-remote-${name}.png`) });

const seen = [];
const ids = new Map(); // workspace_path → remote id
let settings = { localOnly: false, quorvane_memory: true };
let remote;
let scratch;
let s;
before(async () => {
  remote = await startFakeService(8002, (req, text) => {
    const url = new URL(req.url, 'http://x');
    seen.push({ method: req.method, path: url.pathname, query: url.searchParams, body: text ? JSON.parse(text) : null });
    if (url.pathname === '/api/v1/auth/me') return { body: { id: 'u1', email: 'ada@example.com', is_quorvane_dev: false } };
    // memory on: the project is registered (while everything stays here it is not)
    if (url.pathname === '/api/v1/user-settings' && req.method === 'PUT') settings = JSON.parse(text).settings;
    if (url.pathname === '/api/v1/user-settings') return { body: { settings } };
    if (url.pathname === '/api/v1/projects' && req.method === 'POST') {
      const path = JSON.parse(text).workspace_path;
      if (!ids.has(path)) ids.set(path, `remote-${ids.size + 1}`);
      return { body: { id: ids.get(path) } };
    }
    if (url.pathname === '/api/v1/channels/feed') return { body: { items: [] } };
    if (url.pathname === '/api/v1/channels/feed/count') return { body: { count: 0 } };
    return { status: 404, body: { detail: 'not here' } };
  });
  scratch = await mkdtemp(join(tmpdir(), 'qv-web-bundle-'));
  s = await startStudio({ project: true, dist: await buildLocalRemoteBundle(scratch), accountToken: 'account-token-1' });
  await s.page.goto(s.site.origin + '/');
  await s.page.waitForSelector('#boot-splash', { state: 'detached' });
});
after(async () => {
  await s?.close();
  await remote?.close();
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

const registrations = () => seen.filter((r) => r.path === '/api/v1/projects' && r.method === 'POST');

async function openFromMenu(menu, item) {
  await s.page.getByRole('menubar').getByRole('menuitem', { name: menu, exact: true }).click();
  await s.page.getByRole('menu', { name: menu }).getByRole('menuitem', { name: item, exact: true }).click();
}

/** Memory → Ingest: a start for the open project (never "sign in first" for a signed-in user). */
async function ingestOffersStart(name) {
  await openFromMenu('Memory', 'Memory');
  const memory = s.page.locator('.surface-page[aria-label="Memory"]');
  await memory.getByRole('tab', { name: 'Ingest' }).click();
  const start = memory.getByRole('region', { name: 'Start an ingest' });
  await start.getByRole('heading', { name: `Ingest ${name}` }).waitFor();
  await start.getByRole('button', { name: 'Start', exact: true }).waitFor();
  assert.equal(await start.getByText('sign in first', { exact: false }).count(), 0);
}

test('after the house switch a signed-in user still gets the ingest start, and the User Monitor reads this project', async () => {
  await waitFor(() => registrations().length === 1, { what: 'the project registered' });
  const name = s.projectDir.split('/').pop();
  await openFromMenu('Workspace', 'Project Manager');
  const row = s.page.getByRole('list', { name: 'Projects' }).getByRole('listitem', { name });
  await row.getByRole('switch', { name: `The house answers in ${name}` }).click();
  await waitFor(async () => (await api(s.server.base, '/api/projects')).find((p) => p.path === s.projectDir)?.house === true, { what: 'the house flag saved' });
  await ingestOffersStart(name);
  await shot('ingest-after-house');

  const before = seen.length;
  await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Workspace', exact: true }).click();
  await s.page
    .getByRole('menu', { name: 'Workspace' })
    .getByRole('menuitem', { name: /^User Monitor/ })
    .click();
  const feed = await waitFor(() => seen.slice(before).find((r) => r.path === '/api/v1/channels/feed'), { what: 'the monitor reading its feed' });
  assert.equal(feed.query.get('project_id'), 'remote-1');
  assert.equal(registrations().length, 1, 'taken up again, the project is not registered again');
});

test('a project opened from outside gets its own id, and the first keeps its id when it comes back', async () => {
  const second = await makeFixtureProject(join(s.home, 'second'));
  await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: second }) });
  await s.page.getByRole('tab', { name: 'second' }).waitFor();
  await waitFor(() => registrations().length === 2, { what: 'the second project registered' });
  await ingestOffersStart('second');
  await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: s.projectDir }) });
  await ingestOffersStart(s.projectDir.split('/').pop());
  assert.deepEqual(
    registrations().map((r) => r.body.workspace_path),
    [s.projectDir, second],
  );
});

test('once everything stays on this machine again, Memory → Ingest hands no conversation over, until memory is back on', async () => {
  const name = s.projectDir.split('/').pop();
  await ingestOffersStart(name);
  const registered = registrations().length;
  const privacySwitch = async (label) => {
    await openFromMenu('Application', 'Settings');
    await s.page.getByRole('tablist', { name: 'Settings sections' }).getByRole('tab', { name: 'Privacy', exact: true }).click();
    const page = s.page.getByRole('tabpanel', { name: 'Privacy' });
    await page.getByRole('switch', { name: label }).click();
  };
  await privacySwitch('Everything stays on this machine');
  await waitFor(() => settings.localOnly === true && settings.quorvane_memory === false, { what: 'the account keeping everything here' });

  await openFromMenu('Memory', 'Memory');
  const memory = s.page.locator('.surface-page[aria-label="Memory"]');
  await memory.getByRole('tab', { name: 'Ingest' }).click();
  const start = memory.getByRole('region', { name: 'Start an ingest' });
  await start.getByText('Everything stays on this machine', { exact: false }).waitFor();
  assert.equal(await start.getByRole('button', { name: 'Start', exact: true }).count(), 0);
  assert.equal(await start.getByText('sign in first', { exact: false }).count(), 0);
  await shot('ingest-everything-local');

  // memory on again: the start comes back, with the id the project already had
  await privacySwitch('Quorvane Memory');
  await waitFor(() => settings.localOnly === false && settings.quorvane_memory === true, { what: 'the account with memory on' });
  await ingestOffersStart(name);
  assert.equal(registrations().length, registered, 'the project is not registered again');
});
