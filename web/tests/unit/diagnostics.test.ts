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
