import assert from 'node:assert/strict';
import { test } from 'node:test';
import { claudeLog, deltas, doorRequest, runnerEnv, startRunner, tempDir } from './support.mjs';

const turnLine = (prompt) => ({ effort: null, images: [], model: null, op: 'turn', prompt, thinking: null });

test('a door serves turn after turn on one session, each ended by run_complete and the turn-end marker', async (t) => {
  const dir = tempDir(t);
  const runner = startRunner(runnerEnv(dir, { QUORVANE_PERMISSION_CHANNEL: 'home-1-0' }));
  t.after(() => runner.child.kill('SIGKILL'));
  runner.send(doorRequest(dir, 'say hello'));
  await runner.waitFor((f) => f.event === 'run_complete');
  runner.send({ ...turnLine('second'), model: 'opus' });
  await runner.waitFor((f) => f.event === 'run_complete' && f.summary === 'you said: second');

  // An interrupted turn ends as cancelled; the door stays open.
  runner.send(turnLine('hang'));
  await runner.waitFor((f) => f.event === 'run_start' && runner.frames.filter((g) => g.event === 'run_start').length === 3);
  runner.send({ op: 'interrupt' });
  const cancelled = await runner.waitFor((f) => f.event === 'run_complete' && f.subtype === 'cancelled');
  assert.equal(cancelled.end_run, true);
  assert.ok(!runner.frames.some((f) => f.event === 'error'), 'an interrupt is no error');

  runner.child.stdin.end();
  const { code } = await runner.ended;
  assert.equal(code, 0);
  assert.equal(deltas(runner.frames), 'hello worldyou said: second');
  // Every run_complete is directly followed by the marker.
  const completes = runner.frames.flatMap((f, i) => (f.event === 'run_complete' ? [i + 1] : []));
  assert.deepEqual(
    runner.comments.map((c) => [c.comment, c.after]),
    completes.map((after) => ['home-turn-end', after]),
  );
  assert.match(runner.output, /data: \{"event":"run_complete"[^\n]*\}\n\n: home-turn-end\n\n$/);
  assert.equal(claudeLog(dir).filter((r) => r.argv).length, 1, 'one Claude Code for the whole door');
  const controls = claudeLog(dir)
    .filter((r) => r.in)
    .map((r) => JSON.parse(r.in))
    .filter((m) => m.type === 'control_request');
  assert.deepEqual(
    controls.filter((m) => m.request.subtype === 'set_model').map((m) => m.request.model),
    ['opus'],
    'a turn naming another model switches to it',
  );
});

test('a door whose agent cannot start ends its turn with the reason and the marker', async (t) => {
  const dir = tempDir(t);
  const runner = startRunner(runnerEnv(dir, { QUORVANE_CLAUDE_CLI: '/nowhere/claude' }));
  runner.send(doorRequest(dir, 'say hello'));
  const { code } = await runner.ended;
  assert.equal(code, 0);
  assert.deepEqual(
    runner.frames.map((f) => f.event),
    ['error', 'run_complete'],
  );
  assert.deepEqual(
    runner.comments.map((c) => c.comment),
    ['home-turn-end'],
  );
});
