// The task daemon's token (run in a private network: the daemon's port is fixed).
// A refused request is sent once more only when a fresh token differs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startFakeService, startStudio } from './harness.mjs';

/** A stand-in daemon on 8056: /api/probe wants the token "fresh"; everything else is welcome. */
async function fakeDaemon() {
  const probes = [];
  const service = await startFakeService(8056, (req) => {
    if (req.url !== '/api/probe') return { body: req.url === '/api/tasks' ? [] : {} };
    const token = req.headers['x-quorvane-tasksd-token'] ?? null;
    probes.push(token);
    return token === 'fresh' ? { body: 'ok', type: 'text/plain' } : { status: 403, body: "request carried a token that is not this boot's", type: 'text/plain' };
  });
  return { probes, close: service.close };
}

const cases = [
  { name: 'a fresh token that differs: sent once more', tokens: ['stale', 'fresh'], status: 200, probes: ['stale', 'fresh'] },
  { name: 'the same token again: not re-sent', tokens: ['stale'], status: 403, probes: ['stale'] },
  // a Request object holds its body as a stream: it cannot be sent twice
  { name: 'a body held as a stream: not re-sent', tokens: ['stale', 'fresh'], status: 403, probes: ['stale'], asRequest: true },
];

// No token handed out (the desktop found another user's program on the port): a read still goes, a write does not.
test('no token from the task daemon — a write is not sent, a read is', async () => {
  const daemon = await fakeDaemon();
  const s = await startStudio({ services: [daemon], vizedeTokens: [] });
  try {
    await s.page.goto(s.site.origin + '/?test=toggles');
    const outcome = await s.page.evaluate(async () => {
      const write = await fetch('http://localhost:8056/api/token', { method: 'POST', body: '{"token":"account"}', headers: { 'content-type': 'application/json' } }).then(
        (r) => `sent ${r.status}`,
        (e) => `refused: ${e.message}`,
      );
      const read = (await fetch('http://localhost:8056/api/tasks')).status;
      return { write, read };
    });
    assert.equal(outcome.write, "refused: the task daemon's token is missing, so nothing was sent to it");
    assert.equal(outcome.read, 200);
    const toDaemon = s.requests.filter((r) => r.url().startsWith('http://localhost:8056/') && r.method() !== 'OPTIONS').map((r) => `${r.method()} ${new URL(r.url()).pathname}`);
    assert.equal(toDaemon.includes('POST /api/token'), false, toDaemon.join('\n'));
  } finally {
    await s.close();
  }
});

for (const c of cases) {
  test(`403 from the task daemon — ${c.name}`, async () => {
    const daemon = await fakeDaemon();
    const s = await startStudio({ services: [daemon], vizedeTokens: c.tokens });
    try {
      await s.page.goto(s.site.origin + '/?test=toggles');
      const status = await s.page.evaluate(async (asRequest) => {
        const url = 'http://localhost:8056/api/probe';
        const answer = asRequest ? await fetch(new Request(url, { method: 'POST', body: '{"run":1}', headers: { 'content-type': 'application/json' } })) : await fetch(url);
        return answer.status;
      }, !!c.asRequest);
      assert.equal(status, c.status);
      assert.deepEqual(daemon.probes, c.probes);
      // The server's token never goes to the daemon.
      const toDaemon = s.requests.filter((r) => r.url().startsWith('http://localhost:8056/'));
      for (const r of toDaemon) assert.equal(r.headers()['x-quorvane-token'], undefined);
    } finally {
      await s.close();
    }
  });
}
