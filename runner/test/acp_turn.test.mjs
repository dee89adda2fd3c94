import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { acpPermissionClass, commandText, permissionInput, permissionOutcome } from '../src/acp/permissions.mjs';
import { claudeLog, deltas, eventually, FAKE_ACP_DIR, oneShot, processGone, runnerEnv, startRunner, tempDir } from './support.mjs';

const acpLog = (dir) => claudeLog(dir, 'acp-log.jsonl');
const requests = (dir, method) =>
  acpLog(dir)
    .filter((r) => r.in?.method === method)
    .map((r) => r.in.params);

// A runner whose PATH starts with the fake codex-acp.
function acpEnv(dir, extra = {}) {
  return runnerEnv(dir, {
    PATH: `${FAKE_ACP_DIR}:${process.env.PATH}`,
    FAKE_ACP_LOG: path.join(dir, 'acp-log.jsonl'),
    QUORVANE_PERMISSION_CHANNEL: 'task-r1',
    ...extra,
  });
}

function taskTurn(t, request, extra = {}) {
  const dir = tempDir(t);
  const runner = startRunner(acpEnv(dir, extra));
  t.after(() => runner.child.kill('SIGKILL'));
  runner.send({ provider: 'acp:codex', mode: 'task', cwd: dir, ...request });
  return { dir, runner };
}

const last = (runner) => runner.frames[runner.frames.length - 1];

test('a task turn runs the agent in its folder with its MCP servers and model, and streams its answer', async (t) => {
  const mcp = { name: 'quorvane', command: '/bin/daemon', args: ['memory-mcp'], env: [] };
  const { dir, runner } = taskTurn(t, { prompt: 'say hello', model: 'm1', system_prompt: 'remember this', mcp_servers: [mcp] }, { QUORVANE_LOCAL_TOKEN: 'tok' });
  const { code } = await runner.ended;
  assert.equal(code, 0);
  assert.equal(deltas(runner.frames), 'hello from codex m1');
  assert.equal(deltas(runner.frames, 'reasoning'), 'thinking it over');
  const start = runner.frames[0];
  assert.deepEqual([start.type, start.model, start.cwd, start.steer_channel], ['run_start', 'm1', dir, 'task-r1']);
  const usage = runner.frames.find((f) => f.event === 'usage');
  assert.deepEqual([usage.input_tokens, usage.cache_read_input_tokens, usage.output_tokens, usage.total_tokens, usage.reasoning_tokens], [70, 30, 20, 120, 5], 'cached reads are counted once');
  assert.deepEqual([last(runner).event, last(runner).subtype], ['run_complete', 'success']);

  const [started] = acpLog(dir);
  assert.equal(started.cwd, dir);
  assert.deepEqual(started.studio_vars, []);
  assert.deepEqual(requests(dir, 'session/new'), [{ cwd: dir, mcpServers: [mcp] }]);
  assert.deepEqual(
    requests(dir, 'session/set_config_option').map((p) => [p.configId, p.value]),
    [['model', 'm1']],
  );
  const prompt = requests(dir, 'session/prompt')[0].prompt;
  assert.deepEqual(
    prompt.map((b) => b.text),
    ['remember this', 'say hello'],
  );
  await eventually(() => processGone(started.pid), 'the agent to end');
});

test("a command's result is its output text; usage is the context use the agent reported; the summary keeps the message paragraphs", async (t) => {
  const { runner } = taskTurn(t, { prompt: 'list please', model: 'm0' });
  await runner.ended;
  const result = runner.frames.find((f) => f.event === 'tool_result');
  assert.deepEqual([result.tool_id, result.output, result.is_error], ['call-ls', 'a.txt\nb.txt\n', false]);
  const usage = runner.frames.find((f) => f.event === 'usage');
  assert.deepEqual(usage, { event: 'usage', model: 'm0', context_window: 258400, context_tokens: 5300 }, 'no token counts the agent did not give');
  assert.deepEqual([last(runner).event, last(runner).subtype, last(runner).summary], ['run_complete', 'success', 'Listing the files.\n\nDone: two files.']);
  // Each message stream is a text block of its own, for the page as for the summary.
  const opened = runner.frames.filter((f) => f.event === 'stream_start' && f.stream_type === 'message');
  assert.deepEqual(
    opened.map((f) => f.new_block),
    [true, true],
  );
  const started = runner.frames.find((f) => f.event === 'tool_start');
  assert.deepEqual([started.name, started.input], ['ls', { command: 'ls' }], 'the command as one text');
});

test('resume: the named session is loaded when the agent can load sessions, its replayed history not streamed', async (t) => {
  const cases = [
    { name: 'loaded', resume: 'sess-earlier', env: {}, load: true, runId: 'sess-earlier', notice: false },
    { name: 'agent cannot load', resume: 'sess-earlier', env: { FAKE_ACP_NO_LOAD: '1' }, load: false, runId: 'sess-1', notice: false },
    { name: 'session gone', resume: 'gone-1', env: {}, load: true, runId: 'sess-1', notice: true },
    { name: 'no resume', resume: null, env: {}, load: false, runId: 'sess-1', notice: false },
  ];
  for (const c of cases) {
    const { dir, runner } = taskTurn(t, { prompt: 'say hello', model: 'm1', resume: c.resume }, c.env);
    await runner.ended;
    assert.equal(runner.frames[0].run_id, c.runId, c.name);
    assert.equal(deltas(runner.frames), 'hello from codex m1', `${c.name}: only this turn's text`);
    const loads = requests(dir, 'session/load');
    assert.deepEqual(loads, c.load ? [{ sessionId: c.resume, cwd: dir, mcpServers: [] }] : [], c.name);
    assert.equal(requests(dir, 'session/new').length, c.runId === 'sess-1' ? 1 : 0, c.name);
    assert.deepEqual(
      requests(dir, 'session/set_config_option').map((p) => p.sessionId),
      [c.runId],
      c.name,
    );
    const notices = runner.frames.filter((f) => f.event === 'run_notice');
    assert.equal(notices.length, c.notice ? 1 : 0, c.name);
    if (c.notice) assert.match(notices[0].text, /could not be reopened \(Resource not found: gone-1\)/);
    assert.deepEqual([last(runner).event, last(runner).subtype], ['run_complete', 'success'], c.name);
  }
});

test('the model: the current one is kept, one not offered is an error', async (t) => {
  const kept = taskTurn(t, { prompt: 'say hello', model: 'm0' });
  await kept.runner.ended;
  assert.equal(deltas(kept.runner.frames), 'hello from codex m0');
  assert.deepEqual(requests(kept.dir, 'session/set_config_option'), []);

  const wrong = taskTurn(t, { prompt: 'say hello', model: 'zz' });
  await wrong.runner.ended;
  assert.deepEqual(
    wrong.runner.frames.map((f) => f.event),
    ['error', 'run_complete'],
  );
  assert.equal(wrong.runner.frames[0].message, 'Codex does not offer the model zz (it offers: m0, m1)');
  assert.deepEqual(requests(wrong.dir, 'session/prompt'), []);
});

test('permission requests are asked with their class and input; only allow picks allow_once', async (t) => {
  // Codex's own refusal (abort) ends its turn before it reports a tool call.
  const cases = [
    { prompt: 'rm please', allow: true, cls: 'shell', input: { command: 'rm -rf build' }, option: 'yes-once', result: 'done', subtype: 'success' },
    { prompt: 'rm please', allow: false, cls: 'shell', input: { command: 'rm -rf build' }, option: 'no-once', result: 'error', subtype: 'success' },
    { prompt: 'edit please', allow: 'yes', cls: 'write', input: { path: 'src/a.txt', new_text: 'x' }, option: 'no-once', result: 'error', subtype: 'success' },
    { prompt: 'touch please', allow: true, cls: 'shell', input: 'command and folder', option: 'approved', result: 'done', subtype: 'success' },
    { prompt: 'touch please', allow: false, cls: 'shell', input: 'command and folder', option: 'abort', result: 'none', subtype: 'cancelled' },
  ];
  for (const c of cases) {
    const { dir, runner } = taskTurn(t, { prompt: c.prompt, model: 'm0' });
    const asked = await runner.waitFor((f) => f.event === 'permission_request');
    assert.equal(asked.channel, 'task-r1');
    assert.equal(asked.permission_class, c.cls);
    // A command is its text and its folder, not the agent's record of the call.
    const input = c.input === 'command and folder' ? { command: 'touch made.txt', cwd: dir } : c.input;
    assert.deepEqual(asked.input, input, JSON.stringify(c));
    runner.send({ allow: c.allow, op: 'permission', request_id: asked.request_id });
    await runner.ended;
    const [answer] = acpLog(dir).filter((r) => r.permission);
    assert.deepEqual(answer.outcome, { outcome: 'selected', optionId: c.option }, JSON.stringify(c));
    const result = runner.frames.find((f) => f.event === 'tool_result');
    assert.equal(result ? (result.is_error ? 'error' : 'done') : 'none', c.result, JSON.stringify(c));
    if (c.prompt === 'touch please' && c.allow) {
      const started = runner.frames.find((f) => f.event === 'tool_start');
      assert.deepEqual([started.name, started.input], ['touch made.txt', { command: 'touch made.txt', cwd: dir }]);
      assert.ok(fs.existsSync(path.join(dir, 'made.txt')));
    }
    assert.deepEqual([last(runner).event, last(runner).subtype], ['run_complete', c.subtype], JSON.stringify(c));
  }
});

test('a bridged chat refuses every permission without a frame and works in a folder of its own', async (t) => {
  for (const framing of ['closed', 'line-open']) {
    const dir = tempDir(t);
    const runner = startRunner(acpEnv(dir));
    t.after(() => runner.child.kill('SIGKILL'));
    const request = { provider: 'acp:codex', mode: 'ask', model: 'm1', prompt: 'rm please', thinking: false, cwd: dir };
    if (framing === 'closed') runner.child.stdin.end(JSON.stringify(request));
    else runner.send(request);
    await runner.ended;
    assert.ok(!runner.frames.some((f) => f.event === 'permission_request'), framing);
    assert.deepEqual(
      acpLog(dir)
        .filter((r) => r.permission)
        .map((r) => r.outcome.optionId),
      ['no-once'],
      framing,
    );
    const [started] = acpLog(dir);
    assert.notEqual(started.cwd, dir, 'a chat never works in a folder it was given');
    assert.deepEqual(requests(dir, 'session/new')[0].mcpServers, []);
    assert.ok(!fs.existsSync(started.cwd), 'the chat folder is removed afterwards');
    assert.equal(last(runner).event, 'run_complete', framing);
  }
});

test('a stop cancels the session: pending permissions are cancelled and the turn ends cancelled', async (t) => {
  for (const stop of ['SIGTERM', 'close']) {
    const { dir, runner } = taskTurn(t, { prompt: 'please hang', model: 'm0' });
    await runner.waitFor((f) => f.event === 'delta');
    if (stop === 'SIGTERM') runner.child.kill('SIGTERM');
    else runner.child.stdin.end();
    await runner.ended;
    assert.deepEqual([last(runner).event, last(runner).subtype], ['run_complete', 'cancelled'], stop);
    assert.equal(requests(dir, 'session/cancel').length, 1, stop);
  }
  const { dir, runner } = taskTurn(t, { prompt: 'rm please', model: 'm0' });
  await runner.waitFor((f) => f.event === 'permission_request');
  runner.child.kill('SIGTERM');
  await runner.ended;
  assert.deepEqual(
    acpLog(dir)
      .filter((r) => r.permission)
      .map((r) => r.outcome),
    [{ outcome: 'cancelled' }],
  );
  assert.equal(last(runner).event, 'run_complete');
});

test('failures are an error frame and run_complete', async (t) => {
  const cases = [
    [{ PATH: '/usr/bin:/bin' }, 'say hello', /^Codex is not installed: no codex-acp program on PATH \(install it with: npm install -g @zed-industries\/codex-acp\)$/],
    [{ QUORVANE_CODEX_ACP: '/nowhere/codex-acp' }, 'say hello', /^Codex could not be started: .*ENOENT/],
    [{}, 'please die', /^Codex ended before it answered \(exit code 3\)$/],
    [{ FAKE_ACP_NEEDS_LOGIN: '1' }, 'say hello', /^Authentication required$/, 'auth_required'],
    [{}, 'please refuse', /^Codex refused to answer\.$/],
  ];
  for (const [env, prompt, message, code] of cases) {
    const { runner } = taskTurn(t, { prompt, model: 'm0' }, env);
    await runner.ended;
    const error = runner.frames.find((f) => f.event === 'error');
    assert.match(error?.message ?? '', message, prompt);
    assert.equal(error.code, code, prompt);
    assert.equal(last(runner).event, 'run_complete', prompt);
    assert.match(runner.output, /^(data: \{[^\n]*\}\n\n)+$/);
  }
  const { runner } = taskTurn(t, { prompt: 'please go long', model: 'm0' });
  await runner.ended;
  const notice = runner.frames.find((f) => f.event === 'run_notice');
  assert.equal(notice.level, 'warning');
  const unknown = taskTurn(t, { provider: 'acp:nobody', prompt: 'hi' });
  await unknown.runner.ended;
  assert.equal(unknown.runner.frames[0].message, 'unknown agent provider acp:nobody');
});

test('one-shots: the agent is listed as installed only with its program, and lists its models', async (t) => {
  const dir = tempDir(t);
  const listed = async (env) => (await oneShot(env, { op: 'list-providers', provider: '' })).answer.providers.find((p) => p.id === 'acp:codex');
  assert.deepEqual(await listed(acpEnv(dir)), { id: 'acp:codex', installed: true, label: 'Codex' });
  assert.deepEqual(await listed(acpEnv(dir, { PATH: '/usr/bin:/bin' })), { id: 'acp:codex', installed: false, label: 'Codex' });
  assert.equal((await listed(acpEnv(dir, { QUORVANE_CODEX_ACP: '/nowhere/codex-acp' }))).installed, false);
  const named = await listed(acpEnv(dir, { PATH: '/usr/bin:/bin', QUORVANE_CODEX_ACP: path.join(FAKE_ACP_DIR, 'codex-acp') }));
  assert.equal(named.installed, true, 'the named program counts without PATH');
  const models = await oneShot(acpEnv(dir), { op: 'list-models', provider: 'acp:codex' });
  assert.deepEqual(models.answer, {
    models: [
      { id: 'm0', label: 'Model Zero' },
      { id: 'm1', label: 'Model One' },
    ],
  });
  assert.ok(!fs.existsSync(acpLog(dir)[0].cwd), 'the folder of the question is removed');
  assert.equal((await oneShot(acpEnv(dir), { op: 'usage', provider: 'acp:codex' })).answer.ok, false);
  assert.deepEqual((await oneShot(acpEnv(dir), { op: 'list-models', provider: 'acp:nobody' })).answer, {
    error: 'unknown agent provider acp:nobody',
    ok: false,
  });
});

test('permission classes, commands and outcomes', () => {
  const classes = { execute: 'shell', edit: 'write', delete: 'write', move: 'write', read: 'read', search: 'read', fetch: 'network', think: 'tool', other: 'tool' };
  for (const [kind, cls] of Object.entries(classes)) assert.equal(acpPermissionClass(kind), cls, kind);
  const commands = [
    [['bash', '-lc', 'ls -la'], 'ls -la'],
    [['/bin/sh', '-c', 'echo hi'], 'echo hi'],
    [['zsh', '-c', 'a', 'b'], 'zsh -c a b'],
    [['git', 'status'], 'git status'],
    ['make', 'make'],
  ];
  for (const [command, text] of commands) assert.equal(commandText(command), text, JSON.stringify(command));
  assert.equal(permissionInput({ kind: 'move', rawInput: { path: '../x' } }, 'write').path, '../x');
  const options = [
    { optionId: 'a', kind: 'allow_always' },
    { optionId: 'r', kind: 'reject_once' },
  ];
  assert.deepEqual(permissionOutcome(options, true), { outcome: { outcome: 'cancelled' } }, 'never an always option');
  assert.deepEqual(permissionOutcome(options, false), { outcome: { outcome: 'selected', optionId: 'r' } });
});
