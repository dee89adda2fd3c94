// The studio in a browser tab on a machine without a display: scripts/run has
// the real server serve the built page and prints one address with the token
// in its fragment. The page takes the token out of the address bar, keeps it
// for its tab (a reload works and shows the project scripts/run opened), sends
// it as x-quorvane-token (the event stream takes a ticket), and the token is in
// no request address and no log. The task and trigger daemons start beside the
// server and end with it (private network: their ports are fixed), so the Task
// Manager works. What needs the desktop says so. Started again with a new
// token, the old tab says so, and takes the new address pasted into it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { connect } from 'node:net';
import { mkdtemp, mkdir, readdir, readFile, rm, stat } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { LONG_WAIT_MS, makeFixtureProject, waitFor } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '../../..');
const shot = (page, name) => process.env.QV_WEB_SHOTS && page.screenshot({ path: join(process.env.QV_WEB_SHOTS, `served-${name}.png`) });

let scratch;
let run;
let output = '';
let address;
let token;
let tasksToken;
let env;
let projectDir;
let browser;
let context;
let page;
const requests = [];

before(async () => {
  scratch = await mkdtemp(join(tmpdir(), 'qv-web-served-'));
  const home = join(scratch, 'home');
  await mkdir(home);
  projectDir = await makeFixtureProject(join(scratch, 'shop'));
  env = { ...process.env, HOME: home, BUILD_DIR: resolve(dirname(process.env.QV_SERVER_BIN), '..'), QUORVANE_API_URL: 'http://127.0.0.1:9' };
  for (const name of ['DISPLAY', 'WAYLAND_DISPLAY', 'QUORVANE_LOCAL_TOKEN']) delete env[name];
  [run, address, token, tasksToken] = await startRun('0');
  browser = await chromium.launch({ executablePath: process.env.QV_CHROMIUM ?? '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--disable-dev-shm-usage'] });
  context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  context.setDefaultTimeout(LONG_WAIT_MS);
  context.setDefaultNavigationTimeout(LONG_WAIT_MS);
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    // nothing leaves the machine (in this private network the task daemon's port is this run's)
    const ours = (url.hostname === 'localhost' || url.hostname === '127.0.0.1') && url.port !== '8002';
    return ours ? route.continue() : route.abort('connectionrefused');
  });
  context.on('request', (r) => requests.push(r));
  page = await context.newPage();
});

/** scripts/run without a display; answers the run and its printed address with the two tokens. */
async function startRun(port) {
  const child = spawn('bash', [join(root, 'scripts/run'), '--no-build', '--port', port, projectDir], { env, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  child.stderr.on('data', (c) => (output += c));
  let printed = '';
  const match = await new Promise((resolveLine, reject) => {
    child.stdout.on('data', (c) => {
      printed += c;
      const found = printed.match(/^(http:\/\/127\.0\.0\.1:\d+\/#token=([^&\s]+)&tasks=([0-9a-f]{64}))\n/);
      if (found) resolveLine(found);
    });
    child.once('exit', (code) => reject(new Error(`scripts/run ended (${code}):\n${output}\nprinted: ${printed}`)));
  });
  return [child, match[1], match[2], match[3]];
}

/** Whether something listens on the port of this machine. */
function listens(port) {
  return new Promise((answer) => {
    const socket = connect({ host: '127.0.0.1', port });
    socket.once('connect', () => {
      socket.destroy();
      answer(true);
    });
    socket.once('error', () => answer(false));
  });
}

after(async () => {
  await browser?.close();
  if (run && run.exitCode === null && run.signalCode === null) {
    process.kill(-run.pid, 'SIGTERM');
    await once(run, 'exit');
  }
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

const project = () => page.getByRole('tree', { name: 'Project files' }).getByRole('treeitem', { name: 'README.md' });

test('the printed address opens the studio on the project scripts/run opened, the token leaves the address bar, and a reload keeps both', async () => {
  await page.goto(address);
  await page.waitForSelector('#boot-splash', { state: 'detached' });
  await project().waitFor();
  await page.getByRole('tab', { name: 'shop' }).waitFor();
  assert.equal(await page.evaluate(() => location.href), address.split('#')[0]);
  await shot(page, 'opened');

  await page.reload();
  await page.waitForSelector('#boot-splash', { state: 'detached' });
  await project().waitFor();
  assert.equal(await page.evaluate(() => location.hash), '');
  await shot(page, 'reloaded');

  const port = new URL(address).port;
  const api = requests.filter((r) => new URL(r.url()).port === port && new URL(r.url()).pathname.startsWith('/api/'));
  const loads = requests.filter((r) => r.resourceType() === 'document');
  assert.equal(loads.length, 2, 'the first load and the reload');
  const headed = api.filter((r) => new URL(r.url()).pathname !== '/api/events');
  assert.ok(headed.length >= 10, 'the page talked to its server');
  for (const r of headed) assert.equal(r.headers()['x-quorvane-token'], token, `${r.method()} ${r.url()}`);
  const streams = api.filter((r) => new URL(r.url()).pathname === '/api/events');
  assert.ok(streams.length >= 2, 'an event stream for each load');
  for (const r of streams) assert.match(new URL(r.url()).searchParams.get('ticket') ?? '', /^[0-9a-f]{64}$/);
  for (const r of requests) assert.ok(!r.url().includes(token), `the token is in no request address: ${r.url()}`);
});

test('the task and trigger daemons run beside the server: the Task Manager reads its tasks with the daemon token the address carried, and says that a daemon not signed in has not read them', async () => {
  assert.ok(await listens(8010), 'the trigger daemon answers');
  const status = await (await fetch('http://127.0.0.1:8056/api/status')).json();
  assert.equal(typeof status.version, 'string');
  await page.getByRole('menubar').getByRole('menuitem', { name: 'Workspace', exact: true }).click();
  await page.getByRole('menu', { name: 'Workspace' }).getByRole('menuitem', { name: 'Task Manager' }).click();
  await page.getByText('The task list has not been read from the server yet: not signed in', { exact: false }).waitFor();
  assert.equal(await page.getByText('No tasks yet.', { exact: false }).count(), 0);
  assert.equal(await page.getByText('The Task Manager service is not running.').count(), 0);
  const daemon = requests.filter((r) => new URL(r.url()).port === '8056' && new URL(r.url()).pathname === '/api/tasks');
  assert.ok(daemon.length >= 1, 'the page asked the task daemon');
  for (const r of daemon) assert.equal(r.headers()['x-quorvane-tasksd-token'], tasksToken);
  assert.equal(await page.evaluate(() => location.hash), '', 'both tokens left the address bar');
  await shot(page, 'tasks');
  await page.getByRole('tab', { name: 'shop' }).click();
});

test('in the browser tab a file outside the project and a recording say they need the desktop app', async () => {
  await page.getByRole('menubar').getByRole('menuitem', { name: 'Project', exact: true }).click();
  await page.getByRole('menu', { name: 'Project' }).getByRole('menuitem', { name: 'Open a file outside the project…' }).click();
  const dialog = page.getByRole('dialog', { name: 'Open a file outside the project' });
  const path = dialog.getByRole('textbox', { name: 'File path' });
  await path.fill('/etc/hostname');
  await path.press('Enter');
  await dialog.getByRole('alert').getByText("/etc/hostname is outside the project. The browser build reads only the project's own files — open it in the Quorvane desktop app.").waitFor();
  await path.fill('/usr/share/pixmaps/debian-logo.png');
  await path.press('Enter');
  await dialog
    .getByRole('alert')
    .getByText("/usr/share/pixmaps/debian-logo.png is outside the project. The browser build shows only the project's own images — open it in the Quorvane desktop app.")
    .waitFor();
  await shot(page, 'outside-file');
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });

  await page.getByRole('menubar').getByRole('menuitem', { name: 'Application' }).click();
  await page.getByRole('menuitem', { name: 'Record the screen' }).click();
  await page.getByRole('alert').filter({ hasText: 'The recording did not start' }).getByText('Recording needs the Quorvane desktop app.').waitFor();
});

test('another tab without the token is refused and says which address to open', async () => {
  const other = await context.newPage();
  try {
    await other.goto(address.split('#')[0]);
    await other.getByRole('alert').filter({ hasText: "The studio's server refused this tab — open the address scripts/run printed, with its #token." }).waitFor();
    await shot(other, 'refused');
  } finally {
    await other.close();
  }
});

/**
 * The bytes the page's own files take on the wire (the page's origin only; the
 * API's answers are counted apart), from the browser's network record. The
 * context's request routing is not used here: it turns the HTTP cache off.
 * The task daemon's and the remote fallback's fixed ports are blocked instead.
 */
async function networkRecord(tab) {
  const cdp = await tab.context().newCDPSession(tab);
  await cdp.send('Network.enable');
  await cdp.send('Network.setBlockedURLs', { urls: ['*://*:8056/*', '*://*:8002/*'] });
  const pageOrigin = new URL(address).origin;
  const urls = new Map();
  let phase;
  cdp.on('Network.requestServedFromCache', () => (phase.fromCache += 1));
  cdp.on('Network.responseReceived', (e) => {
    urls.set(e.requestId, e.response.url);
    if (e.response.status === 304) phase.revalidated += 1;
  });
  cdp.on('Network.loadingFinished', (e) => {
    const url = urls.get(e.requestId);
    if (!url) return;
    if (new URL(url).origin === pageOrigin) phase.pageBytes += e.encodedDataLength;
    else phase.apiBytes += e.encodedDataLength;
  });
  return async (load) => {
    phase = { pageBytes: 0, apiBytes: 0, fromCache: 0, revalidated: 0 };
    await load();
    await tab.waitForSelector('#boot-splash', { state: 'detached' });
    await tab.getByRole('tree', { name: 'Project files' }).getByRole('treeitem', { name: 'README.md' }).waitFor();
    await tab.waitForLoadState('networkidle');
    return phase;
  };
}

test('a first load of the page takes at most 1 MB on the wire, and a reload with a warm cache at most 100 KB', async () => {
  const fresh = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  try {
    fresh.setDefaultTimeout(LONG_WAIT_MS);
    const tab = await fresh.newPage();
    const measure = await networkRecord(tab);
    const first = await measure(() => tab.goto(address));
    const warm = await measure(() => tab.reload());
    console.log(
      `page files on the wire: first load ${first.pageBytes} bytes (API ${first.apiBytes}), warm reload ${warm.pageBytes} bytes (API ${warm.apiBytes}; ${warm.fromCache} from the cache, ${warm.revalidated} answered 304)`,
    );
    assert.ok(first.pageBytes > 0 && first.pageBytes <= 1024 * 1024, `first load: ${first.pageBytes} bytes`);
    assert.ok(warm.pageBytes <= 100 * 1024, `warm reload: ${warm.pageBytes} bytes`);
    assert.ok(warm.fromCache > 0, 'the hashed files come from the cache');
    assert.ok(warm.revalidated > 0, 'the files without a hash are answered 304');
    await shot(tab, 'warm-reload');
  } finally {
    await fresh.close();
  }
});

/** Every file under `folder` but the door files (the token's own, 0600), as text. */
async function filesUnder(folder) {
  const out = [];
  for (const entry of await readdir(folder, { withFileTypes: true, recursive: true })) {
    const path = join(entry.parentPath ?? entry.path, entry.name);
    if (!entry.isFile() || path.includes(`${join('.quorvane', 'doors')}/`)) continue;
    if ((await stat(path)).size > 16 * 1024 * 1024) continue;
    out.push([path, await readFile(path, 'latin1')]);
  }
  return out;
}

test("the token is in no log: not the server's standard error nor any file it wrote", async () => {
  process.kill(-run.pid, 'SIGTERM');
  await once(run, 'exit');
  assert.ok(output.includes('served at http://127.0.0.1:'), output);
  assert.ok(!output.includes(token), 'the standard error holds no token');
  const written = await filesUnder(join(scratch, 'home'));
  assert.ok(
    written.some(([path]) => path.endsWith('.log')),
    written.map(([p]) => p).join('\n'),
  );
  for (const [path, text] of written) assert.ok(!text.includes(token), `${path} holds the token`);
  // the daemons ended with it
  await waitFor(async () => !(await listens(8056)) && !(await listens(8010)), { what: 'the daemons gone with the server' });
});

test("started again with a new token, the old tab's Retry says so and names the printed address; pasted into the tab, that address is taken", async () => {
  await page.getByRole('alert').filter({ hasText: "The studio's server stopped" }).waitFor();
  const oldToken = token;
  [run, address, token, tasksToken] = await startRun(new URL(address).port);
  assert.notEqual(token, oldToken);
  await page.locator('.card-error .card-actions button', { hasText: 'Retry' }).click();
  const card = page.getByRole('alert').filter({ hasText: 'The studio was started again' });
  await card.getByText('Its new address is the one scripts/run printed', { exact: false }).waitFor();
  await shot(page, 'started-again');

  // The new address differs only in its fragment: no load of its own, the page takes it and starts again.
  const loaded = page.waitForEvent('load');
  await page.evaluate((hash) => (location.hash = hash), new URL(address).hash);
  await loaded;
  await page.waitForSelector('#boot-splash', { state: 'detached' });
  await project().waitFor();
  assert.equal(await page.evaluate(() => location.hash), '');
  await waitFor(() => requests.some((r) => r.headers()['x-quorvane-token'] === token), { what: 'the new token sent' });
  await page.getByText('The studio was started again').waitFor({ state: 'detached' });
  await shot(page, 'new-address');
});
