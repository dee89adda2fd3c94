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
    contributes: { surfaces: [{ id: 'main', name: 'Probe Page' }] },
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
