// A plugin installed from a fixture folder, its page framed in the studio and
// talking to it through the host protocol: the handshake, permissions, event
// subscriptions, lent tools, and pictures and media assets crossing as Blobs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import {
  startStudio,
  api,
  waitFor,
  makeFixtureProject,
  pluginProbePage,
  connectedOpenRouter,
  serveFolder,
  dropEventStreams,
  followEventStreams,
  startFakeService,
  buildLocalRemoteBundle,
  holdProjectTakeUp,
} from './harness.mjs';

// The plugin's page keeps every message it receives and offers rpc() to the test.
// Waits run inside a framed document (they outlive its navigation), on a timer:
// a frame whose region is not drawn gets no animation frames.
const INSIDE = { polling: 100 };
const PAGE = pluginProbePage('probe');

// The probe plugin's manifest.
const PROBE = {
  id: 'probe',
  name: 'Probe',
  entry: 'index.html',
  // readImage and the project event are granted by their own names, not by their permissions;
  // telepathy:read is no permission the studio knows
  permissions: ['images:gallery', 'plugin:chat', 'media:projects', 'readImage', 'speech:say', 'workspace:project-changed', 'plugin:knowledge', 'clipboard:read', 'telepathy:read'],
  contributes: {
    surfaces: [{ id: 'main', name: 'Probe Page' }],
    backgrounds: [{ id: 'glow', name: 'Probe Glow', entry: 'background.html' }],
    agent: { name: 'Probe Helper' },
  },
};

let s;
let frame;
// the page built for the remote service on this machine (8002), so that a test can stand in for it
const scratch = await mkdtemp(join(tmpdir(), 'qv-web-bundle-'));
after(() => rm(scratch, { recursive: true, force: true }));
// Fish Audio on loopback: each line asked of it kept, a tenth of a second of silence said back
const spoken = [];
const fish = await startFakeService(0, (req, text) => {
  if (req.url !== '/v1/tts' || req.method !== 'POST') return { status: 404, body: { message: 'not here' } };
  spoken.push(JSON.parse(text));
  return { type: 'audio/pcm', body: Buffer.alloc(4_800) };
});
after(() => fish.close());
before(async () => {
  s = await startStudio({
    project: true,
    dist: await buildLocalRemoteBundle(scratch),
    serverEnv: { QUORVANE_PROVIDER_HOST_FISH: fish.url },
    browserArgs: ['--autoplay-policy=no-user-gesture-required'],
  });
  // the page's event streams at hand, so that one can be dropped as a network or a project switch drops it
  await followEventStreams(s.page);
  const folder = join(s.home, 'probe-plugin');
  await mkdir(folder, { recursive: true });
  await writeFile(join(folder, 'index.html'), PAGE);
  await writeFile(join(folder, 'background.html'), PAGE);
  await writeFile(join(folder, 'plugin.json'), JSON.stringify(PROBE));
  await api(s.server.base, '/api/plugins/install', { method: 'POST', body: JSON.stringify({ path: folder }) });
  await s.page.goto(s.site.origin + '/');
  await s.page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
  await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Workspace', exact: true }).click();
  await s.page.getByRole('menu', { name: 'Workspace' }).getByRole('menuitem', { name: 'Probe Page' }).click();
  const element = s.page.locator('iframe.plugin-frame');
  await element.waitFor();
  assert.equal(await element.getAttribute('sandbox'), 'allow-scripts allow-forms');
  frame = await waitFor(() => s.page.frames().find((f) => f.url().includes('/plugin/probe/')), { what: 'the plugin frame' });
  // waited on inside the frame: a poll from outside fails when the frame's document is replaced under it
  await frame.waitForFunction(() => window.received?.length >= 2, null, INSIDE);
});
after(async () => {
  await s?.close();
});

const rpc = (method, params = {}) => frame.evaluate(([m, p]) => window.rpc(m, p), [method, params]);

// A call whose `blob` parameter is made in the frame from base64 bytes; Blobs
// in the answer come back as { type, base64 } (node cannot hold a Blob).
const blobRpc = (method, params, bytes = null, type = 'image/png') =>
  frame.evaluate(
    async ([m, p, b64, t]) => {
      const params = { ...p };
      if (b64 !== null) params.blob = new Blob([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], { type: t });
      const answer = await window.rpc(m, params);
      const blob = answer.result?.blob;
      if (blob instanceof Blob) {
        const raw = new Uint8Array(await blob.arrayBuffer());
        answer.result.blob = { type: blob.type, base64: btoa(String.fromCharCode(...raw)) };
      }
      return answer;
    },
    [method, params, bytes === null ? null : bytes.toString('base64'), type],
  );

// The smallest PNG: one transparent pixel.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==', 'base64');

// Run before a page's own scripts: the window says it is hidden until showWindow(), and every
// message listener the top window gains notes whether each frame already had its document.
const WATCH = `(() => {
  if (window.top !== window) return;
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
  window.__listening = [];
  const add = window.addEventListener;
  window.addEventListener = function (type, ...rest) {
    if (type === 'message') for (const f of document.querySelectorAll('iframe')) window.__listening.push({ title: f.title, given: f.hasAttribute('src') || f.hasAttribute('srcdoc') });
    return add.call(this, type, ...rest);
  };
})();`;

/** The window hidden or shown again, as the browser tells the page. */
const showWindow = (page, shown) =>
  page.evaluate((shown) => {
    if (shown) {
      delete document.hidden;
      delete document.visibilityState;
    } else {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
    }
    document.dispatchEvent(new Event('visibilitychange'));
  }, shown);

/** What a framed page has heard under "host:visibility", once it has heard more than `after`. */
const visibilityAfter = async (inner, after) =>
  (
    await inner.waitForFunction(
      (after) => {
        const got = window.received.filter((m) => m.type === 'host:visibility').map((m) => m.payload);
        return got.length > after && got;
      },
      after,
      INSIDE,
    )
  ).jsonValue();

/** Loads the studio in `page`, opens the probe's page and answers its frame once greeted. */
const openProbeIn = async (page) => {
  await page.goto(s.site.origin + '/');
  await page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
  await page.getByRole('menubar').getByRole('menuitem', { name: 'Workspace', exact: true }).click();
  await page.getByRole('menu', { name: 'Workspace' }).getByRole('menuitem', { name: 'Probe Page' }).click();
  const probe = await waitFor(() => page.frames().find((f) => f.url().includes('/plugin/probe/')), { what: 'the plugin frame' });
  await probe.waitForFunction(() => window.received?.length >= 2, null, INSIDE);
  return probe;
};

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
  // the project by its label, never its folder
  const entry = (await api(s.server.base, '/api/projects')).find((p) => p.path === s.projectDir);
  assert.ok(entry?.label && entry.label !== s.projectDir, JSON.stringify(entry));
  assert.equal(init.payload.project, entry.label);
  assert.equal(typeof init.payload.theme.light, 'boolean');
  assert.equal(visibility.type, 'host:visibility');
  assert.deepEqual(visibility.payload, { visible: true, reason: 'mounted' });
});

test("a framed document's first moments: heard from its first script, told the window is hidden, shown without its remote script", async () => {
  const page = await s.context.newPage();
  const requests = [];
  const logged = [];
  page.on('request', (r) => requests.push(r.url()));
  page.on('console', (m) => logged.push(m.text()));
  await page.addInitScript(WATCH);
  try {
    await page.goto(s.site.origin + '/?test=framed-probe');
    const element = page.locator('[data-test-page="framed-probe"] iframe');
    const inner = await framedPage(element);
    assert.equal(await element.getAttribute('sandbox'), 'allow-scripts');
    // the host listened before the frame had its document
    const listening = await page.evaluate(() => window.__listening.filter((l) => l.title === 'lab'));
    assert.ok(
      listening.some((l) => !l.given),
      JSON.stringify(listening),
    );
    const [init, visibility] = await inner.evaluate(() => window.received.slice(0, 2));
    assert.deepEqual([init.type, init.payload.surface, visibility.type], ['host:init', 'background', 'host:visibility']);
    assert.deepEqual(visibility.payload, { visible: false, reason: 'window-hidden' });
    await showWindow(page, true);
    assert.deepEqual((await visibilityAfter(inner, 1, 'the frame told the window is shown')).at(-1), { visible: true, reason: 'mounted' });
    // the remote script: out of the document, asked for nowhere, and noted
    assert.equal(await inner.locator('#probe').textContent(), 'framed probe');
    assert.equal(await inner.evaluate(() => document.querySelectorAll('script[src]').length), 0);
    assert.ok(!requests.some((u) => u.includes('cdn.example.com')), requests.join('\n'));
    assert.ok(logged.includes('[frames] lab: removed remote script https://cdn.example.com/never.js'), logged.join('\n'));
  } finally {
    await page.close();
  }
});

test("a plugin page's first moments: heard from its first script, told the window is hidden", async () => {
  const page = await s.context.newPage();
  await page.addInitScript(WATCH);
  try {
    const probe = await openProbeIn(page);
    const listening = await page.evaluate(() => window.__listening.filter((l) => l.title === 'Probe'));
    assert.ok(
      listening.some((l) => !l.given),
      JSON.stringify(listening),
    );
    const [init, visibility] = await probe.evaluate(() => window.received.slice(0, 2));
    assert.deepEqual([init.type, init.payload.surface, visibility.type], ['host:init', 'panel', 'host:visibility']);
    assert.deepEqual(visibility.payload, { visible: false, reason: 'window-hidden' });
    const heard = (await probe.evaluate(() => window.received.filter((m) => m.type === 'host:visibility'))).length;
    await showWindow(page, true);
    assert.deepEqual((await visibilityAfter(probe, heard, 'the page told the window is shown')).at(-1), { visible: true, reason: 'mounted' });
  } finally {
    await page.close();
  }
});

test('calls are admitted by the manifest permissions', async () => {
  const gallery = await rpc('listImages');
  assert.notEqual(gallery.error, 'Unknown method: listImages');
  const generate = await rpc('generateImage', { model: 'm', prompt: 'p', ratio: '1:1', resolution: '1k' });
  assert.deepEqual({ ok: generate.ok, error: generate.error }, { ok: false, error: 'Unknown method: generateImage' });
  const context = await rpc('getContext');
  assert.deepEqual({ ok: context.ok, error: context.error }, { ok: false, error: 'Unknown method: getContext' });

  // installed again with other permissions, the open page is held to those at once
  const folder = join(s.home, 'probe-plugin');
  const reinstall = async (manifest) => {
    await writeFile(join(folder, 'plugin.json'), JSON.stringify(manifest));
    await api(s.server.base, '/api/plugins/install', { method: 'POST', body: JSON.stringify({ path: folder }) });
  };
  try {
    await reinstall({ ...PROBE, permissions: [...PROBE.permissions.filter((p) => p !== 'images:gallery'), 'workspace:read'] });
    await waitFor(async () => (await rpc('getContext')).ok, { what: 'getContext granted to the open page' });
    const gone = await rpc('listImages');
    assert.deepEqual({ ok: gone.ok, error: gone.error }, { ok: false, error: 'Unknown method: listImages' });
  } finally {
    await reinstall(PROBE);
    await waitFor(async () => (await rpc('getContext')).error === 'Unknown method: getContext', { what: 'the first permissions back' });
  }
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
  // a name the chat already gives a tool of the studio's, one of the user's custom tools, or one of
  // the MCP servers' names, would never reach the page (that tool or the MCP host would answer it): refused
  await api(s.server.base, '/api/custom-tools', {
    method: 'POST',
    body: JSON.stringify({ name: 'lookup_order', description: 'An order', params: [], kind: 'bash', script: 'echo order', permission: 'none' }),
  });
  for (const [name, error] of [
    ['run_command', 'tool 2: run_command is a tool of the studio; a lent tool needs a name of its own'],
    ['lookup_order', 'tool 2: lookup_order is one of your custom tools; a lent tool needs a name of its own'],
    ['mcp__fixture__echo', 'tool 2: a name beginning mcp__ is kept for the tools of MCP servers'],
  ]) {
    const taken = await rpc('setChatTools', {
      tools: [
        { name: 'own_tool', description: 'a tool' },
        { name, description: 'a tool' },
      ],
    });
    assert.deepEqual({ ok: taken.ok, error: taken.error }, { ok: false, error }, name);
  }
  await api(s.server.base, '/api/custom-tools/user/lookup_order', { method: 'DELETE' });
});

test('a picture saved to the gallery reads back as the same bytes', async () => {
  const saved = await blobRpc('saveImage', { prompt: 'a probe pixel' }, PNG);
  assert.equal(saved.ok, true, saved.error);
  assert.equal(saved.result.prompt, 'a probe pixel');
  const [name] = saved.result.images;
  assert.match(name, /\.png$/);
  const read = await blobRpc('readImage', { name });
  assert.equal(read.ok, true, read.error);
  assert.equal(read.result.name, name);
  assert.equal(read.result.type, 'image/png');
  assert.deepEqual(read.result.blob, { type: 'image/png', base64: PNG.toString('base64') });
  const gallery = await rpc('listImages');
  assert.ok(gallery.result.items.some((item) => item.id === saved.result.id));
  // the server's refusals come back as they are, nothing made up
  const cases = [
    ['saveImage', {}, Buffer.from('not a picture'), 'Not a picture: a save takes PNG, JPEG or WebP bytes.'],
    ['saveImage', { prompt: 'no blob' }, null, 'saveImage needs blob'],
    ['readImage', { name: 'nothing-here-0.png' }, null, 'No such image'],
  ];
  for (const [method, params, bytes, error] of cases) {
    const answer = await blobRpc(method, params, bytes);
    assert.deepEqual({ ok: answer.ok, error: answer.error }, { ok: false, error }, method);
  }
});

test('a media asset put by its hash reads back with its own type', async () => {
  const project = await api(s.server.base, '/api/media/projects', { method: 'POST', body: JSON.stringify({ name: 'Probe media' }) });
  const hash = createHash('sha256').update(PNG).digest('hex');
  const put = await blobRpc('putMediaAsset', { id: project.id, hash }, PNG);
  assert.deepEqual({ ok: put.ok, result: put.result }, { ok: true, result: { ok: true } }, put.error);
  const read = await blobRpc('readMediaAsset', { id: project.id, hash });
  assert.equal(read.ok, true, read.error);
  assert.deepEqual(read.result.blob, { type: 'image/png', base64: PNG.toString('base64') });
  const wrong = await blobRpc('putMediaAsset', { id: project.id, hash: 'a'.repeat(64) }, PNG);
  assert.deepEqual({ ok: wrong.ok, error: wrong.error }, { ok: false, error: 'The bytes are not the asset their name says: the SHA-256 differs' });
  const missing = await blobRpc('readMediaAsset', { id: project.id, hash: 'b'.repeat(64) });
  assert.equal(missing.ok, false);
  assert.ok(missing.error && !/^Unknown method/.test(missing.error), missing.error);
});

// A plugin speaks in the studio's voice only while Speak is on (switched off
// in another window too); with it on and no key, the server's refusal.
const PLUGIN_SPEAKS = [
  { enabled: 'false', error: /^Speech is off in the Studio: switch Speak on in Settings → Studio → Speech\.$/ },
  { enabled: 'true', error: /^No \S+ key yet\. Add one on Models → Providers → Speech providers\.$/ },
];

test('a plugin speaking with Speak off is refused; with Speak on and no speech key it answers the server refusal; neither shows anything', async () => {
  try {
    for (const { enabled, error } of PLUGIN_SPEAKS) {
      await api(s.server.base, '/api/ui-state/speech.enabled', { method: 'PUT', body: JSON.stringify(enabled) });
      const answer = await rpc('speak', { text: 'hello from the probe' });
      assert.equal(answer.ok, false, enabled);
      assert.match(answer.error, error);
      assert.equal(await s.page.getByText('Probe is speaking').count(), 0);
    }
  } finally {
    await api(s.server.base, '/api/ui-state/speech.enabled', { method: 'PUT', body: JSON.stringify('false') });
  }
  const empty = await rpc('speak', {});
  assert.deepEqual({ ok: empty.ok, error: empty.error }, { ok: false, error: 'speak needs text' });
});

// A plugin's pace is a percent of the voice's own, as an agent's is: it
// reaches the vendor as that multiple; outside 70 to 150 (a multiple given as
// is, say) or not a number it is refused before anything is said.
const PACES = [
  // [the plugin's pace, what the vendor is asked (its prosody), or the refusal]
  [120, { speed: 1.2 }],
  [70, { speed: 0.7 }],
  [100, undefined],
  [undefined, undefined],
  [1.2, "speak's pace is in percent of the voice's own pace, 70 to 150 (100 is its own); 1.2 is outside it."],
  [151, "speak's pace is in percent of the voice's own pace, 70 to 150 (100 is its own); 151 is outside it."],
  ['fast', `speak's pace is in percent of the voice's own pace, 70 to 150 (100 is its own); "fast" is outside it.`],
];

test('a plugin speaks at the pace it asks for, in percent of the voice’s own; a pace outside 70 to 150 is refused', async () => {
  // kept without the vendor's check: this Fish only speaks
  await writeFile(join(s.home, '.quorvane', 'USER', 'speech-keys.json'), JSON.stringify([{ provider: 'fish', api_key: 'fish-good-key-1234', saved_at: 1 }]), { mode: 0o600 });
  await api(s.server.base, '/api/ui-state/speech.enabled', { method: 'PUT', body: JSON.stringify('true') });
  try {
    const wrong = [];
    for (const [pace, want] of PACES) {
      const asked = spoken.length;
      const answer = await rpc('speak', { text: `at pace ${pace}`, ...(pace === undefined ? {} : { pace }) });
      const got = typeof want === 'string' ? answer.error : answer.ok ? spoken.slice(asked)[0]?.prosody : `failed: ${answer.error}`;
      const near = typeof want === 'object' && typeof got === 'object' && Math.abs(got.speed - want.speed) < 1e-6;
      if (!near && JSON.stringify(got) !== JSON.stringify(want)) wrong.push(`pace ${JSON.stringify(pace)}: ${JSON.stringify(got)}`);
      if (typeof want === 'string' && spoken.length !== asked) wrong.push(`pace ${JSON.stringify(pace)}: said all the same`);
    }
    assert.deepEqual(wrong, []);
  } finally {
    await api(s.server.base, '/api/ui-state/speech.enabled', { method: 'PUT', body: JSON.stringify('false') });
    await rm(join(s.home, '.quorvane', 'USER', 'speech-keys.json'), { force: true });
  }
});

test("knowledge calls reach the remote service at the plugin's memories", async () => {
  const seen = [];
  const cors = { 'access-control-allow-origin': '*', 'access-control-allow-headers': 'authorization, content-type, accept', 'access-control-allow-methods': 'GET, PUT, DELETE' };
  const route = '**/api/v1/plugs/probe/memories**';
  await s.page.route(route, (r) => {
    const request = r.request();
    if (request.method() === 'OPTIONS') return r.fulfill({ status: 204, headers: cors });
    seen.push([request.method(), new URL(request.url()).pathname, request.postDataJSON()]);
    return r.fulfill({ headers: cors, json: request.method() === 'PUT' ? { name: 'rules', source: 'plugin', hasVector: true } : { ok: true } });
  });
  try {
    const added = await rpc('addKnowledge', { name: 'rules', body: 'be kind' });
    assert.deepEqual({ ok: added.ok, result: added.result }, { ok: true, result: { name: 'rules', source: 'plugin', hasVector: true } }, added.error);
    const removed = await rpc('removeKnowledge', { name: 'rules' });
    assert.deepEqual({ ok: removed.ok, result: removed.result }, { ok: true, result: { removed: true } }, removed.error);
    assert.deepEqual(seen, [
      ['PUT', '/api/v1/plugs/probe/memories', { name: 'rules', body: 'be kind' }],
      ['DELETE', '/api/v1/plugs/probe/memories', { name: 'rules' }],
    ]);
  } finally {
    await s.page.unroute(route);
  }
});

test('readClipboardImage needs the focus inside the frame and the window itself focused', async () => {
  const refusal = 'readClipboardImage works only while the plugin has the focus — call it from a paste';
  const cases = [
    ['the frame focused in a window without the focus', 'frame', false],
    ['the focus elsewhere in a focused window', 'body', true],
  ];
  try {
    for (const [what, where, windowFocused] of cases) {
      await s.page.evaluate(
        ([where, windowFocused]) => {
          document.hasFocus = () => windowFocused;
          if (where === 'frame') document.querySelector('iframe.plugin-frame').focus();
          else document.activeElement?.blur();
        },
        [where, windowFocused],
      );
      assert.equal(await s.page.evaluate(() => document.activeElement?.className === 'plugin-frame'), where === 'frame', what);
      const answer = await rpc('readClipboardImage');
      assert.deepEqual({ ok: answer.ok, error: answer.error }, { ok: false, error: refusal }, what);
    }
  } finally {
    await s.page.evaluate(() => delete document.hasFocus);
  }
});

/** A hub client in the studio's own window: a WebSocket on the server's hub with a one-time ticket. */
async function hubClient(asks) {
  const { ticket } = await api(s.server.base, '/api/local-ticket', { method: 'POST' });
  const url = `${s.server.base.replace(/^http/, 'ws')}/api/bifrost/ws?ticket=${encodeURIComponent(ticket)}`;
  return s.page.evaluate(
    async ([url, asks]) => {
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
    },
    [url, asks],
  );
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
  assert.deepEqual(
    { ok: tools.ok, payload: tools.payload },
    { ok: true, payload: [{ name: 'lookup', description: 'finds a note', parameters: { type: 'object', properties: { q: { type: 'string' } } } }] },
  );
  assert.deepEqual({ ok: ask.ok, error: ask.error }, { ok: false, error: { code: 'bad_request', message: 'ask needs { text } or { images }' } });
  assert.deepEqual({ ok: call.ok, code: call.error?.code }, { ok: false, code: 'bad_request' });
  assert.deepEqual(history.payload, { lines: [] });

  // hidden, the page leaves the hub; shown again from the back-forward cache, it joins again
  await s.page.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pagehide', { persisted: true })));
  await waitFor(async () => !(await hubPeers()).some((p) => p.address === 'agent:probe'), { what: 'the peer released on pagehide' });
  await s.page.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pageshow', { persisted: true })));
  await waitFor(async () => (await hubPeers()).some((p) => p.address === 'agent:probe'), { what: 'the peer back on pageshow' });
});

// The agent above is open and lends `lookup` for it; the probe never answers the call.
test('a hub call of a lent tool that its asker cancels is settled at once', async () => {
  const { ticket } = await api(s.server.base, '/api/local-ticket', { method: 'POST' });
  const url = `${s.server.base.replace(/^http/, 'ws')}/api/bifrost/ws?ticket=${encodeURIComponent(ticket)}`;
  const calls = () => frame.evaluate(() => window.received.filter((m) => m.type === 'host:chat-tool' && m.payload.name === 'lookup').map((m) => m.payload.callId));
  const before = (await calls()).length;
  // a peer asks for the tool and keeps its socket for the cancel
  await s.page.evaluate(async (url) => {
    const ws = new WebSocket(url);
    const answers = new Map();
    const waiting = new Map();
    ws.onmessage = (e) => {
      const m = JSON.parse(e.data);
      if (m.kind !== 'response') return;
      answers.set(m.re, m);
      waiting.get(m.re)?.(m);
    };
    await new Promise((resolve, reject) => {
      ws.onopen = resolve;
      ws.onerror = () => reject(new Error('the hub socket failed'));
    });
    const answered = (id) => new Promise((resolve) => (answers.has(id) ? resolve(answers.get(id)) : waiting.set(id, resolve)));
    ws.send(JSON.stringify({ v: 1, id: 'hello-1', kind: 'request', to: 'hub', method: 'hello', payload: { about: 'the cancelling peer' } }));
    await answered('hello-1');
    ws.send(JSON.stringify({ v: 1, id: 'call-1', kind: 'request', to: 'agent:probe', method: 'call', payload: { name: 'lookup', input: { q: 'x' } } }));
    window.cancellingPeer = { ws, answered };
  }, url);
  try {
    const callId = await waitFor(async () => (await calls())[before], { what: 'the call sent to the lending page' });
    const answer = await s.page.evaluate(() => {
      const { ws, answered } = window.cancellingPeer;
      ws.send(JSON.stringify({ v: 1, kind: 'cancel', to: 'agent:probe', re: 'call-1' }));
      return answered('call-1');
    });
    assert.deepEqual({ ok: answer.ok, code: answer.error?.code }, { ok: false, code: 'cancelled' }, JSON.stringify(answer));
    // the hub answered the asker at once; the lending page hears of the cancel on its own
    // socket, and a call sent after it on that socket shows it has been heard
    await s.page.evaluate(() =>
      window.cancellingPeer.ws.send(JSON.stringify({ v: 1, id: 'call-2', kind: 'request', to: 'agent:probe', method: 'call', payload: { name: 'lookup', input: { q: 'y' } } })),
    );
    const nextId = await waitFor(async () => (await calls())[before + 1], { what: 'the call sent after the cancel' });
    const late = await rpc('answerChatTool', { callId, output: 'too late' });
    assert.deepEqual(late.result, { ok: false }, 'the page is told the call was settled');
    await rpc('answerChatTool', { callId: nextId, output: 'done' });
  } finally {
    await s.page.evaluate(() => window.cancellingPeer?.ws.close(1000, 'done'));
  }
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

/**
 * A studio page of its own whose remote service is played by routes: each run
 * of the assistant chat calls the lent tool board_state once (or answers what
 * `reply` gives for the runs so far). Answers of the page's tool calls are
 * collected in `results`.
 */
async function assistantPage(reply = null) {
  await api(s.server.base, '/api/ui-state/selected-model', { method: 'PUT', body: JSON.stringify({ provider: 'openrouter', id: 'fake-model' }) });
  const page = await s.context.newPage();
  const runs = [];
  const results = [];
  const cors = { 'access-control-allow-origin': '*', 'access-control-allow-headers': 'authorization, content-type, accept', 'access-control-allow-methods': 'GET, POST' };
  const sse = (event) => `data: ${JSON.stringify(event)}\n\n`;
  // OpenRouter connected, its kept catalog holding the one model
  for (const [name, text] of Object.entries(connectedOpenRouter([{ id: 'fake-model', name: 'Fake model' }]))) {
    const file = join(s.home, '.quorvane', 'USER', name);
    await mkdir(dirname(file), { recursive: true });
    await writeFile(file, text, { mode: 0o600 });
  }
  await page.route('**/api/v1/lifecycle/run', (route) => {
    if (route.request().method() === 'OPTIONS') return route.fulfill({ status: 204, headers: cors });
    runs.push(route.request().postDataJSON());
    return route.fulfill({
      headers: { ...cors, 'content-type': 'text/event-stream' },
      body:
        (reply ? reply(runs).map(sse).join('') : sse({ event: 'client_tool_call', name: 'board_state', call_id: `c${runs.length}`, channel: 'ch1', input: { row: 2 } })) +
        sse({ event: 'run_complete', summary: '' }),
    });
  });
  await page.route('**/api/claude/tool-result', (route) => {
    results.push(route.request().postDataJSON());
    return route.fulfill({ json: { ok: true } });
  });
  try {
    const probe = await openProbeIn(page);
    const panel = page.getByRole('complementary', { name: 'Agent panel' });
    /** The plugin's assistant chat opened with the text (and pictures), the model picked, and the line sent. */
    const send = async (text, images) => {
      await probe.evaluate(([text, images]) => window.rpc('openChat', { text, ...(images ? { images } : {}) }), [text, images]);
      await panel.getByRole('combobox', { name: 'Model' }).getByText('Fake model').waitFor({ state: 'attached' });
      await panel.getByRole('button', { name: 'Send' }).click();
    };
    return { page, probe, runs, results, send };
  } catch (error) {
    await page.close();
    throw error;
  }
}

test("tools lent for the chat serve the plugin's assistant chat: declared with the turn, preludes with the line, calls answered by the page", async () => {
  const { page, probe, runs, results, send } = await assistantPage();
  try {
    await probe.evaluate(() => {
      window.addEventListener('message', (e) => {
        const m = e.data;
        if (m?.type === 'host:chat-tool') window.rpc('answerChatTool', { callId: m.payload.callId, output: `${m.payload.name} saw ${JSON.stringify(m.payload.input)}` });
      });
    });
    const lent = await probe.evaluate(() => window.rpc('setChatTools', { tools: [{ name: 'board_state', description: 'The board as it is now', prelude: { brief: true } }] }));
    assert.deepEqual(lent.result, { tools: ['board_state'] });
    await send('How is the board?');
    await waitFor(() => results.length, { what: "the lent tool's answer" });
    const [run] = runs;
    assert.deepEqual(
      run.ide_tools.map((t) => t.name),
      ['run_command', 'board_state'],
    );
    assert.deepEqual(run.ide_tools[1].input_schema, { type: 'object' });
    assert.equal(run.message, 'How is the board?\n\n[board_state] board_state saw {"brief":true}');
    assert.deepEqual(results[0], { channel: 'ch1', call_id: 'c1', output: 'board_state saw {"row":2}', is_error: false });
    // a custom tool the user made since of the lent tool's name answers its calls: the next turn
    // declares it once, as a custom tool, and not again as a lent one
    await api(s.server.base, '/api/custom-tools', {
      method: 'POST',
      body: JSON.stringify({ name: 'board_state', description: 'My board', params: [], kind: 'bash', script: 'echo mine', permission: 'none' }),
    });
    try {
      await send('And now?');
      await waitFor(() => results.length === 2, { what: "the custom tool's answer" });
      assert.deepEqual(
        runs[1].ide_tools.map((t) => t.name),
        ['run_command'],
      );
      assert.deepEqual(
        runs[1].custom_tools.map((t) => t.name),
        ['board_state'],
      );
      assert.match(results[1].output, /mine/);
    } finally {
      await api(s.server.base, '/api/custom-tools/user/board_state', { method: 'DELETE' });
    }
  } finally {
    await page.close();
  }
});

// A plugin's chat works in the project its window shows: the workspace tools its turns declare,
// and those a lent tool's name may not take, are that project's, also once another window opened
// the next one (this window still taking it up).
test("a plugin's chat declares, and keeps lent names off, the custom tools of the project its window shows", async () => {
  const { page, probe, runs, send } = await assistantPage(() => []);
  const first = s.projectDir;
  const next = await makeFixtureProject(join(s.home, 'lent-next'));
  const keep = (project, name) =>
    api(s.server.base, `/api/custom-tools?project=${encodeURIComponent(project)}`, {
      method: 'POST',
      body: JSON.stringify({ name, description: `a tool of ${name}`, params: [], permission: 'none', scope: 'workspace', kind: 'bash', script: 'echo kept' }),
    });
  const drop = (project, name) => api(s.server.base, `/api/custom-tools/workspace/${name}?project=${encodeURIComponent(project)}`, { method: 'DELETE' });
  let back;
  const lifted = new Promise((resolve) => (back = resolve));
  // the studio's first window stays on the project too, its plugin page framed as the next tests find it
  const liftTakeUps = [await holdProjectTakeUp(page, lifted), await holdProjectTakeUp(s.page, lifted)];
  try {
    await keep(first, 'shown_tool');
    await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: next }) });
    await keep(next, 'next_tool');
    const lend = (name) => probe.evaluate((name) => window.rpc('setChatTools', { tools: [{ name, description: 'a lent tool' }] }), name);
    const cases = [
      { name: 'shown_tool', answer: { ok: false, error: 'tool 1: shown_tool is one of your custom tools; a lent tool needs a name of its own' } },
      { name: 'next_tool', answer: { ok: true, result: { tools: ['next_tool'] } } },
    ];
    for (const c of cases) {
      const answer = await lend(c.name);
      assert.deepEqual({ ok: answer.ok, ...(answer.ok ? { result: answer.result } : { error: answer.error }) }, c.answer, c.name);
    }
    await send('Which tools?');
    await waitFor(() => runs.length, { what: 'the turn sent' });
    assert.equal(runs[0].workspace_root, first);
    assert.deepEqual(
      runs[0].custom_tools.map((t) => t.name),
      ['shown_tool'],
      "the turn declares the shown project's tools",
    );
  } finally {
    await drop(next, 'next_tool');
    await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: first }) });
    await drop(first, 'shown_tool');
    back();
    for (const lift of liftTakeUps) await lift();
    await page.close();
  }
});

test("a plugin chat's pictures stay attached when its turn fails, and the line sent again carries them", async () => {
  const dot = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
  // the provider fails the first run; the next one answers
  const { page, runs, send } = await assistantPage((sent) =>
    sent.length === 1
      ? [{ event: 'error', message: 'The provider failed: overloaded' }]
      : [
          { event: 'stream_start', stream_type: 'message' },
          { event: 'delta', stream_type: 'message', content: 'two dots' },
        ],
  );
  try {
    const panel = page.getByRole('complementary', { name: 'Agent panel' });
    const log = panel.getByRole('log', { name: 'Conversation' });
    await send('what is in these?', [dot, dot]);
    await log.getByText('The provider failed: overloaded').waitFor();
    const pictures = panel.getByRole('list', { name: 'Pictures to send' });
    await waitFor(async () => JSON.stringify(await pictures.getByRole('img').evaluateAll((imgs) => imgs.map((i) => i.alt))) === JSON.stringify(['Picture 1', 'Picture 2']), {
      what: 'the pictures attached again after the failed turn',
    });
    if (process.env.QV_WEB_SHOTS) await page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'plugins-pictures-after-failure.png') });

    await panel.getByRole('textbox', { name: 'Message' }).fill('what is in these, again?');
    await panel.getByRole('button', { name: 'Send' }).click();
    await log.getByText('two dots').waitFor();
    assert.equal(runs.length, 2);
    assert.equal(runs[0].images.length, 2);
    assert.deepEqual(runs[1].images, runs[0].images, 'the second line carries the same pictures');
    assert.equal(await pictures.count(), 0, 'sent, they are no longer attached');
  } finally {
    await page.close();
  }
});

// Each way a pending lent call ends before its page answers settles it at once (with its own
// text, not the 30 s wait's); the page's late answer is then refused as settled.
test("a lent tool's call still pending when its page closes or its turn is stopped is settled at once", async () => {
  const cases = [
    { how: 'its page closes', end: (page) => page.getByRole('button', { name: 'Close Probe Page' }).click(), output: "The plugin's page closed before it answered." },
    {
      how: 'its turn is stopped',
      end: (page) => page.getByRole('complementary', { name: 'Agent panel' }).getByRole('button', { name: 'Stop', exact: true }).click(),
      output: "board_state was stopped with the turn before the plugin's page answered.",
      late: true,
    },
    // a prelude's call, before the line goes: the turn posts no tool result for it
    {
      how: 'its turn is stopped during a prelude',
      end: (page) => page.getByRole('complementary', { name: 'Agent panel' }).getByRole('button', { name: 'Stop', exact: true }).click(),
      prelude: true,
      late: true,
    },
  ];
  // the run asks for the lent tool and stays open for its result
  const remote = await startFakeService(
    8002,
    () => ({ status: 404, body: { detail: 'not here' } }),
    (req, res) => {
      if (req.url !== '/api/v1/lifecycle/run' || req.method !== 'POST') return false;
      res.writeHead(200, { 'access-control-allow-origin': req.headers.origin ?? '*', 'content-type': 'text/event-stream' });
      res.write(`data: ${JSON.stringify({ event: 'client_tool_call', name: 'board_state', call_id: 'c1', channel: 'ch1', input: { row: 2 } })}\n\n`);
      return true;
    },
  );
  try {
    for (const { how, end, output, late, prelude } of cases) {
      const { page, probe, results, send } = await assistantPage();
      try {
        await page.unroute('**/api/v1/lifecycle/run');
        // the page lends the tool and then never answers it
        const lent = await probe.evaluate(
          (prelude) => window.rpc('setChatTools', { tools: [{ name: 'board_state', description: 'The board as it is now', ...(prelude ? { prelude: { brief: true } } : {}) }] }),
          prelude === true,
        );
        assert.deepEqual(lent.result, { tools: ['board_state'] }, how);
        await send('How is the board?');
        await probe.waitForFunction(() => window.received.some((m) => m.type === 'host:chat-tool'), null, INSIDE);
        const callId = await probe.evaluate(() => window.received.find((m) => m.type === 'host:chat-tool').payload.callId);
        assert.equal(results.length, 0, how);
        await end(page);
        if (prelude) {
          await page.getByRole('complementary', { name: 'Agent panel' }).getByText('You stopped this turn.').waitFor();
        } else {
          // settled by the end, not by the 30 s the call may wait for an answer (whose text differs)
          await waitFor(() => results.length, { what: `the call settled when ${how}`, timeoutMs: 120_000 });
          assert.deepEqual(results[0], { channel: 'ch1', call_id: 'c1', output, is_error: true }, how);
        }
        if (late) {
          const answered = await probe.evaluate((id) => window.rpc('answerChatTool', { callId: id, output: 'too late' }), callId);
          assert.equal(answered.result?.ok, false, `${how}: ${JSON.stringify(answered)}`);
          if (process.env.QV_WEB_SHOTS) await page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'plugins-lent-call-stopped.png') });
        }
      } finally {
        await page.close();
      }
    }
  } finally {
    await remote.close();
  }
});

test('an envelope from another window is not answered', async () => {
  const before = await frame.evaluate(() => window.received.length);
  await s.page.evaluate(() => window.postMessage({ __quorvane: true, v: 1, kind: 'rpc-req', id: 'stray', method: 'listImages', params: {} }, '*'));
  await rpc('subscribe', { events: [] }); // a round trip after the stray message
  const got = await frame.evaluate(() => window.received.map((m) => m.id));
  assert.ok(!got.includes('stray'));
  assert.equal(got.length, before + 1);
});

test('a page behind another tab stays alive and hears tab-hidden, then mounted when it is in front again', async () => {
  const heard = () => frame.evaluate(() => window.received.filter((m) => m.type === 'host:visibility').map((m) => m.payload));
  const before = (await heard()).length;
  await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Application', exact: true }).click();
  await s.page.getByRole('menu', { name: 'Application' }).getByRole('menuitem', { name: 'Settings' }).click();
  const hidden = await waitFor(
    async () => {
      const got = await heard();
      return got.length > before && got;
    },
    { what: 'the page told its tab is behind' },
  );
  assert.deepEqual(hidden.at(-1), { visible: false, reason: 'tab-hidden' });
  assert.equal(await s.page.locator('iframe.plugin-frame').isVisible(), false);

  await s.page.getByRole('tab', { name: /Probe Page/ }).click();
  const shown = await waitFor(
    async () => {
      const got = await heard();
      return got.length > hidden.length && got;
    },
    { what: 'the page told it is in front again' },
  );
  assert.deepEqual(shown.at(-1), { visible: true, reason: 'mounted' });
  // the same document: nothing it heard before was lost to a reload
  assert.equal(await frame.evaluate(() => window.received[0].type), 'host:init');
  assert.ok(await s.page.locator('iframe.plugin-frame').isVisible());
});

test('Settings → Plugins says what each permission of an installed plugin grants, and marks the unknown one', async () => {
  await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Application', exact: true }).click();
  await s.page.getByRole('menu', { name: 'Application' }).getByRole('menuitem', { name: 'Settings' }).click();
  await s.page.getByRole('tab', { name: 'Plugins', exact: true }).click();
  const grants = s.page.getByRole('listitem', { name: 'Probe' }).getByRole('list', { name: 'What Probe may do' });
  await grants.waitFor();
  const rows = await grants
    .getByRole('listitem')
    .evaluateAll((items) => items.map((i) => [i.querySelector('code').textContent, i.querySelector('.plugin-permission-text').textContent, i.classList.contains('unknown')]));
  assert.deepEqual(rows, [
    ['images:gallery', 'See and delete the images you generated', false],
    ['plugin:chat', 'Talk with its own agent and assistant chat, and lend it tools', false],
    ['media:projects', 'Keep your media projects on this machine', false],
    ['readImage', 'Only readImage, of “Generate images with your image providers (spends your credits)”', false],
    ['speech:say', "Speak out loud in the Studio's voice", false],
    ['workspace:project-changed', 'Only workspace:project-changed, of “See which project is open”', false],
    ['plugin:knowledge', 'Teach its own assistant notes it keeps', false],
    ['clipboard:read', 'Read a picture you paste into it', false],
    ['telepathy:read', 'Unknown permission — grants nothing', true],
  ]);
  if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'plugin-permissions.png') });
});

test('Settings → Plugins shows a plugin whose plugin.json was broken by hand as broken, with why, beside the others', async () => {
  const folder = join(s.home, 'fragile-plugin');
  await mkdir(folder, { recursive: true });
  await writeFile(join(folder, 'index.html'), '<p>fragile</p>');
  await writeFile(join(folder, 'plugin.json'), JSON.stringify({ id: 'fragile', name: 'Fragile', entry: 'index.html' }));
  await api(s.server.base, '/api/plugins/install', { method: 'POST', body: JSON.stringify({ path: folder }) });
  await writeFile(join(folder, 'plugin.json'), '{"id": "fragile", "name":');
  const page = await s.context.newPage();
  try {
    await page.goto(s.site.origin + '/');
    await page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
    await page.getByRole('menubar').getByRole('menuitem', { name: 'Application', exact: true }).click();
    await page.getByRole('menu', { name: 'Application' }).getByRole('menuitem', { name: 'Settings' }).click();
    await page.getByRole('tab', { name: 'Plugins', exact: true }).click();
    const entry = page.getByRole('listitem', { name: 'fragile', exact: true });
    await entry.getByText('Broken, not loaded — its plugin.json: bad manifest: ', { exact: false }).waitFor();
    // the rest of the list as before
    await page.getByRole('listitem', { name: 'Probe', exact: true }).getByRole('list', { name: 'What Probe may do' }).waitFor();
    if (process.env.QV_WEB_SHOTS) {
      await entry.scrollIntoViewIfNeeded();
      await page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'plugin-broken.png') });
    }
    // its link can go from here; what it links to stays
    await entry.getByRole('button', { name: 'Uninstall fragile' }).click();
    await entry.waitFor({ state: 'detached' });
    await page.getByText('Uninstalled fragile', { exact: true }).waitFor();
    assert.equal(await readFile(join(folder, 'index.html'), 'utf8'), '<p>fragile</p>');
  } finally {
    await page.close();
  }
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
    await framed.waitForFunction(() => document.body?.dataset.ready, null, INSIDE);
    assert.equal(await framed.evaluate(() => document.body.dataset.ready), 'string,function,function');
    const csp = await framed.evaluate(() => document.querySelector('meta[http-equiv="Content-Security-Policy"]').content);
    assert.ok(csp.includes("connect-src 'none'"), csp);
    const shelf = requests
      .filter((u) => u.includes('/frame-libs/'))
      .map((u) => new URL(u).pathname)
      .sort();
    assert.deepEqual(shelf, ['/frame-libs/gsap.js', '/frame-libs/three-orbit-controls.js', '/frame-libs/three.js']);
    await page.screenshot({ path: process.env.QV_WALLPAPER_SHOT ?? '/dev/null' }).catch(() => {});
  } finally {
    await page.close();
  }
});

/** The page inside a framed document, once it has heard host:init and host:visibility. */
async function framedPage(locator) {
  await locator.waitFor({ state: 'attached' });
  const inner = await (await locator.elementHandle()).contentFrame();
  await inner.waitForFunction(() => window.received?.length >= 2, null, INSIDE);
  return inner;
}

test('living wallpapers and HTML layers: previewed under Background, drawn behind their region', async () => {
  await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Application', exact: true }).click();
  await s.page.getByRole('menu', { name: 'Application' }).getByRole('menuitem', { name: 'Settings' }).click();
  await s.page.getByRole('tab', { name: 'Background' }).click();

  const preview = s.page.locator('.background-preview iframe');
  const previewPage = await framedPage(preview);
  assert.equal(await preview.getAttribute('sandbox'), 'allow-scripts');
  const [init, visibility] = await previewPage.evaluate(() => window.received.slice(0, 2));
  assert.equal(init.type, 'host:init');
  assert.deepEqual({ ...init.payload, theme: undefined }, { app: 'quorvane-studio', protocol: 1, surface: 'background', pluginId: 'probe', contributionId: 'glow', theme: undefined });
  assert.deepEqual(visibility.payload, { visible: true, reason: 'mounted' });

  await s.page.getByLabel('Wallpaper behind Editor').selectOption({ label: 'Probe Glow · Probe' });
  const behind = s.page.locator('.channel-view > .theme-region-layer[data-region="editor"] iframe');
  const behindPage = await framedPage(behind);
  assert.equal(await behind.evaluate((e) => getComputedStyle(e).pointerEvents), 'none');
  assert.equal((await behindPage.evaluate(() => window.received[0])).payload.surface, 'background');
  const prefs = await waitFor(
    async () => {
      const p = await api(s.server.base, '/api/preferences');
      return p['theme.backgrounds']?.editor && p;
    },
    { what: 'the wallpaper choice saved' },
  );
  assert.equal(prefs['theme.backgrounds'].editor, 'plugin:probe/glow');
  if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'plugin-background.png') });

  // the theme's own layer and style sheet for the same region
  await s.page.getByRole('tab', { name: 'Section CSS' }).click();
  await s.page.getByLabel('Region').selectOption('editor');
  await s.page.getByLabel('Style sheet for Editor').fill('outline: 3px solid rgb(255, 0, 0);\n.settings-page h2 { color: rgb(0, 128, 0); }');
  await s.page.getByLabel('HTML layer for Editor').fill(PAGE);
  await s.page.getByRole('button', { name: 'Apply to Editor' }).click();
  const section = s.page.locator('.theme-region-layer[data-region="editor"] iframe[title="theme.sectionHtml · editor"]');
  const sectionPage = await framedPage(section);
  const sectionInit = await sectionPage.evaluate(() => window.received[0]);
  assert.equal(sectionInit.payload.surface, 'background');
  assert.equal(sectionInit.payload.pluginId, 'theme.sectionHtml');
  assert.equal(sectionInit.payload.section, 'editor');
  await waitFor(() => s.page.evaluate(() => getComputedStyle(document.querySelector('.channel-view')).outlineColor === 'rgb(255, 0, 0)'), { what: 'the region style sheet' });
  assert.equal(await s.page.evaluate(() => getComputedStyle(document.querySelector('.settings-page h2')).color), 'rgb(0, 128, 0)');
  // the theme's own layer is granted no calls
  const answer = await sectionPage.evaluate(() => window.rpc('listImages', {}));
  assert.deepEqual({ ok: answer.ok, error: answer.error }, { ok: false, error: 'Unknown method: listImages' });
  if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'section-css.png') });

  // a layer whose region is not on screen is told so once it has had its chance
  await s.page.getByLabel('Region').selectOption('explorer');
  await s.page.getByLabel('Style sheet for Explorer').fill('display: none;');
  await s.page.getByLabel('HTML layer for Explorer').fill(PAGE);
  await s.page.getByRole('button', { name: 'Apply to Explorer' }).click();
  const hidden = await framedPage(s.page.locator('.theme-region-layer[data-region="explorer"] iframe'));
  const last = await visibilityAfter(hidden, 1);
  assert.deepEqual(last, [
    { visible: true, reason: 'mounted' },
    { visible: false, reason: 'anchor-gone' },
  ]);
  // the window hidden and shown again: the region is still off screen, so the layer is not "mounted"
  await showWindow(s.page, false);
  await visibilityAfter(hidden, 2, 'the layer told the window is hidden');
  await showWindow(s.page, true);
  const again = await visibilityAfter(hidden, 3, 'the layer told the window is shown');
  assert.deepEqual(again.slice(2), [
    { visible: false, reason: 'window-hidden' },
    { visible: false, reason: 'anchor-gone' },
  ]);
});

test("the plugin's frame loads its own modules; a page of another origin reads none of its files, nor its .env", async () => {
  // the probe is installed from its folder, without dist: the whole folder serves, its dot files never
  const folder = join(s.home, 'probe-plugin');
  await writeFile(join(folder, '.env'), 'API_KEY=probe-secret');
  await writeFile(join(folder, 'answer.js'), 'export const answer = 42;');
  const page = await s.context.newPage();
  const elsewhereFolder = join(s.home, 'elsewhere-site');
  await mkdir(elsewhereFolder, { recursive: true });
  await writeFile(join(elsewhereFolder, 'index.html'), '<!doctype html><title>elsewhere</title><p>another site</p>');
  const elsewhere = await serveFolder(elsewhereFolder);
  try {
    // the frame is sandboxed, so of origin null: its module loads still pass
    const probe = await openProbeIn(page);
    const answer = await probe.evaluate(async () => (await import(new URL('answer.js', location.href).href)).answer);
    assert.equal(answer, 42);

    // a page of another origin, and a sandboxed frame of its own (origin null, as the plugin's)
    await page.goto(elsewhere.origin + '/');
    const reads = await page.evaluate(async (base) => {
      const attempt = async (path) => {
        try {
          const answer = await fetch(base + path);
          return `${answer.status} ${await answer.text()}`;
        } catch (error) {
          return error.name;
        }
      };
      const frame = document.createElement('iframe');
      frame.sandbox = 'allow-scripts';
      frame.srcdoc = `<script>
        Promise.all(['/plugin/probe/answer.js', '/plugin/probe/.env'].map((p) =>
          fetch(${JSON.stringify(base)} + p).then((r) => r.text(), (e) => e.name))).then((got) => parent.postMessage(got, '*'));
      </script>`;
      const framed = new Promise((resolve) => window.addEventListener('message', (event) => resolve(event.data), { once: true }));
      document.body.append(frame);
      return { page: [await attempt('/plugin/probe/answer.js'), await attempt('/plugin/probe/.env')], framed: await framed };
    }, s.server.base);
    assert.deepEqual(reads, { page: ['TypeError', 'TypeError'], framed: ['TypeError', 'TypeError'] });

    // the studio's own page still reads them; the .env is not found
    const own = await s.page.evaluate(async (base) => {
      const read = async (path) => {
        const answer = await fetch(base + path);
        return `${answer.status} ${await answer.text()}`;
      };
      return [await read('/plugin/probe/answer.js'), await read('/plugin/probe/.env')];
    }, s.server.base);
    assert.deepEqual(own, ['200 export const answer = 42;', '404 plugin asset not found']);
  } finally {
    await page.close();
    await elsewhere.close();
  }
});

test('no frame gets same-origin rights: the studio, and its bridge, stay out of reach', async () => {
  const frames = await s.page.locator('iframe').evaluateAll((all) => all.map((f) => [f.title, f.getAttribute('sandbox')]));
  // the plugin's page, its wallpaper behind the editor and the theme's own layers
  assert.deepEqual(
    frames
      .map(([title]) => title)
      .filter((t) => t === 'Probe' || t === 'probe')
      .sort(),
    ['Probe', 'probe'],
    JSON.stringify(frames),
  );
  for (const [title, sandbox] of frames) {
    assert.ok(sandbox !== null, `${title} is sandboxed`);
    assert.ok(!sandbox.split(/\s+/).includes('allow-same-origin'), `${title}: ${sandbox}`);
  }
  const framed = s.page.frames().filter((f) => f !== s.page.mainFrame());
  assert.equal(framed.length, frames.length);
  for (const inner of framed) {
    const reach = await inner.evaluate(() => {
      try {
        return typeof window.parent.__QUORVANE_BRIDGE__;
      } catch (error) {
        return error.name;
      }
    });
    assert.equal(reach, 'SecurityError', inner.url());
  }
});

test('a wallpaper subscribed to project changes hears the project the studio opened', async () => {
  // the wallpaper behind the editor stays up while the project changes
  const behind = await framedPage(s.page.locator('.channel-view > .theme-region-layer[data-region="editor"] iframe[title="probe"]'));
  const answer = await behind.evaluate(() => window.rpc('subscribe', { events: ['workspace:project-changed'] }));
  assert.deepEqual(answer.result, { subscribed: ['workspace:project-changed'], refused: [] });
  const second = await makeFixtureProject(join(s.home, 'second'));
  await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: second }) });
  const heard = await waitFor(
    async () => {
      const got = await behind.evaluate(() => window.received.filter((m) => m.type === 'workspace:project-changed').map((m) => m.payload));
      return got.length && got;
    },
    { what: 'the project change' },
  );
  assert.deepEqual(
    heard.map((p) => p.workspace),
    [second],
  );
  // installed again without the event's permission, the running wallpaper may not have it any more
  const folder = join(s.home, 'probe-plugin');
  const reinstall = async (manifest) => {
    await writeFile(join(folder, 'plugin.json'), JSON.stringify(manifest));
    await api(s.server.base, '/api/plugins/install', { method: 'POST', body: JSON.stringify({ path: folder }) });
  };
  const asked = () => behind.evaluate(() => window.rpc('subscribe', { events: ['workspace:project-changed'] }));
  try {
    // installed again while the page's stream is down: the install is told to no one, and the page
    // hears of it once its stream is back (as after a project switch, which starts the stream anew)
    const refuse = (route) => route.abort('connectionrefused');
    await s.page.route('**/api/events*', refuse);
    await dropEventStreams(s.page);
    await reinstall({ ...PROBE, permissions: PROBE.permissions.filter((p) => p !== 'workspace:project-changed') });
    const reconnected = s.page.waitForResponse((r) => r.url().includes('/api/events'), { timeout: 60_000 });
    await s.page.unroute('**/api/events*', refuse);
    await reconnected;
    const refused = await waitFor(async () => ((await asked()).result.refused.length ? (await asked()).result : null), { what: 'the event refused to the wallpaper' });
    assert.deepEqual(refused, { subscribed: [], refused: ['workspace:project-changed'] });
  } finally {
    await reinstall(PROBE);
    await waitFor(async () => (await asked()).result.refused.length === 0, { what: 'the event granted again' });
  }
});

test('a plugin whose page lies under a dot folder is refused at install with why, and one edited to it since says why in its entry', async () => {
  // a site generator's build in ".output": never served, like .env or .git
  const folder = join(s.home, 'dot-site-plugin');
  await mkdir(join(folder, '.output'), { recursive: true });
  await writeFile(join(folder, '.output', 'index.html'), '<p>built</p>');
  const dotted = JSON.stringify({ id: 'dotsite', name: 'Dot site', entry: '.output/index.html', contributes: { surfaces: [{ id: 'main', name: 'Dot site page' }] } });
  await writeFile(join(folder, 'plugin.json'), dotted);
  const why =
    'entry ".output/index.html" cannot be served: nothing whose name starts with a dot (".output") is served, so that .env or .git never leak; move the built files to a folder whose name has no leading dot';
  const page = await s.context.newPage();
  const openPlugins = async () => {
    await page.goto(s.site.origin + '/');
    await page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
    await page.getByRole('menubar').getByRole('menuitem', { name: 'Application', exact: true }).click();
    await page.getByRole('menu', { name: 'Application' }).getByRole('menuitem', { name: 'Settings' }).click();
    await page.getByRole('tab', { name: 'Plugins', exact: true }).click();
  };
  try {
    await openPlugins();
    await page.getByLabel('Plugin folder').fill(folder);
    await page.getByRole('button', { name: 'Install', exact: true }).click();
    await page.getByRole('region', { name: 'Install a plugin' }).getByText(why).waitFor();
    if (process.env.QV_WEB_SHOTS) await page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'plugin-dot-refused.png') });
    assert.equal(await page.getByRole('listitem', { name: 'Dot site', exact: true }).count(), 0);

    // installed with a page that serves, then its plugin.json edited to the dot folder: listed, with why
    await writeFile(join(folder, 'index.html'), '<p>plain</p>');
    await writeFile(join(folder, 'plugin.json'), JSON.stringify({ id: 'dotsite', name: 'Dot site', entry: 'index.html' }));
    await api(s.server.base, '/api/plugins/install', { method: 'POST', body: JSON.stringify({ path: folder }) });
    await writeFile(join(folder, 'plugin.json'), dotted);
    await openPlugins();
    const entry = page.getByRole('listitem', { name: 'Dot site', exact: true });
    await entry.getByText(`Not served — ${why}`).waitFor();
    // the rest of the list as before
    assert.equal(await page.getByRole('listitem', { name: 'Probe', exact: true }).getByText('Not served', { exact: false }).count(), 0);
    if (process.env.QV_WEB_SHOTS) {
      await entry.scrollIntoViewIfNeeded();
      await page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'plugin-dot-listed.png') });
    }
    await entry.getByRole('button', { name: 'Uninstall Dot site' }).click();
    await entry.waitFor({ state: 'detached' });
  } finally {
    await page.close();
  }
});

test('the installed list is read one at a time: a read that answers late does not put back the list from before an install', async () => {
  const t = await startStudio({ project: true });
  try {
    const folders = {};
    for (const id of ['alpha', 'beta']) {
      folders[id] = join(t.home, `${id}-plugin`);
      await mkdir(folders[id], { recursive: true });
      await writeFile(join(folders[id], 'index.html'), PAGE);
      await writeFile(join(folders[id], 'plugin.json'), JSON.stringify({ id, name: id, entry: 'index.html', contributes: { surfaces: [{ id: 'main', name: `${id} page` }] } }));
    }
    await t.page.goto(t.site.origin + '/');
    await t.page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
    await t.page.getByRole('menubar').getByRole('menuitem', { name: 'Application', exact: true }).click();
    await t.page.getByRole('menu', { name: 'Application' }).getByRole('menuitem', { name: 'Settings' }).click();
    await t.page.getByRole('tab', { name: 'Plugins', exact: true }).click();
    await t.page.getByText('No plugin is installed yet.').waitFor();

    // The next list read gets what the server answered when it was asked, but only when the test lets it.
    let held = false;
    let releasedRead = false;
    const alongside = [];
    let release = () => {};
    const released = new Promise((r) => (release = r));
    await t.page.route(`${t.server.base}/api/plugins`, async (route) => {
      if (route.request().method() !== 'GET') return route.continue();
      if (held) {
        if (!releasedRead) alongside.push(route.request().url());
        return route.continue();
      }
      held = true;
      const answer = await route.fetch();
      await released;
      releasedRead = true;
      return route.fulfill({ response: answer });
    });
    const install = async (id) => {
      await t.page.getByLabel('Plugin folder').fill(folders[id]);
      await t.page.getByRole('button', { name: 'Install', exact: true }).click();
      await t.page.getByText(`Installed ${id} ✓`).waitFor();
    };
    await install('alpha'); // its read is held, with alpha only
    await waitFor(() => held, { what: 'the held read' });
    await install('beta');
    // the held read is the only one out; the reads after the install wait for it
    assert.deepEqual(alongside, []);
    release();
    const installed = t.page.getByRole('list', { name: 'Installed plugins' });
    await installed.getByRole('listitem', { name: 'beta' }).waitFor();
    await t.page.getByRole('menubar').getByRole('menuitem', { name: 'Workspace', exact: true }).click();
    const menu = t.page.getByRole('menu', { name: 'Workspace' });
    await menu.getByRole('menuitem', { name: 'alpha page' }).waitFor();
    await menu.getByRole('menuitem', { name: 'beta page' }).waitFor({ timeout: 30_000 });
  } finally {
    await t.close();
  }
});
