// The browser tests' fixture: the page's dist served from a loopback origin,
// the real quorvane_server on port 0 in a temporary HOME (allowing that
// origin), and Debian's Chromium driven headless through playwright-core.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { createServer } from 'node:http';
import { mkdtemp, mkdir, readFile, rm, stat, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize, resolve } from 'node:path';
import { chromium } from 'playwright-core';

/** How long a wait may take before the test fails: generous, for crowded machines. */
export const LONG_WAIT_MS = 120_000;

export const TOKEN = 'a5b0c1d2e3f405162738495a6b7c8d9eaf00112233445566778899aabbccddee';
const CHROMIUM = process.env.QV_CHROMIUM ?? '/usr/bin/chromium';

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (run the browser tests through ctest)`);
  return value;
}

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.map': 'application/json',
  '.txt': 'text/plain; charset=utf-8',
  '.wasm': 'application/wasm',
};

/** Serves a folder on 127.0.0.1 at a free port; unknown paths get index.html as the shell serves them. */
export async function serveFolder(root) {
  const base = resolve(root);
  const server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    let file = normalize(join(base, path));
    if (!file.startsWith(base)) {
      res.writeHead(403).end();
      return;
    }
    try {
      if ((await stat(file)).isDirectory()) file = join(file, 'index.html');
    } catch {
      file = join(base, 'index.html');
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream', 'cache-control': 'no-store' });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const origin = `http://127.0.0.1:${server.address().port}`;
  return { origin, close: () => new Promise((r) => server.close(() => r())) };
}

/** Waits for a line of a child's output that matches; fails when the child ends first. */
function waitForLine(child, stream, pattern, what) {
  return new Promise((resolvePromise, reject) => {
    let seen = '';
    const onData = (chunk) => {
      seen += chunk.toString();
      const match = seen.match(pattern);
      if (match) {
        stream.off('data', onData);
        resolvePromise(match);
      }
    };
    stream.on('data', onData);
    child.once('exit', (code) => reject(new Error(`${what} ended (${code}) before it was ready:\n${seen}`)));
  });
}

export async function startServer({ home, devOrigin, remote = 'http://127.0.0.1:9', env = {} }) {
  const child = spawn(required('QV_SERVER_BIN'), ['--port', '0', '--dev-origin', devOrigin], {
    env: { ...process.env, HOME: home, QUORVANE_LOCAL_TOKEN: TOKEN, QUORVANE_API_URL: remote, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const errors = [];
  child.stderr.on('data', (c) => errors.push(c.toString()));
  const [, port] = await waitForLine(child, child.stdout, /listening on http:\/\/localhost:(\d+)/, 'quorvane_server');
  child.stdout.resume();
  return { child, port: Number(port), base: `http://localhost:${port}`, stderr: () => errors.join('') };
}

/** The real task daemon on its fixed port, allowing the page's origin; answers its door token. */
export async function startVizede({ home, devOrigin }) {
  const folder = join(home, '.quorvane', 'tasks');
  await mkdir(folder, { recursive: true });
  await writeFile(join(folder, 'dev-origins'), `${devOrigin}\n`);
  const child = spawn(required('QV_VIZEDE_BIN'), [], {
    env: { ...process.env, HOME: home, QUORVANE_API_URL: 'http://127.0.0.1:8002' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  child.stderr.resume();
  await waitForLine(child, child.stdout, /listening on http:\/\/127\.0\.0\.1:8056/, 'quorvane_vizede');
  child.stdout.resume();
  const door = await readFile(join(folder, 'door-token'), 'utf8');
  const token = door.split(':')[1].trim();
  return {
    token,
    async status() {
      return (await fetch('http://127.0.0.1:8056/api/status')).json();
    },
    async stop() {
      if (child.exitCode !== null) return;
      child.kill('SIGTERM');
      await once(child, 'exit');
    },
  };
}

/** A small project: a few TypeScript files, a README and an HTML note, and any `extra` files (path → content). */
export async function makeFixtureProject(dir, extra = {}) {
  await mkdir(join(dir, 'src', 'util'), { recursive: true });
  await writeFile(join(dir, 'README.md'), '# Fixture\n\nA small project for the page tests.\n');
  await writeFile(join(dir, 'src', 'math.ts'), 'export function add(a: number, b: number): number {\n  return a + b;\n}\n');
  await writeFile(join(dir, 'src', 'main.ts'), "import { add } from './math.ts';\nimport { shout } from './util/text.ts';\n\nconsole.log(shout(String(add(1, 2))));\n");
  // markup that must stay text wherever the page shows it
  await writeFile(join(dir, 'notes.html'), '<script>window.__injected = 1</script><b>bold</b>\n');
  await writeFile(join(dir, 'src', 'util', 'text.ts'), "// Text helpers.\n\nexport const shout = (s: string) => s.toUpperCase() + '!';\n");
  for (const [path, content] of Object.entries(extra)) {
    await mkdir(dirname(join(dir, path)), { recursive: true });
    await writeFile(join(dir, path), content);
  }
  return dir;
}

export async function api(base, path, init = {}) {
  const response = await fetch(`${base}${path}`, {
    ...init,
    headers: { 'x-quorvane-token': TOKEN, 'content-type': 'application/json', ...(init.headers ?? {}) },
  });
  const text = await response.text();
  if (!response.ok) throw new Error(`${init.method ?? 'GET'} ${path}: ${response.status} ${text}`);
  return text ? JSON.parse(text) : null;
}

/**
 * The bridge stub the desktop shell would place: `core` and `event` parts, no
 * `window` part. It records every command call in window.__stub.calls.
 * `vizedeTokens` are handed out one per call; the last one repeats.
 */
function bridgeStubScript(config) {
  return `(() => {
    const config = ${JSON.stringify(config)};
    const calls = [];
    const listeners = new Map();
    let vizede = 0;
    window.__stub = {
      calls,
      saved: [],
      opened: [],
      emit(name, payload) { for (const h of listeners.get(name) ?? []) h({ event: name, payload }); },
      listening(name) { return (listeners.get(name) ?? new Set()).size; },
    };
    if (!config.bridge) return;
    // The window part, when asked for: a windowed window that records what it is told.
    const resized = new Set();
    const state = { fullscreen: false, maximized: false };
    const windowCalls = [];
    window.__stub.window = { calls: windowCalls, state };
    const win = {
      isFullscreen: async () => state.fullscreen,
      isMaximized: async () => state.maximized,
      maximize: async () => { windowCalls.push('maximize'); state.maximized = true; resized.forEach((h) => h()); },
      minimize: async () => { windowCalls.push('minimize'); },
      toggleMaximize: async () => { windowCalls.push('toggleMaximize'); state.maximized = !state.maximized; resized.forEach((h) => h()); },
      close: async () => { windowCalls.push('close'); },
      setFullscreen: async (on) => { windowCalls.push('setFullscreen:' + on); state.fullscreen = on; resized.forEach((h) => h()); },
      startResizeDragging: async (d) => { windowCalls.push('resize:' + d); },
      onResized: async (h) => { resized.add(h); return () => resized.delete(h); },
    };
    window.__QUORVANE_BRIDGE__ = {
      core: {
        async invoke(name, args) {
          calls.push(name);
          if (name === 'local_token') return config.localToken;
          if (name === 'vizede_token') {
            const list = config.vizedeTokens ?? [];
            return list.length ? list[Math.min(vizede++, list.length - 1)] : null;
          }
          if (name === 'machine_sample') return (config.samples ?? []).shift() ?? null;
          if (name === 'machine_stop') return null;
          if (name === 'recorder_supported') return { supported: true, reason: null, how: 'webview' };
          if (name === 'update_check') return null;
          if (name === 'open_external') {
            window.__stub.opened.push(args.url);
            return null;
          }
          if (name === 'save_download') {
            window.__stub.saved.push(args);
            return '/home/user/Downloads/' + args.filename;
          }
          if (name === 'save_media_image') {
            window.__stub.saved.push(args);
            return '/home/user/.quorvane/USER/media/images/' + args.filename;
          }
          throw 'the stub has no command ' + name;
        },
        Channel: class { constructor() { this.onmessage = null; } },
      },
      ...(config.windowPart ? { window: { getCurrent: () => win } } : {}),
      event: {
        async listen(name, handler) {
          if (!listeners.has(name)) listeners.set(name, new Set());
          listeners.get(name).add(handler);
          return () => listeners.get(name).delete(handler);
        },
      },
    };
  })();`;
}

/**
 * Starts everything one test needs. Options: `project` (open a fixture
 * project), `bridge` (inject the stub; default true), `vizedeTokens`,
 * `accountToken` (signed in to the remote service on port 8002: private
 * network only), `vizede` (the real task daemon on 8056, its door token
 * handed out by the stub: private network only), `windowPart` (the desktop window's part too), `dist` (another build of
 * the page), `storage` (local storage entries
 * set before the first page script), `serverEnv` (more environment for the server),
 * `userFiles` (files written under the server's user folder before it starts, by name),
 * `browserArgs` (more Chromium switches), `projectFiles` (more files of the fixture project, path → content),
 * `services` (fake services the test started for it, each with `close`: closed with the studio, and at
 * once when it fails to start, so one failed start never leaves a fixed port taken for the next test).
 */
export async function startStudio(options = {}) {
  const { project = false, bridge = true, vizedeTokens = [], storage = null, windowPart = false, samples = [] } = options;
  const scratch = await mkdtemp(join(tmpdir(), 'qv-web-'));
  const home = join(scratch, 'home');
  await mkdir(home);
  const cleanups = [async () => rm(scratch, { recursive: true, force: true }), ...(options.services ?? []).map((service) => () => service.close())];
  const close = async () => {
    for (const c of cleanups.reverse()) await c().catch(() => {});
  };
  try {
    const site = await serveFolder(options.dist ?? required('QV_WEB_DIST'));
    cleanups.push(site.close);
    if (options.accountToken) {
      // signed in to the development remote service on this machine
      await mkdir(join(home, '.quorvane', 'USER'), { recursive: true });
      await writeFile(join(home, '.quorvane', 'USER', 'credentials.local-8002.json'), JSON.stringify({ token: options.accountToken, token_id: 't1', user_id: 'u1' }) + '\n', { mode: 0o600 });
    }
    for (const [name, text] of Object.entries(options.userFiles ?? {})) {
      await mkdir(dirname(join(home, '.quorvane', 'USER', name)), { recursive: true });
      await writeFile(join(home, '.quorvane', 'USER', name), text, { mode: 0o600 });
    }
    const server = await startServer({ home, devOrigin: site.origin, env: options.serverEnv ?? {}, ...(options.accountToken ? { remote: 'http://127.0.0.1:8002' } : {}) });
    cleanups.push(async () => {
      // A server a test stopped itself has ended (by its signal, so with no exit code).
      if (server.child.exitCode === null && server.child.signalCode === null) {
        server.child.kill('SIGTERM');
        await once(server.child, 'exit');
      }
    });
    let vizede = null;
    if (options.vizede) {
      vizede = await startVizede({ home, devOrigin: site.origin });
      cleanups.push(vizede.stop);
    }
    let projectDir = null;
    if (project) {
      projectDir = await makeFixtureProject(join(scratch, 'fixture'), options.projectFiles ?? {});
      await api(server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: projectDir }) });
    }
    const browser = await chromium.launch({
      executablePath: CHROMIUM,
      headless: true,
      args: ['--no-sandbox', '--disable-dev-shm-usage', '--enable-unsafe-swiftshader', '--use-angle=swiftshader', ...(options.browserArgs ?? [])],
    });
    cleanups.push(() => browser.close());
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    // Waits end on what they wait for; the limits only stop a test that
    // would never get there, so they allow for a badly crowded machine.
    context.setDefaultTimeout(LONG_WAIT_MS);
    context.setDefaultNavigationTimeout(LONG_WAIT_MS);
    // Nothing leaves the machine; outside the private network the task
    // daemon's and the remote fallback's fixed ports are not ours either.
    const privateNetwork = process.env.QV_WEB_IN_PRIVATE_NETWORK === '1';
    // A test's own page route that is taken away while a request passes it
    // (`page.unroute`) can hand the request on here after it answered it:
    // that second answer is dropped, any other failure is not.
    const unlessAnswered = (error) => {
      if (!/already handled/i.test(String(error?.message ?? error))) throw error;
    };
    const keepHome = (route) => {
      const url = new URL(route.request().url());
      const loopback = url.hostname === 'localhost' || url.hostname === '127.0.0.1' || url.hostname === '[::1]';
      const fixedPort = url.port === '8056' || url.port === '8002';
      if (!loopback || (fixedPort && !privateNetwork)) return route.abort('connectionrefused').catch(unlessAnswered);
      return route.continue().catch(unlessAnswered);
    };
    await context.route('**/*', keepHome);
    // Playwright turns the browser's HTTP cache off while any route is set:
    // what the cache keeps is seen only with the route lifted. Meant for a
    // few calls of the page to the server (a test's own page routes must be
    // gone meanwhile).
    const withBrowserCache = async (run) => {
      await context.unroute('**/*', keepHome);
      try {
        return await run();
      } finally {
        await context.route('**/*', keepHome);
      }
    };
    await context.addInitScript(`window.__QUORVANE_API_BASE__ = ${JSON.stringify(server.base)};`);
    await context.addInitScript(bridgeStubScript({ bridge, localToken: TOKEN, vizedeTokens: vizede ? [vizede.token] : vizedeTokens, windowPart, samples }));
    if (storage) {
      await context.addInitScript(
        `(() => { if (sessionStorage.getItem('__seeded')) return; sessionStorage.setItem('__seeded', '1'); const e = ${JSON.stringify(storage)}; for (const k in e) localStorage.setItem(k, e[k]); })();`,
      );
    }
    const page = await context.newPage();
    const requests = [];
    page.on('request', (request) => requests.push(request));
    return { page, context, browser, server, vizede, site, home, projectDir, requests, close, withBrowserCache };
  } catch (error) {
    await close();
    throw error;
  }
}

/**
 * User files for `startStudio`'s `userFiles`: OpenRouter connected with a kept,
 * fresh catalog of `models` (each `id` and `name`), so the server answers its
 * model list without asking OpenRouter.
 */
/** Waits until the agent panel's picked model is in the model list: a turn sent before is refused as "still loading". */
export async function modelListed(panel) {
  const picker = panel.getByRole('combobox', { name: 'Model' });
  await waitFor(async () => !/\((loading…|unavailable)\)/.test(await picker.innerText()), { what: 'the picked model listed' });
  return panel;
}

export function connectedOpenRouter(models) {
  const now = Math.floor(Date.now() / 1000);
  return {
    'providers.json': JSON.stringify([{ kind: 'openrouter', api_key: 'sk-or-test-key-0000', base_url: 'https://openrouter.ai/api/v1', connected_at: now }]),
    'catalogs/openrouter.json': JSON.stringify({
      kind: 'openrouter',
      fetched_at: now,
      format: 4,
      models: models.map((m) => ({ input_modalities: ['text'], supports_tools: true, supports_reasoning: false, ...m })),
    }),
  };
}

/**
 * The remote service's task documents as the task daemon writes them
 * through: a handler for `startFakeService` that answers the list and the
 * writes (kept in `docs`, by id) and null for any other request.
 */
export function taskDocuments(docs) {
  return (req, text) => {
    const path = new URL(req.url, 'http://x').pathname;
    if (path === '/api/v1/tasks' && req.method === 'GET') return { body: [...docs.values()].map((doc) => ({ doc })) };
    const put = /^\/api\/v1\/tasks\/([^/]+)$/.exec(path);
    if (put && req.method === 'PUT') {
      docs.set(decodeURIComponent(put[1]), JSON.parse(text));
      return { body: { ok: true } };
    }
    return null;
  };
}

/**
 * Holds `page`'s take-up of the project another window opened (its read of
 * `/api/projects/active`) until `until` settles, so that what the page does
 * meanwhile still names the project it shows; gives the call that lifts the hold.
 */
export async function holdProjectTakeUp(page, until) {
  const takeUp = (url) => url.pathname === '/api/projects/active';
  const later = async (route) => {
    await until;
    await route.fallback();
  };
  await page.route(takeUp, later);
  return () => page.unroute(takeUp, later);
}

/** Puts the keys in the shown terminal `group` (a click that lands while it is still being laid out is made again). */
export async function focusTerminal(group, what = 'the terminal') {
  const input = group.locator('textarea.xterm-helper-textarea');
  await waitFor(
    async () => {
      await group.locator('.terminal-host').click();
      return input.evaluate((el) => el === document.activeElement).catch(() => false);
    },
    { what: `${what} taking the keys` },
  );
}

/**
 * Refuses the page's GET requests matching `pattern` as a dropped connection does: the first
 * `times` of them, or every one with `times` 0. `refused()` counts them; `stop()` lets them by.
 */
export async function refuseReads(page, pattern, { times = 1 } = {}) {
  let refused = 0;
  const handler = (route) => {
    if (route.request().method() !== 'GET' || (times > 0 && refused >= times)) return route.continue();
    refused += 1;
    return route.abort('connectionrefused');
  };
  await page.route(pattern, handler);
  return { refused: () => refused, stop: () => page.unroute(pattern, handler) };
}

/** Polls a condition on the test's side until it holds or the time runs out. */
export async function waitFor(condition, { timeoutMs = LONG_WAIT_MS, what = 'condition' } = {}) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

/**
 * The shown controls matching `selector` where the browser finds something
 * else than the control (or something inside it) at its centre, or on its
 * middle line near either end: something lies over them. Each is named with
 * what covers it.
 */
export async function coveredControls(page, selector) {
  return page.evaluate((sel) => {
    const name = (el) => el.getAttribute('aria-label') || el.textContent.trim().slice(0, 40) || el.tagName.toLowerCase();
    const where = (el) => `${el.tagName.toLowerCase()}${el.className && typeof el.className === 'string' ? '.' + el.className.trim().split(/\s+/).join('.') : ''} “${name(el)}”`;
    const covered = [];
    for (const control of document.querySelectorAll(sel)) {
      const box = control.getBoundingClientRect();
      if (!box.width || !box.height) continue;
      const y = box.top + box.height / 2;
      for (const x of [box.left + box.width / 2, box.left + box.width * 0.15, box.left + box.width * 0.85]) {
        const hit = document.elementFromPoint(x, y);
        if (hit && (hit === control || control.contains(hit))) continue;
        covered.push(`${name(control)} under ${hit ? where(hit) : 'nothing (off the page)'}`);
        break;
      }
    }
    return covered;
  }, selector);
}

/** A copy of the page built with no remote base, so it talks to the development service on 8002. */
export async function buildLocalRemoteBundle(out) {
  const { spawnSync } = await import('node:child_process');
  const built = spawnSync(process.execPath, [required('QV_WEB_BUILD'), '--out', out, '--api-base', ''], { encoding: 'utf8' });
  if (built.status !== 0) throw new Error(`the page did not build: ${built.stderr}`);
  return join(out, 'dist');
}

/**
 * A stand-in for a loopback service on a fixed port (private network only),
 * or on a free one with port 0 (its `url` then says where): answers CORS
 * pre-flights for the page and hands every other request, with its body
 * text, to `handle`, which answers `{ status, body, type, headers }` (a
 * Buffer body goes out as bytes). `answerItself(req, res, text)`, when given,
 * sees each request first and answers the ones it takes (true), as a stream
 * held open.
 */
export async function startFakeService(port, handle, answerItself = null) {
  const server = createServer((req, res) => {
    const cors = {
      'access-control-allow-origin': req.headers.origin ?? '*',
      'access-control-allow-headers': 'authorization, content-type, x-quorvane-tasksd-token',
      'access-control-allow-methods': 'GET, POST, PUT, DELETE',
    };
    if (req.method === 'OPTIONS') return res.writeHead(204, cors).end();
    let text = '';
    req.on('data', (c) => (text += c));
    req.on('end', () => {
      // a request it answers on its own (a stream held open): true when it has
      if (answerItself?.(req, res, text)) return;
      const { status = 200, body = '', type = 'application/json', headers = {} } = handle(req, text) ?? {};
      const bytes = typeof body === 'string' || Buffer.isBuffer(body) ? body : JSON.stringify(body);
      res.writeHead(status, { ...cors, 'content-type': type, ...headers }).end(bytes);
    });
  });
  server.listen(port, '127.0.0.1');
  await once(server, 'listening');
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    close: () =>
      new Promise((r) => {
        server.closeAllConnections();
        server.close(() => r());
      }),
  };
}

/** The remote service on 8002 (private network): a developer account, no remote models, the project registered. */
export function startRegisteredRemote() {
  return startFakeService(8002, (req) => {
    if (req.url === '/api/v1/auth/me') return { body: { id: 'u1', email: 'ada@example.com', is_quorvane_dev: true } };
    if (req.url === '/api/v1/models') return { body: { models: [] } };
    if (req.url === '/api/v1/projects') return { body: { id: 'remote-project-1' } };
    if (req.url?.startsWith('/api/v1/user-settings')) return { body: { settings: {} } };
    return { status: 404, body: { detail: 'not here' } };
  });
}

/**
 * A plugin page for tests: it keeps every message the studio sends it in
 * `window.received`, offers `window.rpc(method, params)` (resolving with the
 * answer) and says "plugin:ready" at once. `text` is what it shows.
 */
export function pluginProbePage(text) {
  return `<!doctype html><html><body><p>${text}</p><script>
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
}

/** Keeps the page's event streams at hand from its first script on, so a test can drop them as a network or a restarted server drops them. */
export async function followEventStreams(page) {
  await page.addInitScript(() => {
    const Native = window.EventSource;
    window.__qvStreams = [];
    window.EventSource = class extends Native {
      constructor(...args) {
        super(...args);
        window.__qvStreams.push(this);
      }
    };
  });
}

/** Drops the page's open event streams (followed by `followEventStreams`): each closes and tells the page of its error. */
export async function dropEventStreams(page) {
  await page.evaluate(() => {
    for (const stream of window.__qvStreams.filter((e) => e.readyState !== EventSource.CLOSED)) {
      stream.close();
      stream.onerror?.(new Event('error'));
    }
  });
}

/**
 * Starts a reload of `page` and answers whether the page asked first (the
 * browser's question before it leaves a page holding unsaved work); the
 * question is answered with "stay", so the page is as it was.
 */
export async function reloadAsks(page) {
  let onDialog;
  const asked = new Promise((resolve) => {
    onDialog = (dialog) => resolve(dialog);
    page.on('dialog', onDialog);
  });
  const loaded = page.waitForEvent('load', { timeout: 0 }).then(() => null);
  // the page's script waits on the question, so the call that reloads answers after it
  const reloading = page.evaluate(() => location.reload()).catch(() => null);
  try {
    const dialog = await Promise.race([asked, loaded]);
    if (!dialog) return false;
    await dialog.dismiss();
    await reloading;
    return dialog.type() === 'beforeunload';
  } finally {
    page.off('dialog', onDialog);
  }
}
