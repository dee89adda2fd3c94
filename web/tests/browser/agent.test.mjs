// Agent turns from the panel (private network): a turn on a remote model goes
// to the remote service on 8002 and streams back into the conversation; a
// second turn aborts the first quietly; with no model nothing is sent.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { once } from 'node:events';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { api, buildLocalRemoteBundle, connectedOpenRouter, modelListed, startFakeService, startStudio, waitFor } from './harness.mjs';

const frame = (event) => `data: ${JSON.stringify(event)}\n\n`;
const shot = (s, name) => (process.env.QV_WEB_SHOTS ? s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, `agent-${name}.png`) }) : null);

/** The remote service: the account record and a run stream whose first answer is held open. */
async function fakeRemote() {
  const runs = [];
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
      if (req.url === '/api/v1/auth/me') {
        res.writeHead(200, { ...cors, 'content-type': 'application/json' }).end(JSON.stringify({ id: 'u1', email: 'ada@example.com', is_quorvane_dev: true }));
        return;
      }
      if (req.url === '/api/v1/lifecycle/run' && req.method === 'POST') {
        const run = { body: JSON.parse(text), closed: false };
        runs.push(run);
        res.on('close', () => (run.closed = true));
        res.writeHead(200, { ...cors, 'content-type': 'text/event-stream' });
        if (runs.length === 1) {
          // the first turn streams a little and then hangs on
          res.write(frame({ event: 'stream_start', stream_type: 'message' }) + frame({ event: 'delta', stream_type: 'message', content: 'first <b>part</b>' }));
          return;
        }
        res.write(frame({ event: 'stream_start', stream_type: 'message' }));
        res.write(frame({ event: 'delta', stream_type: 'message', content: 'second ' }));
        res.write(': a comment line\n');
        // the last line has no final newline
        res.end(frame({ event: 'delta', stream_type: 'message', content: 'answer' }) + frame({ event: 'run_complete', summary: '' }).trimEnd());
        return;
      }
      res.writeHead(404, { ...cors, 'content-type': 'application/json' }).end('{"detail":"not here"}');
    });
  });
  server.listen(8002, '127.0.0.1');
  await once(server, 'listening');
  return {
    runs,
    close: () =>
      new Promise((r) => {
        server.closeAllConnections();
        server.close(() => r());
      }),
  };
}

const scratch = await mkdtemp(join(tmpdir(), 'qv-web-bundle-'));
const dist = await buildLocalRemoteBundle(scratch);
after(() => rm(scratch, { recursive: true, force: true }));

async function openPanel(s) {
  await s.page.goto(s.site.origin + '/');
  await s.page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
  await s.page.keyboard.press('Control+Shift+A');
  return s.page.getByRole('complementary', { name: 'Agent panel' });
}

test('a remote turn streams into the conversation; a second turn aborts the first quietly', async () => {
  const remote = await fakeRemote();
  // the model comes from a connected provider's catalog
  const s = await startStudio({ services: [remote], project: true, dist, userFiles: connectedOpenRouter([{ id: 'fake-model', name: 'Fake model' }]) });
  try {
    await api(s.server.base, '/api/ui-state/selected-model', { method: 'PUT', body: JSON.stringify({ provider: 'openrouter', id: 'fake-model' }) });
    const panel = await openPanel(s);
    await panel.getByRole('combobox', { name: 'Model' }).getByText('Fake model').waitFor({ state: 'attached' });
    await panel.getByRole('textbox', { name: 'Message' }).fill('What is in this project?');
    await panel.getByRole('button', { name: 'Send' }).click();
    const log = panel.getByRole('log', { name: 'Conversation' });
    // the markup of a model's text stays text
    await log.getByText('first <b>part</b>').waitFor();
    assert.equal(await log.locator('b', { hasText: 'part' }).count(), 0);
    const first = remote.runs[0].body;
    assert.equal(first.message, 'What is in this project?');
    assert.equal(first.provider, 'sdk');
    assert.equal(first.model, 'fake-model');
    assert.equal(first.project_id, null); // local only
    assert.equal(first.stateless, true);
    assert.deepEqual(first.history, []);
    assert.equal(first.workspace_root, s.projectDir);
    assert.deepEqual(
      first.ide_tools.map((t) => t.name),
      ['run_command'],
    );

    await panel.getByRole('textbox', { name: 'Message' }).fill('Never mind, list the files.');
    await panel.getByRole('button', { name: 'Send' }).click();
    await log.getByText('second answer').waitFor();
    await waitFor(() => remote.runs[0].closed, { what: 'the first stream aborted' });
    assert.equal(remote.runs[1].body.conversation_id, first.conversation_id);
    assert.equal(await panel.getByRole('alert').count(), 0);
    await waitFor(async () => !(await log.locator('[aria-busy="true"]').count()), { what: 'the turn ending' });
    if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'agent.png') });
  } finally {
    await s.close();
  }
});

test('with no model picked nothing is posted', async () => {
  const remote = await fakeRemote();
  const s = await startStudio({ services: [remote], project: true, dist });
  try {
    const panel = await openPanel(s);
    await panel.getByRole('textbox', { name: 'Message' }).fill('hello');
    await panel.getByRole('button', { name: 'Send' }).click();
    await panel.getByRole('alert').getByText('Select Model — no model is picked, so this turn was not sent.').waitFor();
    const turns = s.requests.filter((r) => /\/api\/(claude\/query|v1\/lifecycle\/run)/.test(r.url()));
    assert.deepEqual(
      turns.map((r) => r.url()),
      [],
    );
    assert.equal(remote.runs.length, 0);
    // the draft is kept for when a model is picked
    assert.equal(await panel.getByRole('textbox', { name: 'Message' }).inputValue(), 'hello');
  } finally {
    await s.close();
  }
});

test('a developer opens the home conversation: named once, attended, closed', async () => {
  const remote = await fakeRemote();
  const s = await startStudio({ services: [remote], project: true, dist, accountToken: 'account-token-1' });
  try {
    const panel = await openPanel(s);
    await panel.getByRole('button', { name: 'Home conversation' }).click();
    const tab = panel.getByRole('tab', { name: /· home$/ });
    await tab.waitFor();
    const attend = await waitFor(() => s.requests.find((r) => r.url().endsWith('/api/claude/home/attend')), { what: 'the attend request' });
    const conversationId = JSON.parse(attend.postData()).conversation_id;
    assert.ok(conversationId);
    // no held turn: the conversation waits quietly
    await panel.getByText('Ask the agent about this project.', { exact: false }).waitFor();
    await panel.getByRole('button', { name: 'Home conversation' }).click(); // the same conversation again
    assert.equal(s.requests.filter((r) => r.url().endsWith('/api/claude/home/name')).length, 1);
    assert.equal(s.requests.filter((r) => r.url().endsWith('/api/claude/home/attend')).length, 1);
    await panel.getByRole('button', { name: /^Close .*· home$/ }).click();
    const close = await waitFor(() => s.requests.find((r) => r.url().endsWith('/api/claude/home/close')), { what: 'the close request' });
    assert.deepEqual(JSON.parse(close.postData()), { conversation_id: conversationId });
  } finally {
    await s.close();
  }
});

test('a Claude Code turn runs on the server: permission asked and answered, text streamed', async () => {
  const remote = await fakeRemote();
  const scratchLog = join(scratch, 'claude-log.jsonl');
  const fakeClaude = resolve(dirname(fileURLToPath(import.meta.url)), '../../../tests/fixtures/claude/claude');
  const s = await startStudio({ services: [remote], project: true, dist, serverEnv: { QUORVANE_CLAUDE: fakeClaude, FAKE_CLAUDE_LOG: scratchLog } });
  try {
    await api(s.server.base, '/api/ui-state/selected-model', { method: 'PUT', body: JSON.stringify({ provider: 'claude_code', id: 'sonnet' }) });
    const panel = await modelListed(await openPanel(s));
    const log = panel.getByRole('log', { name: 'Conversation' });
    await panel.getByRole('textbox', { name: 'Message' }).fill('perm please');
    await panel.getByRole('button', { name: 'Send' }).click();
    const ask = panel.getByRole('group', { name: /^Permission for / });
    await ask.waitFor({ timeout: 120_000 });
    await ask.getByRole('button', { name: 'Allow' }).click();
    await ask.getByText('Allowed').waitFor();
    const answer = await waitFor(() => s.requests.find((r) => r.url().endsWith('/api/claude/permission')), { what: 'the permission answer' });
    const body = JSON.parse(answer.postData());
    assert.equal(body.allow, true);
    assert.ok(body.channel && body.request_id, answer.postData());
    await waitFor(async () => (await readFile(scratchLog, 'utf8').catch(() => '')).includes('"allow"'), { what: 'the agent getting the answer' });
    await waitFor(async () => !(await log.locator('[aria-busy="true"]').count()), { what: 'the first turn ending', timeoutMs: 120_000 });
    const turn = JSON.parse(s.requests.find((r) => r.url().endsWith('/api/claude/query')).postData());
    assert.equal(turn.provider, 'claude_code');
    assert.equal(turn.prompt, 'perm please');
    assert.equal(turn.model, 'sonnet');

    await panel.getByRole('textbox', { name: 'Message' }).fill('say hello');
    await panel.getByRole('button', { name: 'Send' }).click();
    await log.getByText('hello world').waitFor({ timeout: 120_000 });
    assert.equal(await panel.getByRole('alert').count(), 0);
    if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'agent-claude.png') });
  } finally {
    await s.close();
  }
});

test("the user's instructions and a slash command reach a Claude Code turn", async () => {
  const remote = await fakeRemote();
  const scratchLog = join(scratch, 'claude-instructions-log.jsonl');
  const fakeClaude = resolve(dirname(fileURLToPath(import.meta.url)), '../../../tests/fixtures/claude/claude');
  const s = await startStudio({ services: [remote], project: true, dist, serverEnv: { QUORVANE_CLAUDE: fakeClaude, FAKE_CLAUDE_LOG: scratchLog } });
  try {
    await api(s.server.base, '/api/ui-state/selected-model', { method: 'PUT', body: JSON.stringify({ provider: 'claude_code', id: 'sonnet' }) });
    await api(s.server.base, '/api/instructions?scope=user', { method: 'PUT', body: JSON.stringify({ content: 'Answer in English.\n' }) });
    await api(s.server.base, '/api/instructions', { method: 'POST', body: JSON.stringify({ name: 'style', description: '', body: 'Indent with tabs.', type: 'auto' }) });
    await api(s.server.base, '/api/instructions', { method: 'POST', body: JSON.stringify({ name: 'release', description: '', body: 'Bump the version first.', type: 'manual' }) });
    await api(s.server.base, '/api/commands', { method: 'POST', body: JSON.stringify({ scope: 'workspace', name: 'review', description: '', body: 'Review $ARGUMENTS closely.' }) });
    const panel = await modelListed(await openPanel(s));
    const log = panel.getByRole('log', { name: 'Conversation' });
    await panel.getByRole('textbox', { name: 'Message' }).fill('/review notes.md');
    await panel.getByRole('button', { name: 'Send' }).click();
    await log.getByText('you said: Review notes.md closely.').waitFor({ timeout: 120_000 });
    // the conversation shows what the agent was asked
    await log.getByText('Review notes.md closely.', { exact: true }).waitFor();
    const turn = JSON.parse(s.requests.find((r) => r.url().endsWith('/api/claude/query')).postData());
    assert.equal(turn.prompt, 'Review notes.md closely.');
    assert.equal(turn.instructions, 'Answer in English.\n\nIndent with tabs.');
    // the server hands them on to the agent program, after its own system prompt
    const initialize = async () =>
      (await readFile(scratchLog, 'utf8').catch(() => ''))
        .split('\n')
        .filter(Boolean)
        .map((l) => JSON.parse(l))
        .filter((l) => typeof l.in === 'string')
        .map((l) => JSON.parse(l.in))
        .filter((m) => m.type === 'control_request' && m.request?.subtype === 'initialize');
    // (the page's own one-shot questions start the program too, without them)
    const session = await waitFor(async () => (await initialize()).find((m) => m.request.appendSystemPrompt), { what: "the agent session's start" });
    assert.equal(session.request.appendSystemPrompt, 'Answer in English.\n\nIndent with tabs.');
    await waitFor(async () => !(await log.locator('[aria-busy="true"]').count()), { what: 'the turn ending', timeoutMs: 120_000 });
    await shot(s, 'instructions');
  } finally {
    await s.close();
  }
});

test('MCP servers, custom tools and native switches of Settings reach the turns: Claude Code is handed the servers, a remote model calls both through the page', async () => {
  const here = dirname(fileURLToPath(import.meta.url));
  const fixture = resolve(here, '../../../tests/fixtures/mcp/mcp_fixture.py');
  const fakeClaude = resolve(here, '../../../tests/fixtures/claude/claude');
  const claudeLog = join(scratch, 'claude-mcp-log.jsonl');
  const runs = [];
  // the run's stream stays open until the test ends it, as a run that waits for its tools' results does
  let endRun = null;
  const remote = await startFakeService(
    8002,
    (req, text) => {
      if (req.url === '/api/v1/auth/me') return { body: { id: 'u1', email: 'ada@example.com' } };
      if (req.url.startsWith('/weather/')) return { body: { forecast: `sunny in ${decodeURIComponent(new URL(req.url, 'http://x').pathname.split('/').pop())}` } };
      return { status: 404, body: { detail: 'not here' } };
    },
    (req, res, text) => {
      if (req.url !== '/api/v1/lifecycle/run' || req.method !== 'POST') return false;
      runs.push(JSON.parse(text));
      const call = (call_id, name, input) => frame({ event: 'client_tool_call', name, call_id, channel: 'remote-1', input });
      res.writeHead(200, { 'access-control-allow-origin': req.headers.origin ?? '*', 'content-type': 'text/event-stream' });
      res.write(
        frame({ event: 'stream_start', stream_type: 'message' }) +
          call('call-1', 'mcp__fixture__echo', { a: 7 }) +
          call('call-2', 'weather', { city: 'Lyon' }) +
          call('call-3', 'greet', { who: 'Ada' }),
      );
      res.write(frame({ event: 'delta', stream_type: 'message', content: 'asked the tools' }));
      endRun = () => res.end(frame({ event: 'run_complete', summary: '' }));
      return true;
    },
  );
  const s = await startStudio({
    services: [remote],
    project: true,
    dist,
    userFiles: connectedOpenRouter([{ id: 'fake-model', name: 'Fake model' }]),
    serverEnv: { QUORVANE_CLAUDE: fakeClaude, FAKE_CLAUDE_LOG: claudeLog },
  });
  try {
    await api(s.server.base, '/api/mcp-servers', {
      method: 'PUT',
      body: JSON.stringify({ fixture: { type: 'stdio', command: 'python3', args: [fixture] }, off: { type: 'stdio', command: 'python3', args: [fixture], enabled: false } }),
    });
    const param = (name) => ({ name, description: '', type: 'string', required: true });
    await api(s.server.base, '/api/custom-tools', {
      method: 'POST',
      body: JSON.stringify({
        name: 'weather',
        description: 'The weather in a city',
        params: [param('city')],
        kind: 'http',
        method: 'GET',
        url: 'http://127.0.0.1:8002/weather/{{city}}?appid=sk-weather-query-secret',
        headers: { authorization: 'Bearer sk-weather-secret' },
        permission: 'edits',
      }),
    });
    await api(s.server.base, '/api/custom-tools', {
      method: 'POST',
      body: JSON.stringify({
        name: 'greet',
        description: 'Greets someone',
        params: [param('who')],
        kind: 'bash',
        script: 'echo "hello $WHO from $QUORVANE_TOOL" # token sk-greet-script-secret',
        scope: 'workspace',
        permission: 'none',
      }),
    });
    await api(s.server.base, '/api/agent-tools/native', { method: 'PUT', body: JSON.stringify({ disabled: ['run_command', 'list_dir'], remembered: [] }) });
    await api(s.server.base, '/api/ui-state/selected-model', { method: 'PUT', body: JSON.stringify({ provider: 'claude_code', id: 'sonnet' }) });
    const panel = await modelListed(await openPanel(s));
    const log = panel.getByRole('log', { name: 'Conversation' });
    const send = async (text) => {
      await panel.getByRole('textbox', { name: 'Message' }).fill(text);
      await panel.getByRole('button', { name: 'Send' }).click();
    };
    await send('say hello');
    await log.getByText('hello world').waitFor({ timeout: 120_000 });
    // Claude Code gets the servers switched on, to start itself, over its input (their keys stay off
    // the command line); the page's one-shot questions start the program too, without them
    const logged = (await readFile(claudeLog, 'utf8'))
      .split('\n')
      .filter(Boolean)
      .map((l) => JSON.parse(l));
    const init = logged.map((l) => (typeof l.in === 'string' ? JSON.parse(l.in) : null)).find((m) => m?.request?.subtype === 'initialize' && m.request.mcpServers);
    assert.deepEqual(init?.request.mcpServers, { fixture: { type: 'stdio', command: 'python3', args: [fixture], env: {} } });
    const starts = logged.filter((l) => l.argv);
    assert.ok(!starts.some((l) => l.argv.some((a) => a.includes('mcp'))), JSON.stringify(starts.map((l) => l.argv)));
    // and is not offered its own tools for the native ones switched off
    assert.ok(
      starts.some((l) => l.argv.includes('--disallowedTools=Glob,LS,Bash')),
      JSON.stringify(starts.map((l) => l.argv)),
    );
    await waitFor(async () => !(await log.locator('[aria-busy="true"]').count()), { what: 'the Claude Code turn ending', timeoutMs: 120_000 });

    // a remote model is sent the tools, and its call goes to the server's MCP host
    const picker = panel.getByRole('combobox', { name: 'Model' });
    await picker.selectOption((await picker.locator('option', { hasText: 'Fake model' }).getAttribute('value')) ?? '');
    await send('use the tools');
    await log.getByText('asked the tools').waitFor({ timeout: 120_000 });
    assert.deepEqual(
      runs[0].mcp_tools.map((t) => [t.name, t.server, t.tool]),
      [
        ['mcp__fixture__echo', 'fixture', 'echo'],
        ['mcp__fixture__add', 'fixture', 'add'],
      ],
    );
    // the custom tools as a model calls them; where they go and what they send stays here
    assert.deepEqual(
      runs[0].custom_tools.sort((a, b) => a.name.localeCompare(b.name)),
      [
        { name: 'greet', description: 'Greets someone', input_schema: { type: 'object', properties: { who: { type: 'string' } }, required: ['who'] } },
        { name: 'weather', description: 'The weather in a city', input_schema: { type: 'object', properties: { city: { type: 'string' } }, required: ['city'] } },
      ],
    );
    const answered = (n) =>
      waitFor(
        () => {
          const found = s.requests.filter((r) => r.url().endsWith('/api/claude/tool-result')).map((r) => JSON.parse(r.postData()));
          return found.length === n && Object.fromEntries(found.map((b) => [b.call_id, b]));
        },
        { what: `${n} of the tools' answers` },
      );
    // the MCP tool and the script tool marked "none" run at once; the HTTP tool marked "edits" asks first
    const first = await answered(2);
    for (const id of ['call-1', 'call-3']) assert.equal(first[id].is_error, false, JSON.stringify(first[id]));
    assert.match(first['call-1'].output, /"a": 7/);
    // the script tool runs in the project
    assert.match(first['call-3'].output, /hello Ada from greet/);
    // and its answer to the service holds what it printed, not the script (a key written in it)
    assert.ok(!first['call-3'].output.includes('sk-greet-script-secret'), first['call-3'].output);
    const ask = panel.getByRole('group', { name: 'Permission for weather' });
    await ask.getByText('edits').waitFor();
    await shot(s, 'custom-tool-question');
    await ask.getByRole('button', { name: 'Allow' }).click();
    const answers = await answered(3);
    // the HTTP tool answers through the server
    assert.equal(answers['call-2'].is_error, false);
    assert.match(answers['call-2'].output, /sunny in Lyon/);
    // its answer, which goes back to the service, does not repeat the address (a key in its query)
    assert.ok(!answers['call-2'].output.includes('sk-weather-query-secret'), answers['call-2'].output);
    endRun();
    await waitFor(async () => !(await log.locator('[aria-busy="true"]').count()), { what: 'the remote turn ending' });
    assert.ok(!JSON.stringify(runs).includes('sk-weather-secret'), "a custom tool's key never goes to the service");
  } finally {
    await s.close();
  }
});

// A tool's call the user stops with the turn ends where it runs: an MCP server's call is cancelled
// at its server, a custom tool's HTTP request is closed by the studio's server.
test("a tool's call the user stops with the turn ends where it runs: an MCP server's, a custom tool's", async () => {
  const here = dirname(fileURLToPath(import.meta.url));
  const fixture = resolve(here, '../../../tests/fixtures/mcp/mcp_fixture.py');
  const fixtureLog = join(scratch, 'held-call-log.jsonl');
  const logged = async () =>
    (await readFile(fixtureLog, 'utf8').catch(() => ''))
      .split('\n')
      .filter(Boolean)
      .map((l) => JSON.parse(l));
  // the custom tool's request, held open until its client goes
  const hold = { asked: false, closed: false };
  let tool = '';
  // each run asks for the tool of its case and stays open for its result
  const remote = await startFakeService(
    8002,
    (req) => (req.url === '/api/v1/auth/me' ? { body: { id: 'u1', email: 'ada@example.com' } } : { status: 404, body: { detail: 'not here' } }),
    (req, res) => {
      if (req.url === '/hold') {
        hold.asked = true;
        res.on('close', () => (hold.closed = true));
        return true;
      }
      if (req.url !== '/api/v1/lifecycle/run' || req.method !== 'POST') return false;
      res.writeHead(200, { 'access-control-allow-origin': req.headers.origin ?? '*', 'content-type': 'text/event-stream' });
      res.write(
        frame({ event: 'stream_start', stream_type: 'message' }) +
          frame({ event: 'delta', stream_type: 'message', content: `holding ${tool}` }) +
          frame({ event: 'client_tool_call', name: tool, call_id: 'call-1', channel: 'remote-1', input: {} }),
      );
      return true;
    },
  );
  const cases = [
    {
      tool: 'mcp__fixture__hold',
      started: async () => (await logged()).find((l) => l.event === 'held')?.id,
      ended: async (held) => {
        const cancelled = await waitFor(async () => (await logged()).find((l) => l.event === 'cancelled')?.params, { what: 'the call cancelled at the MCP server' });
        assert.deepEqual(cancelled, { requestId: held, reason: 'abandoned by the caller' });
      },
    },
    {
      tool: 'slow_lookup',
      started: () => hold.asked,
      ended: () => waitFor(() => hold.closed, { what: "the custom tool's request closed" }),
    },
  ];
  const s = await startStudio({ services: [remote], project: true, dist, userFiles: connectedOpenRouter([{ id: 'fake-model', name: 'Fake model' }]) });
  try {
    await api(s.server.base, '/api/mcp-servers', {
      method: 'PUT',
      body: JSON.stringify({ fixture: { type: 'stdio', command: 'python3', args: [fixture], env: { MCP_FIXTURE_LOG: fixtureLog } } }),
    });
    await api(s.server.base, '/api/custom-tools', {
      method: 'POST',
      body: JSON.stringify({
        name: 'slow_lookup',
        description: 'Looks a long time',
        params: [],
        kind: 'http',
        method: 'GET',
        url: 'http://127.0.0.1:8002/hold',
        timeout_ms: 300000,
        permission: 'none',
      }),
    });
    await api(s.server.base, '/api/ui-state/selected-model', { method: 'PUT', body: JSON.stringify({ provider: 'openrouter', id: 'fake-model' }) });
    const panel = await openPanel(s);
    await panel.getByRole('combobox', { name: 'Model' }).getByText('Fake model').waitFor({ state: 'attached' });
    for (const c of cases) {
      tool = c.tool;
      await panel.getByRole('textbox', { name: 'Message' }).fill(`hold ${c.tool}`);
      await panel.getByRole('button', { name: 'Send' }).click();
      await panel.getByRole('log', { name: 'Conversation' }).getByText(`holding ${c.tool}`).waitFor();
      const held = await waitFor(c.started, { what: `the call of ${c.tool}` });
      await panel.getByRole('button', { name: 'Stop', exact: true }).click();
      await c.ended(held);
      await panel.getByRole('button', { name: 'Send' }).waitFor();
    }
    await shot(s, 'tool-call-stopped');
  } finally {
    await s.close();
  }
});

test('a Codex turn shows its command, not its record; the footer tells only what the agent counted', async () => {
  const remote = await fakeRemote();
  const here = dirname(fileURLToPath(import.meta.url));
  const fakeCodex = resolve(here, '../../../tests/fixtures/acp/codex-acp');
  const s = await startStudio({ services: [remote], project: true, dist, serverEnv: { QUORVANE_CODEX_ACP: fakeCodex, FAKE_ACP_LOG: join(scratch, 'codex-log.jsonl') } });
  try {
    // Codex is used once switched on, as Settings → Models does
    await api(s.server.base, '/api/claude/providers/enabled?provider=acp%3Acodex', { method: 'POST', body: JSON.stringify({ enabled: true }) });
    await api(s.server.base, '/api/ui-state/selected-model', { method: 'PUT', body: JSON.stringify({ provider: 'acp:codex', id: 'm0' }) });
    await api(s.server.base, '/api/instructions?scope=user', { method: 'PUT', body: JSON.stringify({ content: 'Answer in English.' }) });
    await api(s.server.base, '/api/mcp-servers', {
      method: 'PUT',
      body: JSON.stringify({ tools: { type: 'stdio', command: 'python3', args: ['server.py'], env: { A: '1' } }, web: { type: 'http', url: 'http://127.0.0.1:9/mcp' } }),
    });
    const panel = await modelListed(await openPanel(s));
    const log = panel.getByRole('log', { name: 'Conversation' });
    const footer = panel.locator('.turn-status');
    await panel.getByRole('textbox', { name: 'Message' }).fill('touch please');
    await panel.getByRole('button', { name: 'Send' }).click();
    // the question: the command and its folder, not codex-acp's record of the call
    const ask = panel.getByRole('group', { name: 'Permission for touch made.txt' });
    await ask.getByText('$ touch made.txt').waitFor({ timeout: 120_000 });
    await ask.getByText(s.projectDir).waitFor();
    const question = await ask.innerText();
    for (const raw of ['call_id', 'available_decisions', 'parsed_cmd', '/bin/bash']) assert.ok(!question.includes(raw), question);
    await shot(s, 'codex-question');
    await ask.getByRole('button', { name: 'Allow' }).click();
    await log.getByText('it is done').waitFor();
    await waitFor(async () => !(await log.locator('[aria-busy="true"]').count()), { what: 'the Codex turn ending' });
    // the user's instruction went ahead of the message
    const sent = (await readFile(join(scratch, 'codex-log.jsonl'), 'utf8'))
      .split('\n')
      .filter(Boolean)
      .map((l) => JSON.parse(l).in);
    const prompts = sent.filter((m) => m?.method === 'session/prompt');
    assert.deepEqual(
      prompts[0].params.prompt.map((b) => b.text),
      ['Answer in English.', 'touch please'],
    );
    // and the user's MCP servers that it takes (programs; it says nothing of HTTP ones),
    // in the session of the turn (the model list's one-shot opens one without them)
    const opened = sent.find((m) => m?.method === 'session/new' && m.params.cwd === s.projectDir);
    assert.deepEqual(opened.params.mcpServers, [{ name: 'tools', command: 'python3', args: ['server.py'], env: [{ name: 'A', value: '1' }] }]);
    // the tool line: the command as its summary, opened to `$ command` in its folder
    const line = log.locator('.turn-tool');
    assert.equal(await line.locator('.turn-tool-summary').innerText(), 'touch made.txt');
    await line.getByRole('button').click();
    await line.locator('.turn-tool-command').getByText('$ touch made.txt').waitFor();
    assert.ok(!(await line.innerText()).includes('process_id'));
    // no counts told: no token figures; the context in use as the agent said it
    await footer.getByText('Context 940 of 258k', { exact: false }).waitFor();
    assert.doesNotMatch(await footer.innerText(), /\bin · .* out\b/);
    await shot(s, 'codex-command');

    // counts told: the turn's own figures, nothing of the turn before
    await panel.getByRole('textbox', { name: 'Message' }).fill('say hello');
    await panel.getByRole('button', { name: 'Send' }).click();
    await log.getByText('hello from codex m0').waitFor();
    await waitFor(async () => !(await log.locator('[aria-busy="true"]').count()), { what: 'the second Codex turn ending' });
    await footer.getByText('70 in · 20 out', { exact: false }).waitFor();
    assert.doesNotMatch(await footer.innerText(), /Context 940/);
  } finally {
    await s.close();
  }
});
