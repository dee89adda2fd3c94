import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { test } from 'node:test';
import { claudeLog, deltas, eventually, lastFrame, processGone, runnerEnv, startRunner, tempDir, turnRunner } from './support.mjs';

const last = lastFrame;

test('a turn streams its text, its usage and ends with run_complete; Claude Code runs in the turn folder', async (t) => {
  const { dir, runner } = turnRunner(t, 'say hello', { QUORVANE_CLAUDE_API_KEY: 'sk-stored', QUORVANE_LOCAL_TOKEN: 'tok' });
  const { code } = await runner.ended;
  assert.equal(code, 0);
  assert.equal(deltas(runner.frames), 'hello world');
  const start = runner.frames[0];
  assert.deepEqual({ type: start.type, event: start.event, cwd: start.cwd, steer_channel: start.steer_channel }, { type: 'run_start', event: 'run_start', cwd: dir, steer_channel: 'chan-1' });
  const usage = runner.frames.find((f) => f.event === 'usage');
  assert.deepEqual([usage.input_tokens, usage.output_tokens, usage.cache_read_input_tokens, usage.cache_creation_input_tokens, usage.total_cost_usd], [11, 7, 3, 2, 0.0123]);
  assert.deepEqual(last(runner), { event: 'run_complete', end_run: true, summary: 'hello world', subtype: 'success', num_turns: 1, duration_ms: 12 });
  assert.match(runner.output, /^(data: \{[^\n]*\}\n\n)+$/, 'nothing but frames on stdout');

  const [started, ...rest] = claudeLog(dir);
  assert.equal(started.cwd, dir);
  assert.equal(started.api_key, 'sk-stored', 'the stored key reaches Claude Code as ANTHROPIC_API_KEY');
  assert.deepEqual(started.studio_vars, [], "the Studio's own variables stay with the runner");
  assert.ok(!started.argv.join(' ').includes('sk-stored') && !started.argv.join(' ').includes('tok'));
  // Only the user's settings: a project's own could allow tools the Studio never asked about.
  assert.ok(started.argv.includes('--setting-sources=user'), started.argv.join(' '));
  const prompt = rest.map((r) => r.in && JSON.parse(r.in)).find((m) => m?.type === 'user');
  assert.equal(prompt.message.content, 'say hello');
  assert.ok(
    rest.some((r) => r.closed),
    'Claude Code ended with the runner',
  );
});

test('text a whole message carries beyond its deltas is added once', async (t) => {
  const { runner } = turnRunner(t, 'fill in');
  await runner.ended;
  assert.equal(deltas(runner.frames), 'whole text');
});

test('permission answers: only allow true lets the tool run', async (t) => {
  const cases = [
    { answer: { allow: true }, behavior: 'allow' },
    { answer: { allow: false }, behavior: 'deny' },
    { answer: { allow: 'yes' }, behavior: 'deny' },
  ];
  for (const { answer, behavior } of cases) {
    const { dir, runner } = turnRunner(t, 'perm please');
    const asked = await runner.waitFor((f) => f.event === 'permission_request');
    assert.deepEqual(
      { channel: asked.channel, name: asked.name, permission_class: asked.permission_class, tool_id: asked.tool_id, input: asked.input },
      { channel: 'chan-1', name: 'Bash', permission_class: 'shell', tool_id: 'toolu_bash', input: { command: 'ls' } },
    );
    runner.send({ op: 'permission', request_id: 'someone-else', allow: true });
    runner.send({ op: 'permission', request_id: asked.request_id, ...answer });
    await runner.ended;
    assert.equal(last(runner).event, 'run_complete');
    assert.deepEqual(
      claudeLog(dir)
        .filter((r) => r.tool)
        .map((r) => r.behavior),
      [behavior],
      JSON.stringify(answer),
    );
  }
});

test('a permission question comes after the tool call it asks about, of the main agent and of a sub-agent', async (t) => {
  // Claude Code writes a tool call and its question back to back; the SDK
  // answers control requests at once while messages wait in its queue.
  const cases = [
    { prompt: 'talk then ask', toolId: 'toolu_talk_bash', call: (f) => f.event === 'tool_start' },
    { prompt: 'agent asks', toolId: 'toolu_sa_ask', call: (f) => f.event === 'agent_step' && f.step === 'tool' },
  ];
  for (const { prompt, toolId, call } of cases) {
    const { runner } = turnRunner(t, prompt);
    const asked = await runner.waitFor((f) => f.event === 'permission_request');
    assert.equal(asked.tool_id, toolId, prompt);
    const at = runner.frames.indexOf(asked);
    const callAt = runner.frames.findIndex((f) => call(f) && f.tool_id === toolId);
    assert.ok(callAt >= 0 && callAt < at, `${prompt}: the call (frame ${callAt}) before its question (frame ${at})`);
    assert.equal(deltas(runner.frames.slice(0, at)), 'la '.repeat(400), prompt);
    runner.send({ op: 'permission', request_id: asked.request_id, allow: true });
    await runner.ended;
    assert.equal(last(runner).event, 'run_complete', prompt);
    assert.ok(deltas(runner.frames).endsWith('ran it'), prompt);
  }
});

test('closed input or SIGTERM while a permission waits is a deny, then error and run_complete; Claude Code is stopped', async (t) => {
  for (const stop of ['close', 'SIGTERM']) {
    const { dir, runner } = turnRunner(t, 'perm please');
    await runner.waitFor((f) => f.event === 'permission_request');
    const claudePid = claudeLog(dir)[0].pid;
    if (stop === 'close') runner.child.stdin.end();
    else runner.child.kill('SIGTERM');
    const { code } = await runner.ended;
    assert.equal(code, 0, stop);
    const tail = runner.frames.slice(-2).map((f) => f.event);
    assert.deepEqual(tail, ['error', 'run_complete'], stop);
    assert.ok(!claudeLog(dir).some((r) => r.behavior === 'allow'), stop);
    await eventually(() => processGone(claudePid), `Claude Code to end (${stop})`);
  }
});

test('a steer joins the running turn, which ends once the steer is answered too', async (t) => {
  const { runner } = turnRunner(t, 'perm please');
  const asked = await runner.waitFor((f) => f.event === 'permission_request');
  runner.send({ op: 'steer', steer_id: 's-1', prompt: 'and more', images: null });
  await runner.waitFor((f) => f.event === 'steer_taken' && f.steer_id === 's-1');
  runner.send({ op: 'permission', request_id: asked.request_id, allow: true });
  await runner.ended;
  assert.equal(deltas(runner.frames), 'ran ityou said: and more');
  assert.equal(runner.frames.filter((f) => f.event === 'run_complete').length, 1);
  assert.equal(last(runner).event, 'run_complete');
});

test('files the agent wrote are reported to the sync URL once, with the token, before run_complete', async (t) => {
  const posts = [];
  const server = http.createServer((request, response) => {
    let body = '';
    request.on('data', (chunk) => {
      body += chunk;
    });
    request.on('end', () => {
      posts.push({ url: request.url, token: request.headers['x-quorvane-token'], body: JSON.parse(body) });
      response.end('{"ok":true,"synced":1}');
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => server.close());
  const url = `http://127.0.0.1:${server.address().port}/api/claude/synced`;
  const { dir, runner } = turnRunner(t, 'write made.txt', { QUORVANE_SYNC_URL: url, QUORVANE_LOCAL_TOKEN: 'local-tok' });
  const asked = await runner.waitFor((f) => f.event === 'permission_request');
  assert.equal(asked.permission_class, 'write');
  runner.send({ op: 'permission', request_id: asked.request_id, allow: true });
  await runner.ended;
  assert.ok(fs.existsSync(path.join(dir, 'made.txt')));
  assert.deepEqual(posts, [{ url: '/api/claude/synced', token: 'local-tok', body: { paths: [path.join(dir, 'made.txt')] } }]);
  assert.equal(last(runner).event, 'run_complete');
});

test('a failed sign-in of the agent is an auth_required error, and the turn does not end as a success', async (t) => {
  const { runner } = turnRunner(t, 'auth fail');
  await runner.ended;
  const error = runner.frames.find((f) => f.event === 'error');
  assert.equal(error.code, 'auth_required');
  assert.equal(deltas(runner.frames), '', 'the failed call is said once, as the error, not also as an answer');
  assert.deepEqual([last(runner).event, last(runner).subtype], ['run_complete', 'error']);
});

test("each of Claude Code's retries of the model call is a warning notice, before the turn's error", async (t) => {
  const { runner } = turnRunner(t, 'retry twice');
  await runner.ended;
  const tail = runner.frames.filter((f) => ['run_notice', 'error', 'run_complete'].includes(f.event));
  assert.deepEqual(tail, [
    { event: 'run_notice', level: 'warning', title: 'Retrying the model call', text: 'Attempt 1 of 10 failed (status 401, authentication_failed). Trying again in 1 s.' },
    { event: 'run_notice', level: 'warning', title: 'Retrying the model call', text: 'Attempt 2 of 10 failed (status 401, authentication_failed). Trying again in 1 s.' },
    { event: 'error', message: 'Invalid API key · Please run /login', code: 'auth_required' },
    { event: 'run_complete', end_run: true, summary: 'Invalid API key · Please run /login', subtype: 'error', num_turns: 1, duration_ms: 12 },
  ]);
});

test("a sub-agent's start, steps and report are agent_step frames, its count agents_tick", async (t) => {
  const { runner } = turnRunner(t, 'run agent');
  await runner.ended;
  const trail = runner.frames
    .filter((f) => f.event === 'agent_step' || f.event === 'agents_tick' || f.stream_type === 'tool')
    .map((f) => {
      if (f.event === 'agents_tick') return ['tick', f.agents_active, f.agents_total, f.agents_tokens];
      if (f.event === 'agent_step') return [f.step, f.agent_id, f.agent_type, f.tokens, f.task ?? f.text ?? f.detail ?? '', f.name ?? null];
      return [f.event, f.tool_id];
    });
  assert.deepEqual(trail, [
    ['tool_start', 'toolu_task'],
    ['start', 'toolu_task', 'Explore', 0, 'Look around', null],
    ['tick', 1, 1, 0],
    ['text', 'toolu_task', 'Explore', 105, 'Looking at the folder.', null],
    ['tool', 'toolu_task', 'Explore', 109, 'ls', 'Bash'],
    ['tool_end', 'toolu_task', 'Explore', 109, 'made.txt', 'Bash'],
    ['text', 'toolu_task', 'Explore', 120, 'Found made.txt.', null],
    ['tool_result', 'toolu_task'],
    ['end', 'toolu_task', 'Explore', 120, 'Found made.txt.', null],
    ['tick', 0, 1, 120],
  ]);
  const start = runner.frames.find((f) => f.step === 'start');
  assert.equal(start.brief, 'List the files of the folder');
  assert.equal(runner.frames.find((f) => f.step === 'end').is_error, false);
  assert.equal(deltas(runner.frames), 'the agent found made.txt', "the sub-agent's words stay out of the answer");
  assert.deepEqual([last(runner).event, last(runner).subtype], ['run_complete', 'success']);
});

test('a sub-agent still running when the turn is stopped ends as failed before the turn ends', async (t) => {
  const { runner } = turnRunner(t, 'hold agent');
  await runner.waitFor((f) => f.step === 'tool_end');
  runner.child.stdin.end();
  await runner.ended;
  const events = runner.frames.slice(-4).map((f) => [f.event, f.step ?? f.agents_active ?? null]);
  assert.deepEqual(events, [
    ['agent_step', 'end'],
    ['agents_tick', 0],
    ['error', null],
    ['run_complete', null],
  ]);
  const end = runner.frames.find((f) => f.step === 'end');
  assert.deepEqual([end.is_error, end.state], [true, 'stopped']);
});

test('without a Claude Code program the turn ends with the reason', async (t) => {
  for (const [cli, reason] of [
    [undefined, /Claude Code is not installed/],
    ['/nowhere/claude', /Claude Code was not found at \/nowhere\/claude/],
  ]) {
    const { runner } = turnRunner(t, 'say hello', { QUORVANE_CLAUDE_CLI: cli });
    await runner.ended;
    assert.deepEqual(
      runner.frames.map((f) => f.event),
      ['error', 'run_complete'],
    );
    assert.match(runner.frames[0].message, reason);
  }
});

test('a bridged chat runs without tools and without waiting for the end of its input', async (t) => {
  for (const framing of ['closed', 'line-open']) {
    const dir = tempDir(t);
    const runner = startRunner(runnerEnv(dir));
    t.after(() => runner.child.kill('SIGKILL'));
    const request = { mode: 'ask', provider: 'claude_code', model: 'sonnet', prompt: 'say hello', system_prompt: 'be short' };
    if (framing === 'closed') runner.child.stdin.end(JSON.stringify(request));
    else runner.send(request); // the task daemon keeps its input open
    const { code } = await runner.ended;
    assert.equal(code, 0, framing);
    assert.equal(deltas(runner.frames), 'hello world', framing);
    assert.equal(last(runner).event, 'run_complete', framing);
    const argv = claudeLog(dir)[0].argv;
    assert.ok(argv.includes('--tools='), `${framing}: ${argv.join(' ')}`);
  }
});

test("in mode door the page's own tools are called through client_tool_call and its tool_result", async (t) => {
  const tools = [{ name: 'pick_color', description: 'Pick a colour', input_schema: { type: 'object', properties: { hint: { type: 'string' } } } }];
  const { dir, runner } = turnRunner(t, 'use page tool', {}, { mode: 'door', client_tools: tools });
  const call = await runner.waitFor((f) => f.event === 'client_tool_call');
  assert.deepEqual([call.name, call.channel, call.input], ['pick_color', 'chan-1', { hint: 'sky' }]);
  runner.send({ op: 'tool_result', call_id: 'not-this-one', output: 'red', is_error: false, images: null });
  runner.send({ op: 'tool_result', call_id: call.call_id, output: 'blue', is_error: false, images: null });
  await runner.ended;
  assert.equal(deltas(runner.frames), 'the page said blue');
  assert.ok(!runner.frames.some((f) => f.event === 'permission_request'), 'the page asks its user itself');
  assert.deepEqual(
    claudeLog(dir)
      .filter((r) => 'tool_reply' in r)
      .map((r) => r.tool_reply),
    ['blue'],
  );
});

test('a reader that went away ends the runner quietly and stops Claude Code', async (t) => {
  const { dir, runner } = turnRunner(t, 'perm please');
  await runner.waitFor((f) => f.event === 'permission_request');
  const claudePid = claudeLog(dir)[0].pid;
  runner.child.stdout.destroy();
  // The next frame (steer_taken) finds nobody to read it.
  runner.send({ op: 'steer', steer_id: 's-gone', prompt: 'anyone?', images: null });
  const { code } = await runner.ended;
  assert.equal(code, 0);
  assert.doesNotMatch(runner.stderr, /runner: .*Error/);
  assert.ok(!claudeLog(dir).some((r) => r.behavior === 'allow'));
  await eventually(() => processGone(claudePid), 'Claude Code to end');
});

test("a Claude Code too old to take the user's MCP servers ends the turn with the reason, not a wait", async (t) => {
  const dir = tempDir(t);
  const list = path.join(dir, 'mcp-servers.json');
  fs.writeFileSync(list, JSON.stringify({ tools: { type: 'stdio', command: 'node', args: ['server.mjs'], env: { KEY: 'secret' } } }));
  const { runner } = turnRunner(t, 'say hello', { QUORVANE_MCP_SERVERS: list, FAKE_CLAUDE_OLD: '1' });
  const { code } = await runner.ended;
  assert.equal(code, 0);
  const error = runner.frames.find((f) => f.event === 'error');
  assert.match(error?.message ?? '', /too old to read MCP servers/, JSON.stringify(runner.frames));
  assert.equal(last(runner).event, 'run_complete');
});
