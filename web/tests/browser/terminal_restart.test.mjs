// A terminal whose shell ended (exit, a crash) against the real server: the tab says how it ended
// and starts a new shell in place, on a button or on Enter, in the same folder and at the same
// size, below the output of the shell before.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { api, startStudio, waitFor } from './harness.mjs';

let s;
const sockets = [];
before(async () => {
  s = await startStudio({ project: true });
  s.page.on('websocket', (ws) => {
    const record = { url: ws.url(), sent: [], closed: false };
    sockets.push(record);
    ws.on('framesent', (f) => record.sent.push(f.payload));
    ws.on('close', () => (record.closed = true));
  });
  await s.page.goto(s.site.origin + '/');
  await s.page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
});
after(async () => {
  await s?.close();
});

const terminalSockets = () => sockets.filter((w) => w.url.includes('/api/terminal/ws'));
const lastResize = (record) =>
  record.sent
    .filter((p) => typeof p === 'string')
    .map((p) => JSON.parse(p))
    .filter((c) => c.type === 'resize')
    .at(-1);

/** Puts the keys in the terminal (a click that lands while it is still being laid out is made again). */
async function focusTerminal(group) {
  const input = group.locator('textarea.xterm-helper-textarea');
  await waitFor(
    async () => {
      await group.locator('.terminal-host').click();
      return input.evaluate((el) => el === document.activeElement).catch(() => false);
    },
    { what: 'the terminal taking the keys' },
  );
}

test('a shell that ended says how and starts again in place: on Enter and on its button, same folder and size, the old output above', async () => {
  await s.page.getByRole('tab', { name: 'Terminal', exact: true }).click();
  const group = s.page.getByRole('group', { name: 'Terminal 1', exact: true });
  const rows = group.locator('.xterm-rows');
  const tab = s.page.getByRole('tablist', { name: 'Terminals' }).getByRole('tab', { name: 'Terminal 1', exact: true });
  const first = await waitFor(() => terminalSockets()[0], { what: 'the terminal socket' });
  await waitFor(() => lastResize(first), { what: 'the terminal sized' });
  await focusTerminal(group);
  await s.page.keyboard.type('mkdir -p deeper && cd deeper; echo "at $(pwd) in $(stty size)-"\n');
  await rows.getByText(`at ${s.projectDir}/deeper in`).first().waitFor();
  const grid = await rows.getByText(`at ${s.projectDir}/deeper in`).first().innerText();
  let above = `at ${s.projectDir}/deeper in`;
  // how each shell ends, and what the tab says of it
  const ends = [
    { typed: 'exit 3\n', says: 'The shell exited with status 3.', restart: () => s.page.keyboard.press('Enter') },
    { typed: 'kill -KILL $$\n', says: 'The shell exited with status 137.', restart: () => group.getByRole('button', { name: 'Restart shell' }).click() },
    { typed: 'exit\n', says: 'The shell exited with status 0.', restart: () => s.page.keyboard.press('Enter') },
  ];
  for (const [i, end] of ends.entries()) {
    const socket = terminalSockets().at(-1);
    await focusTerminal(group);
    await s.page.keyboard.type(end.typed);
    await group.getByRole('status').getByText(end.says).waitFor({ timeout: 20_000 });
    await waitFor(() => socket.closed, { what: 'the socket closed' });
    await waitFor(async () => (await tab.getAttribute('title')) === 'Terminal 1 (ended)', { what: 'the tab marked ended' });
    if (i === 0 && process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'terminal-ended-restart.png') });
    // keys other than Enter start nothing
    await s.page.keyboard.type('x');
    await end.restart();
    const next = await waitFor(() => (terminalSockets().length === i + 2 ? terminalSockets().at(-1) : null), { what: 'the new shell' });
    assert.equal(terminalSockets().length, i + 2, 'one new shell for one restart');
    await group.getByRole('status').waitFor({ state: 'detached' });
    assert.equal(new URL(next.url).searchParams.get('cwd'), new URL(first.url).searchParams.get('cwd'), 'the same folder');
    await waitFor(() => lastResize(next), { what: 'the new shell sized' });
    assert.deepEqual(lastResize(next), lastResize(first), 'the same size');
    // the output of the shell before stays above
    await rows.getByText(above).first().waitFor();
    await focusTerminal(group);
    await s.page.keyboard.type(`echo "again-$((${i}+100)) at $(pwd) in $(stty size)-"\n`);
    above = `again-${i + 100} at`;
    const again = await rows.getByText(above).first().innerText();
    assert.equal(again.trim().replace(`${above} ${s.projectDir}`, ''), grid.trim().replace(`at ${s.projectDir}/deeper`, ''), 'the new shell starts in the tab\u2019s folder, at its size');
    await waitFor(async () => (await tab.getAttribute('title')) !== 'Terminal 1 (ended)', { what: 'the tab live again' });
  }
  // a live terminal again: closing it asks first
  const asked = [];
  s.page.once('dialog', (d) => (asked.push(d.message()), d.dismiss()));
  await s.page.getByRole('button', { name: 'Close Terminal 1' }).click();
  await waitFor(() => asked.length === 1, { what: 'the question' });
});

test('a terminal whose ticket cannot be had says why and starts on a retry: a new terminal and a restart, refused and unreachable', async () => {
  await s.page.getByRole('tab', { name: 'Terminal', exact: true }).click();
  // the terminal the panel opened has its socket before the count starts
  await waitFor(() => terminalSockets().length > 0, { what: 'the first terminal socket' });
  // how the ticket request fails once, and what the terminal says of it
  const refusals = [
    {
      how: 'refused',
      fail: (route) => route.fulfill({ status: 503, contentType: 'application/json', body: '{"error":"busy"}' }),
      says: 'The terminal could not connect: the server refused its ticket (503).',
    },
    { how: 'unreachable', fail: (route) => route.abort('connectionrefused'), says: 'The terminal could not connect: the server could not be reached.' },
  ];
  for (const refusal of refusals) {
    for (const when of ['new terminal', 'restart']) {
      const before = terminalSockets().length;
      let group;
      if (when === 'new terminal') {
        await s.page.route('**/api/local-ticket', (route) => refusal.fail(route), { times: 1 });
        await s.page.getByRole('button', { name: 'New terminal' }).click();
        const label = await s.page.getByRole('tablist', { name: 'Terminals' }).getByRole('tab', { selected: true }).innerText();
        group = s.page.getByRole('group', { name: label.trim(), exact: true });
      } else {
        group = s.page.locator('.terminal-slot:not([hidden])').getByRole('group');
        await focusTerminal(group);
        await s.page.keyboard.type('exit 5\n');
        await group.getByRole('status').getByText('The shell exited with status 5.').waitFor({ timeout: 20_000 });
        await s.page.route('**/api/local-ticket', (route) => refusal.fail(route), { times: 1 });
        await s.page.keyboard.press('Enter');
      }
      await group.getByRole('status').getByText(refusal.says).waitFor({ timeout: 20_000 });
      assert.equal(await group.getAttribute('data-status'), 'failed', `${refusal.how}, ${when}: failed`);
      assert.equal(terminalSockets().length, before, `${refusal.how}, ${when}: no socket without a ticket`);
      if (refusal.how === 'refused' && when === 'new terminal' && process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'terminal-ticket-refused.png') });
      await group.getByRole('button', { name: 'Restart shell' }).click();
      await group.getByRole('status').waitFor({ state: 'detached' });
      await waitFor(() => (terminalSockets().length === before + 1 ? terminalSockets().at(-1) : null), { what: 'the shell on the retry' });
      await focusTerminal(group);
      await s.page.keyboard.type(`echo "up-$((${before}+1))"\n`);
      await group
        .locator('.xterm-rows')
        .getByText(`up-${before + 1}`)
        .first()
        .waitFor();
    }
  }
});

test('after a reload each terminal tab waits for its restart and starts again in the folder it was started in', async () => {
  // a tab of the browser of its own: its session keeps its own list of terminals
  const page = await s.context.newPage();
  const opened = [];
  page.on('websocket', (ws) => {
    if (ws.url().includes('/api/terminal/ws')) opened.push(ws.url());
  });
  try {
    await page.goto(s.site.origin + '/');
    await page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
    await page.getByRole('tab', { name: 'Terminal', exact: true }).click();
    const group = (label) => page.getByRole('group', { name: label, exact: true });
    const strip = page.getByRole('tablist', { name: 'Terminals' });
    const type = async (label, text) => {
      await focusTerminal(group(label));
      await page.keyboard.type(text);
    };
    // how each tab was left before the reload
    const tabs = [
      { label: 'Terminal 1', left: 'running', restart: (label) => group(label).getByRole('button', { name: 'Restart shell' }).click() },
      { label: 'Terminal 2', left: 'ended', restart: (label) => group(label).getByRole('button', { name: 'Restart shell' }).click() },
      { label: 'Terminal 3', left: 'listed by an older page, without its folder', restart: async (label) => (await focusTerminal(group(label)), page.keyboard.press('Enter')) },
    ];
    await group('Terminal 1').locator('.xterm-rows').waitFor();
    await waitFor(() => opened.length === 1, { what: 'the first shell' });
    await page.getByRole('button', { name: 'New terminal' }).click();
    await waitFor(() => opened.length === 2, { what: 'the second shell' });
    await type('Terminal 2', 'exit 4\n');
    await group('Terminal 2').getByRole('status').getByText('The shell exited with status 4.').waitFor({ timeout: 20_000 });
    const kept = JSON.parse(await page.evaluate(() => sessionStorage.getItem('quorvane.terminals')));
    assert.deepEqual(kept, [
      { id: 1, label: 'Terminal 1', cwd: s.projectDir },
      { id: 2, label: 'Terminal 2', cwd: s.projectDir },
    ]);
    // an older page kept only each terminal's number and name
    await page.evaluate((list) => sessionStorage.setItem('quorvane.terminals', JSON.stringify(list)), [...kept, { id: 3, label: 'Terminal 3' }]);
    await page.reload();
    await page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
    await page.getByRole('tab', { name: 'Terminal', exact: true }).click();
    const before = opened.length;
    for (const tab of tabs) {
      await strip.getByRole('tab', { name: tab.label, exact: true }).click();
      await group(tab.label).getByRole('status').getByText('ended with the reload').waitFor();
      if (tab.label === 'Terminal 1' && process.env.QV_WEB_SHOTS) await page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'terminal-reloaded-restart.png') });
      assert.equal(opened.length, before, `${tab.label} (${tab.left}): no shell starts by itself`);
    }
    for (const [i, tab] of tabs.entries()) {
      await strip.getByRole('tab', { name: tab.label, exact: true }).click();
      await tab.restart(tab.label);
      await group(tab.label).getByRole('status').waitFor({ state: 'detached' });
      const url = await waitFor(() => opened[before + i], { what: `${tab.label} (${tab.left}): its new shell` });
      assert.equal(new URL(url).searchParams.get('cwd'), s.projectDir, `${tab.label} (${tab.left}): in its folder`);
      await type(tab.label, `echo "back-$((${i}+50)) in $(pwd)-"\n`);
      await group(tab.label)
        .locator('.xterm-rows')
        .getByText(`back-${i + 50} in ${s.projectDir}-`)
        .first()
        .waitFor();
      assert.equal(await group(tab.label).getAttribute('data-status'), 'open', `${tab.label} (${tab.left}): live again`);
    }
    assert.equal(opened.length, before + tabs.length, 'one shell for each restart');
  } finally {
    await page.close();
  }
});

test("a script run's output whose ticket cannot be had says why and joins the run on a retry, in the Scripts view and panel", async () => {
  await api(s.server.base, '/api/scripts/saved', { method: 'POST', body: JSON.stringify({ title: 'Ping', command: 'echo "ping-$$-$((40+2))"; sleep 300' }) });
  const attaches = () => sockets.filter((w) => w.url.includes('/api/scripts/attach'));
  const refusals = [
    {
      how: 'refused',
      fail: (route) => route.fulfill({ status: 503, contentType: 'application/json', body: '{"error":"busy"}' }),
      says: 'The terminal could not connect: the server refused its ticket (503).',
    },
    { how: 'unreachable', fail: (route) => route.abort('connectionrefused'), says: 'The terminal could not connect: the server could not be reached.' },
  ];
  // where a run's output is opened, and the terminal that shows it
  const places = [
    {
      where: 'Scripts view',
      open: async () => {
        await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Workspace', exact: true }).click();
        await s.page.getByRole('menu', { name: 'Workspace' }).getByRole('menuitem', { name: 'Scripts', exact: true }).click();
        await s.page.getByRole('region', { name: 'Saved scripts' }).getByRole('listitem', { name: 'Ping' }).getByRole('button', { name: 'Run Ping' }).click();
        return s.page.getByRole('region', { name: 'Output of Ping' }).getByRole('group', { name: 'Script Ping' });
      },
    },
    {
      where: 'Scripts panel',
      open: async () => {
        await s.page.getByRole('tablist', { name: 'Bottom panel' }).getByRole('tab', { name: 'Scripts', exact: true }).click();
        const back = s.page.getByRole('button', { name: 'Back to the scripts' });
        if (await back.isVisible()) await back.click();
        await s.page.getByRole('list', { name: 'Scripts' }).getByRole('listitem', { name: 'Ping', exact: true }).getByRole('button', { name: 'Open Ping' }).click();
        return s.page.locator('.scripts-open').getByRole('group', { name: 'Script Ping' });
      },
    },
  ];
  for (const place of places) {
    for (const refusal of refusals) {
      const what = `${place.where}, ${refusal.how}`;
      const before = attaches().length;
      // every ticket fails meanwhile (the panel's list asks one for its meter too)
      const fail = (route) => refusal.fail(route);
      await s.page.route('**/api/local-ticket', fail);
      let group;
      try {
        group = await place.open();
        await group.getByRole('status').getByText(refusal.says).waitFor({ timeout: 20_000 });
        assert.equal(await group.getAttribute('data-status'), 'failed', `${what}: failed`);
        assert.equal(attaches().length, before, `${what}: no socket without a ticket`);
        if (refusal.how === 'refused' && process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, `script-ticket-refused-${place.where.split(' ')[1]}.png`) });
      } finally {
        await s.page.unroute('**/api/local-ticket', fail);
      }
      await group.getByRole('button', { name: 'Connect again' }).click();
      await group.getByRole('status').waitFor({ state: 'detached' });
      await waitFor(() => attaches().length > before, { what: `${what}: the run joined on the retry` });
      await group
        .locator('.xterm-rows')
        .getByText(/ping-\d+-42/)
        .first()
        .waitFor();
    }
  }
});
