// No agent outlives its work or the runner: each agent runs in a process
// group of its own, which ends with the turn, the model list, a stop and the
// runner, even when the runner is killed outright. The fakes leave what real
// agents leave: Codex's npm wrapper runs a native program that stays after its
// input ends, Claude Code a tool's shell.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';
import { claudeLog, eventually, FIXTURES, oneShot, processGone, runnerEnv, startRunner, tempDir } from './support.mjs';

const WRAPPED_ACP_DIR = path.join(FIXTURES, 'acp-wrapped');

function wrappedEnv(dir) {
  return runnerEnv(dir, {
    PATH: `${WRAPPED_ACP_DIR}:${process.env.PATH}`,
    FAKE_ACP_LOG: path.join(dir, 'acp-log.jsonl'),
    FAKE_CLAUDE_CHILD: '1',
  });
}

// Every agent process the fakes logged: the wrappers, the native programs,
// Claude Code and the shells it left.
function agentPids(dir) {
  const pids = [];
  for (const record of [...claudeLog(dir, 'acp-log.jsonl'), ...claudeLog(dir)]) {
    for (const key of ['wrapper', 'pid', 'child_pid']) if (Number.isInteger(record[key])) pids.push(record[key]);
  }
  return [...new Set(pids)];
}

async function allGone(dir, what) {
  await eventually(() => agentPids(dir).every(processGone), `${what}: agents ${agentPids(dir).join(', ')} to end`);
}

test('a Codex turn and a model list leave no agent behind', async (t) => {
  const dir = tempDir(t);
  const runner = startRunner(wrappedEnv(dir));
  t.after(() => runner.child.kill('SIGKILL'));
  runner.send({ provider: 'acp:codex', mode: 'task', cwd: dir, prompt: 'say hello', model: 'm0' });
  await runner.waitFor((f) => f.event === 'run_complete');
  await runner.ended;
  assert.equal(agentPids(dir).length, 2, 'the wrapper and its native program');
  await allGone(dir, 'after a turn');

  const listed = tempDir(t);
  const { answer } = await oneShot(wrappedEnv(listed), { op: 'list-models', provider: 'acp:codex' });
  assert.ok(Array.isArray(answer.models) && answer.models.length > 0, JSON.stringify(answer));
  assert.equal(agentPids(listed).length, 2);
  await allGone(listed, 'after a model list');
});

test('a runner that is killed or stopped mid-turn takes its agents with it', async (t) => {
  const cases = [
    ['claude_code', 'hang', 'SIGKILL'],
    ['claude_code', 'hang', 'SIGTERM'],
    ['acp:codex', 'please hang', 'SIGKILL'],
    ['acp:codex', 'please hang', 'SIGTERM'],
  ];
  for (const [provider, prompt, signal] of cases) {
    const what = `${provider} ${signal}`;
    const dir = tempDir(t);
    const runner = startRunner(wrappedEnv(dir));
    t.after(() => runner.child.kill('SIGKILL'));
    runner.send({ provider, mode: 'task', cwd: dir, prompt, model: provider === 'acp:codex' ? 'm0' : undefined });
    // The agent has the prompt, and whatever it starts is running.
    await eventually(() => agentPids(dir).length >= 2, `${what}: the agent to start`);
    await eventually(() => claudeLog(dir, provider === 'acp:codex' ? 'acp-log.jsonl' : 'claude-log.jsonl').some((r) => JSON.stringify(r).includes(prompt)), `${what}: the prompt to arrive`);
    runner.child.kill(signal);
    await runner.ended;
    await allGone(dir, what);
  }
});
