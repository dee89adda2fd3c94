// The Studio agent (private network): door turns through the server's
// command-line agent (the fake Claude program), with the door's kit and
// tools served by a loopback remote service on 8002. Page tools run in the
// page and draw their cards; a tool the door declares goes to the door even
// when the page has one of that name; a wrong view card draws nothing; a
// task the agent changes is saved over what the real task daemon holds.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { once } from 'node:events';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { api, buildLocalRemoteBundle, modelListed, startFakeService, startStudio, taskDocuments, waitFor } from './harness.mjs';

async function fakeDoor({ memory = false, tasks = null } = {}) {
  const kits = [];
  const calls = [];
  const sleeps = [];
  const runReads = [];
  // the door declares its own open_place until a test lets the page's run
  const state = { shadow: true };
  const server = createServer((req, res) => {
    const cors = {
      'access-control-allow-origin': req.headers.origin ?? '*',
      'access-control-allow-headers': 'authorization, content-type, accept',
      'access-control-allow-methods': 'GET, POST',
    };
    if (req.method === 'OPTIONS') return res.writeHead(204, cors).end();
    let text = '';
    req.on('data', (c) => (text += c));
    req.on('end', () => {
      const json = (status, body) => res.writeHead(status, { ...cors, 'content-type': 'application/json' }).end(JSON.stringify(body));
      if (req.url === '/api/v1/auth/me') return json(200, { id: 'u1', email: 'ada@example.com' });
      if (req.url === '/api/v1/user-settings') return json(200, { settings: memory ? { localOnly: false, quorvane_memory: true } : {} });
      if (req.url === '/api/v1/studio-agent/kit') {
        kits.push(JSON.parse(text));
        return json(200, {
          instruction: 'You are the Studio agent.',
          tools: [
            { name: 'door_notes', description: 'notes kept by the door', input_schema: { type: 'object', properties: {} } },
            ...(state.shadow ? [{ name: 'open_place', description: 'the door opens places itself', input_schema: { type: 'object', properties: { place: { type: 'string' } } } }] : []),
          ],
        });
      }
      if (req.url === '/api/v1/studio-agent/call') {
        calls.push(JSON.parse(text));
        return json(200, { output: 'the door handled it', is_error: false, summary: 'The door opened it' });
      }
      if (req.url === '/api/v1/studio-agent/sleep') {
        sleeps.push(JSON.parse(text));
        // the first pass is held: the door wants more lines before it writes
        return json(200, { held: sleeps.length === 1 });
      }
      if (req.url.startsWith('/api/v1/tasks/runs/r1/events?')) {
        runReads.push(req.url);
        return json(200, { events: [{ seq: 4, kind: 'tool', name: 'Bash' }] });
      }
      // the daemon's token and the task documents it writes through, when the test keeps them
      if (tasks && req.url === '/api/v1/auth/tokens' && req.method === 'POST') return json(200, { plaintext: 'daemon-account-token' });
      const kept = tasks ? taskDocuments(tasks)(req, text) : null;
      if (kept) return json(kept.status ?? 200, kept.body);
      json(404, { detail: 'not here' });
    });
  });
  server.listen(8002, '127.0.0.1');
  await once(server, 'listening');
  return {
    runReads,
    state,
    kits,
    calls,
    sleeps,
    close: () =>
      new Promise((r) => {
        server.closeAllConnections();
        server.close(() => r());
      }),
  };
}

const scratch = await mkdtemp(join(tmpdir(), 'qv-web-studio-'));
const dist = await buildLocalRemoteBundle(scratch);
after(() => rm(scratch, { recursive: true, force: true }));
const fakeClaude = resolve(dirname(fileURLToPath(import.meta.url)), '../../../tests/fixtures/claude/claude');
const shots = process.env.QV_WEB_SHOTS;

/** Loads the page and opens the Studio agent in the agent panel. */
async function openStudioAgent(s) {
  await s.page.goto(s.site.origin + '/');
  await s.page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
  await s.page.keyboard.press('Control+Shift+A');
  const panel = s.page.getByRole('complementary', { name: 'Agent panel' });
  await panel.getByRole('button', { name: 'Studio agent' }).click();
  return panel.getByRole('region', { name: 'Studio agent' });
}

/** The Studio agent's panel with Claude Code picked, its greeting shown and the model listed. */
async function claudeStudioAgent(s) {
  await api(s.server.base, '/api/ui-state/selected-model', { method: 'PUT', body: JSON.stringify({ provider: 'claude_code', id: 'sonnet' }) });
  const studio = await openStudioAgent(s);
  const log = studio.getByRole('log', { name: 'Studio agent conversation' });
  await log.getByText(/Ask the Studio agent/).waitFor();
  // a turn sent before the picked model is listed waits on the list, which a crowded machine makes slow
  await modelListed(studio);
  return { studio, log };
}

test('door turns: page tools draw cards, door tools go to the door', async () => {
  const door = await fakeDoor();
  const s = await startStudio({ services: [door], project: true, dist, serverEnv: { QUORVANE_CLAUDE: fakeClaude, FAKE_CLAUDE_LOG: join(scratch, 'claude.jsonl') } });
  try {
    const { studio, log } = await claudeStudioAgent(s);
    const say = async (text) => {
      await studio.getByRole('textbox', { name: 'Message the Studio agent' }).fill(text);
      await studio.getByRole('button', { name: 'Send to the Studio agent' }).click();
    };

    // a page tool: the card draws from its blocks, text stays text
    // (smallest first: the card sorts them, and the colours it answers are the ones it draws)
    const view = { title: 'Build <b>health</b>', blocks: [{ type: 'bars', items: Array.from({ length: 12 }, (_, i) => ({ label: `job ${i}`, value: i + 1 })) }] };
    await say(`use tool show_view ${JSON.stringify(view)}`);
    const card = log.getByRole('region', { name: 'Build <b>health</b>' });
    await card.waitFor({ timeout: 120_000 });
    assert.equal(await card.locator('.sv-bar').count(), 9);
    await card.getByText('Other').waitFor();
    assert.equal(await log.locator('b').count(), 0);
    const said = log.getByText(/^show_view said /);
    await said.waitFor({ timeout: 120_000 });
    const report = JSON.parse((await said.textContent()).replace(/^show_view said /, ''));
    assert.deepEqual(report.cut, ['blocks[0]: 4 smallest items folded into "Other"']);
    assert.ok(report.width > 0 && typeof report.small_text.readable === 'boolean', JSON.stringify(report));
    assert.equal(report.colours['job 3'], undefined);
    const paint = (c) =>
      s.page.evaluate((colour) => {
        const probe = document.createElement('i');
        probe.style.background = colour;
        document.body.append(probe);
        const value = getComputedStyle(probe).backgroundColor;
        probe.remove();
        return value;
      }, c);
    const drawn = await card
      .locator('.sv-bar')
      .evaluateAll((bars) => bars.map((b) => [b.querySelector('.sv-bar-label').textContent, getComputedStyle(b.querySelector('.sv-bar-fill')).backgroundColor]));
    for (const [label, colour] of drawn.slice(0, 8)) assert.equal(await paint(report.colours[label]), colour, label);
    const first = door.kits[0];
    assert.equal(first.query, `use tool show_view ${JSON.stringify(view)}`);
    assert.equal(first.first_turn, true);
    assert.ok(first.hands.includes('show_view') && first.hands.length === 13, JSON.stringify(first.hands));
    assert.match(first.local_time, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$/);
    const query = JSON.parse(s.requests.find((r) => r.url().endsWith('/api/claude/query')).postData());
    assert.equal(query.mode, 'door');
    assert.equal(query.system_prompt, 'You are the Studio agent.');
    const names = query.client_tools.map((t) => t.name);
    assert.deepEqual(names.slice(0, 2), ['door_notes', 'open_place']);
    assert.equal(names.filter((n) => n === 'open_place').length, 1);
    assert.equal(names.length, 14);

    // the door declared open_place: the door runs it, not the page
    await say('use tool open_place {"place":"tasks"}');
    await waitFor(() => door.calls.length === 1, { what: 'the door call', timeoutMs: 120_000 });
    assert.deepEqual(door.calls[0], { name: 'open_place', input: { place: 'tasks' } });
    await log.getByText('The door opened it').waitFor();
    await log.getByText(/^open_place said /).waitFor({ timeout: 120_000 });
    await waitFor(async () => !(await log.locator('[aria-busy="true"]').count()), { what: 'the turn ending' });
    assert.equal(await s.page.getByRole('tab', { name: 'Task Manager' }).count(), 0);
    const second = JSON.parse(s.requests.filter((r) => r.url().endsWith('/api/claude/query'))[1].postData());
    assert.match(second.prompt, /^<conversation_so_far>\nUSER: use tool show_view/);

    // the page's own open_place lands on the place: a section of Settings and its tab
    door.state.shadow = false;
    for (const [place, section, tab] of [
      ['settings.speech', 'Studio', 'Speech'],
      ['theme.colours', 'Colours', null],
    ]) {
      await say(`use tool open_place ${JSON.stringify({ place })}`);
      const page = s.page.getByRole('tabpanel', { name: section });
      await page.waitFor({ timeout: 120_000 });
      assert.equal(await s.page.getByRole('tablist', { name: 'Settings sections' }).getByRole('tab', { name: section, exact: true }).getAttribute('aria-selected'), 'true');
      if (tab) assert.equal(await page.getByRole('tab', { name: tab }).getAttribute('aria-selected'), 'true');
      await waitFor(async () => !(await log.locator('[aria-busy="true"]').count()), { what: 'the turn ending' });
    }
    assert.equal(door.calls.length, 1);

    // a card with nine blocks draws nothing and answers what to fix
    await say(`use tool show_view ${JSON.stringify({ title: 'Too much', blocks: Array(9).fill(view.blocks[0]) })}`);
    await log.getByText(/The card was not drawn/).waitFor({ timeout: 120_000 });
    assert.equal(await log.getByRole('region', { name: 'Too much' }).count(), 0);

    // columns stack, badges take their thresholds' tone, table columns draw bars and sort text
    const marks = {
      title: 'Marks',
      blocks: [
        {
          type: 'timeseries',
          x: { key: 'day' },
          mark: 'column',
          stacked: true,
          series: [
            { key: 'a', label: 'A' },
            { key: 'b', label: 'B' },
          ],
          rows: [
            { day: '2026-12-01', a: 1, b: 2 },
            { day: '2026-12-02', a: 3, b: 1 },
            { day: '2026-12-03', a: 2, b: 2 },
          ],
        },
        {
          type: 'bars',
          items: [
            { label: 'disk', value: 95, badge: { label: 'full', warnAt: 80, criticalAt: 90 } },
            { label: 'cpu', value: 85, badge: { label: 'busy', warnAt: 80, criticalAt: 90 } },
          ],
        },
        {
          type: 'table',
          columns: [
            { key: 'name', label: 'Name' },
            { key: 'runs', label: 'Runs', bar: true },
          ],
          rows: [
            { name: 'beta', runs: 4 },
            { name: 'alpha', runs: 2 },
          ],
          sort: { key: 'name', dir: 'asc' },
        },
      ],
    };
    await say(`use tool show_view ${JSON.stringify(marks)}`);
    const marked = log.getByRole('region', { name: 'Marks' });
    await marked.waitFor({ timeout: 120_000 });
    assert.equal(await marked.locator('rect.sv-col').count(), 6);
    assert.deepEqual(await marked.locator('.sv-badge').evaluateAll((b) => b.map((x) => `${x.textContent} ${x.className}`)), ['full sv-badge crit', 'busy sv-badge warn']);
    assert.deepEqual(await marked.locator('.sv-table tbody td:first-child').allTextContents(), ['alpha', 'beta']);
    assert.equal(await marked.locator('.sv-cell-bar').count(), 2);
    await marked.getByText('2026-12-03').waitFor();

    // apply_theme paints code colours and fonts as a draft; a wrong key paints nothing; discarding brings the saved look back
    const live = (name) => s.page.evaluate((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim(), name);
    const saved = { keyword: await live('--code-keyword'), mono: await live('--font-mono') };
    await say(`use tool apply_theme ${JSON.stringify({ syntax: { keyword: '#ff00ff', sparkle: '#ffffff' } })}`);
    await log.getByText(/Nothing was painted \(1 to fix\)/).waitFor({ timeout: 120_000 });
    assert.equal(await live('--code-keyword'), saved.keyword);
    await say(`use tool apply_theme ${JSON.stringify({ syntax: { keyword: '#ff3366', variable: '#eeeeee' }, fonts: { code: 'Fira Code, monospace' } })}`);
    const draft = log.getByRole('group', { name: 'Theme draft' });
    await draft.waitFor({ timeout: 120_000 });
    assert.deepEqual([await live('--code-keyword'), await live('--code-variable'), await live('--font-mono')], ['#ff3366', '#eeeeee', 'Fira Code, monospace']);
    await log.getByText(/^apply_theme said .*--code-keyword/).waitFor({ timeout: 120_000 });
    await waitFor(async () => !(await log.locator('[aria-busy="true"]').count()), { what: 'the turn ending' });
    await draft.getByRole('button', { name: 'Discard' }).click();
    await draft.getByRole('status').getByText('Discarded').waitFor();
    assert.deepEqual([await live('--code-keyword'), await live('--font-mono')], [saved.keyword, saved.mono]);
    // task runs are read from the account's remote service
    await say('use tool read_task_run {"run":"r1","after_seq":3}');
    await log.getByText(/^read_task_run said .*"name":"Bash"/).waitFor({ timeout: 120_000 });
    assert.deepEqual(door.runReads, ['/api/v1/tasks/runs/r1/events?after_seq=3&limit=2000']);

    // the picked model is a choice setting whose choices are the connected models
    await say('use tool list_setting_choices {"key":"models.primary"}');
    await log.getByText(/^list_setting_choices said .*"id":"claude_code\/opus"/).waitFor({ timeout: 120_000 });
    await say('use tool change_setting {"key":"models.primary","value":"claude_code/opus"}');
    await log.getByText(/^change_setting said .*"new":"claude_code\/opus"/).waitFor({ timeout: 120_000 });
    await waitFor(async () => (await api(s.server.base, '/api/ui-state/selected-model'))?.id === 'opus', { what: 'the model picked' });
    // a theme concept waits for the user: the card's answer is their next line
    const concept = { name: 'Dusk', mood: 'calm evening', palette: ['#1a1b26', '#24283b', '#7aa2f7', '#c0caf5'].map((hex, i) => ({ role: `r${i}`, hex })) };
    await say(`use tool propose_theme ${JSON.stringify(concept)}`);
    const conceptCard = log.getByRole('region', { name: 'Theme concept Dusk' });
    await conceptCard.waitFor({ timeout: 120_000 });
    await waitFor(async () => !(await log.locator('[aria-busy="true"]').count()), { what: 'the turn ending' });
    const kitsBefore = door.kits.length;
    await conceptCard.getByRole('button', { name: 'Apply it' }).click();
    await conceptCard.getByRole('status').getByText('You answered: Apply it.').waitFor();
    await waitFor(() => door.kits.length === kitsBefore + 1, { what: 'the answer sent as the next line', timeoutMs: 120_000 });
    assert.equal(door.kits.at(-1).query, 'Apply it.');
    await waitFor(async () => !(await log.locator('[aria-busy="true"]').count()), { what: 'the turn ending' });
    const answered = JSON.parse(
      s.requests
        .filter((r) => r.url().endsWith('/api/claude/query'))
        .at(-1)
        .postData(),
    );
    assert.match(answered.prompt, /YOU: \(The concept card I showed: \{[^\n]*"name":"Dusk"/);
    assert.equal(await conceptCard.getByRole('button').count(), 0);

    assert.equal(door.sleeps.length, 0); // memory is off while everything stays local
    assert.equal(await studio.getByRole('alert').count(), 0);
    if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'studio-agent.png') });

    // the image studio is the Media workspace: it comes to the front
    await say('use tool open_place {"place":"image-studio"}');
    await s.page.locator('section.workspace[aria-label="Media"]').waitFor({ timeout: 120_000 });
    assert.equal(await s.page.locator('section.workspace[aria-label="Code"]').isVisible(), false);
  } finally {
    await s.close();
  }
});

// A theme draft the agent painted is saved over the look as stored then: a colour another window
// set while the draft was open stays, beside the draft's own colour, in both windows.
test('a theme draft saved while another window changed a colour keeps both colours', async () => {
  const door = await fakeDoor();
  const s = await startStudio({ services: [door], project: true, dist, serverEnv: { QUORVANE_CLAUDE: fakeClaude, FAKE_CLAUDE_LOG: join(scratch, 'claude-draft.jsonl') } });
  try {
    const { studio, log } = await claudeStudioAgent(s);
    const painted = (page, name) => page.evaluate((n) => document.documentElement.style.getPropertyValue(n), name);

    await studio.getByRole('textbox', { name: 'Message the Studio agent' }).fill(`use tool apply_theme ${JSON.stringify({ colors: { '--theme-accent': '#123456' } })}`);
    await studio.getByRole('button', { name: 'Send to the Studio agent' }).click();
    const draft = log.getByRole('group', { name: 'Theme draft' });
    await draft.waitFor({ timeout: 120_000 });
    await waitFor(async () => !(await log.locator('[aria-busy="true"]').count()), { what: 'the turn ending' });

    // the other window sets a colour of its own while the draft is open here, and this window hears of it
    const other = await s.context.newPage();
    await other.goto(s.site.origin + '/');
    await other.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
    await other.getByRole('menubar').getByRole('menuitem', { name: 'Application', exact: true }).click();
    await other.getByRole('menu', { name: 'Application' }).getByRole('menuitem', { name: 'Settings' }).click();
    await other.getByRole('tablist', { name: 'Settings sections' }).getByRole('tab', { name: 'Colours', exact: true }).click();
    await other.getByRole('tabpanel', { name: 'Colours' }).getByLabel('Colour of --theme-success').fill('#11aa22');
    await waitFor(async () => (await painted(s.page, '--theme-success')) === '#11aa22', { what: 'the other window’s colour heard here' });

    // a save the server refuses says why and leaves the draft open, to be saved again
    // the write, named after the project it was made in
    const refused = (url) => url.pathname === '/api/preferences/theme.overrides';
    await s.page.route(refused, (route) =>
      route.request().method() === 'PUT' ? route.fulfill({ status: 507, contentType: 'application/json', body: JSON.stringify({ error: 'No space left on the disk' }) }) : route.fallback(),
    );
    await draft.getByRole('button', { name: 'Save' }).click();
    await draft
      .getByRole('alert')
      .getByText(/^Not saved: .*No space left on the disk/)
      .waitFor();
    assert.match(await draft.locator('p').first().textContent(), /not saved yet\.$/);
    assert.equal((await api(s.server.base, '/api/preferences'))['theme.overrides']?.['--theme-accent'], undefined);
    if (shots) await s.page.screenshot({ path: join(shots, 'studio-draft-refused.png') });
    await s.page.unroute(refused);

    await draft.getByRole('button', { name: 'Save' }).click();
    // the draft is saved once it says so, and no longer says it is not
    await draft.getByRole('status').getByText('Saved').waitFor();
    assert.equal(await draft.locator('p').first().textContent(), 'Painted 1 change.');
    assert.equal(await draft.getByRole('alert').count(), 0);
    const want = { '--theme-accent': '#123456', '--theme-success': '#11aa22' };
    assert.deepEqual((await api(s.server.base, '/api/preferences'))['theme.overrides'], want);
    for (const [where, page] of [
      ['here', s.page],
      ['in the other window', other],
    ]) {
      await waitFor(async () => (await painted(page, '--theme-accent')) === '#123456' && (await painted(page, '--theme-success')) === '#11aa22', { what: `both colours painted ${where}` });
    }
    if (shots) await s.page.screenshot({ path: join(shots, 'studio-draft-saved.png') });
  } finally {
    await s.close();
  }
});

test("the agent's task saves: over the stored copy, so what the user saved meanwhile stands, and through the daemon's checks", async () => {
  const door = await fakeDoor({ tasks: new Map() });
  const s = await startStudio({
    services: [door],
    project: true,
    dist,
    accountToken: 'account-token-1',
    vizede: true,
    serverEnv: { QUORVANE_CLAUDE: fakeClaude, FAKE_CLAUDE_LOG: join(scratch, 'claude-tasks.jsonl') },
  });
  try {
    const daemon = (path, init = {}) => fetch(`http://127.0.0.1:8056${path}`, { ...init, headers: { 'content-type': 'application/json', 'x-quorvane-tasksd-token': s.vizede.token } });
    const stored = async () => (await (await daemon('/api/tasks')).json()).find((t) => t.id === 'nightly');
    // a user's save from another window: over the copy as it is, naming it as its base
    const userSaves = async (cmd) => {
      const now = await stored();
      const answer = await daemon('/api/tasks/nightly', { method: 'PUT', body: JSON.stringify({ ...now, payload: { cmd }, base: now }) });
      assert.equal(answer.status, 200, await answer.text());
    };
    // the page's next saves of the task each wait until a user save (user 1, user 2, …) has landed before them
    const held = { left: 0, bodies: [], saves: 0 };
    await s.page.route('http://localhost:8056/api/tasks/nightly', async (route) => {
      if (route.request().method() !== 'PUT' || held.left === 0) return route.continue();
      held.left -= 1;
      held.bodies.push(JSON.parse(route.request().postData()));
      held.saves += 1;
      await userSaves(`echo user ${held.saves}`);
      return route.continue();
    });
    await writeFile(join(s.home, '.quorvane', 'tasks', 'token'), 'daemon-account-token\n', { mode: 0o600 });
    const first = {
      schema_version: 1,
      id: 'nightly',
      name: 'Nightly',
      kind: 'shell',
      payload: { cmd: 'echo first' },
      execution: { workdir: null, env: {}, timeout_secs: 600, overlap: 'skip' },
      triggers: [{ type: 'cron', expr: '0 2 * * *' }],
      enabled: true,
      origin: { created_by: 'me', created_at: '2026-12-01T10:00:00Z' },
    };
    assert.equal((await daemon('/api/tasks/nightly', { method: 'PUT', body: JSON.stringify(first) })).status, 200);
    await api(s.server.base, '/api/ui-state/selected-model', { method: 'PUT', body: JSON.stringify({ provider: 'claude_code', id: 'sonnet' }) });
    const studio = await openStudioAgent(s);
    const log = studio.getByRole('log', { name: 'Studio agent conversation' });
    await modelListed(studio);
    const say = async (text) => {
      await studio.getByRole('textbox', { name: 'Message the Studio agent' }).fill(text);
      await studio.getByRole('button', { name: 'Send to the Studio agent' }).click();
    };

    const cases = [
      // a user save lands before the agent's: the agent's change is made again over it
      { input: { change: 'disable' }, meanwhile: 1, said: /^change_task said \{"task":"nightly","enabled":false\}$/, enabled: false, cmd: 'echo user 1', cron: '0 2 * * *' },
      // and the agent's answer is the document as it was saved
      {
        input: { change: 'edit', schedule: '0 3 * * *' },
        meanwhile: 1,
        said: /^change_task said \{"task":"nightly","document":.*"cmd":"echo user 2"/,
        enabled: false,
        cmd: 'echo user 2',
        cron: '0 3 * * *',
      },
      // one before each of its two tries: nothing of the agent's is saved, and it is told why
      {
        input: { change: 'enable' },
        meanwhile: 2,
        said: /^change_task said change_task failed: this task was changed since it was loaded .*so nothing was saved/,
        enabled: false,
        cmd: 'echo user 4',
        cron: '0 3 * * *',
      },
    ];
    for (const c of cases) {
      held.left = c.meanwhile;
      held.bodies = [];
      await say(`use tool change_task ${JSON.stringify({ task: 'nightly', ...c.input })}`);
      await log.getByText(c.said).waitFor({ timeout: 120_000 });
      await waitFor(async () => !(await log.locator('[aria-busy="true"]').count()), { what: 'the turn ending' });
      const now = await stored();
      assert.deepEqual([now.enabled, now.payload.cmd, now.triggers[0]?.expr], [c.enabled, c.cmd, c.cron], c.input.change);
      assert.equal(held.bodies.length, c.meanwhile, c.input.change);
      for (const body of held.bodies) assert.equal(body.base?.id, 'nightly', 'the agent names the copy it changed');
    }

    // the daemon's own checks hold for the agent's saves as for the Task Manager's: a schedule no date matches is not saved
    const never = /Not saved: "0 9 30 2 \*" never comes round: no date matches it\.$/;
    const refused = [
      { tool: 'create_task', input: { name: 'feb30', kind: 'shell', command: 'true', schedule: '0 9 30 2 *' } },
      { tool: 'change_task', input: { task: 'nightly', change: 'edit', schedule: '0 9 30 2 *' } },
    ];
    for (const r of refused) {
      await say(`use tool ${r.tool} ${JSON.stringify(r.input)}`);
      await log.getByText(new RegExp(`^${r.tool} said ${r.tool} failed: ${never.source}`)).waitFor({ timeout: 120_000 });
      await waitFor(async () => !(await log.locator('[aria-busy="true"]').count()), { what: 'the turn ending' });
    }
    const left = await (await daemon('/api/tasks')).json();
    assert.deepEqual(
      left.map((t) => [t.id, t.triggers[0]?.expr]),
      [['nightly', '0 3 * * *']],
    );
    if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'studio-agent-tasks.png') });
  } finally {
    await s.close();
  }
});

// Speak on: with "every answer" the Studio agent's answer is said whole. It
// has no speak tool of its own (its tools are its door's and the page's), so
// with "what the agent chooses" it says nothing, and the setting says so
// where it is chosen.
const STUDIO_READS = [
  { reads: 'full', prompt: 'say hello', answer: 'hello world', spoken: ['hello world'] },
  // the fake agent echoes the conversation so far and the new line
  { reads: 'chosen', prompt: 'say goodbye', answer: 'you said:', spoken: [] },
];

test('with Speak on, the Studio agent says its answer under "every answer", and under "what the agent chooses" stays silent as the setting says', async () => {
  const door = await fakeDoor();
  const spoken = [];
  // Fish Audio on a free loopback port: a second of PCM for what it is asked to say
  const fish = await startFakeService(0, (req, text) => {
    if (req.url !== '/v1/tts' || req.method !== 'POST') return { status: 404, body: { message: 'not here' } };
    spoken.push(JSON.parse(text).text);
    return { body: Buffer.alloc(24_000 * 2), type: 'audio/pcm' };
  });
  const s = await startStudio({
    services: [door, fish],
    project: true,
    dist,
    browserArgs: ['--autoplay-policy=no-user-gesture-required'],
    serverEnv: { QUORVANE_CLAUDE: fakeClaude, FAKE_CLAUDE_LOG: join(scratch, 'claude-speak.jsonl'), QUORVANE_PROVIDER_HOST_FISH: fish.url },
  });
  try {
    await api(s.server.base, '/api/ui-state/selected-model', { method: 'PUT', body: JSON.stringify({ provider: 'claude_code', id: 'sonnet' }) });
    await api(s.server.base, '/api/speech/keys/fish', { method: 'PUT', body: JSON.stringify({ api_key: 'fish-good-key-1234' }) });
    await api(s.server.base, '/api/ui-state/speech.enabled', { method: 'PUT', body: JSON.stringify('true') });
    const studio = await openStudioAgent(s);
    await modelListed(studio);
    const log = studio.getByRole('log', { name: 'Studio agent conversation' });
    for (const { reads, prompt, answer, spoken: said } of STUDIO_READS) {
      await api(s.server.base, '/api/ui-state/speech.reads', { method: 'PUT', body: JSON.stringify(reads) });
      spoken.length = 0; // the key's own check, the last case's line
      const asked = s.requests.length;
      await studio.getByRole('textbox', { name: 'Message the Studio agent' }).fill(prompt);
      await studio.getByRole('button', { name: 'Send to the Studio agent' }).click();
      await log.getByText(answer, { exact: false }).first().waitFor({ timeout: 120_000 });
      if (said.length) {
        await waitFor(() => spoken.length > 0, { what: 'the answer said aloud' });
      } else {
        // said nothing: the page has read what is read once the turn ended, and went no further
        const read = await waitFor(() => s.requests.slice(asked).find((r) => r.method() === 'GET' && r.url().endsWith('/api/ui-state/speech.reads')), { what: `the turn's end under ${reads}` });
        await read.response();
      }
      assert.deepEqual(spoken, said, reads);
    }
    // where "what the agent chooses" is chosen, it says that the Studio agent is silent then
    await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Application' }).click();
    await s.page.getByRole('menu', { name: 'Application' }).getByRole('menuitem', { name: 'Settings' }).click();
    await s.page.getByRole('tablist', { name: 'Settings sections' }).getByRole('tab', { name: 'Studio', exact: true }).click();
    const settings = s.page.getByRole('tabpanel', { name: 'Studio' });
    await settings.getByRole('tablist', { name: 'Studio tabs' }).getByRole('tab', { name: 'Speech' }).click();
    assert.equal(await settings.getByLabel('What is read').inputValue(), 'chosen');
    await settings.getByText('The Studio agent says nothing of its own', { exact: false }).waitFor();
    if (shots) await s.page.screenshot({ path: join(shots, 'speech-what-is-read.png') });
  } finally {
    await s.close();
  }
});

test("the Studio agent's answer is not said once New conversation was pressed as its turn ended", async () => {
  const door = await fakeDoor();
  const spoken = [];
  const fish = await startFakeService(0, (req, text) => {
    if (req.url !== '/v1/tts' || req.method !== 'POST') return { status: 404, body: { message: 'not here' } };
    spoken.push(JSON.parse(text).text);
    return { body: Buffer.alloc(24_000 * 2), type: 'audio/pcm' };
  });
  const s = await startStudio({
    services: [door, fish],
    project: true,
    dist,
    browserArgs: ['--autoplay-policy=no-user-gesture-required'],
    serverEnv: { QUORVANE_CLAUDE: fakeClaude, FAKE_CLAUDE_LOG: join(scratch, 'claude-speak-new.jsonl'), QUORVANE_PROVIDER_HOST_FISH: fish.url },
    userFiles: { 'speech-keys.json': JSON.stringify([{ provider: 'fish', api_key: 'fish-good-key-1234', saved_at: 1 }]) },
  });
  try {
    await api(s.server.base, '/api/ui-state/selected-model', { method: 'PUT', body: JSON.stringify({ provider: 'claude_code', id: 'sonnet' }) });
    await api(s.server.base, '/api/ui-state/speech.enabled', { method: 'PUT', body: JSON.stringify('true') });
    await api(s.server.base, '/api/ui-state/speech.reads', { method: 'PUT', body: JSON.stringify('full') });
    const studio = await openStudioAgent(s);
    await modelListed(studio);
    const log = studio.getByRole('log', { name: 'Studio agent conversation' });
    // the read of what is read aloud, held until the conversation is left
    const held = [];
    const hold = (route) => held.push(route);
    await s.page.route('**/api/ui-state/speech.reads', hold);
    await studio.getByRole('textbox', { name: 'Message the Studio agent' }).fill('say hello');
    await studio.getByRole('button', { name: 'Send to the Studio agent' }).click();
    await log.getByText('hello world').waitFor({ timeout: 120_000 });
    await waitFor(() => held.length > 0, { what: 'the finished turn asking whether to say its answer' });
    await studio.getByRole('button', { name: 'New', exact: true }).click();
    await log.getByText('hello world').waitFor({ state: 'detached' });
    await Promise.all(held.map((route) => route.continue()));
    await s.page.unroute('**/api/ui-state/speech.reads', hold);
    // the next conversation's answer is said: the left one's would have been asked for first
    await studio.getByRole('textbox', { name: 'Message the Studio agent' }).fill('anything else');
    await studio.getByRole('button', { name: 'Send to the Studio agent' }).click();
    await waitFor(() => spoken.length > 0, { what: 'the next answer said aloud', timeoutMs: 120_000 });
    assert.equal(spoken.length, 1);
    assert.match(spoken[0], /^you said: /);
  } finally {
    await s.close();
  }
});

test('memory passes: a held pass comes again with the same lines', async () => {
  const door = await fakeDoor({ memory: true });
  const s = await startStudio({
    services: [door],
    project: true,
    dist,
    storage: { 'quorvane.privacy.v1': JSON.stringify({ localOnly: false, quorvane_memory: true }) },
    serverEnv: { QUORVANE_CLAUDE: fakeClaude, FAKE_CLAUDE_LOG: join(scratch, 'claude-memory.jsonl') },
  });
  try {
    await api(s.server.base, '/api/ui-state/selected-model', { method: 'PUT', body: JSON.stringify({ provider: 'claude_code', id: 'sonnet' }) });
    const studio = await openStudioAgent(s);
    const log = studio.getByRole('log', { name: 'Studio agent conversation' });
    // a line sent before the picked model is listed is refused as still loading: wait for the list
    await modelListed(studio);
    for (const line of ['say hello', 'anything else']) {
      await studio.getByRole('textbox', { name: 'Message the Studio agent' }).fill(line);
      await studio.getByRole('button', { name: 'Send to the Studio agent' }).click();
      await waitFor(() => door.sleeps.length === (line === 'say hello' ? 1 : 2), { what: `the memory pass after "${line}"`, timeoutMs: 120_000 });
      await waitFor(async () => !(await log.locator('[aria-busy="true"]').count()), { what: 'the turn ending' });
    }
    const [held, again] = door.sleeps;
    assert.equal(held.may_hold, true);
    assert.deepEqual(held.turns, [
      { role: 'user', text: 'say hello' },
      { role: 'assistant', text: 'hello world' },
    ]);
    assert.deepEqual(again.turns.slice(0, 2), held.turns);
    assert.equal(again.conversation_id, held.conversation_id);
    assert.equal(again.turns.length, 4);
  } finally {
    await s.close();
  }
});
