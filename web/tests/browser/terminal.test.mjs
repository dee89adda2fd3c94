// The terminal tab against the real server: a shell in the open project over
// /api/terminal/ws with a ticket, sized on open, typed into with binary frames,
// and held back when the page cannot draw as fast as the shell prints.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { api, startStudio, waitFor } from './harness.mjs';

let s;
const sockets = [];
before(async () => {
  s = await startStudio({ project: true });
  s.page.on('websocket', (ws) => {
    const record = { url: ws.url(), sent: [], received: 0, closed: false };
    sockets.push(record);
    ws.on('framesent', (f) => record.sent.push(f.payload));
    ws.on('framereceived', (f) => (record.received += typeof f.payload === 'string' ? f.payload.length : f.payload.byteLength));
    ws.on('close', () => (record.closed = true));
  });
  await s.page.goto(s.site.origin + '/');
  await s.page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
});
after(async () => {
  await s?.close();
});

const controls = (record) => record.sent.filter((p) => typeof p === 'string').map((p) => JSON.parse(p));

test('a terminal in the project: sized on open, keys as bytes, output drawn by xterm', async () => {
  await s.page.getByRole('tab', { name: 'Terminal' }).click();
  const terminal = await waitFor(() => sockets.find((w) => w.url.includes('/api/terminal/ws')), { what: 'the terminal socket' });
  const url = new URL(terminal.url);
  assert.equal(url.searchParams.get('cwd'), s.projectDir);
  assert.ok(url.searchParams.get('ticket'), 'a one-time ticket');
  await waitFor(() => controls(terminal).some((c) => c.type === 'resize'), { what: 'the first resize' });
  const first = controls(terminal).find((c) => c.type === 'resize');
  assert.ok(first.cols > 20 && first.rows > 3, JSON.stringify(first));

  await s.page.locator('.terminal-host').click();
  await s.page.keyboard.type('echo made-by-$((6*7)) > out.txt\n');
  await waitFor(async () => (await readFile(join(s.projectDir, 'out.txt'), 'utf8').catch(() => '')) === 'made-by-42\n', { what: 'the command run by the shell' });
  assert.ok(terminal.sent.some((p) => typeof p !== 'string'), 'keys go as binary frames');
  await s.page.locator('.xterm-rows').getByText('made-by-$((6*7))').first().waitFor();

  // one resize per new size
  const before = controls(terminal).filter((c) => c.type === 'resize').length;
  await s.page.setViewportSize({ width: 1000, height: 760 });
  await waitFor(() => controls(terminal).filter((c) => c.type === 'resize').length === before + 1, { what: 'a resize for the new size' });
  await s.page.waitForTimeout(300); // let any further layout pass settle
  assert.equal(controls(terminal).filter((c) => c.type === 'resize').length, before + 1);
  const sizes = controls(terminal).filter((c) => c.type === 'resize').map((c) => `${c.cols}x${c.rows}`);
  assert.ok(sizes.every((size, i) => i === 0 || sizes[i - 1] !== size), `no size sent twice in a row: ${sizes.join(' ')}`);
});

test('a flood is paused and resumed, never lost', async () => {
  const terminal = sockets.find((w) => w.url.includes('/api/terminal/ws'));
  const flood = 'head -c 3000000 /dev/zero | tr "\\0" "x"; echo; echo flood-$((1+1))-done\n';
  await s.page.locator('.terminal-host').click();
  await s.page.keyboard.type(flood);
  await s.page.locator('.xterm-rows').getByText('flood-2-done').waitFor({ timeout: 120_000 });
  const flow = controls(terminal).filter((c) => c.type === 'pause' || c.type === 'resume').map((c) => c.type);
  // however often the page fell behind, every pause was followed by one resume
  for (let i = 0; i < flow.length; i++) assert.equal(flow[i], i % 2 === 0 ? 'pause' : 'resume', flow.join(','));
  assert.equal(flow.length % 2, 0);
});

test('a new terminal ends the old shell and starts another', async () => {
  const first = sockets.find((w) => w.url.includes('/api/terminal/ws'));
  if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'terminal.png') });
  await s.page.getByRole('button', { name: 'New terminal' }).click();
  await waitFor(() => sockets.filter((w) => w.url.includes('/api/terminal/ws')).length === 2, { what: 'a second terminal socket' });
  await waitFor(() => first.closed, { what: 'the first socket closing' });
  const second = sockets.filter((w) => w.url.includes('/api/terminal/ws'))[1];
  await waitFor(() => controls(second).some((c) => c.type === 'resize'), { what: 'the new terminal sized' });
  await s.page.locator('.terminal-host').click();
  await s.page.keyboard.type('echo second-$((2+3))\n');
  await s.page.locator('.xterm-rows').getByText('second-5').waitFor();
});

test('600 KiB in one frame: "pause" once, then "resume" once; a closed socket prints the dim line', async () => {
  const page = await s.context.newPage();
  const controls = [];
  await page.routeWebSocket(/\/api\/terminal\/ws/, (ws) => {
    let flooded = false;
    ws.onMessage((message) => {
      if (typeof message !== 'string') return;
      const control = JSON.parse(message);
      controls.push(control.type);
      if (control.type === 'resize' && !flooded) {
        flooded = true;
        ws.send(Buffer.concat([Buffer.alloc(600 * 1024, 0x61), Buffer.from('\r\nburst-end\r\n')]));
      }
      if (control.type === 'resume') ws.close();
    });
  });
  try {
    await page.goto(s.site.origin + '/');
    await page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
    await page.getByRole('tab', { name: 'Terminal' }).click();
    await page.locator('.xterm-rows').getByText('[terminal disconnected]').waitFor();
    assert.deepEqual(controls.filter((c) => c !== 'resize'), ['pause', 'resume']);
  } finally {
    await page.close();
  }
});

test('a running script shows how busy its output is, and stops from the list', async () => {
  await writeFile(join(s.projectDir, 'package.json'), JSON.stringify({ name: 'fixture', scripts: { tick: 'while true; do echo tick-tick-tick-tick; sleep 0.02; done' } }));
  const listed = await api(s.server.base, '/api/scripts');
  const pkg = listed.packages.find((p) => p.scripts.some((x) => x.name === 'tick'));
  await api(s.server.base, '/api/scripts/start', { method: 'POST', body: JSON.stringify({ dir: pkg.dir, script: 'tick' }) });
  await s.page.getByRole('tab', { name: 'Scripts' }).click();
  const row = s.page.getByRole('list', { name: 'Scripts' }).getByRole('listitem', { name: 'tick' });
  const meter = row.getByRole('meter', { name: 'Output of tick' });
  await waitFor(async () => Number(await meter.getAttribute('aria-valuenow')) > 0.3, { what: 'the activity of the script' });
  assert.ok(sockets.some((w) => w.url.includes('/api/scripts/attach') && new URL(w.url).searchParams.get('script') === 'tick'));
  if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'scripts.png') });
  await row.getByRole('button', { name: 'Stop tick' }).click();
  await row.getByText('stopped').waitFor();
  // nothing is attached once the run has ended
  await waitFor(() => sockets.filter((w) => w.url.includes('/api/scripts/attach')).every((w) => w.closed), { what: 'the attachment closing' });
});
