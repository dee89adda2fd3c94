// The task daemon's token (run in a private network: the daemon's port is fixed).
// A refused request is sent once more only when a fresh token differs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { once } from 'node:events';
import { startStudio } from './harness.mjs';

/** A stand-in daemon on 8056: /api/probe wants the token "fresh"; everything else is welcome. */
async function fakeDaemon() {
  const probes = [];
  const server = createServer((req, res) => {
    const cors = {
      'access-control-allow-origin': req.headers.origin ?? '*',
      'access-control-allow-headers': '*',
      'access-control-allow-methods': '*',
    };
    if (req.method === 'OPTIONS') return res.writeHead(204, cors).end();
    req.resume();
    if (req.url === '/api/probe') {
      probes.push(req.headers['x-quorvane-tasksd-token'] ?? null);
      const ok = req.headers['x-quorvane-tasksd-token'] === 'fresh';
      return res.writeHead(ok ? 200 : 403, { ...cors, 'content-type': 'text/plain' }).end(ok ? 'ok' : 'request carried a token that is not this boot\'s');
    }
    res.writeHead(200, { ...cors, 'content-type': 'application/json' }).end(req.url === '/api/tasks' ? '[]' : '{}');
  });
  server.listen(8056, '127.0.0.1');
  await once(server, 'listening');
  return { probes, close: () => new Promise((r) => server.close(() => r())) };
}

const cases = [
  { name: 'a fresh token that differs: sent once more', tokens: ['stale', 'fresh'], status: 200, probes: ['stale', 'fresh'] },
  { name: 'the same token again: not re-sent', tokens: ['stale'], status: 403, probes: ['stale'] },
];

for (const c of cases) {
  test(`403 from the task daemon — ${c.name}`, async () => {
    const daemon = await fakeDaemon();
    const s = await startStudio({ vizedeTokens: c.tokens });
    try {
      await s.page.goto(s.site.origin + '/?test=toggles');
      const status = await s.page.evaluate(async () => (await fetch('http://localhost:8056/api/probe')).status);
      assert.equal(status, c.status);
      assert.deepEqual(daemon.probes, c.probes);
      // The server's token never goes to the daemon.
      const toDaemon = s.requests.filter((r) => r.url().startsWith('http://localhost:8056/'));
      for (const r of toDaemon) assert.equal(r.headers()['x-quorvane-token'], undefined);
    } finally {
      await s.close();
      await daemon.close();
    }
  });
}
