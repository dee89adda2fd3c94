// Agents Claude Code runs in the background, a turn's text blocks and the
// questions a stop leaves open: the fake Claude Code speaks Claude Code
// 2.1.328's sequence (result #1 before the helper's report, then a
// follow-up with a result of its own).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { claudeLog, deltas, doorRequest, eventually, lastFrame, processGone, runnerEnv, startRunner, tempDir, turnRunner } from './support.mjs';

const last = lastFrame;
const at = (runner, match) => runner.frames.findIndex(match);

test('a turn stays open while its agent works in the background: the report closes the agent, the follow-up is streamed', async (t) => {
  const { runner } = turnRunner(t, 'background agent');
  const { code } = await runner.ended;
  assert.equal(code, 0);
  const end = runner.frames.find((f) => f.event === 'agent_step' && f.step === 'end');
  assert.deepEqual(
    { agent_id: end.agent_id, text: end.text, is_error: end.is_error, state: end.state, tokens: end.tokens },
    { agent_id: 'toolu_agent_bg', text: 'Found made.txt.', is_error: false, state: 'completed', tokens: 70 },
  );
  assert.equal(deltas(runner.frames), 'Sending a helper.A helper is on it.The helper found made.txt.');
  assert.equal(runner.frames.filter((f) => f.event === 'run_complete').length, 1);
  assert.deepEqual(last(runner), {
    event: 'run_complete',
    end_run: true,
    summary: 'The helper found made.txt.',
    subtype: 'success',
    num_turns: 3,
    duration_ms: 42,
  });
  // The helper's steps, then its end, then the follow-up, then the turn's usage.
  const helperText = at(runner, (f) => f.step === 'text' && f.text === 'Found made.txt.');
  const endAt = at(runner, (f) => f.step === 'end');
  const followUp = at(runner, (f) => f.event === 'delta' && f.content === 'The helper found made.txt.');
  const usageAt = at(runner, (f) => f.event === 'usage');
  assert.ok(helperText < endAt && endAt < followUp && followUp < usageAt, runner.output);
  // Both results' tokens; the cost is Claude Code's running total for its session.
  const usage = runner.frames[usageAt];
  assert.deepEqual(
    [usage.input_tokens, usage.output_tokens, usage.cache_read_input_tokens, usage.cache_creation_input_tokens, usage.total_cost_usd, usage.cost_scope],
    [31, 12, 3, 2, 0.0246, 'session'],
  );
  assert.ok(!runner.frames.some((f) => f.event === 'error'));
});

test("a follow-up's tool asks on a live question, and the answer lets it run", async (t) => {
  const { dir, runner } = turnRunner(t, 'background agent asks');
  const asked = await runner.waitFor((f) => f.event === 'permission_request');
  assert.deepEqual([asked.name, asked.tool_id, asked.input.command], ['Bash', 'toolu_follow', 'touch followup.txt']);
  assert.ok(at(runner, (f) => f.step === 'end') < at(runner, (f) => f.event === 'permission_request'), 'asked by the follow-up');
  runner.send({ op: 'permission', request_id: asked.request_id, allow: true });
  await runner.ended;
  assert.ok(fs.existsSync(path.join(dir, 'followup.txt')));
  assert.deepEqual(
    claudeLog(dir)
      .filter((r) => r.tool)
      .map((r) => r.behavior),
    ['allow'],
  );
  assert.ok(!runner.frames.some((f) => f.event === 'error' || f.event === 'permission_closed'), runner.output);
  assert.deepEqual([last(runner).event, last(runner).subtype], ['run_complete', 'success']);
});

test('a stop while an agent works in the background ends the agent, the turn and Claude Code', async (t) => {
  const { dir, runner } = turnRunner(t, 'background agent holds');
  await runner.waitFor((f) => f.step === 'tool_end');
  const claudePid = claudeLog(dir)[0].pid;
  runner.child.stdin.end();
  await runner.ended;
  const tail = runner.frames.slice(-4).map((f) => [f.event, f.step ?? f.agents_active ?? f.subtype ?? null]);
  assert.deepEqual(tail, [
    ['agent_step', 'end'],
    ['agents_tick', 0],
    ['error', null],
    ['run_complete', 'error'],
  ]);
  const end = runner.frames.find((f) => f.step === 'end');
  assert.deepEqual([end.is_error, end.state, end.text], [true, 'stopped', 'The turn ended before this agent finished.']);
  await eventually(() => processGone(claudePid), 'Claude Code to end');
});

test('an older Claude Code that reports no session state ends the turn at its result', async (t) => {
  const cases = [
    { prompt: 'say hello', text: 'hello world', agentEnd: null },
    { prompt: 'background agent', text: 'Sending a helper.A helper is on it.', agentEnd: 'The turn ended before this agent finished.' },
  ];
  for (const { prompt, text, agentEnd } of cases) {
    const { runner } = turnRunner(t, prompt, { FAKE_CLAUDE_NO_STATES: '1' });
    await runner.ended;
    assert.equal(deltas(runner.frames), text, prompt);
    assert.equal(runner.frames.find((f) => f.step === 'end')?.text ?? null, agentEnd, prompt);
    assert.deepEqual([last(runner).event, last(runner).subtype], ['run_complete', 'success'], prompt);
  }
});

test('each text block of an answer opens a message stream marked new_block; a tail the deltas missed goes on with its block', async (t) => {
  const cases = [
    { prompt: 'two blocks', text: 'First block.Second block.', starts: [true, true] },
    { prompt: 'fill in', text: 'whole text', starts: [true] },
    { prompt: 'background agent', text: 'Sending a helper.A helper is on it.The helper found made.txt.', starts: [true, true, true] },
  ];
  for (const { prompt, text, starts } of cases) {
    const { runner } = turnRunner(t, prompt);
    await runner.ended;
    assert.equal(deltas(runner.frames), text, prompt);
    const opened = runner.frames.filter((f) => f.event === 'stream_start' && f.stream_type === 'message');
    assert.deepEqual(
      opened.map((f) => f.new_block === true),
      starts,
      prompt,
    );
  }
});

test('an interrupted door turn ends its questions and its background agents; a late answer allows nothing', async (t) => {
  const dir = tempDir(t);
  const runner = startRunner(runnerEnv(dir, { QUORVANE_PERMISSION_CHANNEL: 'home-1-0' }));
  t.after(() => runner.child.kill('SIGKILL'));
  runner.send(doorRequest(dir, 'perm please'));
  const asked = await runner.waitFor((f) => f.event === 'permission_request');
  runner.send({ op: 'interrupt' });
  const closed = await runner.waitFor((f) => f.event === 'permission_closed');
  assert.deepEqual(
    { channel: closed.channel, request_id: closed.request_id, tool_id: closed.tool_id, reason: closed.reason },
    { channel: 'home-1-0', request_id: asked.request_id, tool_id: 'toolu_bash', reason: 'stopped' },
  );
  runner.send({ op: 'permission', request_id: asked.request_id, allow: true });
  await runner.waitFor((f) => f.event === 'run_complete' && f.subtype === 'cancelled');
  assert.ok(at(runner, (f) => f.event === 'permission_closed') < at(runner, (f) => f.event === 'run_complete'));

  // The next turn's agent works in the background; the interrupt stops it.
  runner.send({ effort: null, images: [], model: null, op: 'turn', prompt: 'background agent holds', thinking: null });
  await runner.waitFor((f) => f.step === 'tool_end');
  runner.send({ op: 'interrupt' });
  await runner.waitFor((f) => f.event === 'run_complete' && runner.frames.filter((g) => g.event === 'run_complete').length === 2);
  const end = runner.frames.find((f) => f.step === 'end');
  assert.deepEqual([end.is_error, end.state, end.text], [true, 'stopped', 'The agent was stopped before it finished.']);
  assert.equal(last(runner).subtype, 'cancelled');

  runner.child.stdin.end();
  await runner.ended;
  assert.ok(!claudeLog(dir).some((r) => r.behavior === 'allow'), 'the late answer allowed nothing');
  assert.equal(runner.comments.filter((c) => c.comment === 'home-turn-end').length, 2);
});
