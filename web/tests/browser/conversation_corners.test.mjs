// Conversations at their corners (private network: the remote service's fake
// on 8002 signs the user in). Claude Code turns run through the real runner
// and the fake `claude`; the server's own records and the agent's process are
// checked after each workflow.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, readFile, realpath, rm } from 'node:fs/promises';
import { readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  api,
  buildLocalRemoteBundle,
  makeFixtureProject,
  connectedOpenRouter,
  dropEventStreams,
  followEventStreams,
  modelListed,
  startFakeService,
  startRegisteredRemote,
  startStudio,
  waitFor,
} from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const CUT_SHORT = 'This turn was cut short — the agent may have done more than is shown';
const fakeClaude = resolve(here, '../../../tests/fixtures/claude/claude');
const shots = process.env.QV_WEB_SHOTS;
const shot = (page, name) => (shots ? page.screenshot({ path: join(shots, `conversation-corners-${name}.png`) }) : null);

const scratch = await mkdtemp(join(tmpdir(), 'qv-web-corners-'));
const dist = await buildLocalRemoteBundle(join(scratch, 'bundle'));
after(() => rm(scratch, { recursive: true, force: true }));

const claudeModel = (base) => api(base, '/api/ui-state/selected-model', { method: 'PUT', body: JSON.stringify({ provider: 'claude_code', id: 'sonnet' }) });

async function openPanel(page, origin) {
  await page.goto(origin + '/');
  await page.waitForSelector('#boot-splash', { state: 'detached' });
  const panel = page.getByRole('complementary', { name: 'Agent panel' });
  if (!(await panel.count())) await page.keyboard.press('Control+Shift+A');
  return modelListed(panel);
}

const logLines = async (file) =>
  (await readFile(file, 'utf8').catch(() => ''))
    .split('\n')
    .filter(Boolean)
    .map((l) => JSON.parse(l));
const turnStarts = async (file) => (await logLines(file)).filter((l) => l.argv?.includes('--include-partial-messages'));
const alive = (pid) => {
  try {
    return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
};

/** Resolves once every request the page has made so far to `path` has been answered or has failed. */
const settled = (requests, path) => Promise.all(requests.filter((r) => new URL(r.url()).pathname === path).map((r) => r.response().catch(() => null)));

/**
 * A studio whose Claude Code turn runs long (400 steps, one every 40 ms): `body` gets the
 * studio, its agent panel and the agent's start line once the turn is under way.
 */
async function withLongTurn(name, body, prompt = 'steps 400 every 40') {
  const remote = await startRegisteredRemote();
  const log = join(scratch, `claude-${name}.jsonl`);
  const s = await startStudio({ services: [remote], project: true, dist, accountToken: 'account-token-1', serverEnv: { QUORVANE_CLAUDE: fakeClaude, FAKE_CLAUDE_LOG: log } });
  try {
    await claudeModel(s.server.base);
    const panel = await openPanel(s.page, s.site.origin);
    await panel.getByRole('textbox', { name: 'Message' }).fill(prompt);
    await panel.getByRole('button', { name: 'Send' }).click();
    const [agent] = await waitFor(() => turnStarts(log).then((l) => (l.length ? l : null)), { what: 'the agent started' });
    await body(s, panel, agent);
  } finally {
    await s.close();
  }
}

test('a conversation deleted while its turn runs stays deleted: the agent ends and no save of the turn brings it back', async () => {
  // a long turn whose steps are saved as they come
  await withLongTurn('delete-running', async (s, panel, agent) => {
    const stored = await waitFor(
      async () => {
        const [c] = await api(s.server.base, '/api/conversations');
        return c && (await api(s.server.base, `/api/conversations/${c.id}`)).messages.filter((m) => m.kind === 'tool_call').length >= 3 ? c : null;
      },
      { what: 'the running turn saved with its first steps' },
    );
    const path = `/api/conversations/${stored.id}`;

    await panel.getByRole('button', { name: 'Earlier conversations' }).click();
    await panel.getByRole('button', { name: 'Delete steps 400 every 40' }).click();
    await panel.getByRole('alertdialog', { name: 'Delete steps 400 every 40' }).getByRole('button', { name: 'Delete' }).click();
    await panel.getByText('No conversations in this project yet.', { exact: false }).waitFor();
    await waitFor(() => !alive(agent.pid), { what: 'the agent of the deleted conversation gone' });

    // Every save the page made of it has been answered by now: none of them wrote it again.
    await settled(s.requests, path);
    await settled(s.requests, path);
    assert.deepEqual(await api(s.server.base, '/api/conversations'), []);
    const deleted = s.requests.findIndex((r) => r.method() === 'DELETE' && new URL(r.url()).pathname === path);
    assert.ok(deleted >= 0);
    assert.deepEqual(
      s.requests
        .slice(deleted + 1)
        .filter((r) => r.method() === 'PUT' && new URL(r.url()).pathname === path)
        .map((r) => r.method()),
      [],
      'no save of the deleted conversation after its delete',
    );
    // a reload finds nothing of it either
    const again = await openPanel(s.page, s.site.origin);
    await again.getByRole('button', { name: 'Earlier conversations' }).click();
    await again.getByText('No conversations in this project yet.', { exact: false }).waitFor();
    assert.deepEqual(await api(s.server.base, '/api/conversations'), []);
    await shot(s.page, 'deleted-running');
  });
});

test('an answer that streams on while another project opens is kept whole with its own project, and nothing of it lands in the other; the next turn of its tab runs there too, with its agents', async () => {
  const log = join(scratch, 'claude-project-switch.jsonl');
  await withLongTurn(
    'project-switch',
    async (s, panel) => {
      const inFirst = (path) => `${path}${path.includes('?') ? '&' : '?'}project=${encodeURIComponent(s.projectDir)}`;
      const [{ id }] = await waitFor(
        async () => {
          const list = await api(s.server.base, '/api/conversations');
          return list.length === 1 && (await api(s.server.base, `/api/conversations/${list[0].id}`)).messages.some((m) => m.kind === 'tool_call') ? list : null;
        },
        { what: 'the running turn saved with its first steps' },
      );
      // Another project opens (from a script, as from another window) while the answer streams.
      const second = await makeFixtureProject(join(s.home, 'second'));
      await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: second }) });
      await s.page.getByRole('tree', { name: 'Project files' }).locator('.tree-project', { hasText: 'second' }).waitFor();
      await panel.getByRole('log', { name: 'Conversation' }).getByText('took 120 steps').waitFor();
      await panel.getByRole('button', { name: 'Send' }).waitFor();
      await settled(s.requests, `/api/conversations/${id}`);

      const stored = await waitFor(
        async () => {
          const c = await api(s.server.base, inFirst(`/api/conversations/${id}`));
          // A step save sent before the turn's end holds its last text too, with the mark of a turn
          // under way: the save at the end, which comes after it, takes the mark away.
          const whole = c.messages.some((m) => m.kind === 'assistant_turn' && m.text.includes('took 120 steps'));
          return whole && !c.messages.some((m) => m.text === CUT_SHORT) ? c : null;
        },
        { what: 'the whole turn stored with the project it began in, not marked cut short' },
      );
      assert.equal(stored.messages.filter((m) => m.kind === 'tool_call').length, 120);
      assert.deepEqual(await api(s.server.base, '/api/conversations'), [], 'nothing of it in the project opened meanwhile');

      // The tab's next turn, sent with the second project open: its agent works in the first
      // project's folder, and the record of its sub-agent is filed with the conversation.
      // (The model picked is the open project's: it is picked there too.)
      const picker = panel.getByRole('combobox', { name: 'Model' });
      await picker.selectOption((await picker.locator('option', { hasText: 'Sonnet' }).first().getAttribute('value')) ?? '');
      await panel.getByRole('textbox', { name: 'Message' }).fill('run agent');
      await panel.getByRole('button', { name: 'Send' }).click();
      await panel.getByRole('log', { name: 'Conversation' }).getByText('the agent found made.txt').waitFor();
      await panel.getByRole('button', { name: 'Send' }).waitFor();
      const starts = await turnStarts(log);
      assert.equal(starts.length, 2);
      assert.equal(starts[1].cwd, s.projectDir, 'the turn runs in its own project');
      const agents = await waitFor(
        async () => {
          const list = await api(s.server.base, inFirst(`/api/conversations/${id}/agents`));
          return list.length ? list : null;
        },
        { what: "the sub-agent's record filed with the conversation's project" },
      );
      assert.equal(agents.length, 1);
      assert.deepEqual(await api(s.server.base, `/api/conversations/${id}/agents`), [], 'no record of it in the project opened meanwhile');
      await shot(s.page, 'project-switch');
    },
    'steps 120 every 40',
  );
});

const frame = (event) => `data: ${JSON.stringify(event)}\n\n`;

/**
 * The account's service on its fixed port, answering the page's turns: each run it is sent is
 * kept in `runs`, its event stream's head written, and `answer(res, body, runs)` writes the rest.
 */
async function startTurnService(answer) {
  const runs = [];
  const remote = await startFakeService(
    8002,
    (req) => (req.url === '/api/v1/auth/me' ? { body: { id: 'u1', email: 'ada@example.com' } } : { status: 404, body: { detail: 'not here' } }),
    (req, res, text) => {
      if (req.url !== '/api/v1/lifecycle/run') return false;
      const body = JSON.parse(text);
      runs.push(body);
      res.writeHead(200, { 'access-control-allow-origin': req.headers.origin ?? '*', 'content-type': 'text/event-stream' });
      answer(res, body, runs);
      return true;
    },
  );
  return { remote, runs };
}

test("a remote model's answer that breaks off keeps what it said, says it was cut, and the next turn goes", async () => {
  // How each turn's stream goes, by its message: the model says a little, then…
  const cases = [
    // …its provider fails: an error and the run's end
    {
      message: 'fails midway',
      ends: (res) => res.end(frame({ event: 'error', message: 'The provider failed: overloaded' }) + frame({ event: 'run_complete', summary: '' })),
      shows: 'The provider failed: overloaded',
    },
    // …the stream just ends, without the run's end
    { message: 'ends midway', ends: (res) => res.end(), shows: CUT_SHORT },
    // …the connection breaks (the browser's words for it come first)
    { message: 'breaks midway', ends: (res) => res.destroy(), shows: CUT_SHORT, kept: ['error: network error', `warning: ${CUT_SHORT}`] },
  ];
  const { remote, runs } = await startTurnService((res, body) => {
    const turn = cases.find((c) => c.message === body.message);
    res.write(frame({ event: 'stream_start', stream_type: 'message' }) + frame({ event: 'delta', stream_type: 'message', content: `partial answer to ${body.message}` }));
    // a turn that breaks off does so once the page shows what it said
    if (turn) turn.res = res;
    else res.end(frame({ event: 'delta', stream_type: 'message', content: ' and the whole of it' }) + frame({ event: 'run_complete', summary: '' }));
  });
  const s = await startStudio({ services: [remote], project: true, dist, userFiles: connectedOpenRouter([{ id: 'fake-model', name: 'Fake model' }]) });
  try {
    await api(s.server.base, '/api/ui-state/selected-model', { method: 'PUT', body: JSON.stringify({ provider: 'openrouter', id: 'fake-model' }) });
    const panel = await openPanel(s.page, s.site.origin);
    const log = panel.getByRole('log', { name: 'Conversation' });
    const idle = (what) => waitFor(async () => (await panel.getByRole('button', { name: 'Stop', exact: true }).count()) === 0 && (await log.locator('[aria-busy="true"]').count()) === 0, { what });
    for (const c of cases) {
      await panel.getByRole('textbox', { name: 'Message' }).fill(c.message);
      await panel.getByRole('button', { name: 'Send' }).click();
      await log.getByText(`partial answer to ${c.message}`).waitFor();
      c.ends(c.res);
      await log.getByText(c.shows).last().waitFor();
      await idle(`the turn "${c.message}" ending`);
      await shot(s.page, c.message.replaceAll(' ', '-'));
    }
    // the next turn goes, with what the broken ones said in its history
    await panel.getByRole('textbox', { name: 'Message' }).fill('once more');
    await panel.getByRole('button', { name: 'Send' }).click();
    await log.getByText('partial answer to once more and the whole of it').waitFor();
    await idle('the last turn ending');
    const last = runs.at(-1);
    for (const c of cases)
      assert.ok(
        last.history.some((h) => h.role === 'assistant' && h.content.includes(`partial answer to ${c.message}`)),
        JSON.stringify(last.history),
      );

    // kept: every partial answer, each with what cut it, and the last turn whole with no mark
    const [summary] = await api(s.server.base, '/api/conversations');
    const stored = await waitFor(
      async () => {
        const c = await api(s.server.base, `/api/conversations/${summary.id}`);
        return c.messages.some((m) => m.kind === 'assistant_turn' && m.text.endsWith('the whole of it')) ? c : null;
      },
      { what: 'the last turn saved' },
    );
    const told = (m) => (m.kind === 'assistant_turn' ? `said: ${m.text}` : m.kind === 'system_notice' ? `${m.level}: ${m.text}` : m.kind === 'user_prompt' ? `asked: ${m.text}` : null);
    assert.deepEqual(
      stored.messages.map(told).filter((x) => x !== null && !x.startsWith('asked')),
      [
        'said: partial answer to fails midway',
        'error: The provider failed: overloaded',
        'said: partial answer to ends midway',
        `warning: ${CUT_SHORT}`,
        'said: partial answer to breaks midway',
        ...cases[2].kept,
        'said: partial answer to once more and the whole of it',
      ],
    );
  } finally {
    await s.close();
  }
});

test('the list of earlier conversations open in two windows keeps in step: a new turn, its order and a delete in one show in the other', async () => {
  // the windows in one browser, and a window that shares no channel with the other (another
  // browser, the desktop window): it hears of the saves on the server's event stream
  for (const { name, apart } of [
    { name: 'together', apart: false },
    { name: 'apart', apart: true },
  ]) {
    const remote = await startRegisteredRemote();
    const s = await startStudio({
      services: [remote],
      project: true,
      dist,
      accountToken: 'account-token-1',
      serverEnv: { QUORVANE_CLAUDE: fakeClaude, FAKE_CLAUDE_LOG: join(scratch, `claude-lists-${name}.jsonl`) },
    });
    try {
      await claudeModel(s.server.base);
      const one = await openPanel(s.page, s.site.origin);
      const page2 = await s.context.newPage();
      if (apart) await page2.addInitScript(() => delete window.BroadcastChannel);
      const reads2 = [];
      page2.on('request', (r) => r.method() === 'GET' && new URL(r.url()).pathname === '/api/conversations' && reads2.push({ r, at: Date.now() }));
      // when window one's saves went out
      const savedAt = [];
      const onSave = (r) => r.method() === 'PUT' && /^\/api\/conversations\/[^/]+$/.test(new URL(r.url()).pathname) && savedAt.push(Date.now());
      s.page.on('request', onSave);
      const two = await openPanel(page2, s.site.origin);
      const say = async (text, answer = `you said: ${text}`) => {
        await one.getByRole('textbox', { name: 'Message' }).fill(text);
        await one.getByRole('button', { name: 'Send' }).click();
        await one.getByRole('log', { name: 'Conversation' }).getByText(answer).waitFor();
      };
      await say('the first one');
      await one.getByRole('button', { name: 'New conversation' }).click();
      await say('the second one');
      await waitFor(async () => (await api(s.server.base, '/api/conversations')).length === 2, { what: 'both conversations saved' });

      // window two looks at its list, and window one goes on meanwhile
      await two.getByRole('button', { name: 'Earlier conversations' }).click();
      const rows = two.getByRole('list', { name: 'Conversations' }).locator('.history-title');
      const shows = (titles, what) =>
        waitFor(async () => JSON.stringify(await rows.allInnerTexts()) === JSON.stringify(titles), { what: `${name}: window two's list showing ${what}`, timeoutMs: 20_000 });
      await shows(['the second one', 'the first one'], 'both, newest first');
      await one.getByRole('tab', { name: 'the first one' }).click();
      await say('the first again');
      await shows(['the first one', 'the second one'], 'the one just used first');
      await one.getByRole('button', { name: 'New conversation' }).click();
      await say('a third one');
      await shows(['a third one', 'the first one', 'the second one'], 'the new one');

      // a long turn's step saves do not each have window two read its list again
      await one.getByRole('tab', { name: 'the second one' }).click();
      const before = reads2.length;
      const saves = () => s.requests.filter((r) => r.method() === 'PUT' && /^\/api\/conversations\/[^/]+$/.test(new URL(r.url()).pathname)).length;
      const savedBefore = saves();
      await say('steps 60 every 100', 'took 60 steps');
      const during = reads2.length - before;
      assert.ok(saves() - savedBefore >= 4, `${name}: the turn's steps were saved as they came`);
      // the list is read again once the saves pause (at least 2.5 s, longer as they come further
      // apart on a busy machine), not at each step: a read in the turn comes after such a pause
      const pauses = reads2.slice(before).map(({ at }) => at - Math.max(0, ...savedAt.filter((t) => t <= at)));
      assert.ok(during <= 2 || pauses.every((p) => p >= 2000), `${name}: window two read its list ${during} times during one turn, ${JSON.stringify(pauses)} ms after a save`);
      await shows(['the second one', 'a third one', 'the first one'], 'the one just used first');

      await one.getByRole('button', { name: 'Earlier conversations' }).click();
      await one.getByRole('button', { name: 'Delete the first one' }).click();
      await one.getByRole('alertdialog', { name: 'Delete the first one' }).getByRole('button', { name: 'Delete' }).click();
      await shows(['the second one', 'a third one'], 'the deleted one gone');
      await shot(page2, `lists-in-step-${name}`);
    } finally {
      await s.close();
    }
  }
});

test('a turn running in one window shows as running in the other while its saves come, and as cut short once they stop', async () => {
  // window two in the same browser (it learns of window one's going from the turn it leaves in the
  // browser's storage), and in another browser (it hears no more saves, and the last one's mark stands)
  for (const { name, apart } of [
    { name: 'together', apart: false },
    { name: 'apart', apart: true },
  ]) {
    await withLongTurn(
      `running-elsewhere-${name}`,
      async (s, panel) => {
        const [{ id }] = await waitFor(
          async () => {
            const list = await api(s.server.base, '/api/conversations');
            return list.length === 1 ? list : null;
          },
          { what: 'the running turn saved' },
        );
        await waitFor(async () => JSON.stringify(await api(s.server.base, '/api/ui-state/chat-open-tabs')) === JSON.stringify([id]), { what: 'the open tab kept' });
        // window two reopens the tab while window one's turn runs
        const page2 = await s.context.newPage();
        if (apart)
          await page2.addInitScript(() => {
            delete window.BroadcastChannel;
            const listen = window.addEventListener.bind(window);
            window.addEventListener = (type, ...rest) => (type === 'storage' ? undefined : listen(type, ...rest));
          });
        const read2 = [];
        page2.on('requestfinished', (r) => r.method() === 'GET' && new URL(r.url()).pathname === `/api/conversations/${id}` && read2.push(r));
        const two = await openPanel(page2, s.site.origin);
        const log2 = two.getByRole('log', { name: 'Conversation' });
        await log2.getByRole('button', { name: /Bash/ }).first().waitFor();
        // the tab read as it reopens, then two more of the turn's saves read as they are heard
        await waitFor(() => read2.length >= 3 || null, { what: `${name}: window two reading the turn's later saves` });
        await page2.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
        assert.equal(await log2.getByText(CUT_SHORT).count(), 0, `${name}: a turn whose saves still come is not cut short`);
        await log2.getByText('Working in another window…').waitFor();
        assert.equal(await log2.getByText('stopped', { exact: true }).count(), 0, `${name}: no step of a turn that still runs reads as stopped`);
        if (shots) await page2.screenshot({ path: join(shots, `conversation-corners-running-elsewhere-${name}.png`) });
        assert.equal(await panel.getByRole('log', { name: 'Conversation' }).getByText('took 3000 steps').count(), 0, 'the turn still runs');
        // what is stored still carries the mark, in case no save of the turn's end comes
        assert.equal((await api(s.server.base, `/api/conversations/${id}`)).messages.at(-1).text, CUT_SHORT);

        // window one goes away mid-turn: its saves stop, and window two shows the turn cut short
        await s.page.close({ runBeforeUnload: true });
        await log2.getByText(CUT_SHORT).waitFor();
        assert.equal(await log2.getByText('Working in another window…').count(), 0);
        // the step window one was running when it went reads as stopped; between two steps
        // (the last call's result already saved) none is left running
        const calls = (await api(s.server.base, `/api/conversations/${id}`)).messages.filter((m) => m.kind === 'tool_call');
        if (calls.at(-1)?.status === 'running') await log2.getByText('stopped', { exact: true }).last().waitFor();
        else await waitFor(async () => (await log2.getByText('running…', { exact: true }).count()) === 0 || null, { what: `${name}: no step left running` });
        if (shots) await page2.screenshot({ path: join(shots, `conversation-corners-cut-elsewhere-${name}.png`) });
      },
      // a turn of two minutes, so that window two's checks are made while it runs however loaded the machine
      'steps 3000 every 40',
    );
  }
});

test('a conversation deleted in one window stays deleted in the other: its tab there closes and says so, and no save of it brings it back', async () => {
  // window two hears of the delete at once: over the browser's channel (the
  // studio's windows in one browser) or the server's event stream (a window
  // in another engine); a window cut off from both learns it when it next saves
  for (const { name, apart, deaf } of [
    { name: 'hears', apart: false, deaf: false },
    { name: 'apart', apart: true, deaf: false },
    { name: 'deaf', apart: true, deaf: true },
  ]) {
    const remote = await startRegisteredRemote();
    const s = await startStudio({
      services: [remote],
      project: true,
      dist,
      accountToken: 'account-token-1',
      serverEnv: { QUORVANE_CLAUDE: fakeClaude, FAKE_CLAUDE_LOG: join(scratch, `claude-deleted-${name}.jsonl`) },
    });
    try {
      await claudeModel(s.server.base);
      const one = await openPanel(s.page, s.site.origin);
      await one.getByRole('textbox', { name: 'Message' }).fill(`kept in two ${name}`);
      await one.getByRole('button', { name: 'Send' }).click();
      await one.getByRole('log', { name: 'Conversation' }).getByText(`you said: kept in two ${name}`).waitFor();
      const [{ id }] = await waitFor(
        async () => {
          const list = await api(s.server.base, '/api/conversations');
          return list.length === 1 && list[0].turn_count === 1 ? list : null;
        },
        { what: 'the conversation saved' },
      );
      await waitFor(async () => JSON.stringify(await api(s.server.base, '/api/ui-state/chat-open-tabs')) === JSON.stringify([id]), { what: 'the open tab kept' });

      // window two reopens the tab by itself
      const page2 = await s.context.newPage();
      const seen2 = [];
      page2.on('request', (r) => seen2.push(r));
      if (apart) await page2.addInitScript(() => delete window.BroadcastChannel);
      if (deaf) await page2.route(/\/api\/events/, (route) => route.abort());
      const two = await openPanel(page2, s.site.origin);
      const tab2 = two.getByRole('tab', { name: `kept in two ${name}` });
      await tab2.waitFor();
      await two.getByRole('log', { name: 'Conversation' }).getByText(`you said: kept in two ${name}`).waitFor();
      // what window two is writing in it, not sent yet
      const thought = `a thought of two ${name}, not sent`;
      if (!deaf) await two.getByRole('textbox', { name: 'Message' }).fill(thought);

      await one.getByRole('button', { name: 'Earlier conversations' }).click();
      await one.getByRole('button', { name: `Delete kept in two ${name}` }).click();
      await one
        .getByRole('alertdialog', { name: `Delete kept in two ${name}` })
        .getByRole('button', { name: 'Delete' })
        .click();
      await one.getByText('No conversations in this project yet.', { exact: false }).waitFor();
      assert.deepEqual(await api(s.server.base, '/api/conversations'), []);

      // a window that did not hear of it learns it from its next save: a line sent there
      if (deaf) {
        await two.getByRole('textbox', { name: 'Message' }).fill('from two after the delete');
        await two.getByRole('button', { name: 'Send' }).click();
      }
      await page2
        .getByRole('status')
        .filter({ hasText: `“kept in two ${name}” was deleted in another window` })
        .waitFor();
      await waitFor(async () => (await tab2.count()) === 0, { what: "window two's tab of the deleted conversation closed" });
      // what was being written there (or sent there and never stored) is not lost with it:
      // it waits in the message box, and the card says so
      assert.equal(await two.getByRole('textbox', { name: 'Message' }).inputValue(), deaf ? 'from two after the delete' : thought, `${name}: the line written there stays`);
      await page2.getByRole('status').filter({ hasText: 'What you were writing in it is in the message box' }).waitFor();
      await shot(page2, `deleted-elsewhere-${name}`);

      // every save window two made of it has been answered: none stored it again
      const path = `/api/conversations/${id}`;
      await settled(seen2, path);
      await settled(seen2, path);
      assert.deepEqual(await api(s.server.base, '/api/conversations'), [], name);
      await page2.close();
    } finally {
      await s.close();
    }
  }
});

test("one conversation open in two windows shows each window's new turns in the other, keeping the other's draft and place", async () => {
  // the windows in one browser, a window that shares no channel with the other (another browser),
  // and one whose event stream is down while the other saves (it reads the tab again once it is back)
  for (const { name, apart, dropped } of [
    { name: 'together', apart: false, dropped: false },
    { name: 'apart', apart: true, dropped: false },
    { name: 'dropped', apart: true, dropped: true },
  ]) {
    const remote = await startRegisteredRemote();
    const s = await startStudio({
      services: [remote],
      project: true,
      dist,
      accountToken: 'account-token-1',
      serverEnv: { QUORVANE_CLAUDE: fakeClaude, FAKE_CLAUDE_LOG: join(scratch, `claude-live-${name}.jsonl`) },
    });
    try {
      await claudeModel(s.server.base);
      const one = await openPanel(s.page, s.site.origin);
      const say = async (panel, text, answer = `you said: ${text}`) => {
        await panel.getByRole('textbox', { name: 'Message' }).fill(text);
        await panel.getByRole('button', { name: 'Send' }).click();
        await panel.getByRole('log', { name: 'Conversation' }).getByText(answer).waitFor();
        await panel.getByRole('button', { name: 'Stop', exact: true }).waitFor({ state: 'detached' });
      };
      // a conversation long enough to scroll
      await say(one, 'steps 40 every 5', 'took 40 steps');
      const [{ id }] = await waitFor(
        async () => {
          const list = await api(s.server.base, '/api/conversations');
          return list.length === 1 && list[0].turn_count === 1 ? list : null;
        },
        { what: 'the conversation saved' },
      );
      const prompts = async () => (await api(s.server.base, `/api/conversations/${id}`)).messages.filter((m) => m.kind === 'user_prompt').map((m) => m.text);
      await waitFor(async () => JSON.stringify(await api(s.server.base, '/api/ui-state/chat-open-tabs')) === JSON.stringify([id]), { what: 'the open tab kept' });

      // window two reopens the tab by itself, writes a line it has not sent and scrolls up to read
      const page2 = await s.context.newPage();
      if (apart) await page2.addInitScript(() => delete window.BroadcastChannel);
      if (dropped) await followEventStreams(page2);
      const two = await openPanel(page2, s.site.origin);
      const log2 = two.getByRole('log', { name: 'Conversation' });
      await log2.getByText('took 40 steps').waitFor();
      await two.getByRole('textbox', { name: 'Message' }).fill('a thought of two, not sent');
      // the place read: the row at the middle of the list and how far down it stands
      const place = (key) =>
        log2.evaluate((el, key) => {
          const box = el.getBoundingClientRect();
          const row = key ? el.querySelector(`[data-row="${CSS.escape(key)}"]`) : document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2)?.closest('[data-row]');
          return row ? { key: row.dataset.row, top: Math.round(row.getBoundingClientRect().top - box.top), scrolled: el.scrollTop } : null;
        }, key);
      await log2.evaluate((el) => (el.scrollTop = Math.round((el.scrollHeight - el.clientHeight) / 2)));
      // once the rows drawn there are measured (the list keeps what is in view where it is as they are)
      const frames = () => page2.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      const read = await waitFor(
        async () => {
          const before = await place();
          await frames();
          const after = await place();
          return JSON.stringify(before) === JSON.stringify(after) ? after : null;
        },
        { what: "window two's place settled" },
      );
      assert.ok(read && read.scrolled > 0, 'window two is scrolled to the middle');

      const down = /\/api\/events/;
      if (dropped) {
        await page2.route(down, (route) => route.abort());
        await dropEventStreams(page2);
      }
      // window one goes on: window two shows it without a reload or a save of its own
      await say(one, 'the next from one');
      await waitFor(async () => JSON.stringify(await prompts()) === JSON.stringify(['steps 40 every 5', 'the next from one']), { what: "window one's turn stored" });
      if (dropped) {
        assert.equal(await log2.getByText('you said: the next from one').count(), 0, 'nothing heard while the stream is down');
        await page2.unroute(down);
      }
      await log2.getByText('you said: the next from one').waitFor({ state: 'attached', timeout: 20_000 });
      assert.equal(await two.getByRole('textbox', { name: 'Message' }).inputValue(), 'a thought of two, not sent', "window two's draft stays");
      const now = await place(read.key);
      assert.ok(now && Math.abs(now.top - read.top) <= 2, `${name}: window two stays where it was read (${JSON.stringify(read)}, now ${JSON.stringify(now)})`);
      await shot(page2, `live-${name}`);

      // and the other way round, from the end of the list
      await two.getByRole('textbox', { name: 'Message' }).fill('');
      await log2.evaluate((el) => (el.scrollTop = el.scrollHeight));
      await say(two, 'then from two');
      await one.getByRole('log', { name: 'Conversation' }).getByText('you said: then from two').waitFor({ timeout: 20_000 });
      await waitFor(async () => JSON.stringify(await prompts()) === JSON.stringify(['steps 40 every 5', 'the next from one', 'then from two']), { what: 'every turn of both windows stored in order' });
      await page2.close();
    } finally {
      await s.close();
    }
  }
});

test("one conversation open in two windows: the line under it tells the conversation's last turn, whichever window ran it", async () => {
  const remote = await startRegisteredRemote();
  const s = await startStudio({
    services: [remote],
    project: true,
    dist,
    accountToken: 'account-token-1',
    serverEnv: { QUORVANE_CLAUDE: fakeClaude, FAKE_CLAUDE_LOG: join(scratch, 'claude-footer.jsonl') },
  });
  try {
    await claudeModel(s.server.base);
    const one = await openPanel(s.page, s.site.origin);
    const footer = (panel) => panel.locator('.turn-status > span').first();
    // "figures IN OUT": the fake agent's turn reads IN tokens, writes OUT and costs (IN+OUT)/10000 dollars
    const told = (input, output) => `${input} in · ${output} out  ·  Session so far $${((input + output) / 10000).toFixed(4)}`;
    const say = async (panel, input, output) => {
      await panel.getByRole('textbox', { name: 'Message' }).fill(`figures ${input} ${output}`);
      await panel.getByRole('button', { name: 'Send' }).click();
      await panel.getByRole('log', { name: 'Conversation' }).getByText(`you said: figures ${input} ${output}`).waitFor();
      await panel.getByRole('button', { name: 'Stop', exact: true }).waitFor({ state: 'detached' });
    };
    const shows = async (panel, what, input, output) => {
      const want = told(input, output);
      const seen = await waitFor(async () => ((await footer(panel).textContent()) === want ? true : null), { what, timeoutMs: 20_000 }).catch(() => false);
      if (!seen) assert.equal(await footer(panel).textContent(), want, what);
    };
    const stored = async (count) => {
      const [c] = await api(s.server.base, '/api/conversations');
      return c && c.turn_count === count ? c : null;
    };

    await say(one, 101, 202);
    const { id } = await waitFor(() => stored(1), { what: 'the first turn saved' });
    await shows(one, "window one's first turn", 101, 202);

    const page2 = await s.context.newPage();
    let two = await openPanel(page2, s.site.origin);
    await two.getByRole('log', { name: 'Conversation' }).getByText('you said: figures 101 202').waitFor();
    await shows(two, 'window two opens on the stored last turn', 101, 202);

    // a turn in each window in turn: the other shows its figures as its save comes, without a turn of its own
    for (const [ran, other, input, output] of [
      [() => two, () => one, 303, 404],
      [() => one, () => two, 505, 606],
    ]) {
      await say(ran(), input, output);
      await shows(ran(), `the window that ran ${input}/${output} shows it`, input, output);
      await other().getByRole('log', { name: 'Conversation' }).getByText(`you said: figures ${input} ${output}`).waitFor({ timeout: 20_000 });
      await shows(other(), `the other window shows ${input}/${output}`, input, output);
    }
    await waitFor(async () => (await api(s.server.base, `/api/conversations/${id}`)).messages.filter((m) => m.kind === 'user_prompt').length === 3 || null, {
      what: 'three turns stored',
    });
    await shot(page2, 'footer-other-window');

    // a reload reads what is stored: the last turn is still window one's
    await page2.reload();
    two = await openPanel(page2, s.site.origin);
    await two.getByRole('log', { name: 'Conversation' }).getByText('you said: figures 505 606').waitFor();
    await shows(two, 'window two after a reload', 505, 606);

    // and window two's own next turn shows its own figures, in both windows
    await say(two, 707, 808);
    await shows(two, "window two's own next turn", 707, 808);
    await shows(one, "window two's next turn in window one", 707, 808);
    await page2.close();
  } finally {
    await s.close();
  }
});

test("Stop ends the command a remote model's turn is running in the page, and so does a new turn", async () => {
  const pids = join(scratch, 'stop-commands');
  await mkdir(pids, { recursive: true });
  const { remote, runs } = await startTurnService((res, body, seen) => {
    // the model runs a long command through the page and waits for its result
    const n = seen.length;
    const command = `echo $$ > ${join(pids, String(n))}; exec sleep 600`;
    res.write(frame({ event: 'stream_start', stream_type: 'message' }) + frame({ event: 'client_tool_call', name: 'run_command', call_id: `call-${n}`, channel: `ch-${n}`, input: { command } }));
  });
  const s = await startStudio({ services: [remote], project: true, dist, userFiles: connectedOpenRouter([{ id: 'fake-model', name: 'Fake model' }]) });
  try {
    await api(s.server.base, '/api/ui-state/selected-model', { method: 'PUT', body: JSON.stringify({ provider: 'openrouter', id: 'fake-model' }) });
    const panel = await openPanel(s.page, s.site.origin);
    const started = (n) => waitFor(async () => Number((await readFile(join(pids, String(n)), 'utf8').catch(() => '')).trim()) || null, { what: `command ${n} started` });
    const line = async (text) => {
      await panel.getByRole('textbox', { name: 'Message' }).fill(text);
      await panel.getByRole('button', { name: 'Send' }).click();
    };
    const stop = () => panel.getByRole('button', { name: 'Stop', exact: true }).click();
    // each turn's command, and what ends that turn: a stop, or another line sent while it works
    const turns = [
      ['build it', stop],
      ['build it again', () => line('something else')],
      [null, stop],
    ];
    for (const [i, [text, end]] of turns.entries()) {
      if (text) await line(text);
      // each command runs once it is allowed
      await panel.getByRole('group', { name: 'Permission for run_command' }).nth(i).getByRole('button', { name: 'Allow' }).click();
      const pid = await started(i + 1);
      assert.ok(alive(pid));
      await end();
      await waitFor(() => !alive(pid), { what: `command ${i + 1} ended with its turn`, timeoutMs: 20_000 });
    }
    assert.deepEqual(
      runs.map((r) => r.message),
      ['build it', 'build it again', 'something else'],
    );
    await shot(s.page, 'stopped-command');
  } finally {
    await s.close();
  }
});

test("a remote model's command runs in the page only once the user allows it", async () => {
  const marker = join(scratch, 'asked-command');
  const { remote } = await startTurnService((res, body, seen) => {
    // the model asks the page to run a command that leaves a mark, and waits for its result
    const n = seen.length;
    res.write(
      frame({ event: 'stream_start', stream_type: 'message' }) +
        frame({ event: 'client_tool_call', name: 'run_command', call_id: `call-${n}`, channel: `ch-${n}`, input: { command: `echo ran-${n} >> ${marker}` } }),
    );
  });
  const s = await startStudio({ services: [remote], project: true, dist, userFiles: connectedOpenRouter([{ id: 'fake-model', name: 'Fake model' }]) });
  try {
    await api(s.server.base, '/api/ui-state/selected-model', { method: 'PUT', body: JSON.stringify({ provider: 'openrouter', id: 'fake-model' }) });
    const panel = await openPanel(s.page, s.site.origin);
    const result = (n) =>
      waitFor(
        () => {
          const posted = s.requests.filter((r) => r.url().endsWith('/api/claude/tool-result')).map((r) => JSON.parse(r.postData()));
          return posted.find((b) => b.call_id === `call-${n}`) ?? null;
        },
        { what: `the result of command ${n}` },
      );
    const cards = panel.getByRole('group', { name: 'Permission for run_command' });
    for (const [n, answer] of [
      [1, 'Deny'],
      [2, 'Allow'],
    ]) {
      await panel.getByRole('textbox', { name: 'Message' }).fill(`run it ${n}`);
      await panel.getByRole('button', { name: 'Send' }).click();
      // the card shows the command, whole, and nothing has run while it waits
      const card = cards.nth(n - 1);
      await card.getByText(`$ echo ran-${n} >> ${marker}`).waitFor();
      assert.equal(await readFile(marker, 'utf8').catch(() => ''), '');
      if (n === 1) await shot(s.page, 'command-question');
      await card.getByRole('button', { name: answer }).click();
      const posted = await result(n);
      if (answer === 'Deny') {
        assert.deepEqual({ output: posted.output, is_error: posted.is_error }, { output: 'run_command was not run: the user denied it', is_error: true });
        await card.getByText('Denied').waitFor();
      } else {
        assert.equal(posted.is_error, false, posted.output);
        assert.equal(JSON.parse(posted.output).exit_code, 0, posted.output);
      }
    }
    // only the allowed command ran
    assert.equal(await readFile(marker, 'utf8'), 'ran-2\n');
  } finally {
    await s.close();
  }
});

test('a conversation begun before another project opens runs and is kept in the project it was begun in', async () => {
  const { remote, runs } = await startTurnService((res) =>
    res.end(
      frame({ event: 'stream_start', stream_type: 'message' }) + frame({ event: 'delta', stream_type: 'message', content: 'answered where begun' }) + frame({ event: 'run_complete', summary: '' }),
    ),
  );
  // a remote model's turn names its folder to the service; Claude Code's runs in it
  const cases = [
    { model: 'Fake model', answer: 'answered where begun', folder: async () => runs.at(-1)?.workspace_root },
    { model: 'Sonnet', answer: 'you said: where am I', folder: async (log) => (await turnStarts(log)).at(-1)?.cwd },
  ];
  try {
    for (const c of cases) {
      const log = join(scratch, `claude-begun-in-${c.model.replace(' ', '-')}.jsonl`);
      const s = await startStudio({
        project: true,
        dist,
        userFiles: connectedOpenRouter([{ id: 'fake-model', name: 'Fake model' }]),
        serverEnv: { QUORVANE_CLAUDE: fakeClaude, FAKE_CLAUDE_LOG: log },
      });
      try {
        const inFirst = (path) => `${path}?project=${encodeURIComponent(s.projectDir)}`;
        const panel = await openPanel(s.page, s.site.origin);
        // a new conversation, begun with the first project open and not yet written in
        await panel.getByRole('button', { name: 'New conversation' }).click();
        await panel.getByRole('tab', { name: 'New conversation' }).waitFor();
        const second = await makeFixtureProject(join(s.home, 'second'));
        await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: second }) });
        await s.page.getByRole('tree', { name: 'Project files' }).locator('.tree-project', { hasText: 'second' }).waitFor();

        const picker = panel.getByRole('combobox', { name: 'Model' });
        await picker.selectOption((await picker.locator('option', { hasText: c.model }).first().getAttribute('value')) ?? '');
        await panel.getByRole('textbox', { name: 'Message' }).fill('where am I');
        await panel.getByRole('button', { name: 'Send' }).click();
        await panel.getByRole('log', { name: 'Conversation' }).getByText(c.answer).waitFor();
        await panel.getByRole('button', { name: 'Stop', exact: true }).waitFor({ state: 'detached' });
        await shot(s.page, `begun-in-${c.model.replace(' ', '-')}`);

        assert.equal(await c.folder(log), s.projectDir, `${c.model}: the turn works in the conversation's project`);
        const [summary] = await waitFor(
          async () => {
            const list = await api(s.server.base, inFirst('/api/conversations'));
            return list.length === 1 ? list : null;
          },
          { what: `${c.model}: the conversation kept with the project it was begun in` },
        );
        await waitFor(async () => (await api(s.server.base, inFirst(`/api/conversations/${summary.id}`))).messages.some((m) => m.kind === 'assistant_turn' && m.text === c.answer), {
          what: `${c.model}: its answer kept there`,
        });
        assert.deepEqual(await api(s.server.base, '/api/conversations'), [], `${c.model}: nothing of it in the project opened meanwhile`);
      } finally {
        await s.close();
      }
    }
  } finally {
    await remote.close();
  }
});

test("a remote model's command of a conversation begun before another project opens runs in the conversation's project", async () => {
  // each line's turn asks the page to run a command, and ends once its result is posted
  const asked = {
    'where am I': { command: 'pwd' },
    'in src': { command: 'pwd', cwd: 'src' },
    'in the other': { command: 'pwd', cwd: null },
  };
  const open = new Map();
  const { remote } = await startTurnService((res, body, seen) => {
    open.set(body.message, res);
    res.write(
      frame({ event: 'stream_start', stream_type: 'message' }) +
        frame({ event: 'client_tool_call', name: 'run_command', call_id: `call-${seen.length}`, channel: `ch-${seen.length}`, input: asked[body.message] }),
    );
  });
  const s = await startStudio({ services: [remote], project: true, dist, userFiles: connectedOpenRouter([{ id: 'fake-model', name: 'Fake model' }]) });
  try {
    await api(s.server.base, '/api/ui-state/selected-model', { method: 'PUT', body: JSON.stringify({ provider: 'openrouter', id: 'fake-model' }) });
    const first = await realpath(s.projectDir);
    const panel = await openPanel(s.page, s.site.origin);
    await panel.getByRole('button', { name: 'New conversation' }).click();
    await panel.getByRole('tab', { name: 'New conversation' }).waitFor();
    const second = await realpath(await makeFixtureProject(join(s.home, 'second')));
    asked['in the other'].cwd = join(second, 'src');
    await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: second }) });
    await s.page.getByRole('tree', { name: 'Project files' }).locator('.tree-project', { hasText: 'second' }).waitFor();
    // (the model picked is the open project's: it is picked there too)
    const picker = panel.getByRole('combobox', { name: 'Model' });
    await picker.selectOption((await picker.locator('option', { hasText: 'Fake model' }).first().getAttribute('value')) ?? '');

    const cards = panel.getByRole('group', { name: 'Permission for run_command' });
    // what each command answers: the folder it ran in, or why it did not run
    const cases = [
      { message: 'where am I', folder: first, shown: first },
      { message: 'in src', folder: join(first, 'src'), shown: 'src' },
      { message: 'in the other', refused: /^run_command failed: run_command: cwd escapes workspace root/, shown: join(second, 'src') },
    ];
    for (const [i, c] of cases.entries()) {
      await panel.getByRole('textbox', { name: 'Message' }).fill(c.message);
      await panel.getByRole('button', { name: 'Send' }).click();
      const card = cards.nth(i);
      // the card names the folder the command runs in
      await card.getByText(c.shown, { exact: true }).waitFor();
      if (i === 0) await shot(s.page, 'command-in-its-project');
      await card.getByRole('button', { name: 'Allow' }).click();
      const posted = await waitFor(
        () =>
          s.requests
            .filter((r) => r.url().endsWith('/api/claude/tool-result'))
            .map((r) => JSON.parse(r.postData()))
            .find((b) => b.call_id === `call-${i + 1}`) ?? null,
        {
          what: `the result of "${c.message}"`,
        },
      );
      if (c.refused) {
        assert.equal(posted.is_error, true, posted.output);
        assert.match(posted.output, c.refused);
      } else {
        assert.equal(posted.is_error, false, posted.output);
        assert.equal(JSON.parse(posted.output).stdout.trim(), c.folder, c.message);
      }
      open.get(c.message).end(frame({ event: 'run_complete', summary: '' }));
      await panel.getByRole('button', { name: 'Stop', exact: true }).waitFor({ state: 'detached' });
    }
  } finally {
    await s.close();
  }
});

test("a conversation begun before another project opens goes with its own project's instructions and slash commands", async () => {
  const { remote, runs } = await startTurnService((res, body) =>
    res.end(
      frame({ event: 'stream_start', stream_type: 'message' }) + frame({ event: 'delta', stream_type: 'message', content: `answered ${body.message}` }) + frame({ event: 'run_complete', summary: '' }),
    ),
  );
  const s = await startStudio({ services: [remote], project: true, dist, userFiles: connectedOpenRouter([{ id: 'fake-model', name: 'Fake model' }]) });
  try {
    await api(s.server.base, '/api/ui-state/selected-model', { method: 'PUT', body: JSON.stringify({ provider: 'openrouter', id: 'fake-model' }) });
    // each project keeps an instruction that goes with every turn and a slash command, by the same names
    const keep = async (which) => {
      await api(s.server.base, '/api/instructions', { method: 'POST', body: JSON.stringify({ name: 'house', description: '', body: `the ${which} project's rules`, type: 'auto' }) });
      await api(s.server.base, '/api/commands', { method: 'POST', body: JSON.stringify({ scope: 'workspace', name: 'greet', description: '', body: `greetings from the ${which}, $ARGUMENTS` }) });
    };
    await keep('first');
    const panel = await openPanel(s.page, s.site.origin);
    await panel.getByRole('button', { name: 'New conversation' }).click();
    await panel.getByRole('tab', { name: 'New conversation' }).waitFor();
    const second = await makeFixtureProject(join(s.home, 'second'));
    await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: second }) });
    await s.page.getByRole('tree', { name: 'Project files' }).locator('.tree-project', { hasText: 'second' }).waitFor();
    await keep('second');
    const picker = panel.getByRole('combobox', { name: 'Model' });
    await picker.selectOption((await picker.locator('option', { hasText: 'Fake model' }).first().getAttribute('value')) ?? '');

    for (const [i, { line, message }] of [
      { line: 'hello there', message: 'hello there' },
      { line: '/greet Ada', message: 'greetings from the first, Ada' },
    ].entries()) {
      await panel.getByRole('textbox', { name: 'Message' }).fill(line);
      await panel.getByRole('button', { name: 'Send' }).click();
      await panel.getByRole('log', { name: 'Conversation' }).getByText(`answered ${message}`).waitFor();
      await panel.getByRole('button', { name: 'Stop', exact: true }).waitFor({ state: 'detached' });
      assert.equal(runs.length, i + 1);
      assert.equal(runs[i].message, message, line);
      assert.match(runs[i].instructions ?? '', /the first project's rules/, line);
      assert.doesNotMatch(runs[i].instructions ?? '', /second/, line);
    }
  } finally {
    await s.close();
  }
});

test("a conversation begun before another project opens calls its own project's custom tools", async () => {
  // the model calls the project's tool "where", and the turn ends once its result is posted
  const { remote, runs } = await startTurnService((res) =>
    res.write(frame({ event: 'stream_start', stream_type: 'message' }) + frame({ event: 'client_tool_call', name: 'where', call_id: 'call-where', channel: 'ch-where', input: {} })),
  );
  const s = await startStudio({ services: [remote], project: true, dist, userFiles: connectedOpenRouter([{ id: 'fake-model', name: 'Fake model' }]) });
  try {
    await api(s.server.base, '/api/ui-state/selected-model', { method: 'PUT', body: JSON.stringify({ provider: 'openrouter', id: 'fake-model' }) });
    // each project keeps a tool of that name
    const keep = (which) =>
      api(s.server.base, '/api/custom-tools', {
        method: 'POST',
        body: JSON.stringify({ name: 'where', description: `the ${which} project's tool`, params: [], permission: 'none', scope: 'workspace', kind: 'bash', script: `echo ran-${which}-tool` }),
      });
    await keep('first');
    const panel = await openPanel(s.page, s.site.origin);
    await panel.getByRole('button', { name: 'New conversation' }).click();
    await panel.getByRole('tab', { name: 'New conversation' }).waitFor();
    const second = await makeFixtureProject(join(s.home, 'second'));
    await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: second }) });
    await s.page.getByRole('tree', { name: 'Project files' }).locator('.tree-project', { hasText: 'second' }).waitFor();
    await keep('second');
    const picker = panel.getByRole('combobox', { name: 'Model' });
    await picker.selectOption((await picker.locator('option', { hasText: 'Fake model' }).first().getAttribute('value')) ?? '');

    await panel.getByRole('textbox', { name: 'Message' }).fill('where is it');
    await panel.getByRole('button', { name: 'Send' }).click();
    const posted = await waitFor(() => s.requests.filter((r) => r.url().endsWith('/api/claude/tool-result')).map((r) => JSON.parse(r.postData()))[0] ?? null, { what: "the tool's result" });
    assert.deepEqual(
      runs[0].custom_tools.map((t) => t.description),
      ["the first project's tool"],
    );
    assert.equal(posted.is_error, false, posted.output);
    assert.equal(JSON.parse(posted.output).stdout.trim(), 'ran-first-tool');
  } finally {
    await s.close();
  }
});

/** With the remote model picked, sends "a long job", waits for `shown` of its turn and queues `line` as steering, sent to the server. */
async function steeringQueued(s, shown, line) {
  await api(s.server.base, '/api/ui-state/selected-model', { method: 'PUT', body: JSON.stringify({ provider: 'openrouter', id: 'fake-model' }) });
  const panel = await openPanel(s.page, s.site.origin);
  const log = panel.getByRole('log', { name: 'Conversation' });
  const box = panel.getByRole('textbox', { name: 'Message' });
  await box.fill('a long job');
  await panel.getByRole('button', { name: 'Send' }).click();
  await log.getByText(shown).waitFor();
  await box.fill(line);
  await panel.getByRole('button', { name: 'Send' }).click();
  await panel.getByText('1 queued', { exact: false }).waitFor();
  await settled(s.requests, '/api/claude/steer');
  return { panel, log, box };
}

test('steering the agent never took goes back into the composer at Stop: it is not sent later as a turn of its own', async () => {
  // the first run names a steering channel the studio's server does not hold (so nothing steered is
  // delivered: it waits in the queue) and works on until stopped; every later run answers at once
  const { remote, runs } = await startTurnService((res, body, seen) => {
    if (seen.length === 1) {
      res.write(
        frame({ type: 'run_start', run_id: 'run-1', steer_channel: 'remote-steer-1' }) +
          frame({ event: 'stream_start', stream_type: 'message' }) +
          frame({ event: 'delta', stream_type: 'message', content: 'working on it' }),
      );
      return;
    }
    res.end(
      frame({ event: 'stream_start', stream_type: 'message' }) + frame({ event: 'delta', stream_type: 'message', content: `answered ${body.message}` }) + frame({ event: 'run_complete', summary: '' }),
    );
  });
  const s = await startStudio({ services: [remote], project: true, dist, userFiles: connectedOpenRouter([{ id: 'fake-model', name: 'Fake model' }]) });
  try {
    const { panel, log, box } = await steeringQueued(s, 'working on it', 'do it the other way');

    await panel.getByRole('button', { name: 'Stop', exact: true }).click();
    await log.getByText('You stopped this turn.').waitFor();
    await waitFor(async () => (await box.inputValue()) === 'do it the other way', { what: 'the steering back in the composer' });
    assert.equal(await log.locator('.turn-user', { hasText: 'do it the other way' }).count(), 0);
    await shot(s.page, 'steer-after-stop');

    // the next line goes, and nothing after it
    await box.fill('something else');
    await panel.getByRole('button', { name: 'Send' }).click();
    await log.getByText('answered something else').waitFor();
    const idle = async () => (await panel.getByRole('button', { name: 'Stop', exact: true }).count()) === 0 && (await log.locator('[aria-busy="true"]').count()) === 0;
    await waitFor(async () => runs.length > 2 || (await idle()), { what: 'the turn "something else" ending' });
    assert.deepEqual(
      runs.map((r) => r.message),
      ['a long job', 'something else'],
    );
    const [summary] = await api(s.server.base, '/api/conversations');
    const prompts = async () => (await api(s.server.base, `/api/conversations/${summary.id}`)).messages.filter((m) => m.kind === 'user_prompt').map((m) => m.text);
    await waitFor(async () => (await prompts()).includes('something else'), { what: 'the last turn saved' });
    assert.deepEqual(await prompts(), ['a long job', 'something else']);
  } finally {
    await s.close();
  }
});

test('steering the agent could not take goes as the next turn once the turn ends, shown and kept once', async () => {
  // the first run names a steering channel the studio's server does not hold and ends when told
  let first = null;
  const { remote, runs } = await startTurnService((res, body, seen) => {
    const head = frame({ event: 'stream_start', stream_type: 'message' }) + frame({ event: 'delta', stream_type: 'message', content: `on ${body.message}` });
    if (seen.length === 1) {
      res.write(frame({ type: 'run_start', run_id: 'run-1', steer_channel: 'remote-steer-1' }) + head);
      first = res;
      return;
    }
    res.end(head + frame({ event: 'run_complete', summary: '' }));
  });
  const s = await startStudio({ services: [remote], project: true, dist, userFiles: connectedOpenRouter([{ id: 'fake-model', name: 'Fake model' }]) });
  try {
    const { panel, log, box } = await steeringQueued(s, 'on a long job', 'and then this');
    first.end(frame({ event: 'run_complete', summary: '' }));
    await log.getByText('on and then this').waitFor();
    assert.deepEqual(
      runs.map((r) => r.message),
      ['a long job', 'and then this'],
    );
    await waitFor(async () => (await panel.getByRole('button', { name: 'Stop', exact: true }).count()) === 0, { what: 'the queued turn ending' });
    assert.deepEqual(await log.locator('.turn-user').allInnerTexts(), ['a long job', 'and then this']);
    await shot(s.page, 'steer-as-next-turn');
    const [summary] = await api(s.server.base, '/api/conversations');
    const prompts = async () => (await api(s.server.base, `/api/conversations/${summary.id}`)).messages.filter((m) => m.kind === 'user_prompt').map((m) => m.text);
    await waitFor(async () => (await api(s.server.base, `/api/conversations/${summary.id}`)).messages.some((m) => m.kind === 'assistant_turn' && m.text === 'on and then this'), {
      what: 'the queued turn saved',
    });
    assert.deepEqual(await prompts(), ['a long job', 'and then this']);
  } finally {
    await s.close();
  }
});

test('a steering line counts as sent once the agent takes it: Claude Code takes it, an ACP agent that cannot gets it back at Stop', async () => {
  const fakeCodex = resolve(here, '../../../tests/fixtures/acp/codex-acp');
  for (const { name, provider, model, prompt, taken } of [
    { name: 'claude', provider: 'claude_code', model: 'sonnet', prompt: 'steps 400 every 40', taken: true },
    { name: 'acp', provider: 'acp:codex', model: 'm0', prompt: 'please hang', taken: false },
  ]) {
    const remote = await startRegisteredRemote();
    const acpLog = join(scratch, `codex-steer-${name}.jsonl`);
    const s = await startStudio({
      services: [remote],
      project: true,
      dist,
      accountToken: 'account-token-1',
      serverEnv: { QUORVANE_CLAUDE: fakeClaude, FAKE_CLAUDE_LOG: join(scratch, `claude-steer-${name}.jsonl`), QUORVANE_CODEX_ACP: fakeCodex, FAKE_ACP_LOG: acpLog },
    });
    try {
      await api(s.server.base, '/api/claude/providers/enabled?provider=acp%3Acodex', { method: 'POST', body: JSON.stringify({ enabled: true }) });
      await api(s.server.base, '/api/ui-state/selected-model', { method: 'PUT', body: JSON.stringify({ provider, id: model }) });
      const panel = await openPanel(s.page, s.site.origin);
      const log = panel.getByRole('log', { name: 'Conversation' });
      const box = panel.getByRole('textbox', { name: 'Message' });
      await box.fill(prompt);
      await panel.getByRole('button', { name: 'Send' }).click();
      await panel.getByPlaceholder('Steer the agent while it works…').waitFor();
      await box.fill('go this way');
      await panel.getByRole('button', { name: 'Send' }).click();
      await log.locator('.turn-user', { hasText: 'go this way' }).waitFor();
      // The line shows as the page sends it: the request may come a moment later.
      await waitFor(() => s.requests.some((r) => new URL(r.url()).pathname === '/api/claude/steer'), { what: 'the steering sent' });
      await settled(s.requests, '/api/claude/steer');
      const steered = s.requests.filter((r) => new URL(r.url()).pathname === '/api/claude/steer');
      assert.equal(steered.length, 1, name);
      assert.equal((await (await steered[0].response()).json()).delivered, true, name);
      if (taken) {
        // Taken once the agent has read it (its own log says so): the queue's mark is gone
        // only then; before it is drawn, its absence proves nothing.
        const claudeLog = join(scratch, `claude-steer-${name}.jsonl`);
        await waitFor(async () => (await readFile(claudeLog, 'utf8').catch(() => '')).includes('go this way'), { what: 'the steering read by the agent' });
        await waitFor(async () => (await panel.getByText('1 queued', { exact: false }).count()) === 0, { what: 'the steering taken by the agent' });
      } else assert.equal(await panel.getByText('1 queued', { exact: false }).count(), 1, 'delivered, not taken: still queued');

      await panel.getByRole('button', { name: 'Stop', exact: true }).click();
      await log.getByText('You stopped this turn.').waitFor();
      await shot(s.page, `steer-${name}`);
      if (taken) {
        assert.equal(await box.inputValue(), '', name);
        assert.equal(await log.locator('.turn-user', { hasText: 'go this way' }).count(), 1, name);
      } else {
        await waitFor(async () => (await box.inputValue()) === 'go this way', { what: 'the untaken steering back in the composer' });
        assert.equal(await log.locator('.turn-user', { hasText: 'go this way' }).count(), 0, name);
      }
    } finally {
      await s.close();
    }
  }
});

test('a model picked in one window is the model of every window: the other shows it at once and its turns go with it', async () => {
  const { remote, runs } = await startTurnService((res, body) =>
    res.end(
      frame({ event: 'stream_start', stream_type: 'message' }) +
        frame({ event: 'delta', stream_type: 'message', content: `${body.model} answered ${body.message}` }) +
        frame({ event: 'run_complete', summary: '' }),
    ),
  );
  const models = [
    { id: 'fake-model', name: 'Fake model' },
    { id: 'other-model', name: 'Other model' },
  ];
  const s = await startStudio({ services: [remote], project: true, dist, userFiles: connectedOpenRouter(models) });
  try {
    await api(s.server.base, '/api/ui-state/selected-model', { method: 'PUT', body: JSON.stringify({ provider: 'openrouter', id: 'fake-model' }) });
    const one = await openPanel(s.page, s.site.origin);
    const page2 = await s.context.newPage();
    await followEventStreams(page2);
    const two = await openPanel(page2, s.site.origin);
    const picked = (panel) => panel.getByRole('combobox', { name: 'Model' }).inputValue();
    assert.equal(await picked(two), 'openrouter\u0000fake-model');

    await one.getByRole('combobox', { name: 'Model' }).selectOption('openrouter\u0000other-model');
    await waitFor(async () => (await picked(two)) === 'openrouter\u0000other-model', { what: 'window two showing the model picked in window one' });
    if (shots) await page2.screenshot({ path: join(shots, 'conversation-corners-model-followed.png') });
    await two.getByRole('textbox', { name: 'Message' }).fill('which model?');
    await two.getByRole('button', { name: 'Send' }).click();
    await two.getByRole('log', { name: 'Conversation' }).getByText('other-model answered which model?').waitFor();
    assert.deepEqual(
      runs.map((r) => r.model),
      ['other-model'],
    );
    assert.deepEqual(await api(s.server.base, '/api/ui-state/selected-model'), { id: 'other-model', provider: 'openrouter' });

    // picked while window two's event stream is down: window two takes it when the stream comes back
    const refuse = (route) => route.abort('connectionrefused');
    await page2.route('**/api/events*', refuse);
    await dropEventStreams(page2);
    await one.getByRole('combobox', { name: 'Model' }).selectOption('openrouter\u0000fake-model');
    await waitFor(async () => (await api(s.server.base, '/api/ui-state/selected-model'))?.id === 'fake-model', { what: 'the pick stored' });
    assert.equal(await picked(two), 'openrouter\u0000other-model');
    const reconnected = page2.waitForResponse((r) => r.url().includes('/api/events'), { timeout: 60_000 });
    await page2.unroute('**/api/events*', refuse);
    await reconnected;
    await waitFor(async () => (await picked(two)) === 'openrouter\u0000fake-model', { what: 'window two taking the pick made while its stream was down' });
  } finally {
    await s.close();
  }
});

test("a conversation moved from Codex to Claude Code and back goes on: no agent is handed the other's session", async () => {
  const remote = await startRegisteredRemote();
  const fakeCodex = resolve(here, '../../../tests/fixtures/acp/codex-acp');
  const claudeLog = join(scratch, 'claude-switch.jsonl');
  const s = await startStudio({
    services: [remote],
    project: true,
    dist,
    accountToken: 'account-token-1',
    serverEnv: { QUORVANE_CLAUDE: fakeClaude, FAKE_CLAUDE_LOG: claudeLog, QUORVANE_CODEX_ACP: fakeCodex, FAKE_ACP_LOG: join(scratch, 'codex-switch.jsonl') },
  });
  try {
    await api(s.server.base, '/api/claude/providers/enabled?provider=acp%3Acodex', { method: 'POST', body: JSON.stringify({ enabled: true }) });
    const pick = (provider, id) => api(s.server.base, '/api/ui-state/selected-model', { method: 'PUT', body: JSON.stringify({ provider, id }) });
    const log = () => s.page.getByRole('complementary', { name: 'Agent panel' }).getByRole('log', { name: 'Conversation' });
    /** Picks the model (the picker reads it as the page loads), reopens the conversation and says a line. */
    const turn = async (provider, id, text, answer) => {
      await pick(provider, id);
      const panel = await openPanel(s.page, s.site.origin);
      await panel.getByRole('textbox', { name: 'Message' }).fill(text);
      await panel.getByRole('button', { name: 'Send' }).click();
      await log().getByText(answer).last().waitFor();
      await waitFor(async () => (await panel.getByRole('button', { name: 'Stop', exact: true }).count()) === 0, { what: `the turn "${text}" ending` });
    };
    await turn('acp:codex', 'm0', 'say hello', 'hello from codex m0');
    await waitFor(async () => ((await api(s.server.base, '/api/ui-state/chat-open-tabs')) ?? []).length === 1, { what: 'the open tab kept' });
    await turn('claude_code', 'sonnet', 'now in claude', 'you said: now in claude');
    await turn('acp:codex', 'm0', 'back in codex', 'you said: back in codex');
    await turn('claude_code', 'sonnet', 'claude once more', 'you said: claude once more');
    assert.equal(await log().getByRole('alert').count(), 0, await log().innerText());
    // Claude Code was never handed Codex's session (the one session a conversation keeps is its last agent's)
    const starts = (await logLines(claudeLog)).filter((l) => l.argv?.includes('--include-partial-messages'));
    assert.equal(starts.length, 2);
    for (const { argv } of starts) assert.ok(!argv.some((a, i) => a.startsWith('--resume') && !/fake-session-1/.test(a === '--resume' ? argv[i + 1] : a)), argv.join(' '));
    await shot(s.page, 'switched-agents');
  } finally {
    await s.close();
  }
});

test('a tab closed while its turn runs ends the agent and keeps the turn marked as stopped', async () => {
  await withLongTurn('close-running', async (s, panel, agent) => {
    await panel.getByRole('log', { name: 'Conversation' }).getByRole('button', { name: /Bash/ }).first().waitFor();
    await panel.getByRole('button', { name: 'Close steps 400 every 40' }).click();
    await waitFor(() => !alive(agent.pid), { what: 'the agent of the closed tab gone' });
    const [summary] = await api(s.server.base, '/api/conversations');
    const stored = await waitFor(
      async () => {
        const c = await api(s.server.base, `/api/conversations/${summary.id}`);
        return c.messages.some((m) => m.kind === 'system_notice' && m.text === 'You stopped this turn.') ? c : null;
      },
      { what: 'the closed turn saved as stopped', timeoutMs: 20_000 },
    );
    assert.ok(stored.messages.some((m) => m.kind === 'tool_call'));
    assert.ok(!stored.messages.some((m) => m.kind === 'tool_call' && m.status === 'running'), 'no tool call left running');
    // opened again from the list, it reads as stopped
    await panel.getByRole('button', { name: 'Earlier conversations' }).click();
    await panel
      .getByRole('button', { name: /steps 400 every 40/ })
      .first()
      .click();
    await panel.getByRole('log', { name: 'Conversation' }).getByText('You stopped this turn.').waitFor();
    await shot(s.page, 'closed-running');
  });
});

test("a window that saw another window's turn on another agent goes on in that agent's session", async () => {
  const remote = await startRegisteredRemote();
  const fakeCodex = resolve(here, '../../../tests/fixtures/acp/codex-acp');
  const codexLog = join(scratch, 'codex-two-windows.jsonl');
  const s = await startStudio({
    services: [remote],
    project: true,
    dist,
    accountToken: 'account-token-1',
    serverEnv: { QUORVANE_CLAUDE: fakeClaude, FAKE_CLAUDE_LOG: join(scratch, 'claude-two-agents.jsonl'), QUORVANE_CODEX_ACP: fakeCodex, FAKE_ACP_LOG: codexLog },
  });
  try {
    await api(s.server.base, '/api/claude/providers/enabled?provider=acp%3Acodex', { method: 'POST', body: JSON.stringify({ enabled: true }) });
    const say = async (panel, text, answer) => {
      await panel.getByRole('textbox', { name: 'Message' }).fill(text);
      await panel.getByRole('button', { name: 'Send' }).click();
      await panel.getByRole('log', { name: 'Conversation' }).getByText(answer).waitFor();
      await panel.getByRole('button', { name: 'Stop', exact: true }).waitFor({ state: 'detached' });
    };
    await claudeModel(s.server.base);
    await say(await openPanel(s.page, s.site.origin), 'first in claude', 'you said: first in claude');
    const [{ id }] = await waitFor(
      async () => {
        const list = await api(s.server.base, '/api/conversations');
        return list.length === 1 && list[0].turn_count === 1 ? list : null;
      },
      { what: 'the first turn saved' },
    );
    await waitFor(async () => JSON.stringify(await api(s.server.base, '/api/ui-state/chat-open-tabs')) === JSON.stringify([id]), { what: 'the open tab kept' });

    // both windows hold the conversation as Claude Code left it; window one goes on in Codex
    await api(s.server.base, '/api/ui-state/selected-model', { method: 'PUT', body: JSON.stringify({ provider: 'acp:codex', id: 'm0' }) });
    const page2 = await s.context.newPage();
    const two = await openPanel(page2, s.site.origin);
    await two.getByRole('log', { name: 'Conversation' }).getByText('you said: first in claude').waitFor();
    await say(await openPanel(s.page, s.site.origin), 'say hello', 'hello from codex m0');
    await waitFor(async () => (await api(s.server.base, `/api/conversations/${id}`)).cli_conversation_id === 'sess-1', { what: "Codex's session stored" });

    // window two shows that turn, and its own next line goes on in Codex's session
    await two.getByRole('log', { name: 'Conversation' }).getByText('hello from codex m0').waitFor({ timeout: 20_000 });
    await say(two, 'and then', 'you said: and then');
    // each start of the agent that took a turn (the model list starts it too), with the session it opened
    const starts = [];
    for (const line of await logLines(codexLog)) {
      if (line.pid) starts.push({ session: null, prompted: false });
      else if (line.in?.method === 'session/new' || line.in?.method === 'session/load') starts.at(-1).session = `${line.in.method} ${line.in.params?.sessionId ?? ''}`.trim();
      else if (line.in?.method === 'session/prompt') starts.at(-1).prompted = true;
    }
    const sessions = starts.filter((t) => t.prompted).map((t) => t.session);
    assert.deepEqual(sessions, ['session/new', 'session/load sess-1']);
    await waitFor(async () => (await api(s.server.base, `/api/conversations/${id}`)).messages.filter((m) => m.kind === 'user_prompt').length === 3, { what: "window two's turn stored" });
    const stored = await api(s.server.base, `/api/conversations/${id}`);
    assert.equal(stored.cli_conversation_id, 'sess-1');
    assert.equal(stored.model_selection?.provider, 'acp:codex');
    await shot(page2, 'two-agents');
  } finally {
    await s.close();
  }
});
