import { test } from 'node:test';
import assert from 'node:assert/strict';
import { errorReportText, isIgnoredError, ReportGate } from '../../src/core';

test('an error report names the error, its route and four stack lines', () => {
  const error = Object.assign(new Error('boom'), {
    route: 'GET /api/file-tree',
    stack: ['Error: boom', '    at one (a.js:1:1)', '    at two (a.js:2:1)', 'noise', 'three@b.js:3:1', '    at four (a.js:4:1)', '    at five (a.js:5:1)'].join('\n'),
  });
  assert.equal(errorReportText('uncaught', error), 'uncaught: Error: boom (GET /api/file-tree) [at one (a.js:1:1) | at two (a.js:2:1) | three@b.js:3:1 | at four (a.js:4:1)]');
  assert.equal(errorReportText('unhandled rejection', 'plain text'), 'unhandled rejection: plain text');
  assert.equal(errorReportText('unhandled rejection', { code: 7 }), 'unhandled rejection: {"code":7}');
  assert.equal(errorReportText('uncaught', 'x'.repeat(5000)).length, 3000);
});

test("the browser's layout notices are not reported", () => {
  assert.ok(isIgnoredError(new Error('ResizeObserver loop completed with undelivered notifications.')));
  assert.ok(isIgnoredError('ResizeObserver loop limit exceeded'));
  assert.ok(!isIgnoredError(new Error('ResizeObserver is not defined')));
});

test('the gate admits twenty reports a minute and each text once', () => {
  const gate = new ReportGate();
  const t0 = 1_000_000;
  const admitted = Array.from({ length: 21 }, (_, i) => gate.admit(`error ${i}`, t0 + i)).filter(Boolean).length;
  assert.equal(admitted, 20);

  const same = new ReportGate();
  assert.equal(same.admit('again', t0), true);
  assert.equal(same.admit('again', t0 + 59_999), false);
  // a minute after the window began, everything resets
  assert.equal(same.admit('again', t0 + 60_000), true);
  assert.equal(gate.admit('error 99', t0 + 60_000), true);
});

import { LineBatch, LOG_BATCH, LOG_IDLE_MS, logLines, scrubLine } from '../../src/workspaces/three-d/editorLog';

test("the 3D editor's log lines go out together after a quiet or twenty at once, and a failed post is let go", async () => {
  const posts: string[][] = [];
  const timers: { run: () => void; ms: number; cancelled: boolean }[] = [];
  const schedule = (run: () => void, ms: number) => {
    const t = { run, ms, cancelled: false };
    timers.push(t);
    return () => void (t.cancelled = true);
  };
  const quiet = () => timers.filter((t) => !t.cancelled).forEach((t) => ((t.cancelled = true), t.run()));
  let refuse = false;
  const batch = new LineBatch(async (lines) => {
    posts.push(lines);
    if (refuse) throw new Error('the server is gone');
  }, schedule);

  batch.add('one');
  batch.add('two');
  assert.equal(posts.length, 0, 'nothing goes while lines still come');
  assert.ok(timers.every((t) => t.ms === LOG_IDLE_MS));
  quiet();
  assert.deepEqual(posts, [['one', 'two']]);

  for (let i = 0; i < LOG_BATCH + 1; i++) batch.add(`line ${i}`);
  assert.equal(posts.length, 2, 'a full batch goes at once');
  assert.equal(posts[1].length, LOG_BATCH);
  refuse = true;
  quiet();
  assert.deepEqual(posts[2], [`line ${LOG_BATCH}`]);
  await new Promise((resolve) => setImmediate(resolve)); // the refused post settles without a trace
  batch.flush();
  assert.equal(posts.length, 3, 'nothing waits after a refusal: those lines are gone');
  // a sender that throws at once does not reach the editor either
  const throwing = new LineBatch(() => {
    throw new Error('no network');
  }, schedule);
  throwing.add('x');
  assert.doesNotThrow(() => throwing.flush());
});

test('log lines say what happened in the editor, and carry no tokens or keys', () => {
  assert.equal(logLines.opened('project file cube.glb', { shapes: 1, vertices: 24, triangles: 12 }, 41.6), 'opened project file cube.glb: 1 shape, 24 vertices, 12 triangles in 42 ms');
  assert.equal(logLines.unwrapped('library model crate.glb', 'the UV engine', { islands: 6, slivers: 0 }, 9), 'unwrapped library model crate.glb with the UV engine: 6 islands, 0 slivers in 9 ms');
  assert.equal(logLines.noLongerFits('project file a.glb', [1, 3]), 'the saved unwrap of project file a.glb no longer fits shapes 1, 3');
  const cases: [string, string][] = [
    ['failed: GET /api/x?path=a.glb&token=abc123def failed', 'failed: GET /api/x?path=a.glb&token=… failed'],
    ['Authorization: Bearer eyJhbGciOi.eyJzdWIi.sig-nature', 'Authorization: Bearer …'],
    ['the key sk-proj-1234567890abcdefXYZ was refused', 'the key … was refused'],
    [`x-quorvane-token ${'a5b0c1d2e3f40516'.repeat(4)} refused`, 'x-quorvane-token … refused'],
    ['api_key=hunter2 and secret: monkey.glb', 'api_key=… and secret: monkey.glb'],
    ['opened library model donkey_key_frames_of_the_long_walk_cycle.glb', 'opened library model donkey_key_frames_of_the_long_walk_cycle.glb'],
    ['two\nlines', 'two lines'],
  ];
  for (const [line, scrubbed] of cases) assert.equal(scrubLine(line), scrubbed);
  assert.equal(scrubLine('y'.repeat(900)).length, 500);
});
