import { test } from 'node:test';
import assert from 'node:assert/strict';
import { diagnoseTimeout, routeLabel } from '../../src/core';

test('route labels keep the method, the port and two path segments', () => {
  const cases: [string, string, string][] = [
    ['get', 'http://localhost:8056/api/tasks/abc-123', 'GET :8056/api/tasks/…'],
    ['GET', 'http://localhost:8056/api/tasks', 'GET :8056/api/tasks'],
    ['POST', '/api/diagnostics/studio-error', 'POST /api/diagnostics/…'],
    ['PUT', '/api/file-content/src%2Fmain.ts?x=1', 'PUT /api/file-content/…'],
    ['DELETE', 'https://api.example.com/api/v1/projects/42', 'DELETE /api/v1/…'],
    ['GET', 'http://localhost:3001/', 'GET :3001/'],
  ];
  for (const [method, url, want] of cases) assert.equal(routeLabel(method, url), want, url);
});

test('a time-out is blamed on the queue first, then on a busy page, else on no answer', () => {
  const others = (n: number) => Array.from({ length: n }, (_, i) => ({ label: `GET /api/x${i}`, ageMs: 1000 * (i + 1) }));
  const cases: [Parameters<typeof diagnoseTimeout>[0], string][] = [
    // six open requests and a very late timer: the queue is the cause
    [{ ms: 10000, others: others(6), lateMs: 4000 }, 'Request timeout after 10000ms — queued behind 6 open requests (oldest GET /api/x5, 6s)'],
    [{ ms: 10000, others: others(5), lateMs: 0 }, 'Request timeout after 10000ms — queued behind 5 open requests (oldest GET /api/x4, 5s)'],
    [{ ms: 10000, others: others(4), lateMs: 2500 }, 'Request timeout after 10000ms — the page was busy (timer fired 2.5s late)'],
    [{ ms: 10000, others: others(4), lateMs: 999 }, 'Request timeout after 10000ms — no answer (4 other requests open)'],
    [{ ms: 30000, others: [], lateMs: 1000 }, 'Request timeout after 30000ms — the page was busy (timer fired 1s late)'],
  ];
  for (const [facts, want] of cases) assert.equal(diagnoseTimeout(facts), want);
});

test('an authed POST sends the account token and signs out only on the asked-for 401', async () => {
  const { postWithAccount } = await import('../../src/platform/turns');
  const { accountStore } = await import('../../src/platform/account');
  const realFetch = globalThis.fetch;
  // [status, held token, signOutOn401, signed out after]
  const cases: [number, string | null, boolean, boolean][] = [
    [401, 'tok', true, true],
    [401, 'tok', false, false],
    [200, 'tok', true, false],
    [401, null, true, false],
  ];
  try {
    for (const [status, token, signOutOn401, signedOut] of cases) {
      const seen: Record<string, string>[] = [];
      globalThis.fetch = (async (_url: string, init: RequestInit) => {
        seen.push(init.headers as Record<string, string>);
        return new Response('{}', { status });
      }) as typeof fetch;
      accountStore.setState({ token, user: token ? { id: 'u1' } : null, checked: true });
      const res = await postWithAccount('http://x/a', { q: 1 }, new AbortController().signal, { accept: 'text/event-stream', signOutOn401 });
      const label = `${status} ${token} ${signOutOn401}`;
      assert.equal(res.status, status, label);
      assert.equal(seen[0].Authorization, token ? `Bearer ${token}` : undefined, label);
      assert.equal(seen[0].Accept, 'text/event-stream', label);
      assert.equal(accountStore.getState().token === null && accountStore.getState().user === null, signedOut || token === null, label);
    }
  } finally {
    globalThis.fetch = realFetch;
  }
});
