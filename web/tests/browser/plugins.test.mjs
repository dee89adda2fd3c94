// A plugin installed from a fixture folder, its page framed in the studio and
// talking to it through the host protocol: the handshake, permissions, event
// subscriptions and lent tools.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { startStudio, api, waitFor } from './harness.mjs';

// The plugin's page keeps every message it receives and offers rpc() to the test.
const PAGE = `<!doctype html><html><body><p>probe</p><script>
  window.received = [];
  const waiting = new Map();
  let next = 0;
  window.addEventListener('message', (e) => {
    window.received.push(e.data);
    if (e.data && e.data.kind === 'rpc-res' && waiting.has(e.data.id)) { waiting.get(e.data.id)(e.data); waiting.delete(e.data.id); }
  });
  window.rpc = (method, params) => new Promise((resolve) => {
    const id = 'r' + (++next);
    waiting.set(id, resolve);
    parent.postMessage({ __quorvane: true, v: 1, kind: 'rpc-req', id, method, params }, '*');
  });
  parent.postMessage({ __quorvane: true, v: 1, kind: 'event', type: 'plugin:ready', payload: {} }, '*');
</script></body></html>`;

let s;
let frame;
before(async () => {
  s = await startStudio({ project: true });
  const folder = join(s.home, 'probe-plugin');
  await mkdir(folder, { recursive: true });
  await writeFile(join(folder, 'index.html'), PAGE);
  await writeFile(join(folder, 'plugin.json'), JSON.stringify({
    id: 'probe',
    name: 'Probe',
    entry: 'index.html',
    permissions: ['images:gallery', 'plugin:chat'],
    contributes: { surfaces: [{ id: 'main', name: 'Probe Page' }], agent: { name: 'Probe Helper' } },
  }));
  await api(s.server.base, '/api/plugins/install', { method: 'POST', body: JSON.stringify({ path: folder }) });
  await s.page.goto(s.site.origin + '/');
  await s.page.waitForSelector('#boot-splash', { state: 'detached', timeout: 20_000 });
  await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Workspace', exact: true }).click();
  await s.page.getByRole('menu', { name: 'Workspace' }).getByRole('menuitem', { name: 'Probe Page' }).click();
  const element = s.page.locator('iframe.plugin-frame');
  await element.waitFor();
  assert.equal(await element.getAttribute('sandbox'), 'allow-scripts allow-forms');
  frame = await waitFor(() => s.page.frames().find((f) => f.url().includes('/plugin/probe/')), { what: 'the plugin frame' });
  await waitFor(() => frame.evaluate(() => window.received.length >= 2), { what: 'the host to answer plugin:ready' });
});
after(async () => {
  await s?.close();
});

const rpc = (method, params = {}) => frame.evaluate(([m, p]) => window.rpc(m, p), [method, params]);

test('after plugin:ready the page hears host:init and then host:visibility', async () => {
  const [init, visibility] = await frame.evaluate(() => window.received.slice(0, 2));
  assert.equal(init.__quorvane, true);
  assert.equal(init.v, 1);
  assert.equal(init.kind, 'event');
  assert.equal(init.type, 'host:init');
  assert.equal(init.payload.app, 'quorvane-studio');
  assert.equal(init.payload.protocol, 1);
  assert.equal(init.payload.surface, 'panel');
  assert.equal(init.payload.pluginId, 'probe');
  assert.equal(init.payload.workspace, s.projectDir);
  assert.equal(typeof init.payload.theme.light, 'boolean');
  assert.equal(visibility.type, 'host:visibility');
  assert.deepEqual(visibility.payload, { visible: true, reason: 'mounted' });
});

test('calls are admitted by the manifest permissions', async () => {
  const gallery = await rpc('listImages');
  assert.notEqual(gallery.error, 'Unknown method: listImages');
  const generate = await rpc('generateImage', { model: 'm', prompt: 'p', ratio: '1:1', resolution: '1k' });
  assert.deepEqual({ ok: generate.ok, error: generate.error }, { ok: false, error: 'Unknown method: generateImage' });
  const context = await rpc('getContext');
  assert.deepEqual({ ok: context.ok, error: context.error }, { ok: false, error: 'Unknown method: getContext' });
});

test('studio events need their permission', async () => {
  const answer = await rpc('subscribe', { events: ['workspace:file-changed', 'workspace:file-changed'] });
  assert.equal(answer.ok, true);
  assert.deepEqual(answer.result, { subscribed: [], refused: ['workspace:file-changed'] });
});

test('lent chat tools: 32 are refused, 31 are lent', async () => {
  const tools = (n) => Array.from({ length: n }, (_, i) => ({ name: `tool_${i}`, description: 'a tool' }));
  const refused = await rpc('setChatTools', { tools: tools(32) });
  assert.deepEqual({ ok: refused.ok, error: refused.error }, { ok: false, error: 'setChatTools takes at most 31 tools' });
  const lent = await rpc('setChatTools', { tools: tools(31) });
  assert.equal(lent.ok, true);
  assert.equal(lent.result.tools.length, 31);
  const unknown = await rpc('answerChatTool', { callId: 'chat-tool-999', output: 'x' });
  assert.deepEqual(unknown.result, { ok: false });
});

/** A hub client in the studio's own window: a WebSocket on the server's hub with a one-time ticket. */
async function hubClient(asks) {
  const { ticket } = await api(s.server.base, '/api/local-ticket', { method: 'POST' });
  const url = `${s.server.base.replace(/^http/, 'ws')}/api/bifrost/ws?ticket=${encodeURIComponent(ticket)}`;
  return s.page.evaluate(async ([url, asks]) => {
    const ws = new WebSocket(url);
    const waiting = new Map();
    ws.onmessage = (e) => {
      const m = JSON.parse(e.data);
      if (m.kind === 'response' && waiting.has(m.re)) {
        waiting.get(m.re)(m);
        waiting.delete(m.re);
      }
    };
    await new Promise((resolve, reject) => {
      ws.onopen = resolve;
      ws.onerror = () => reject(new Error('the hub socket failed'));
    });
    let n = 0;
    const request = (to, method, payload) =>
      new Promise((resolve) => {
        const id = `t${++n}`;
        waiting.set(id, resolve);
        ws.send(JSON.stringify({ v: 1, id, kind: 'request', to, method, ...(payload === undefined ? {} : { payload }) }));
      });
    await request('hub', 'hello', { about: 'the plugins test' });
    const answers = [];
    for (const [to, method, payload] of asks) answers.push(await request(to, method, payload));
    ws.close(1000, 'done');
    return answers;
  }, [url, asks]);
}

const hubPeers = async () => (await api(s.server.base, '/api/bifrost/peers')).peers;

test("the page's agent: opened with memory off, a peer on the message hub with the page's lent tools", async () => {
  const lent = await rpc('setChatTools', { for: 'agent', tools: [{ name: 'lookup', description: 'finds a note', parameters: { type: 'object', properties: { q: { type: 'string' } } } }] });
  assert.deepEqual(lent.result, { tools: ['lookup'] });
  const early = await rpc('sendAgent', { text: 'hello' });
  assert.deepEqual({ ok: early.ok, error: early.error }, { ok: false, error: 'sendAgent needs the agent open: call openAgent first' });
  const opened = await rpc('openAgent');
  assert.deepEqual(opened, { ...opened, ok: true, result: { name: 'Probe Helper', agentId: null, fresh: false, keeps: false } });
  const peer = await waitFor(async () => (await hubPeers()).find((p) => p.address === 'agent:probe'), { what: 'the agent joining the hub' });
  assert.equal(peer.about, "Probe, Probe Helper's agent");
  assert.deepEqual(peer.offers.map((o) => o.method).sort(), ['ask', 'call', 'history', 'tools']);

  const [tools, ask, call, history] = await hubClient([
    ['agent:probe', 'tools'],
    ['agent:probe', 'ask', {}],
    ['agent:probe', 'call', { name: 'format_disk', input: {} }],
    ['agent:probe', 'history', { last: 5 }],
  ]);
  assert.deepEqual({ ok: tools.ok, payload: tools.payload }, { ok: true, payload: [{ name: 'lookup', description: 'finds a note', parameters: { type: 'object', properties: { q: { type: 'string' } } } }] });
  assert.deepEqual({ ok: ask.ok, error: ask.error }, { ok: false, error: { code: 'bad_request', message: 'ask needs { text } or { images }' } });
  assert.deepEqual({ ok: call.ok, code: call.error?.code }, { ok: false, code: 'bad_request' });
  assert.deepEqual(history.payload, { lines: [] });

  // hidden, the page leaves the hub; shown again from the back-forward cache, it joins again
  await s.page.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pagehide', { persisted: true })));
  await waitFor(async () => !(await hubPeers()).some((p) => p.address === 'agent:probe'), { what: 'the peer released on pagehide' });
  await s.page.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pageshow', { persisted: true })));
  await waitFor(async () => (await hubPeers()).some((p) => p.address === 'agent:probe'), { what: 'the peer back on pageshow' });
});

test("openChat opens the plugin's chat in the agent panel with the text and the named pictures", async () => {
  const dot = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
  const refused = await rpc('openChat', { text: 'too many', images: [dot, dot, dot, dot, dot] });
  assert.deepEqual({ ok: refused.ok, error: refused.error }, { ok: false, error: 'openChat: at most 4 pictures' });
  const opened = await rpc('openChat', { text: 'what is in these?', images: [dot, dot] });
  assert.deepEqual(opened.result, { opened: true });
  const panel = s.page.getByRole('complementary', { name: 'Agent panel' });
  await panel.getByRole('tab', { name: 'Probe', exact: true }).waitFor();
  assert.equal(await panel.getByRole('textbox', { name: 'Message' }).inputValue(), 'what is in these?');
  const pictures = panel.getByRole('list', { name: 'Pictures to send' });
  assert.deepEqual(await pictures.getByRole('img').evaluateAll((imgs) => imgs.map((i) => i.alt)), ['Picture 1', 'Picture 2']);
});

test('an envelope from another window is not answered', async () => {
  const before = await frame.evaluate(() => window.received.length);
  await s.page.evaluate(() => window.postMessage({ __quorvane: true, v: 1, kind: 'rpc-req', id: 'stray', method: 'listImages', params: {} }, '*'));
  await rpc('subscribe', { events: [] }); // a round trip after the stray message
  const got = await frame.evaluate(() => window.received.map((m) => m.id));
  assert.ok(!got.includes('stray'));
  assert.equal(got.length, before + 1);
});

test('a framed wallpaper runs the shelf libraries inlined, with nothing from the network', async () => {
  const page = await s.context.newPage();
  const requests = [];
  page.on('request', (r) => requests.push(r.url()));
  try {
    await page.goto(s.site.origin + '/?test=wallpaper');
    const element = page.locator('[data-test-page="wallpaper"] iframe');
    await element.waitFor();
    assert.equal(await element.getAttribute('sandbox'), 'allow-scripts');
    const framed = await waitFor(() => page.frames().find((f) => f !== page.mainFrame()), { what: 'the wallpaper frame' });
    await waitFor(() => framed.evaluate(() => document.body.dataset.ready), { what: 'the wallpaper script' });
    assert.equal(await framed.evaluate(() => document.body.dataset.ready), 'string,function,function');
    const csp = await framed.evaluate(() => document.querySelector('meta[http-equiv="Content-Security-Policy"]').content);
    assert.ok(csp.includes("connect-src 'none'"), csp);
    const shelf = requests.filter((u) => u.includes('/frame-libs/')).map((u) => new URL(u).pathname).sort();
    assert.deepEqual(shelf, ['/frame-libs/gsap.js', '/frame-libs/three-orbit-controls.js', '/frame-libs/three.js']);
    await page.screenshot({ path: process.env.QV_WALLPAPER_SHOT ?? '/dev/null' }).catch(() => {});
  } finally {
    await page.close();
  }
});
