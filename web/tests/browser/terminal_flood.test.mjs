// A terminal whose page has fallen behind a flood and paused the output, while a big paste waits
// for a program that does not read it yet: the pause still holds the flood back (the page gets no
// more than it has in flight when it pauses), the page's resume is heard behind the waiting paste,
// and the paste lands once, whole and in order.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, stat, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { startStudio, waitFor } from './harness.mjs';

let s;
const sockets = [];
before(async () => {
  s = await startStudio({ project: true });
  s.page.on('websocket', (ws) => {
    // bytes received, and how many had come when each pause and resume was sent
    const record = { url: ws.url(), received: 0, sentBytes: 0, flow: [] };
    sockets.push(record);
    ws.on('framesent', (f) => {
      if (typeof f.payload !== 'string') record.sentBytes += f.payload.byteLength;
      else if (/"(pause|resume)"/.test(f.payload)) record.flow.push({ type: JSON.parse(f.payload).type, at: record.received });
    });
    ws.on('framereceived', (f) => (record.received += typeof f.payload === 'string' ? f.payload.length : f.payload.byteLength));
  });
  await s.page.goto(s.site.origin + '/');
  await s.page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
});
after(async () => {
  await s?.close();
});

/** The most bytes that came in between a pause and the resume after it (or now). */
function mostWhilePaused(record) {
  let most = 0;
  for (let i = 0; i < record.flow.length; i++) {
    if (record.flow[i].type !== 'pause') continue;
    const end = record.flow[i + 1]?.type === 'resume' ? record.flow[i + 1].at : record.received;
    most = Math.max(most, end - record.flow[i].at);
  }
  return most;
}

test('a paused page is not flooded while a paste waits, and the paste lands once, in order', async () => {
  await s.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: s.site.origin });
  await s.page.getByRole('tab', { name: 'Terminal', exact: true }).click();
  const socket = await waitFor(() => sockets.find((w) => w.url.includes('/api/terminal/ws')), { what: 'the terminal socket' });
  const host = s.page.locator('.terminal-host').first();
  const input = s.page.locator('textarea.xterm-helper-textarea').first();
  await waitFor(
    async () => {
      await host.click();
      return input.evaluate((el) => el === document.activeElement).catch(() => false);
    },
    { what: 'the terminal taking the keys' },
  );
  const at = (name) => join(s.projectDir, name);
  const exists = (name) =>
    stat(at(name)).then(
      () => true,
      () => false,
    );
  // A flood in the background once flood.go appears; in front, nothing reads the terminal until go appears.
  await s.page.keyboard.type(
    'stty -echo; (while [ ! -e flood.go ]; do sleep 0.1; done; yes flood-line | head -c 30000000; touch flood.done) & ' +
      'echo waiting-$((2+3)); while [ ! -e go ]; do sleep 0.1; done; cat > pasted.txt; stty echo; echo cat-$((4+4))-done\n',
  );
  await s.page.locator('.xterm-rows').getByText('waiting-5').first().waitFor();

  // 6 MB of numbered lines: more than the terminal and the server take from the page before its program reads
  const big = Array.from({ length: 60_000 }, (_, i) => `${String(i).padStart(6, '0')} ${'p'.repeat(92)}`).join('\n') + '\n';
  await s.page.evaluate((text) => navigator.clipboard.writeText(text), big);
  const sentBefore = socket.sentBytes;
  await s.page.keyboard.press('Control+Shift+V');
  await waitFor(() => socket.sentBytes - sentBefore >= big.length, { what: 'the paste sent' });

  // a slow machine: the page draws slower than the shell prints, falls behind and pauses
  const cdp = await s.context.newCDPSession(s.page);
  await cdp.send('Emulation.setCPUThrottlingRate', { rate: 10 });
  await writeFile(at('flood.go'), '');
  await waitFor(() => exists('flood.done'), { what: 'the flood drawn by the page', timeoutMs: 600_000 });
  assert.ok(
    socket.flow.some((f) => f.type === 'pause'),
    `the page fell behind the flood: ${JSON.stringify(socket.flow)} ${socket.received}`,
  );
  await cdp.send('Emulation.setCPUThrottlingRate', { rate: 1 });
  const most = mostWhilePaused(socket);
  assert.ok(most < 16 * 1024 * 1024, `${most} bytes came to the paused page`);

  await writeFile(at('go'), '');
  await waitFor(async () => (await stat(at('pasted.txt')).catch(() => ({ size: -1 }))).size === big.length, { what: 'the paste written by cat' });
  await s.page.keyboard.press('Control+D');
  await s.page.locator('.xterm-rows').getByText('cat-8-done').first().waitFor({ timeout: 300_000 });
  assert.equal(await readFile(at('pasted.txt'), 'utf8'), big, 'the paste landed whole, once and in order');
  if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'terminal-flood-paste.png') });
});
