// Terminals not shown against the real server: a terminal under another one, or under the Server
// log or Scripts tab, draws nothing of its output while it is out of sight, and once shown holds
// what a terminal shown all along holds, its colours and its scrollback too.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { api, focusTerminal, startStudio, waitFor } from './harness.mjs';

let s;
const sockets = [];
before(async () => {
  s = await startStudio({ project: true });
  s.page.on('websocket', (ws) => {
    // the end of what came, enough to see a marker that two frames share
    const record = { url: ws.url(), tail: '' };
    sockets.push(record);
    ws.on('framereceived', (f) => (record.tail = (record.tail + (typeof f.payload === 'string' ? f.payload : f.payload.toString('latin1'))).slice(-256)));
  });
  await s.page.goto(s.site.origin + '/');
  await s.page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
});
after(async () => {
  await s?.close();
});

const terminalSockets = () => sockets.filter((w) => w.url.includes('/api/terminal/ws'));
const terminalTab = (label) => s.page.getByRole('tablist', { name: 'Terminals' }).getByRole('tab', { name: label, exact: true });
const bottomTab = (name) => s.page.getByRole('tablist', { name: 'Bottom panel' }).getByRole('tab', { name, exact: true });
const group = (label) => s.page.getByRole('group', { name: label, exact: true, includeHidden: true });
const frames = (n) =>
  s.page.evaluate(
    (count) =>
      new Promise((done) =>
        (function next(left) {
          if (!left) done();
          else requestAnimationFrame(() => next(left - 1));
        })(count),
      ),
    n,
  );

/** Shows a workspace (the one left is kept, out of sight). */
async function chooseWorkspace(name) {
  await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Studio', exact: true }).click();
  await s.page.getByRole('menu', { name: 'Studio' }).getByRole('menuitemcheckbox', { name, exact: true }).click();
  await s.page.getByRole('region', { name, exact: true }).waitFor();
}

/** Each row drawn as its text and the colours of its pieces (the cursor's own look left out). */
const drawnRows = (label) =>
  group(label)
    .locator('.xterm-rows')
    .evaluate((el) =>
      [...el.children].map((row) => `${row.textContent.trimEnd()} | ${[...row.querySelectorAll('span')].map((span) => span.className.replace(/\bxterm-cursor\S*/g, '').trim()).join(',')}`),
    );

/** What a terminal shows at its end and at the top of its scrollback (a page up is the screen's rows less one). */
async function contents(label) {
  const bottom = await drawnRows(label);
  await focusTerminal(group(label), label);
  let top = null;
  await waitFor(
    async () => {
      for (let i = 0; i < 50; i++) await s.page.keyboard.press('Shift+PageUp');
      await frames(3);
      const now = await drawnRows(label);
      const still = JSON.stringify(now) === JSON.stringify(top);
      top = now;
      return still;
    },
    { what: `the top of ${label}'s scrollback` },
  );
  return { bottom, top };
}

/** Clears a shown terminal, then has it print numbered lines, a new colour every 20000 (never reset, so a colour outlives the lines that scroll out), once `go` appears. */
async function startPrinting(label, go, lines, end) {
  await focusTerminal(group(label), label);
  await s.page.keyboard.type(
    `clear; while [ ! -e ${go} ]; do sleep 0.1; done; seq 1 ${lines} | awk '{ if (NR % 20000 == 1) printf "\\033[3%dm", (NR / 20000) % 7 + 1; print "line " NR }'; printf '\\033[0m'; echo "end-$((${end}+1))"\n`,
  );
  // cleared: the command line is gone
  await waitFor(async () => !(await group(label).locator('.xterm-rows').textContent()).includes('while ['), { what: `${label} cleared` });
}

test('a terminal not shown draws nothing while its output comes, and once shown holds what it would have held', async () => {
  await bottomTab('Terminal').click();
  await waitFor(() => terminalSockets().length === 1, { what: 'the first terminal' });
  await s.page.getByRole('button', { name: 'New terminal' }).click();
  await waitFor(() => terminalSockets().length === 2, { what: 'the second terminal' });
  const cases = [
    { what: 'beyond its scrollback, under another terminal', lines: 60_000, hide: () => terminalTab('Terminal 2').click(), show: () => terminalTab('Terminal 1').click() },
    { what: 'within its scrollback, under the Server log', lines: 300, hide: () => bottomTab('Server log').click(), show: () => bottomTab('Terminal').click() },
    { what: 'beyond its scrollback, under the Scripts tab', lines: 5_000, hide: () => bottomTab('Scripts').click(), show: () => bottomTab('Terminal').click() },
    { what: 'beyond its scrollback, under another workspace', lines: 5_000, hide: () => chooseWorkspace('Media'), show: () => chooseWorkspace('Code') },
  ];
  for (const [i, c] of cases.entries()) {
    const end = `end-${i * 10 + 1}`;
    await terminalTab('Terminal 1').click();
    await startPrinting('Terminal 1', `go-hidden-${i}`, c.lines, i * 10);
    await c.hide();
    await group('Terminal 1').locator('.terminal-host').waitFor({ state: 'hidden' });
    // what it drew as it went (its cursor losing the focus) is drawn by then
    await frames(3);
    // every change xterm makes to the rows it draws
    await group('Terminal 1')
      .locator('.xterm-rows')
      .evaluate((el) => {
        window.__hiddenDraws = 0;
        window.__hiddenWatch = new MutationObserver((records) => (window.__hiddenDraws += records.length));
        window.__hiddenWatch.observe(el, { childList: true, subtree: true, characterData: true, attributes: true });
      });
    await writeFile(join(s.projectDir, `go-hidden-${i}`), '');
    await waitFor(() => terminalSockets()[0].tail.includes(`${end}\r\n`), { what: `${c.what}: all the output come`, timeoutMs: 120_000 });
    const draws = await s.page.evaluate(() => {
      window.__hiddenWatch.disconnect();
      return window.__hiddenDraws;
    });
    assert.equal(draws, 0, `${c.what}: the terminal not shown drew its output`);
    await c.show();
    await group('Terminal 1').locator('.xterm-rows').getByText(end).waitFor();
    const hidden = await contents('Terminal 1');
    if (i === 0 && process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'terminal-hidden-shown.png') });

    // the same output in a terminal shown all along
    await terminalTab('Terminal 2').click();
    await startPrinting('Terminal 2', `go-shown-${i}`, c.lines, i * 10);
    await writeFile(join(s.projectDir, `go-shown-${i}`), '');
    await group('Terminal 2').locator('.xterm-rows').getByText(end).waitFor({ timeout: 120_000 });
    const shown = await contents('Terminal 2');
    assert.deepEqual(hidden, shown, `${c.what}: shown, it holds what a terminal shown all along holds`);
  }
});

test('a script run followed in the Scripts view draws nothing under another workspace, and once shown ends where its output ended', async () => {
  const go = join(s.projectDir, 'go-script');
  const saved = await api(s.server.base, '/api/scripts/saved', {
    method: 'POST',
    body: JSON.stringify({ title: 'Flood', command: `while [ ! -e ${go} ]; do sleep 0.1; done; seq 1 20000 | awk '{ print "line " NR }'; echo "flood-$((40+2))"; sleep 300` }),
  });
  await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Workspace', exact: true }).click();
  await s.page.getByRole('menu', { name: 'Workspace' }).getByRole('menuitem', { name: 'Scripts', exact: true }).click();
  await s.page.getByRole('region', { name: 'Saved scripts' }).getByRole('listitem', { name: 'Flood' }).getByRole('button', { name: 'Run Flood' }).click();
  const script = group('Script Flood');
  await script.locator('.xterm-rows').waitFor();
  const attached = await waitFor(() => sockets.filter((w) => w.url.includes('/api/scripts/attach')).at(-1), { what: 'the script attached' });
  await chooseWorkspace('Media');
  await script.locator('.terminal-host').waitFor({ state: 'hidden' });
  await frames(3);
  await script.locator('.xterm-rows').evaluate((el) => {
    window.__hiddenDraws = 0;
    window.__hiddenWatch = new MutationObserver((records) => (window.__hiddenDraws += records.length));
    window.__hiddenWatch.observe(el, { childList: true, subtree: true, characterData: true, attributes: true });
  });
  await writeFile(go, '');
  await waitFor(() => attached.tail.includes('flood-42\r\n'), { what: 'all the script output come', timeoutMs: 120_000 });
  const draws = await s.page.evaluate(() => {
    window.__hiddenWatch.disconnect();
    return window.__hiddenDraws;
  });
  assert.equal(draws, 0, 'the script terminal not shown drew its output');
  await chooseWorkspace('Code');
  await script.locator('.xterm-rows').getByText('flood-42').waitFor();
  const rows = await drawnRows('Script Flood');
  const last = rows.findIndex((row) => row.startsWith('flood-42'));
  assert.ok(last > 0 && rows[last - 1].startsWith('line 20000 '), `the rows end with the script's last lines: ${rows.slice(0, last + 1).join(' / ')}`);
  if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'terminal-hidden-script.png') });
  await api(s.server.base, '/api/scripts/stop', { method: 'POST', body: JSON.stringify({ dir: '@saved', script: saved.id }) }).catch(() => null);
});
