// The Task Manager against the real task daemon (private network): a task
// made in the form is written through the daemon, after the account check
// gave the daemon its token, and listed with its schedule in words.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { api, buildLocalRemoteBundle, connectedOpenRouter, startFakeService, startStudio, taskDocuments, waitFor } from './harness.mjs';
import { editor, openFromTree } from './code_fixture.mjs';

/**
 * The remote service: mints the daemon's token, answers its heartbeat and keeps the task documents the
 * daemon writes through and reads back. With `listing.damaged` the list comes back cut off.
 */
async function fakeRemote() {
  const seen = [];
  const listing = { damaged: false };
  const docs = new Map();
  const memories = [];
  const channels = [];
  const tasks = taskDocuments(docs);
  const refusing = { writes: false };
  // `held.id` set: the next write of that task waits at the service until `held.release()`
  const held = { id: null, waiting: null, release: null };
  const answer = (req, text) => {
    seen.push({ method: req.method, url: req.url });
    // the service down for upkeep: a task write gets an empty 503
    if (refusing.writes && req.method === 'PUT' && req.url.startsWith('/api/v1/tasks/')) return { status: 503, body: '' };
    if (req.url === '/api/v1/auth/me') return { body: { id: 'u1', email: 'ada@example.com' } };
    if (req.url === '/api/v1/auth/tokens' && req.method === 'POST') return { body: { plaintext: 'daemon-account-token' } };
    if (req.url === '/api/v1/tasks/devices/heartbeat') return { body: { account_id: 'u1' } };
    if (listing.damaged && req.url === '/api/v1/tasks' && req.method === 'GET') return { body: '[{"doc": {"id": "nightly"' };
    if (req.url === '/api/v1/memory/agents' && req.method === 'POST') {
      memories.push(JSON.parse(text));
      return { body: { id: `mem-${memories.length}` } };
    }
    if (req.url === '/api/v1/lifecycle/run' && req.method === 'POST') {
      // an agent turn that runs one tool and asks one permission
      const frame = (event) => `data: ${JSON.stringify(event)}\n\n`;
      const events = [
        { event: 'tool_start', stream_type: 'tool', tool_id: 'tool-1', name: 'read_file', input: { path: 'README.md' } },
        { event: 'tool_result', stream_type: 'tool', tool_id: 'tool-1', output: 'the readme' },
        { event: 'permission_request', channel: 'remote-1', request_id: 'ask-1', tool_id: 'tool-2', name: 'run_command', permission_class: 'shell', input: { command: 'ls' } },
        { event: 'run_complete', summary: '' },
      ];
      return { type: 'text/event-stream', body: events.map(frame).join('') };
    }
    if (req.url === '/api/v1/channels/shared' && req.method === 'POST') {
      channels.push(JSON.parse(text));
      return { body: { id: `shared-${channels.length}` } };
    }
    const gone = /^\/api\/v1\/tasks\/([^/]+)$/.exec(req.url);
    if (gone && req.method === 'DELETE') return docs.delete(decodeURIComponent(gone[1])) ? { body: { ok: true } } : { status: 404, body: { detail: 'no such task' } };
    return tasks(req, text) ?? { status: 404, body: { detail: 'not here' } };
  };
  const holdWrite = (req, res, text) => {
    if (!held.id || req.method !== 'PUT' || req.url !== `/api/v1/tasks/${held.id}`) return false;
    held.id = null;
    held.waiting = true;
    held.release = () => {
      const { status = 200, body = '' } = answer(req, text) ?? {};
      res.writeHead(status, { 'access-control-allow-origin': '*', 'content-type': 'application/json' }).end(typeof body === 'string' ? body : JSON.stringify(body));
    };
    return true;
  };
  const service = await startFakeService(8002, answer, holdWrite);
  return { seen, docs, memories, channels, refusing, listing, held, close: service.close };
}

/** A stored shell task as an agent tool or another device would have written it. */
function shellTask(id, cmd, triggers) {
  return {
    schema_version: 1,
    id,
    name: id,
    kind: 'shell',
    payload: { cmd },
    execution: { workdir: null, env: {}, timeout_secs: 600, overlap: 'skip' },
    triggers,
    enabled: true,
    origin: { created_by: 'agent', created_at: '2026-12-01T10:00:00Z' },
  };
}

/** Writes tasks through the daemon's own route, as the agent tools do (the daemon passes them on to the remote service). */
async function storeTasks(s, docs) {
  await writeFile(join(s.home, '.quorvane', 'tasks', 'token'), 'daemon-account-token\n', { mode: 0o600 });
  for (const doc of docs) {
    const answer = await fetch(`http://127.0.0.1:8056/api/tasks/${doc.id}`, {
      method: 'PUT',
      headers: { 'content-type': 'application/json', 'x-quorvane-tasksd-token': s.vizede.token },
      body: JSON.stringify(doc),
    });
    assert.equal(answer.status, 200, await answer.text());
  }
}

/** The daemon's task list as the page reads it. */
async function daemonTasks(s) {
  const answer = await fetch('http://127.0.0.1:8056/api/tasks', { headers: { 'x-quorvane-tasksd-token': s.vizede.token } });
  return answer.json();
}

/** Opens the Task Manager in `page` and waits for the task `waitFor` in its list. */
async function openTasks(s, page, waitForTask) {
  await page.goto(s.site.origin + '/');
  await page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
  await page.getByRole('menubar').getByRole('menuitem', { name: 'Workspace', exact: true }).click();
  await page.getByRole('menu', { name: 'Workspace' }).getByRole('menuitem', { name: 'Task Manager' }).click();
  const list = page.getByRole('list', { name: 'Tasks' });
  await list.getByRole('listitem', { name: waitForTask }).waitFor();
  return list;
}

/** Opens a listed task's form. */
async function editTask(page, list, id) {
  await list.getByRole('listitem', { name: id }).getByRole('button', { name: id, exact: true }).click();
  return page.getByRole('dialog', { name: `Edit ${id}` });
}

const scratch = await mkdtemp(join(tmpdir(), 'qv-web-bundle-'));
const dist = await buildLocalRemoteBundle(scratch);
after(() => rm(scratch, { recursive: true, force: true }));

test('a new shell task is saved through the daemon and listed as "Daily at 02:00"', async () => {
  const remote = await fakeRemote();
  const s = await startStudio({ services: [remote], project: true, dist, accountToken: 'account-token-1', vizede: true });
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
    // a stray click beside a form with typed edits does not throw them away
    await s.page.mouse.click(8, 792);
    assert.equal(await form.getByLabel('Command').inputValue(), 'echo hi');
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
  }
});

test('a daemon that could not read the task list says why instead of "No tasks yet", and lists the tasks once it has read them', async () => {
  const remote = await fakeRemote();
  remote.docs.set('nightly', shellTask('nightly', 'true', [{ type: 'cron', expr: '0 2 * * *' }]));
  remote.listing.damaged = true;
  const s = await startStudio({ services: [remote], project: true, dist, accountToken: 'account-token-1', vizede: true });
  try {
    await s.page.goto(s.site.origin + '/');
    await s.page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
    await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Workspace', exact: true }).click();
    await s.page.getByRole('menu', { name: 'Workspace' }).getByRole('menuitem', { name: 'Task Manager' }).click();
    const said = s.page.getByText('The task list could not be read from the server: list body:', { exact: false });
    await said.waitFor();
    assert.match(await said.textContent(), /not lost/);
    assert.equal(await s.page.getByText('No tasks yet', { exact: false }).count(), 0);
    assert.equal(await s.page.getByText('daemon-account-token', { exact: false }).count(), 0);
    if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'tasks-unread.png') });

    remote.listing.damaged = false;
    await s.page.getByRole('list', { name: 'Tasks' }).getByRole('listitem', { name: 'nightly' }).waitFor();
    assert.equal(await said.count(), 0);
  } finally {
    await s.close();
  }
});

test('an edit keeps the triggers the form does not show: webhooks, a second schedule, a schedule beside events', async () => {
  const cases = [
    {
      id: 'hooked',
      triggers: [
        { type: 'cron', expr: '0 2 * * *' },
        { type: 'webhook', slug: 'deploy' },
      ],
      edit: 'command',
    },
    {
      id: 'watched',
      triggers: [
        { type: 'event', topic: 'file:save' },
        { type: 'cron', expr: '30 6 * * 1' },
      ],
      edit: 'command',
    },
    {
      id: 'twice',
      triggers: [
        { type: 'cron', expr: '0 2 * * *' },
        { type: 'cron', expr: '0 14 * * *', tz: 'utc' },
      ],
      edit: 'command',
    },
    {
      // a schedule the trigger daemon reads by its nickname, as an agent may write it
      id: 'nicknamed',
      triggers: [{ type: 'cron', expr: '@daily' }],
      edit: 'command',
    },
    {
      // the trigger daemon runs a task's last schedule: that is the one listed and edited
      id: 'twice-moved',
      triggers: [
        { type: 'cron', expr: '0 2 * * *' },
        { type: 'cron', expr: '0 14 * * *', tz: 'utc' },
      ],
      listed: 'Daily at 14:00 (UTC)',
      edit: 'daily',
      expect: [
        { type: 'cron', expr: '0 2 * * *' },
        { type: 'cron', expr: '0 3 * * *', tz: 'utc' },
      ],
    },
    {
      id: 'pinged',
      triggers: [{ type: 'webhook', slug: 'ping' }],
      edit: 'daily',
      expect: [
        { type: 'webhook', slug: 'ping' },
        { type: 'cron', expr: '0 3 * * *' },
      ],
    },
  ];
  const remote = await fakeRemote();
  const s = await startStudio({ services: [remote], project: true, dist, accountToken: 'account-token-1', vizede: true });
  try {
    await storeTasks(
      s,
      cases.map((c) => shellTask(c.id, 'echo stored', c.triggers)),
    );
    const list = await openTasks(s, s.page, 'pinged');
    for (const c of cases) {
      if (c.listed) assert.equal(await list.getByRole('listitem', { name: c.id }).locator('.task-schedule').innerText(), c.listed, c.id);
      const form = await editTask(s.page, list, c.id);
      if (c.edit === 'command') await form.getByLabel('Command').fill('echo edited');
      else {
        const schedule = form.getByRole('group', { name: 'Schedule' });
        await schedule.getByRole('radio', { name: 'Daily' }).click();
        await schedule.getByLabel('Time').fill('03:00');
      }
      if (c.id === 'hooked' && process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'task-edit.png') });
      await form.getByRole('button', { name: 'Save' }).click();
      await form.waitFor({ state: 'detached' });
      const doc = await waitFor(
        () => {
          const d = remote.docs.get(c.id);
          return (c.edit === 'command' ? d.payload.cmd === 'echo edited' : JSON.stringify(d.triggers) !== JSON.stringify(c.triggers)) && d;
        },
        { what: `the edit of ${c.id} saved` },
      );
      assert.deepEqual(doc.triggers, c.expect ?? c.triggers, c.id);
    }

    // an untouched form closes on a click beside it
    const untouched = await editTask(s.page, list, 'hooked');
    await s.page.mouse.click(8, 792);
    await untouched.waitFor({ state: 'detached' });

    // a new task under a stored task's name does not write over it
    await s.page.getByRole('button', { name: 'New task' }).click();
    const fresh = s.page.getByRole('dialog', { name: 'New task' });
    await fresh.getByLabel('Name').fill('hooked');
    await fresh.getByLabel('Command').fill('echo replaced');
    await fresh.getByRole('button', { name: 'Create task' }).click();
    await fresh.getByRole('alert').getByText('A task named hooked already exists', { exact: false }).waitFor();
    assert.equal(remote.docs.get('hooked').payload.cmd, 'echo edited');
    if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'task-name-taken.png') });
    // names the daemon keeps for its own tasks and routes are refused at the name, in words
    for (const name of ['system.nightly', 'validate']) {
      await fresh.getByLabel('Name').fill(name);
      await fresh.getByRole('button', { name: 'Create task' }).click();
      await fresh.getByRole('alert').getByText(`"${name}" is a name the task daemon keeps for itself — pick another.`).waitFor();
      assert.equal(remote.docs.has(name), false, name);
    }
    if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'task-name-kept.png') });
  } finally {
    await s.close();
  }
});
test('Home names each task\'s schedule as the Task Manager does: the last schedule, the one its runs follow', async () => {
  const cases = [
    {
      id: 'twice',
      triggers: [
        { type: 'cron', expr: '0 2 * * *' },
        { type: 'cron', expr: '0 14 * * *', tz: 'utc' },
      ],
      words: 'Daily at 14:00 (UTC)',
    },
    { id: 'nicknamed', triggers: [{ type: 'cron', expr: '@daily' }], words: 'Daily at 00:00' },
    {
      id: 'watched',
      triggers: [
        { type: 'event', topic: 'file:save' },
        { type: 'cron', expr: '30 6 * * 1' },
      ],
      words: 'On File saved',
    },
    { id: 'by-hand', triggers: [], words: 'On demand' },
  ];
  const remote = await fakeRemote();
  const s = await startStudio({ services: [remote], project: true, dist, accountToken: 'account-token-1', vizede: true });
  try {
    await storeTasks(
      s,
      cases.map((c) => shellTask(c.id, 'echo stored', c.triggers)),
    );
    const list = await openTasks(s, s.page, 'by-hand');
    for (const c of cases) assert.equal(await list.getByRole('listitem', { name: c.id }).locator('.task-schedule').innerText(), c.words, `${c.id} in the Task Manager`);

    await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Workspace', exact: true }).click();
    await s.page.getByRole('menu', { name: 'Workspace' }).getByRole('menuitem', { name: 'Home', exact: true }).click();
    const next = s.page.locator('.surface-page[aria-label="Home"]').getByRole('region', { name: 'Next tasks' }).getByRole('list', { name: 'Tasks' });
    await next.getByRole('listitem', { name: 'by-hand' }).waitFor();
    if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'home-tasks.png') });
    for (const c of cases) assert.equal(await next.getByRole('listitem', { name: c.id }).locator('.set-row-note').innerText(), c.words, `${c.id} on Home`);
  } finally {
    await s.close();
  }
});

test('with the service away the page names every task due within the hour, its schedule written with names as well as numbers', async () => {
  // due twenty minutes from now, by the UTC clock
  const due = new Date(Date.now() + 20 * 60_000);
  const [m, h] = [due.getUTCMinutes(), due.getUTCHours()];
  const DAYS = ['sun', 'mon', 'tue', 'wed', 'thu', 'fri', 'sat'];
  const MONTHS = ['jan', 'feb', 'mar', 'apr', 'may', 'jun', 'jul', 'aug', 'sep', 'oct', 'nov', 'dec'];
  const cases = [
    { id: 'numbered', expr: `${m} ${h} * * *` },
    { id: 'named', expr: `${m} ${h} * ${MONTHS[due.getUTCMonth()].toUpperCase()} ${DAYS[due.getUTCDay()]}` },
    { id: 'unasked', expr: `${m} ${h} ? * *` },
  ];
  const remote = await fakeRemote();
  const s = await startStudio({ services: [remote], project: true, dist, accountToken: 'account-token-1', vizede: true });
  try {
    await storeTasks(
      s,
      cases.map((c) => shellTask(c.id, 'echo stored', [{ type: 'cron', expr: c.expr, tz: 'utc' }])),
    );
    // the trigger daemon's own reader takes each schedule
    const checked = await fetch('http://127.0.0.1:8056/api/tasks/validate', {
      method: 'POST',
      headers: { 'content-type': 'application/json', 'x-quorvane-tasksd-token': s.vizede.token },
      body: JSON.stringify(shellTask('check', 'true', cases.map((c) => ({ type: 'cron', expr: c.expr })))),
    });
    assert.deepEqual(await checked.json(), { ok: true, problems: [] });
    await openTasks(s, s.page, 'unasked');
    await remote.close();
    const card = s.page.getByText('Scheduled tasks due within the hour will not run:', { exact: false });
    await card.waitFor({ timeout: 90_000 });
    if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'tasks-due-unreachable.png') });
    const text = await card.innerText();
    for (const c of cases) assert.ok(text.includes(`${c.id} at `), `${c.id} (${c.expr}) is not named: ${text}`);
  } finally {
    await s.close();
  }
});

test('two windows editing one task: each saves only what it changed, and a task deleted in one is not brought back by the other', async () => {
  const remote = await fakeRemote();
  const s = await startStudio({ services: [remote], project: true, dist, accountToken: 'account-token-1', vizede: true });
  let page2 = null;
  try {
    await storeTasks(s, [shellTask('shared', 'echo one', [{ type: 'cron', expr: '0 2 * * *' }])]);
    const one = await openTasks(s, s.page, 'shared');
    page2 = await s.context.newPage();
    const two = await openTasks(s, page2, 'shared');
    const formOne = await editTask(s.page, one, 'shared');
    const formTwo = await editTask(page2, two, 'shared');
    await formTwo.getByLabel('Command').fill('echo two');
    await formTwo.getByRole('button', { name: 'Save' }).click();
    await waitFor(() => remote.docs.get('shared').payload.cmd === 'echo two', { what: "window two's command saved" });
    await formOne.getByText('Execution').click();
    await formOne.getByLabel('Time-out (seconds)').fill('60');
    await formOne.getByRole('button', { name: 'Save' }).click();
    await formOne.waitFor({ state: 'detached' });
    const doc = await waitFor(() => remote.docs.get('shared').execution.timeout_secs === 60 && remote.docs.get('shared'), { what: "window one's time-out saved" });
    assert.equal(doc.payload.cmd, 'echo two', "window two's command stands");

    // deleted in window two while window one's form is open
    const again = await editTask(s.page, one, 'shared');
    const row = two.getByRole('listitem', { name: 'shared' });
    await row.getByRole('button', { name: 'Delete' }).click();
    await row.getByRole('button', { name: 'Delete' }).click();
    await waitFor(() => !remote.docs.has('shared'), { what: 'the task deleted' });
    await again.getByLabel('Command').fill('echo late');
    await again.getByRole('button', { name: 'Save' }).click();
    await again.getByRole('alert').getByText('was deleted', { exact: false }).waitFor();
    if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'task-deleted-elsewhere.png') });
    assert.equal(remote.docs.has('shared'), false);
    assert.deepEqual(
      (await daemonTasks(s)).map((t) => t.id),
      [],
    );
  } finally {
    await page2?.close();
    await s.close();
  }
});

test('two windows creating a task of one name at once: the first is saved, the second is refused in words', async () => {
  const remote = await fakeRemote();
  const s = await startStudio({ services: [remote], project: true, dist, accountToken: 'account-token-1', vizede: true });
  let page2 = null;
  try {
    await storeTasks(s, [shellTask('marker', 'echo marker', [])]);
    page2 = await s.context.newPage();
    const forms = [];
    for (const [page, cmd] of [
      [s.page, 'echo first'],
      [page2, 'echo second'],
    ]) {
      await openTasks(s, page, 'marker');
      await page.getByRole('button', { name: 'New task' }).click();
      const form = page.getByRole('dialog', { name: 'New task' });
      await form.getByLabel('Name').fill('twin');
      await form.getByLabel('Command').fill(cmd);
      forms.push(form);
    }
    remote.held.id = 'twin';
    await forms[0].getByRole('button', { name: 'Create task' }).click();
    await waitFor(() => remote.held.waiting, { what: "the first window's save at the service" });
    await forms[1].getByRole('button', { name: 'Create task' }).click();
    await forms[1].getByRole('alert').getByText('A task named twin already exists', { exact: false }).waitFor();
    if (process.env.QV_WEB_SHOTS) await page2.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'task-created-twice.png') });
    remote.held.release();
    await forms[0].waitFor({ state: 'detached' });
    assert.equal(remote.docs.get('twin').payload.cmd, 'echo first');
    assert.equal((await daemonTasks(s)).find((t) => t.id === 'twin').payload.cmd, 'echo first');
  } finally {
    await page2?.close();
    await s.close();
  }
});

test('two windows changing one field: the later save is refused in words, and the form reloads the task as stored', async () => {
  const remote = await fakeRemote();
  const s = await startStudio({ services: [remote], project: true, dist, accountToken: 'account-token-1', vizede: true });
  let page2 = null;
  try {
    await storeTasks(s, [shellTask('same', 'echo one', [{ type: 'cron', expr: '0 2 * * *' }])]);
    const one = await openTasks(s, s.page, 'same');
    page2 = await s.context.newPage();
    const two = await openTasks(s, page2, 'same');
    const formOne = await editTask(s.page, one, 'same');
    const formTwo = await editTask(page2, two, 'same');
    await formTwo.getByLabel('Command').fill('echo two');
    await formTwo.getByRole('button', { name: 'Save' }).click();
    await formTwo.waitFor({ state: 'detached' });
    await waitFor(() => remote.docs.get('same').payload.cmd === 'echo two', { what: "window two's command saved" });

    await formOne.getByLabel('Command').fill('echo mine');
    await formOne.getByRole('button', { name: 'Save' }).click();
    const alert = formOne.getByRole('alert');
    await alert.getByText('was changed elsewhere', { exact: false }).waitFor();
    assert.match(await alert.innerText(), /its command too/);
    if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'task-changed-elsewhere.png') });
    assert.equal(remote.docs.get('same').payload.cmd, 'echo two', "window two's command stands");

    await alert.getByRole('button', { name: 'Reload task' }).click();
    await alert.waitFor({ state: 'detached' });
    const reloaded = s.page.getByRole('dialog', { name: 'Edit same' });
    await waitFor(async () => (await reloaded.getByLabel('Command').inputValue()) === 'echo two', { what: 'the form shows the stored command' });
    await reloaded.getByLabel('Command').fill('echo three');
    await reloaded.getByRole('button', { name: 'Save' }).click();
    await reloaded.waitFor({ state: 'detached' });
    await waitFor(() => remote.docs.get('same').payload.cmd === 'echo three', { what: 'the reloaded form saved' });
    assert.equal('base' in remote.docs.get('same'), false, 'the base is not stored');
  } finally {
    await page2?.close();
    await s.close();
  }
});

test('an agent task whose memory is "New" gets that memory made when the form is saved, and wears it', async () => {
  const remote = await fakeRemote();
  const s = await startStudio({ services: [remote], project: true, dist, accountToken: 'account-token-1', vizede: true });
  try {
    const agent = { ...shellTask('digest', '', []), kind: 'agent', payload: { prompt: 'sum up the day', model: 'claude_code:sonnet', permission: 'acceptEdits', max_turns: 8 } };
    await storeTasks(s, [agent]);
    const list = await openTasks(s, s.page, 'digest');
    const form = await editTask(s.page, list, 'digest');
    const memory = form.getByRole('radiogroup', { name: 'Memory' });
    await memory.getByRole('radio', { name: 'None' }).waitFor();
    await memory.getByRole('radio', { name: 'New' }).click();
    if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'task-memory-new.png') });
    const puts = () => remote.seen.filter((r) => r.method === 'PUT' && r.url === '/api/v1/tasks/digest').length;
    const before = puts();
    await form.getByRole('button', { name: 'Save' }).click();
    await form.waitFor({ state: 'detached' });
    await waitFor(() => puts() > before, { what: 'the save sent on' });
    assert.deepEqual(remote.memories, [{ name: 'digest', description: 'Long-term memory of the task digest — grown by its runs' }]);
    assert.deepEqual(remote.docs.get('digest').payload, { ...agent.payload, memory_agent: 'mem-1' });
    // opened again once the list was read again after the save, the form shows the memory it wears
    const again = await waitFor(
      async () => {
        const form = await editTask(s.page, list, 'digest');
        if ((await form.getByRole('radiogroup', { name: 'Memory' }).getByRole('radio', { name: 'Existing' }).getAttribute('aria-checked')) === 'true') return form;
        await form.getByRole('button', { name: 'Cancel' }).click();
        await form.waitFor({ state: 'detached' });
        return undefined;
      },
      { what: 'the form showing the made memory' },
    );
    assert.equal(await again.getByLabel('Agent whose memory it wears').inputValue(), 'mem-1');
  } finally {
    await s.close();
  }
});

test("what the checks refuse is not saved: a cron its scheduler cannot read or that never comes, a time-out too long to read, a project that is not the user's", async () => {
  const cases = [
    {
      what: 'a custom schedule out of range',
      fill: async (form) => {
        const schedule = form.getByRole('group', { name: 'Schedule' });
        await schedule.getByRole('radio', { name: 'Custom' }).click();
        await schedule.getByLabel('Cron expression').fill('99 99 * * *');
      },
      says: '"99 99 * * *" is not a cron expression this scheduler can read',
    },
    {
      what: 'a custom schedule on a date that never comes',
      fill: async (form) => {
        const schedule = form.getByRole('group', { name: 'Schedule' });
        await schedule.getByRole('radio', { name: 'Custom' }).click();
        await schedule.getByLabel('Cron expression').fill('0 9 30 2 *');
      },
      says: '"0 9 30 2 *" never comes round: no date matches it',
    },
    {
      what: 'a time-out past what a run can wait',
      fill: async (form) => {
        await form.getByText('Execution').click();
        await form.getByLabel('Time-out (seconds)').fill('99999999999999999999');
      },
      says: 'The time-out is a whole number of seconds (0 or blank for none).',
    },
    {
      what: 'a working folder that is not an absolute path',
      fill: async (form) => {
        await form.getByText('Execution').click();
        await form.getByLabel('Working folder').fill('src/app');
      },
      says: 'working folder "src/app" must be an absolute path',
    },
    {
      what: 'a project folder that is not registered',
      fill: async (form) => {
        await form.getByText('Execution').click();
        await form.getByLabel('Project').fill('/nowhere/at/all');
      },
      says: '"/nowhere/at/all" is not one of your projects',
    },
    {
      what: 'a write the remote service refuses: its words, not the answer as sent',
      fill: async (form, remote) => {
        remote.refusing.writes = true;
        await form.getByText('Execution').click();
        await form.getByLabel('Working folder').fill('/srv/app');
      },
      says: 'the server refused the write (503 Service Unavailable)',
      exact: true,
    },
    {
      what: 'a project folder typed key by key, with a space in its name',
      fill: async (form) => {
        await form.getByText('Execution').click();
        const field = form.getByRole('textbox', { name: 'Project' });
        await field.pressSequentially('/nowhere/my project');
        assert.equal(await field.inputValue(), '/nowhere/my project');
      },
      says: '"/nowhere/my project" is not one of your projects',
    },
  ];
  const remote = await fakeRemote();
  const s = await startStudio({ services: [remote], project: true, dist, accountToken: 'account-token-1', vizede: true });
  try {
    const stored = shellTask('checked', 'echo stored', [{ type: 'cron', expr: '0 2 * * *' }]);
    await storeTasks(s, [stored]);
    const first = structuredClone(remote.docs.get('checked'));
    const list = await openTasks(s, s.page, 'checked');
    for (const c of cases) {
      const form = await editTask(s.page, list, 'checked');
      await c.fill(form, remote);
      await form.getByRole('button', { name: 'Save' }).click();
      await form.getByRole('alert').getByText(c.says, { exact: false }).waitFor();
      if (c.exact) assert.equal((await form.getByRole('alert').innerText()).trim(), c.says, c.what);
      remote.refusing.writes = false;
      if (process.env.QV_WEB_SHOTS && c === cases[0]) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'task-refused.png') });
      await form.getByRole('button', { name: 'Cancel' }).click();
      await form.waitFor({ state: 'detached' });
      assert.deepEqual(remote.docs.get('checked'), first, c.what);
    }
  } finally {
    await s.close();
  }
});

test('event triggers fire their tasks while the studio is open: a file saved in the editor, a file made on disk; a task of another project stays still', async () => {
  const remote = await fakeRemote();
  const s = await startStudio({ services: [remote], project: true, dist, accountToken: 'account-token-1', vizede: true });
  try {
    const here = (await api(s.server.base, '/api/projects/active')).path;
    const scoped = (doc, project) => ({ ...doc, scope: { project, requires_project_loaded: false } });
    await storeTasks(s, [
      scoped(shellTask('on-save', 'true', [{ type: 'event', topic: 'file:save' }]), `${here}/`),
      shellTask('on-create', 'true', [{ type: 'event', topic: 'file:created' }]),
      scoped(
        shellTask('elsewhere', 'true', [
          { type: 'event', topic: 'file:save' },
          { type: 'event', topic: 'file:created' },
        ]),
        join(s.home, 'other-project'),
      ),
    ]);
    // the Task Manager is never opened: the page reads the tasks as it starts
    await s.page.goto(s.site.origin + '/');
    await s.page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
    const fired = (id) => s.requests.filter((r) => r.method() === 'POST' && r.url().endsWith(`/api/tasks/${id}/fire`)).map((r) => JSON.parse(r.postData()));
    const cases = [
      {
        id: 'on-save',
        topic: 'file:save',
        act: async () => {
          await openFromTree(s, 'src/main.ts');
          await editor(s).click();
          await s.page.keyboard.press('Control+End');
          await s.page.keyboard.type('// saved\n');
          await s.page.keyboard.press('Control+S');
        },
      },
      { id: 'on-create', topic: 'file:created', act: () => writeFile(join(s.projectDir, 'made.ts'), 'export const made = 1;\n') },
    ];
    for (const c of cases) {
      await c.act();
      const bodies = await waitFor(() => (fired(c.id).length ? fired(c.id) : undefined), { what: `${c.id} fired by ${c.topic}` });
      assert.deepEqual(bodies, [{ source: 'studio-events', cause: 'event', topic: c.topic }], c.id);
    }
    // the save made no file and the new file was no save
    assert.equal(fired('on-save').length, 1);
    assert.equal(fired('on-create').length, 1);
    // both topics were fired on by now: the other project's task was not
    assert.equal(fired('elsewhere').length, 0);
  } finally {
    await s.close();
  }
});

/** Saves `form` and waits for it to close; a refusal shown in it fails the test with its text. */
async function saveClosing(form) {
  await form.getByRole('button', { name: 'Save' }).click();
  const alert = form.getByRole('alert');
  await Promise.race([form.waitFor({ state: 'detached' }), alert.waitFor().then(async () => assert.fail(`the form refused the save: ${await alert.innerText()}`))]);
}

test('the form saves what it shows: a new shared channel is made, an API or system task keeps what it runs', async () => {
  const remote = await fakeRemote();
  const s = await startStudio({ services: [remote], project: true, dist, accountToken: 'account-token-1', vizede: true });
  try {
    const agent = { ...shellTask('crew', '', []), kind: 'agent', payload: { prompt: 'report to the crew', model: 'claude_code:sonnet', permission: 'acceptEdits' } };
    const kept = [
      {
        id: 'hook',
        kind: 'api',
        payload: { url: 'http://127.0.0.1:9/hook', method: 'POST', value: '{"ping":1}' },
        shows: [
          ['Request', 'POST http://127.0.0.1:9/hook'],
          ['Request body', '{"ping":1}'],
        ],
      },
      { id: 'sweep', kind: 'system', payload: { job: 'reindex' }, shows: [['System job', 'reindex']] },
    ];
    await storeTasks(s, [agent, ...kept.map((c) => ({ ...shellTask(c.id, '', [{ type: 'cron', expr: '0 2 * * *' }]), kind: c.kind, payload: c.payload }))]);
    const list = await openTasks(s, s.page, 'sweep');

    // "New shared": the channel is made on the account's service as the form is saved, and the task writes in it
    const form = await editTask(s.page, list, 'crew');
    await form.getByRole('radiogroup', { name: 'Channel' }).getByRole('radio', { name: 'New shared' }).click();
    await form.getByLabel('New channel name').fill('crew-notes');
    if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'task-new-shared.png') });
    await saveClosing(form);
    const saved = await waitFor(() => remote.docs.get('crew').channel && remote.docs.get('crew'), { what: 'the channel saved' });
    assert.deepEqual(remote.channels, [{ name: 'crew-notes' }]);
    assert.deepEqual(saved.channel, { shared: 'shared-1' });
    assert.deepEqual(saved.payload, agent.payload);
    const again = await waitFor(
      async () => {
        const f = await editTask(s.page, list, 'crew');
        if ((await f.getByRole('radio', { name: 'Existing shared' }).getAttribute('aria-checked')) === 'true') return f;
        await f.getByRole('button', { name: 'Cancel' }).click();
        await f.waitFor({ state: 'detached' });
        return undefined;
      },
      { what: 'the form showing the shared channel' },
    );
    assert.equal(await again.getByLabel('Shared channel').inputValue(), 'shared-1');
    await again.getByRole('button', { name: 'Cancel' }).click();
    await again.waitFor({ state: 'detached' });

    // an API request or a studio job: an edit of its time-out keeps its kind and what it runs, shown as stored
    for (const c of kept) {
      const form = await editTask(s.page, list, c.id);
      await form.getByText('Execution').click();
      await form.getByLabel('Time-out (seconds)').fill('60');
      await saveClosing(form);
      const edited = await waitFor(() => remote.docs.get(c.id).execution.timeout_secs === 60 && remote.docs.get(c.id), { what: `the time-out of ${c.id} saved` });
      assert.equal(edited.kind, c.kind, c.id);
      assert.deepEqual(edited.payload, c.payload, c.id);
      const shown = await editTask(s.page, list, c.id);
      for (const [label, value] of c.shows) assert.equal(await shown.getByLabel(label, { exact: true }).inputValue(), value, `${c.id}: ${label}`);
      assert.equal(await shown.getByRole('radiogroup', { name: 'Channel' }).count(), 0, `${c.id} has no channel`);
      if (process.env.QV_WEB_SHOTS && c.kind === 'api') await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'task-api.png') });
      await shown.getByRole('button', { name: 'Cancel' }).click();
      await shown.waitFor({ state: 'detached' });
    }
  } finally {
    await s.close();
  }
});

test('two windows on one project: a server event fires its task once, a save fires from its own window, and the other window takes over', async () => {
  const remote = await fakeRemote();
  const s = await startStudio({ services: [remote], project: true, dist, accountToken: 'account-token-1', vizede: true });
  let page2 = null;
  try {
    await storeTasks(s, [shellTask('on-create', 'true', [{ type: 'event', topic: 'file:created' }]), shellTask('on-save', 'true', [{ type: 'event', topic: 'file:save' }])]);
    const fires = [];
    const reads = [];
    s.context.on('request', (r) => {
      const m = /\/api\/tasks\/([^/]+)\/fire$/.exec(r.url());
      if (m && r.method() === 'POST') fires.push({ id: m[1], page: r.frame().page() });
    });
    s.context.on('requestfinished', (r) => {
      if (r.method() === 'GET' && r.url().endsWith(':8056/api/tasks')) reads.push(r.frame().page());
    });
    const count = (id, page) => fires.filter((f) => f.id === id && (!page || f.page === page)).length;
    const boot = async (page) => {
      await page.goto(s.site.origin + '/');
      await page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
      // the page reads the tasks as it starts: it follows their topics from then on
      await waitFor(() => reads.includes(page), { what: 'the task list read' });
    };
    await boot(s.page);
    page2 = await s.context.newPage();
    await boot(page2);

    await writeFile(join(s.projectDir, 'made.ts'), 'export const made = 1;\n');
    await waitFor(() => count('on-create') > 0, { what: 'on-create fired' });
    // a save in each window: anything that window fired for the new file was sent before its save's fire
    const saveIn = async (page) => {
      const at = count('on-save', page);
      const view = { page };
      await openFromTree(view, 'src/main.ts');
      await editor(view).click();
      await page.keyboard.press('Control+End');
      await page.keyboard.type('// saved\n');
      await page.keyboard.press('Control+S');
      await waitFor(() => count('on-save', page) > at, { what: 'the save fired from its window' });
    };
    await saveIn(page2);
    await saveIn(s.page);
    assert.equal(count('on-create'), 1, 'one new file fires its task once across the windows');
    if (process.env.QV_WEB_SHOTS) await page2.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'tasks-second-window.png') });

    // the window that fired closes: the other one fires the next server event
    const leader = fires.find((f) => f.id === 'on-create').page;
    const other = leader === s.page ? page2 : s.page;
    await leader.close();
    if (leader === page2) page2 = null;
    const heldByOther = async () => {
      const { held, pending } = await other.evaluate(() => navigator.locks.query());
      // other locks of the page (the studio tools' turn) may wait in line meanwhile
      return held.some((l) => l.name === 'quorvane-event-triggers') && !pending.some((l) => l.name === 'quorvane-event-triggers');
    };
    await waitFor(heldByOther, { what: 'the remaining window holding the trigger lock' });
    await writeFile(join(s.projectDir, 'made-later.ts'), 'export const later = 1;\n');
    await waitFor(() => count('on-create', other) > 0, { what: 'the remaining window fired' });
  } finally {
    await page2?.close();
    await s.close();
  }
});

test("every offered IDE event fires its task: a tab brought to the front, an agent's tool before and after it runs, a permission asked", async () => {
  const remote = await fakeRemote();
  const s = await startStudio({ services: [remote], project: true, dist, accountToken: 'account-token-1', vizede: true, userFiles: connectedOpenRouter([{ id: 'fake-model', name: 'Fake model' }]) });
  try {
    const topics = ['channel:switch', 'agent:tool:focus', 'agent:tool:complete', 'permission:requested'];
    const idOf = (topic) => topic.replaceAll(':', '-');
    await storeTasks(
      s,
      topics.map((topic) => shellTask(idOf(topic), 'true', [{ type: 'event', topic }])),
    );
    await api(s.server.base, '/api/ui-state/selected-model', { method: 'PUT', body: JSON.stringify({ provider: 'openrouter', id: 'fake-model' }) });
    let read = false;
    s.context.on('requestfinished', (r) => {
      if (r.method() === 'GET' && r.url().endsWith(':8056/api/tasks')) read = true;
    });
    await s.page.goto(s.site.origin + '/');
    await s.page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
    await waitFor(() => read, { what: 'the task list read' });
    const fired = (id) => s.requests.filter((r) => r.method() === 'POST' && r.url().endsWith(`/api/tasks/${id}/fire`)).map((r) => JSON.parse(r.postData()));

    // a second file's tab comes to the front in place of the first one's
    await openFromTree(s, 'src/main.ts');
    await openFromTree(s, 'src/math.ts');
    // an agent turn that runs a tool and asks a permission
    await s.page.keyboard.press('Control+Shift+A');
    const panel = s.page.getByRole('complementary', { name: 'Agent panel' });
    await panel.getByRole('combobox', { name: 'Model' }).getByText('Fake model').waitFor({ state: 'attached' });
    await panel.getByRole('textbox', { name: 'Message' }).fill('Read the readme.');
    await panel.getByRole('button', { name: 'Send' }).click();
    for (const topic of topics) {
      const bodies = await waitFor(() => (fired(idOf(topic)).length ? fired(idOf(topic)) : undefined), { what: `${idOf(topic)} fired by ${topic}` });
      assert.deepEqual(bodies[0], { source: 'studio-events', cause: 'event', topic });
    }
    if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'tasks-agent-events.png') });
  } finally {
    await s.close();
  }
});
