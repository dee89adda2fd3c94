// Signed in to the remote service (the development one on 8002, in a private
// network): the account record gates the developer menus, and the open project
// is registered once with the account token, only when the account's settings
// let something leave this machine (memory or backup on); Settings → Privacy
// names what leaves it either way.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { buildLocalRemoteBundle, startFakeService, startStudio, waitFor } from './harness.mjs';

const MEMORY_ON = { localOnly: false, quorvane_memory: true, backup: false };

async function fakeRemote(me, settings = MEMORY_ON) {
  const seen = [];
  let kept = settings;
  const service = await startFakeService(8002, (req, text) => {
    seen.push({ method: req.method, url: req.url, auth: req.headers.authorization ?? null, body: text ? JSON.parse(text) : null });
    if (req.url === '/api/v1/auth/me') return { body: me };
    if (req.url === '/api/v1/user-settings' && req.method === 'GET') return { body: { settings: kept } };
    if (req.url === '/api/v1/user-settings' && req.method === 'PUT') {
      kept = JSON.parse(text).settings;
      return { body: { settings: kept } };
    }
    if (req.url === '/api/v1/projects' && req.method === 'POST') return { body: { id: 'p-1' } };
    if (req.url === '/api/v1/auth/tokens' && req.method === 'POST') return { body: { plaintext: 'daemon-account-token' } };
    return { status: 404, body: { detail: 'not here' } };
  });
  return { seen, close: service.close };
}

const scratch = await mkdtemp(join(tmpdir(), 'qv-web-bundle-'));
const dist = await buildLocalRemoteBundle(scratch);

const cases = [
  { name: 'a developer account sees the editors and the developer items', dev: true },
  { name: 'any other account sees neither', dev: false },
];

for (const c of cases) {
  test(c.name, async () => {
    const remote = await fakeRemote({ id: 'u1', email: 'ada@example.com', is_quorvane_dev: c.dev });
    const s = await startStudio({ services: [remote], project: true, dist, accountToken: 'account-token-1' });
    try {
      await s.page.goto(s.site.origin + '/');
      await waitFor(() => remote.seen.some((r) => r.url === '/api/v1/auth/me'), { what: 'the account record' });
      await waitFor(() => remote.seen.some((r) => r.url === '/api/v1/projects'), { what: 'the project registration' });
      const registrations = remote.seen.filter((r) => r.url === '/api/v1/projects');
      assert.equal(registrations.length, 1);
      assert.equal(registrations[0].auth, 'Bearer account-token-1');
      assert.equal(registrations[0].body.workspace_path, s.projectDir);
      assert.equal(registrations[0].body.name, 'fixture');

      const bar = s.page.getByRole('menubar');
      await bar.getByRole('menuitem', { name: 'Studio', exact: true }).click();
      const studio = s.page.getByRole('menu', { name: 'Studio' });
      await studio.getByRole('menuitemcheckbox', { name: 'Code' }).waitFor();
      // the account record arrives after the first paint; wait for the menu to settle on it
      if (c.dev) await studio.getByRole('menuitemcheckbox', { name: '3D Editor' }).waitFor();
      assert.equal(await studio.getByRole('menuitemcheckbox', { name: '3D Editor' }).count(), c.dev ? 1 : 0);
      assert.equal(await studio.getByRole('menuitemcheckbox', { name: 'Auto switch' }).count(), c.dev ? 1 : 0);
      await bar.getByRole('menuitem', { name: 'Workspace', exact: true }).click();
      const workspace = s.page.getByRole('menu', { name: 'Workspace' });
      await workspace.getByRole('menuitem', { name: 'Home' }).waitFor();
      assert.equal(await workspace.getByRole('menuitem', { name: 'Testing Lab' }).count(), c.dev ? 1 : 0);
      // the account token went to the remote service and the server only
      const elsewhere = s.requests.filter((r) => r.headers().authorization && !r.url().startsWith('http://localhost:8002/') && !r.url().startsWith(s.server.base));
      assert.deepEqual(
        elsewhere.map((r) => r.url()),
        [],
      );
    } finally {
      await s.close();
    }
  });
}

test('everything kept on this machine: a signed-in load registers no project, Privacy lists what leaves, and Memory on registers it once', async () => {
  const remote = await fakeRemote({ id: 'u1', email: 'ada@example.com' }, {});
  const s = await startStudio({ services: [remote], project: true, dist, accountToken: 'account-token-1' });
  const registrations = () => remote.seen.filter((r) => r.url === '/api/v1/projects');
  try {
    await s.page.goto(s.site.origin + '/');
    await s.page.waitForSelector('#boot-splash', { state: 'detached' });
    await waitFor(() => remote.seen.some((r) => r.url === '/api/v1/user-settings'), { what: 'the account settings read' });
    await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Application' }).click();
    await s.page.getByRole('menu', { name: 'Application' }).getByRole('menuitem', { name: 'Settings' }).click();
    await s.page.getByRole('tablist', { name: 'Settings sections' }).getByRole('tab', { name: 'Privacy', exact: true }).click();
    const privacy = s.page.getByRole('tabpanel', { name: 'Privacy' });
    const local = privacy.getByRole('switch', { name: 'Everything stays on this machine' });
    await waitFor(async () => (await local.isChecked()) && !(await privacy.getByRole('switch', { name: 'Quorvane Memory' }).isDisabled()), { what: 'the switches settled' });
    const leaves = (await privacy.getByRole('region', { name: 'What leaves this machine' }).getByRole('listitem').allTextContents()).join('\n');
    for (const said of [
      /At every start of the studio, and after each sign-in\. An install report: this installation's random id, a one-way hash of this machine's id, the studio's version, the operating system/,
      /warnings and errors .*scrubbed of folder paths/,
      /While Quorvane Memory or Conversation backup is on and you are signed in: once per page load\. The open project's name, folder path and git remote/,
      // the task daemon ships its runs whatever the switches say
      /As a task runs, whatever these switches say, once the task daemon holds a token of your account .*\. Each task run's events .* and its record .*last 8 KB of its output.*secret files/,
      /As you save or delete a task, whatever these switches say\. Each task you save, whole: its name, prompt, model, working folder, the environment variables it sets/,
      // another device of the account reads a task's files here through the task service
      /When another of your devices shows the files of a task that runs on this machine, whatever these switches say\. The list of that task's folders .* and each file opened there.*secret files .* the repository's \.git folder .* are kept here/,
    ])
      assert.match(leaves, said);
    const text = await privacy.textContent();
    for (const untrue of ['Nothing is kept on our servers', 'Nothing of your projects or conversations is sent', 'backed up to your account']) assert.equal(text.includes(untrue), false, untrue);
    assert.match(text, /no conversation is sent from this machine/);
    if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'privacy-leaves.png'), fullPage: true });
    assert.deepEqual(registrations(), [], 'nothing of the project left while everything stays here');

    await privacy.getByRole('switch', { name: 'Quorvane Memory' }).click();
    await waitFor(() => registrations().length === 1, { what: 'the project registered once memory is on' });
    assert.equal(registrations()[0].body.workspace_path, s.projectDir);
    assert.equal(registrations()[0].auth, 'Bearer account-token-1');
  } finally {
    await s.close();
  }
});

test('the account check gives the real task daemon a token minted for the account', async () => {
  const remote = await fakeRemote({ id: 'u1', email: 'ada@example.com' });
  const s = await startStudio({ services: [remote], dist, accountToken: 'account-token-1', vizede: true });
  try {
    assert.equal((await s.vizede.status()).token_present, false);
    await s.page.goto(s.site.origin + '/');
    await waitFor(async () => (await s.vizede.status()).token_present === true, { what: 'the daemon holding a token', timeoutMs: 120_000 });
    const minted = remote.seen.filter((r) => r.url === '/api/v1/auth/tokens');
    assert.equal(minted.length, 1);
    assert.equal(minted[0].auth, 'Bearer account-token-1');
    assert.deepEqual(minted[0].body, { name: 'vizede' });
    // the daemon's upstream is written 127.0.0.1 while the page's base says localhost: the same service
    assert.match((await s.vizede.status()).upstream, /^http:\/\/127\.0\.0\.1:8002/);
  } finally {
    await s.close();
  }
});

test.after(() => rm(scratch, { recursive: true, force: true }));
