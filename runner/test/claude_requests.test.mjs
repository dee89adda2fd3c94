import assert from 'node:assert/strict';
import { test } from 'node:test';
import { claudeLog, eventually, oneShot, processGone, runnerEnv, startRunner, tempDir } from './support.mjs';

test('one-shot questions answer exactly one JSON value', async (t) => {
  const dir = tempDir(t);
  const env = runnerEnv(dir);
  const cases = [
    [
      { op: 'list-models', provider: 'claude_code' },
      {
        models: [
          { id: 'sonnet', label: 'Sonnet', description: 'Fast' },
          { id: 'opus', label: 'Opus', description: 'Deep' },
        ],
      },
    ],
    [{ op: 'logout', provider: 'claude_code' }, { ok: true }],
    [{ op: 'claude-logout', provider: 'claude_code' }, { ok: true }],
    [
      { op: 'rename-everything', provider: 'claude_code' },
      { error: 'unknown op: rename-everything', ok: false },
    ],
    [
      { op: 'list-models', provider: 'nope' },
      { error: 'unknown provider: nope', ok: false },
    ],
  ];
  for (const [request, expected] of cases) {
    const { code, answer } = await oneShot(env, request);
    assert.equal(code, 0, request.op);
    assert.deepEqual(answer, expected, JSON.stringify(request));
  }
  const providers = await oneShot(env, { op: 'list-providers', provider: '' });
  assert.deepEqual(providers.answer.providers[0], { id: 'claude_code', installed: true, label: 'Claude Code' });
  const account = await oneShot(env, { op: 'account-status', provider: 'claude_code' });
  assert.equal(account.answer.available, true);
  const usage = await oneShot(env, { op: 'usage', provider: 'claude_code' });
  assert.equal(usage.answer.ok, true);
  const effort = await oneShot(env, { op: 'effort-default', provider: 'claude_code', model: 'sonnet' });
  assert.deepEqual(effort.answer.supported_effort_levels, ['low', 'medium', 'high']);
  // No Claude Code outlives the one-shot that started it.
  for (const started of claudeLog(dir).filter((r) => r.pid)) await eventually(() => processGone(started.pid), 'Claude Code to end');
});

test('a one-shot without its agent answers the reason, and a request that is not JSON is refused', async (t) => {
  const dir = tempDir(t);
  const missing = await oneShot(runnerEnv(dir, { QUORVANE_CLAUDE_CLI: '/nowhere/claude' }), { op: 'list-models', provider: '' });
  assert.deepEqual(missing.answer, { error: 'Claude Code was not found at /nowhere/claude', ok: false });
  const absent = await oneShot(runnerEnv(dir, { QUORVANE_CLAUDE_CLI: undefined }), { op: 'list-providers', provider: '' });
  assert.deepEqual(absent.answer.providers[0], { id: 'claude_code', installed: false, label: 'Claude Code' });

  const runner = startRunner(runnerEnv(dir));
  runner.child.stdin.end('{"op":');
  await runner.ended;
  assert.equal(JSON.parse(runner.output).ok, false);
});

test('sign-in shows the address, passes the code on and reports the outcome', async (t) => {
  for (const [finish, expected] of [
    ['good', { ok: true, error: null }],
    ['bad', { ok: false }],
    ['cancel', { ok: false, error: 'The sign-in was cancelled.' }],
  ]) {
    const dir = tempDir(t);
    const runner = startRunner(runnerEnv(dir));
    t.after(() => runner.child.kill('SIGKILL'));
    runner.send({ op: 'claude-login', provider: 'claude_code' });
    const url = await runner.waitFor((f) => f.event === 'login_url');
    assert.equal(url.url, 'https://claude.example/oauth/authorize?code=true&state=fake');
    if (finish === 'cancel') runner.send({ op: 'cancel' });
    else runner.send({ code: ` ${finish} `, op: 'code' });
    const done = await runner.waitFor((f) => f.event === 'login_done');
    for (const [key, value] of Object.entries(expected)) assert.equal(done[key], value, `${finish}: ${JSON.stringify(done)}`);
    if (finish === 'bad') assert.match(done.error, /invalid code/);
    await runner.ended;
    if (finish !== 'cancel')
      assert.deepEqual(
        claudeLog(dir)
          .filter((r) => r.code)
          .map((r) => r.code),
        [finish],
      );
  }
});
