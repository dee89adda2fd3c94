// Which requests carry which token: the server's origin gets the local token,
// its event stream a one-time ticket, any other origin neither token; and no
// token ever reaches the console.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startStudio, waitFor, TOKEN } from './harness.mjs';

const SERVER_HEADER = 'x-quorvane-token';
const DAEMON_HEADER = 'x-quorvane-tasksd-token';

test('with the bridge: server requests carry the token, the event stream a ticket, other origins nothing', async () => {
  const s = await startStudio({ project: true, vizedeTokens: ['daemon-token'] });
  try {
    const console = [];
    s.page.on('console', (m) => console.push(m.text()));
    await s.page.goto(s.site.origin + '/');
    const events = await waitFor(() => s.requests.find((r) => new URL(r.url()).pathname === '/api/events'), { what: 'the event stream' });
    const ticket = new URL(events.url()).searchParams.get('ticket');
    assert.match(ticket ?? '', /^[0-9a-f]{64}$/, 'the event stream is opened with a ticket');
    await waitFor(() => s.requests.some((r) => r.url().includes('/api/file-tree')), { what: 'the bootstrap' });

    const toServer = s.requests.filter((r) => r.url().startsWith(s.server.base + '/') && new URL(r.url()).pathname !== '/api/events');
    assert.ok(toServer.length >= 5, 'the page talked to the server');
    for (const r of toServer) assert.equal(r.headers()[SERVER_HEADER], TOKEN, `${r.method()} ${r.url()}`);

    // Another loopback origin (the page's own) gets neither token.
    const status = await s.page.evaluate(async (url) => (await fetch(url)).status, `${s.site.origin}/quorvane-mark.svg`);
    assert.equal(status, 200);
    const other = s.requests.find((r) => r.url() === `${s.site.origin}/quorvane-mark.svg` && r.resourceType() === 'fetch');
    assert.ok(other);
    assert.equal(other.headers()[SERVER_HEADER], undefined);
    assert.equal(other.headers()[DAEMON_HEADER], undefined);

    const calls = await s.page.evaluate(() => window.__stub.calls);
    assert.equal(calls.filter((c) => c === 'local_token').length, 1, 'local_token is asked once per load');
    assert.ok(!console.some((line) => line.includes(TOKEN) || line.includes(ticket)), 'no token or ticket in the console');
  } finally {
    await s.close();
  }
});

test('without the bridge: no token is asked for or sent', async () => {
  const s = await startStudio({ bridge: false });
  try {
    await s.page.goto(s.site.origin + '/');
    await waitFor(() => s.requests.some((r) => r.url().includes('/api/file-tree')), { what: 'the bootstrap' });
    const toServer = s.requests.filter((r) => r.url().startsWith(s.server.base + '/'));
    assert.ok(toServer.length > 0);
    for (const r of toServer) assert.equal(r.headers()[SERVER_HEADER], undefined, r.url());
    // Without a token there is no ticket to ask for.
    assert.ok(!s.requests.some((r) => r.url().includes('/api/local-ticket')));
    assert.deepEqual(await s.page.evaluate(() => window.__stub.calls), []);
    // The cover still lifts: the page works on without its server.
    await s.page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
  } finally {
    await s.close();
  }
});
