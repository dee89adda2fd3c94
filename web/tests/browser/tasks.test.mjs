// The Task Manager against the real task daemon (private network): a task
// made in the form is written through the daemon, after the account check
// gave the daemon its token, and listed with its schedule in words.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { buildLocalRemoteBundle, startFakeService, startStudio, taskDocuments, waitFor } from './harness.mjs';

/** The remote service: mints the daemon's token and keeps the task documents the daemon writes through. */
async function fakeRemote() {
  const seen = [];
  const docs = new Map();
  const tasks = taskDocuments(docs);
  const service = await startFakeService(8002, (req, text) => {
    seen.push({ method: req.method, url: req.url });
    if (req.url === '/api/v1/auth/me') return { body: { id: 'u1', email: 'ada@example.com' } };
    if (req.url === '/api/v1/auth/tokens' && req.method === 'POST') return { body: { plaintext: 'daemon-account-token' } };
    return tasks(req, text) ?? { status: 404, body: { detail: 'not here' } };
  });
  return { seen, docs, close: service.close };
}

const scratch = await mkdtemp(join(tmpdir(), 'qv-web-bundle-'));
const dist = await buildLocalRemoteBundle(scratch);
after(() => rm(scratch, { recursive: true, force: true }));

test('a new shell task is saved through the daemon and listed as "Daily at 02:00"', async () => {
  const remote = await fakeRemote();
  const s = await startStudio({ project: true, dist, accountToken: 'account-token-1', vizede: true });
  try {
    await s.page.goto(s.site.origin + '/');
    await s.page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
    const bar = s.page.getByRole('menubar');
    await bar.getByRole('menuitem', { name: 'Workspace', exact: true }).click();
    await s.page.getByRole('menu', { name: 'Workspace' }).getByRole('menuitem', { name: 'Task Manager' }).click();
    await s.page.getByText('No tasks yet.', { exact: false }).waitFor();

    await s.page.getByRole('button', { name: 'New task' }).click();
    const form = s.page.getByRole('dialog', { name: 'New task' });
    // a check that fails writes nothing
    await form.getByRole('button', { name: 'Create task' }).click();
    await form.getByRole('alert').getByText('Give the task a name.').waitFor();
    await form.getByLabel('Name').fill('nightly-report');
    await form.getByLabel('Command').fill('echo hi');
    const schedule = form.getByRole('group', { name: 'Schedule' });
    await schedule.getByRole('radio', { name: 'Daily' }).click();
    await schedule.getByLabel('Time').fill('02:00');
    await schedule.getByText('Daily at 02:00').waitFor();
    if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'task-form.png') });
    await form.getByRole('button', { name: 'Create task' }).click();
    await form.waitFor({ state: 'detached' });

    const row = s.page.getByRole('list', { name: 'Tasks' }).getByRole('listitem', { name: 'nightly-report' });
    await row.getByText('Daily at 02:00').waitFor();
    const daemonCalls = s.requests.filter((r) => r.url().startsWith('http://localhost:8056/') && r.method() !== 'OPTIONS').map((r) => `${r.method()} ${new URL(r.url()).pathname}`);
    const putAt = daemonCalls.indexOf('PUT /api/tasks/nightly-report');
    assert.ok(putAt >= 0, daemonCalls.join('\n'));
    const tokenAt = daemonCalls.indexOf('POST /api/token');
    assert.ok(tokenAt >= 0 && tokenAt < putAt, daemonCalls.join('\n'));
    const doc = remote.docs.get('nightly-report');
    assert.equal(doc.kind, 'shell');
    assert.deepEqual(doc.payload, { cmd: 'echo hi' });
    assert.deepEqual(doc.triggers, [{ type: 'cron', expr: '0 2 * * *' }]);
    assert.equal(doc.origin.created_by, 'studio');
    assert.equal(doc.scope.project, s.projectDir);
    if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'tasks.png') });

    // run now, disable, delete: each through the daemon
    await row.getByRole('button', { name: 'Run now' }).click();
    const fire = await waitFor(() => s.requests.find((r) => r.method() === 'POST' && r.url().endsWith('/api/tasks/nightly-report/fire')), { what: 'the fire request' });
    assert.equal(JSON.parse(fire.postData()).source, 'studio');
    await row.getByRole('button', { name: 'Disable' }).click();
    await row.getByText('Off', { exact: true }).waitFor();
    assert.equal(remote.docs.get('nightly-report').enabled, false);
    assert.deepEqual(remote.docs.get('nightly-report').triggers, doc.triggers);
    await row.getByRole('button', { name: 'Delete' }).click();
    await row.getByRole('button', { name: 'Delete' }).click(); // the confirmation
    await s.page.getByText('No tasks yet.', { exact: false }).waitFor();
  } finally {
    await s.close();
    await remote.close();
  }
});
