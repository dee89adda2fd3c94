import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ActivityMeter, activityLevel, backgroundMessage, DrawBacklog, execCommand, FLUSH_MS, KEEP_BYTES, modelRefusal, OutputKeeper, parseTurnStream, routeKey, stripTerminal, SubAgentRecorder } from '../../src/core';

test('the turn stream: framing', () => {
  const body = [': keep-alive', '', 'data: {"event":"message","stream_type":"message"}', 'event: ignored', 'data: not json', 'data:{"no":"space"}', 'data: {"a":1}\r', 'data: {"last":true}'].join('\n');
  assert.deepEqual(parseTurnStream(body), [{ event: 'message', stream_type: 'message' }, { a: 1 }, { last: true }]);
  // the last event of a body without a final newline is delivered, also when it is the only one
  assert.deepEqual(parseTurnStream('data: {"event":"done","model":"m"}'), [{ event: 'done', model: 'm' }]);
  assert.deepEqual(parseTurnStream(''), []);
});

test('the turn stream: routing keys', () => {
  const cases: [unknown, string | null][] = [
    [{ type: 'run_start', run_id: 'r' }, 'run_start'],
    [{ type: 'run_start' }, null], // run_id required
    [{ type: 'run_end', event: 'whatever' }, 'run_end'],
    [{ type: 'Error', event: 'message:delta', content: 'x' }, 'error'],
    [{ event: 'error' }, 'error'],
    [{ event: 'usage' }, 'usage'],
    [{ event: 'delta', stream_type: 'message', content: 'hi' }, 'message:delta'],
    [{ event: 'delta', stream_type: 'message' }, null],
    [{ event: 'delta', stream_type: 'reasoning', content: '' }, 'reasoning:delta'],
    [{ event: 'tool_start', stream_type: 'tool', tool_id: 't', name: 'x' }, 'tool:tool_start'],
    [{ event: 'tool_start', stream_type: 'tool', tool_id: 't' }, null],
    [{ event: 'agent_step', agent_id: 'a' }, null], // no step: ignored
    [{ event: 'agent_step', agent_id: 'a', step: 'tool' }, 'agent_step'],
    [{ event: 'token_tick', output_tokens: '12' }, null],
    [{ event: 'prompt_suggestion', suggestion: '   ' }, null],
    [{ event: 'permission_request', channel: 'c', request_id: 'r', name: 'Bash', permission_class: 'shell' }, 'permission_request'],
    [{ event: 'permission_request', channel: 'c', request_id: 'r', name: 'Bash' }, null],
    [{ event: 'something_new' }, null],
    [{ stream_type: 'message', event: 'sideways' }, null],
    [null, null],
    [[1], null],
  ];
  for (const [event, want] of cases) assert.equal(routeKey(event), want, JSON.stringify(event));
});

test('run_command: what exec sends and what it answers', () => {
  assert.deepEqual(execCommand({ command: 'ls -la' }), { command: 'bash', args: ['-lc', 'ls -la'] });
  assert.deepEqual(execCommand({ command: 'git', args: ['status'] }), { command: 'git', args: ['status'] });
  assert.deepEqual(execCommand({ command: '   ' }), { command: '   ', args: [] });
  assert.equal(stripTerminal('\x1b[1;32mok\x1b[0m\x07 \x1b]0;title\x07done\x1b]6970;git;status;0\x1b\\!\x1b(B'), 'ok done!');
  // 100 KiB of output keeps the first 64 KiB and says so
  const keeper = new OutputKeeper();
  for (let i = 0; i < 100; i++) keeper.add(new Uint8Array(1024).fill(0x61));
  assert.equal(keeper.text().length, KEEP_BYTES);
  assert.equal(keeper.truncated, true);
  const small = new OutputKeeper();
  small.add(new TextEncoder().encode('\x1b[31mred\x1b[0m\n'));
  assert.equal(small.text(), 'red\n');
  assert.equal(small.truncated, false);
});

test('background job messages', () => {
  const base = { id: 'bg-1', command: 'bash', args: ['-lc', 'npm run dev'] };
  assert.equal(backgroundMessage({ ...base, state: 'failed', reason: 'no such folder' }), '[Background job bg-1] `bash -lc npm run dev` failed to run: no such folder');
  assert.equal(
    backgroundMessage({ ...base, state: 'running', ms: 4012.4, output: '  listening on 5173\n' }),
    '[Background job bg-1] `bash -lc npm run dev` is up and still running (no exit yet, 4012ms in). Output so far:\n\nlistening on 5173',
  );
  assert.equal(backgroundMessage({ ...base, state: 'ended', ms: 30, code: 2, output: '' }), '[Background job bg-1] `bash -lc npm run dev` finished — exited with code 2 (30ms):\n\n(no output)');
  assert.equal(backgroundMessage({ ...base, state: 'ended', ms: 9, code: null, timedOut: true, output: 'x' }), '[Background job bg-1] `bash -lc npm run dev` finished — timed out (9ms):\n\nx');
  assert.equal(backgroundMessage({ ...base, state: 'ended', ms: 9, code: null, killed: true, output: 'x', truncated: true }), '[Background job bg-1] `bash -lc npm run dev` finished — was stopped (9ms):\n\nx\n…(output truncated)');
  const long = backgroundMessage({ ...base, state: 'ended', ms: 1, code: 0, output: 'a'.repeat(9000) + 'END' });
  assert.ok(long.endsWith('a'.repeat(7997) + 'END\n…(output truncated)'));
});

test('terminal back-pressure: 600 KiB in one burst pauses once and resumes once', () => {
  const sent: string[] = [];
  const backlog = new DrawBacklog((c) => sent.push(c));
  const frames = Array.from({ length: 10 }, () => 60 * 1024);
  for (const f of frames) backlog.handed(f); // the terminal holds every draw callback
  assert.deepEqual(sent, ['pause']);
  for (const f of frames) backlog.drawn(f);
  assert.deepEqual(sent, ['pause', 'resume']);
  assert.equal(backlog.backlog, 0);
  // below the mark nothing is said
  backlog.handed(500 * 1024);
  backlog.drawn(500 * 1024);
  assert.deepEqual(sent, ['pause', 'resume']);
});

test('script activity: rate over 16 s, the first 700 ms ignored, log scale', () => {
  const meter = new ActivityMeter(0);
  meter.add(100, 1_000_000); // the replay on attach
  meter.add(1000, 16_000);
  assert.equal(meter.rate(2000), 1000);
  assert.equal(meter.rate(20_000), 0);
  assert.equal(activityLevel(0, 0), 0);
  assert.ok(Math.abs(activityLevel(2047, 10) - 1) < 1e-9);
  assert.ok(activityLevel(100, 10) < 0.7);
  assert.equal(activityLevel(1e9, 1e9), 1);
});

test('the model a turn needs', () => {
  const list = [{ provider: 'claude_code', id: 'sonnet' }];
  assert.equal(modelRefusal(null, { status: 'ready', list }), 'Select Model — no model is picked, so this turn was not sent.');
  assert.equal(modelRefusal({ provider: 'claude_code', id: 'sonnet' }, { status: 'loading', list }), null);
  assert.equal(modelRefusal({ provider: 'sdk', id: 'm-1' }, { status: 'loading', list }), '"m-1" is still loading — try again in a moment. This turn was not sent.');
  assert.equal(modelRefusal({ provider: 'sdk', id: 'm-1' }, { status: 'failed', list }), 'Select Model — "m-1" is not in the model list right now, so this turn was not sent.');
});

function deferred() {
  let resolve!: () => void;
  let reject!: (e: Error) => void;
  const promise = new Promise<void>((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}

test('sub-agent records: in order, batched, and a failed open records nothing more', async () => {
  const writes: { path: string; body: Record<string, unknown> }[] = [];
  const logs: string[] = [];
  const opens = new Map<string, ReturnType<typeof deferred>>();
  const post = (path: string, body: unknown) => {
    writes.push({ path, body: body as Record<string, unknown> });
    if (path === '/api/agents/spawns') {
      const d = deferred();
      opens.set((body as { spawn_id: string }).spawn_id, d);
      return d.promise;
    }
    return Promise.resolve();
  };
  let n = 0;
  const rec = new SubAgentRecorder('conv-1', 'claude_code', post, (l) => logs.push(l), () => `task-${++n}`);
  rec.handle('run_start', { type: 'run_start', run_id: 'r' });
  rec.handle('agent_step', { event: 'agent_step', agent_id: 'a1', step: 'start', agent_type: 'explore', task: 'Look around' });
  rec.handle('agent_step', { event: 'agent_step', agent_id: 'a1', step: 'tool', tool_id: 't1' });
  rec.handle('agent_step', { event: 'agent_step', agent_id: 'a2', step: 'start' });
  rec.handle('agent_step', { event: 'agent_step', agent_id: 'a2', step: 'text', text: 'hi' });
  rec.handle('agent_step', { event: 'agent_step', agent_id: 'a1', step: 'end', text: 'found it', tokens: 120 });
  await new Promise((r) => setTimeout(r, 10));
  // nothing after the opens goes out while the opens are pending
  assert.deepEqual(
    writes.map((w) => w.path),
    ['/api/agents/spawns', '/api/agents/spawns'],
  );
  assert.deepEqual(writes[0]!.body.task, { task_id: 'task-1', origin: 'claude_code' });
  assert.equal(writes[0]!.body.label, 'Look around');
  assert.equal(writes[1]!.body.agent_type, 'agent');
  opens.get('a1')!.resolve();
  opens.get('a2')!.reject(new Error('500'));
  await new Promise((r) => setTimeout(r, FLUSH_MS + 100));
  const done = rec.closeTask();
  await done;
  assert.deepEqual(
    writes.map((w) => w.path),
    ['/api/agents/spawns', '/api/agents/spawns', '/api/agents/spawns/a1/events', '/api/agents/spawns/a1/close', '/api/agents/tasks/task-1/close'],
  );
  assert.deepEqual(
    (writes[2]!.body.events as { event_type: string }[]).map((e) => e.event_type),
    ['tool'],
  );
  assert.equal(writes[3]!.body.status, 'done');
  assert.equal(writes[3]!.body.report, 'found it');
  assert.equal(writes[4]!.body.tokens, 120);
  assert.deepEqual(logs, ['opening the record failed for a2; nothing of it is recorded']);
  // a run without agents writes no task
  writes.length = 0;
  rec.handle('run_start', { type: 'run_start', run_id: 'r2' });
  rec.handle('run_complete', { event: 'run_complete' });
  await new Promise((r) => setTimeout(r, 10));
  assert.deepEqual(writes, []);
});
