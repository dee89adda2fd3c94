// The terminal tab against the real server: a shell in the open project over
// /api/terminal/ws with a ticket, sized on open, typed into with binary frames,
// and held back when the page cannot draw as fast as the shell prints.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdir, readFile, stat, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { api, makeFixtureProject, startStudio, waitFor } from './harness.mjs';
import { paintedContrast } from './contrast.mjs';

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
  await s.page.getByRole('tab', { name: 'Terminal', exact: true }).click();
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
  assert.ok(
    terminal.sent.some((p) => typeof p !== 'string'),
    'keys go as binary frames',
  );
  await s.page.locator('.xterm-rows').getByText('made-by-$((6*7))').first().waitFor();

  // one resize per new size
  const before = controls(terminal).filter((c) => c.type === 'resize').length;
  await s.page.setViewportSize({ width: 1000, height: 760 });
  await waitFor(() => controls(terminal).filter((c) => c.type === 'resize').length === before + 1, { what: 'a resize for the new size' });
  await s.page.waitForTimeout(300); // let any further layout pass settle
  assert.equal(controls(terminal).filter((c) => c.type === 'resize').length, before + 1);
  const sizes = controls(terminal)
    .filter((c) => c.type === 'resize')
    .map((c) => `${c.cols}x${c.rows}`);
  assert.ok(
    sizes.every((size, i) => i === 0 || sizes[i - 1] !== size),
    `no size sent twice in a row: ${sizes.join(' ')}`,
  );
});

test('a flood is paused and resumed, never lost', async () => {
  const terminal = sockets.find((w) => w.url.includes('/api/terminal/ws'));
  const flood = 'head -c 3000000 /dev/zero | tr "\\0" "x"; echo; echo flood-$((1+1))-done\n';
  await s.page.locator('.terminal-host').click();
  await s.page.keyboard.type(flood);
  await s.page.locator('.xterm-rows').getByText('flood-2-done').waitFor({ timeout: 120_000 });
  const flow = controls(terminal)
    .filter((c) => c.type === 'pause' || c.type === 'resume')
    .map((c) => c.type);
  // however often the page fell behind, every pause was followed by one resume
  for (let i = 0; i < flow.length; i++) assert.equal(flow[i], i % 2 === 0 ? 'pause' : 'resume', flow.join(','));
  assert.equal(flow.length % 2, 0);
});

const terminalSockets = () => sockets.filter((w) => w.url.includes('/api/terminal/ws'));

/** Types into one terminal tab (shown first) and waits for `marker` in its rows. */
/**
 * Whether a process running exactly `argv` is in its terminal's foreground group, where the terminal's
 * interrupt reaches it. A Ctrl+C that lands while the shell is still starting a command goes to the
 * shell alone and the command runs on, as in any terminal.
 */
async function inForeground(argv) {
  for (const pid of (await readdir('/proc')).filter((name) => /^\d+$/.test(name))) {
    const cmdline = await readFile(`/proc/${pid}/cmdline`, 'utf8').catch(() => '');
    if (cmdline !== argv.join('\0') + '\0') continue;
    const stat = await readFile(`/proc/${pid}/stat`, 'utf8').catch(() => '');
    // after the command's name: state, parent, group, session, terminal, the terminal's foreground group
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.length > 5 && fields[2] === fields[5]) return true;
  }
  return false;
}

/** "New terminal" on the Terminal tab: its socket once open, and its tab's label. */
async function openNewTerminal() {
  await s.page.getByRole('tab', { name: 'Terminal', exact: true }).click();
  const opened = terminalSockets().length;
  await s.page.getByRole('button', { name: 'New terminal' }).click();
  await waitFor(() => terminalSockets().length > opened, { what: 'the new terminal socket' });
  const socket = terminalSockets()[opened];
  const label = (await s.page.getByRole('tablist', { name: 'Terminals' }).getByRole('tab', { selected: true }).innerText()).trim();
  return { socket, label };
}

async function typeIn(label, text, marker) {
  await s.page.getByRole('tablist', { name: 'Terminals' }).getByRole('tab', { name: label, exact: true }).click();
  const group = s.page.getByRole('group', { name: label, exact: true });
  // Keys go where the focus is: a click that lands while the terminal is still being put back (the panel
  // shown again on a loaded machine) leaves it elsewhere, and is made again.
  const input = group.locator('textarea.xterm-helper-textarea');
  await waitFor(
    async () => {
      await group.locator('.terminal-host').click();
      return input.evaluate((el) => el === document.activeElement).catch(() => false);
    },
    { what: `${label} taking the keys` },
  );
  await s.page.keyboard.type(text);
  if (marker) await group.locator('.xterm-rows').getByText(marker).first().waitFor();
}

test('New terminal adds a terminal beside the first: its background job lives on, both shells answer, closing a live one asks', async () => {
  const first = terminalSockets()[0];
  const pidFile = join(s.projectDir, 'job.pid');
  await typeIn('Terminal 1', 'sleep 300 & echo $! > job.pid; echo job-$((4*4))-started\n', 'job-16-started');
  const job = Number(await waitFor(async () => (await readFile(pidFile, 'utf8').catch(() => '')).trim(), { what: 'the background job' }));
  try {
    await s.page.getByRole('button', { name: 'New terminal' }).click();
    await waitFor(() => terminalSockets().length === 2, { what: 'a second terminal socket' });
    const second = terminalSockets()[1];
    await waitFor(() => controls(second).some((c) => c.type === 'resize'), { what: 'the new terminal sized' });
    assert.equal(first.closed, false, 'the first terminal stays');
    await s.page.getByRole('tab', { name: 'Terminal 2', exact: true, selected: true }).waitFor();

    // the job of the first shell is still there, seen from the second
    await typeIn('Terminal 2', 'kill -0 $(cat job.pid) && echo job-alive-$((1+1))\n', 'job-alive-2');
    // hiding the bottom panel (View → Server log) ends no terminal either
    const panelToggle = async () => {
      await s.page.getByRole('menubar').getByRole('menuitem', { name: 'View', exact: true }).click();
      await s.page.getByRole('menu', { name: 'View' }).getByRole('menuitemcheckbox', { name: 'Server log' }).click();
    };
    await panelToggle();
    await s.page.getByRole('region', { name: 'Terminal', exact: true }).waitFor({ state: 'hidden' });
    await panelToggle();
    assert.equal(first.closed || second.closed, false, 'both terminals outlive the hidden panel');
    await typeIn('Terminal 1', 'echo first-$((2+3))\n', 'first-5');
    if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'terminal.png') });

    // a terminal whose socket is open asks before it goes: No keeps it, Yes ends it
    const questions = [];
    const answer = (accept) => s.page.once('dialog', (d) => (questions.push(d.message()), accept ? d.accept() : d.dismiss()));
    answer(false);
    await s.page.getByRole('button', { name: 'Close Terminal 2' }).click();
    await waitFor(() => questions.length === 1, { what: 'the question' });
    assert.equal(questions[0], 'End this terminal and whatever runs in it?');
    assert.equal(second.closed, false);
    await s.page.getByRole('tab', { name: 'Terminal 2', exact: true }).waitFor();
    answer(true);
    await s.page.getByRole('button', { name: 'Close Terminal 2' }).click();
    await waitFor(() => second.closed, { what: 'the second socket closing' });
    await s.page.getByRole('tab', { name: 'Terminal 2', exact: true }).waitFor({ state: 'detached' });
    assert.equal(first.closed, false);
    process.kill(job, 0); // the job outlived every change of terminals
  } finally {
    try {
      process.kill(job);
    } catch {}
  }
});

test('a reload ends every terminal: each says so, none starts until asked, an ended one closes without a question', async () => {
  const before = terminalSockets().length;
  await s.page.reload();
  await s.page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
  await s.page.getByRole('tab', { name: 'Terminal', exact: true }).click();
  const ended = s.page.getByRole('group', { name: 'Terminal 1', exact: true }).getByRole('status');
  await ended.getByText('ended with the reload').waitFor();
  if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'terminal-reloaded.png') });
  // only "New terminal" opens one
  await s.page.getByRole('button', { name: 'New terminal' }).click();
  await waitFor(() => terminalSockets().length > before, { what: 'the new terminal socket' });
  const fresh = terminalSockets()[before];
  await waitFor(() => controls(fresh).some((c) => c.type === 'resize'), { what: 'the new terminal sized' });
  assert.equal(terminalSockets().length, before + 1, 'one socket, for the terminal asked for');
  await typeIn('Terminal 2', 'echo again-$((3+4))\n', 'again-7');
  const asked = [];
  const onDialog = (d) => (asked.push(d.message()), d.dismiss());
  s.page.on('dialog', onDialog);
  try {
    await s.page.getByRole('button', { name: 'Close Terminal 1' }).click();
    await s.page.getByRole('tab', { name: 'Terminal 1', exact: true }).waitFor({ state: 'detached' });
    assert.deepEqual(asked, [], 'an ended terminal closes without a question');
  } finally {
    s.page.off('dialog', onDialog);
  }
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
    await page.getByRole('tab', { name: 'Terminal', exact: true }).click();
    await page.locator('.xterm-rows').getByText('[terminal disconnected]').waitFor();
    assert.deepEqual(
      controls.filter((c) => c !== 'resize'),
      ['pause', 'resume'],
    );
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

test('a saved script in the Scripts list goes by its title: started twice it runs once, it takes typed input, and its stop ends its children', async () => {
  const command = "printf 'odd \\377\\376 after-%d\\n' $((1+2)); sleep 1009 & echo $! > kid.pid; printf 'name-%d? ' $((2*3)); read -r n; echo \"hello-$n\"; wait";
  const saved = await api(s.server.base, '/api/scripts/saved', { method: 'POST', body: JSON.stringify({ title: 'Greeter', command }) });
  const run = () => api(s.server.base, '/api/scripts/saved/run', { method: 'POST', body: JSON.stringify({ id: saved.id, params: {} }) });
  const [first, second] = [await run(), await run()];
  assert.equal(second.pid, first.pid, 'a second start joins the running one');
  await s.page.getByRole('tab', { name: 'Scripts' }).click();
  const row = s.page.getByRole('list', { name: 'Scripts' }).getByRole('listitem', { name: 'Greeter', exact: true });
  await row.getByText('Greeter', { exact: true }).waitFor();
  assert.equal(await row.getByText(saved.id).count(), 0, 'not by its id');
  assert.equal(await row.getByText('@saved').count(), 0, 'nor by the folder the server keeps saved runs under');
  if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'scripts-saved.png') });
  await row.getByRole('button', { name: 'Open Greeter' }).click();
  const view = s.page.getByRole('group', { name: 'Script Greeter', exact: true });
  await view.locator('.xterm-rows').getByText('name-6?').waitFor();
  // the bytes that are not UTF-8 are drawn as replacement characters, and what follows them as printed
  await view.locator('.xterm-rows').getByText('after-3').waitFor();
  await view.locator('.terminal-host').click();
  await s.page.keyboard.type('Ada\n');
  await view.locator('.xterm-rows').getByText('hello-Ada').waitFor();
  await s.page.getByRole('button', { name: 'Back to the scripts' }).click();
  const kid = Number((await readFile(join(s.projectDir, 'kid.pid'), 'utf8')).trim());
  assert.ok(await stat(`/proc/${kid}`).catch(() => null), 'its child runs');
  await row.getByRole('button', { name: 'Stop Greeter' }).click();
  await row.getByText('stopped').waitFor();
  await waitFor(async () => !(await stat(`/proc/${kid}`).catch(() => null)), { what: 'its child ended with it' });
});

test('Ctrl+Shift+C copies the selection, Ctrl+Shift+V pastes into the shell, and Ctrl+C still interrupts', async () => {
  await s.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: s.site.origin });
  await s.page.getByRole('tab', { name: 'Terminal', exact: true }).click();
  // a terminal of its own, so that what it leaves behind is nobody else's
  await s.page.getByRole('button', { name: 'New terminal' }).click();
  const label = (await s.page.getByRole('tablist', { name: 'Terminals' }).getByRole('tab', { selected: true }).innerText()).trim();
  const group = s.page.getByRole('group', { name: label, exact: true });
  await typeIn(label, 'echo copy-me-$((2*3))\n', 'copy-me-6');
  const printed = group.locator('.xterm-rows').getByText('copy-me-6', { exact: true }).first();
  // (xterm's own layers lie over its rows: the mouse goes where the word is drawn)
  const word = await printed.boundingBox();
  await s.page.mouse.dblclick(word.x + word.width / 2, word.y + word.height / 2);
  await s.page.keyboard.press('Control+Shift+C');
  await waitFor(async () => (await s.page.evaluate(() => navigator.clipboard.readText())) === 'copy-me-6', { what: 'the selection copied' });
  await s.page.evaluate(() => navigator.clipboard.writeText('echo pasted-$((3*5)) > pasted.txt'));
  await typeIn(label, '');
  await s.page.keyboard.press('Control+Shift+V');
  // the clipboard is read in the background: the line is on the prompt before Enter runs it
  await group.locator('.xterm-rows').getByText('echo pasted-$((3*5)) > pasted.txt').first().waitFor();
  await s.page.keyboard.press('Enter');
  await waitFor(async () => (await readFile(join(s.projectDir, 'pasted.txt'), 'utf8').catch(() => '')) === 'pasted-15\n', { what: 'the pasted command run' });
  // Ctrl+C with nothing selected is the shell's interrupt
  // (both lines append: a sleep that ran to its end leaves its line before the other)
  await typeIn(label, 'sleep 30.25; echo not-interrupted >> slept.txt\n');
  await waitFor(() => inForeground(['sleep', '30.25']), { what: 'the sleep running in the foreground' });
  await s.page.keyboard.press('Control+C');
  // a prompt again below the command: keys typed while the shell takes the terminal back may be dropped by it
  await waitFor(
    async () => {
      const rows = (await group.locator('.xterm-rows > div').allTextContents()).map((r) => r.replace(/\u00a0/g, ' ').trimEnd()).filter(Boolean);
      const at = rows.findLastIndex((r) => r.includes('sleep 30.25'));
      return at >= 0 && at < rows.length - 1 && /[$#]$/.test(rows.at(-1));
    },
    { what: 'a prompt after Ctrl+C' },
  );
  await s.page.keyboard.type('echo interrupted >> slept.txt\n');
  let slept = '';
  await waitFor(async () => (slept = await readFile(join(s.projectDir, 'slept.txt'), 'utf8').catch(() => '')) === 'interrupted\n', { what: 'the sleep interrupted' }).catch((error) => {
    throw new Error(`${error.message}: slept.txt holds ${JSON.stringify(slept)}`);
  });
});

test('a paste cannot end its own bracket: text that carries the end mark is not run before Enter, from either way of pasting', async () => {
  await s.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: s.site.origin });
  const { label } = await openNewTerminal();
  const group = s.page.getByRole('group', { name: label, exact: true });
  const ways = [
    ['Ctrl+Shift+V', (text) => s.page.evaluate((t) => navigator.clipboard.writeText(t), text).then(() => s.page.keyboard.press('Control+Shift+V'))],
    [
      "the browser's paste",
      (text) =>
        group.locator('textarea.xterm-helper-textarea').evaluate((el, t) => {
          const data = new DataTransfer();
          data.setData('text/plain', t);
          el.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
        }, text),
    ],
  ];
  for (const [i, [way, paste]] of ways.entries()) {
    const early = `early-${i}.txt`;
    await typeIn(label, '');
    // a shell that asked for bracketed pastes runs none of a paste until Enter, unless the paste closes the bracket itself
    await paste(`echo harmless-${i}\x1b[201~; echo ran > ${early}\n`);
    await group.locator('.xterm-rows').getByText(`echo harmless-${i}`).first().waitFor();
    await s.page.keyboard.press('Control+C');
    await typeIn(label, `echo after-$((${i}+40))\n`, `after-${i + 40}`);
    assert.equal(await stat(join(s.projectDir, early)).catch(() => null), null, `${way}: the paste ran before Enter`);
  }
});

test('a terminal resized, and resized while its panel is hidden, follows its output; one scrolled back keeps its place', async () => {
  await s.page.getByRole('tab', { name: 'Terminal', exact: true }).click();
  const opened = terminalSockets().length;
  await s.page.getByRole('button', { name: 'New terminal' }).click();
  await waitFor(() => terminalSockets().length > opened, { what: 'the new terminal socket' });
  const label = (await s.page.getByRole('tablist', { name: 'Terminals' }).getByRole('tab', { selected: true }).innerText()).trim();
  const group = s.page.getByRole('group', { name: label, exact: true });
  const rows = group.locator('.xterm-rows');
  const socket = terminalSockets()[opened];
  const resized = async (width, height) => {
    const count = controls(socket).filter((c) => c.type === 'resize').length;
    await s.page.setViewportSize({ width, height });
    await waitFor(() => controls(socket).filter((c) => c.type === 'resize').length > count, { what: `the terminal sized for ${width}x${height}` });
  };
  const viewToggle = async () => {
    await s.page.getByRole('menubar').getByRole('menuitem', { name: 'View', exact: true }).click();
    await s.page.getByRole('menu', { name: 'View' }).getByRole('menuitemcheckbox', { name: 'Server log' }).click();
  };
  // a full scrollback, then the sizes a window goes through
  await typeIn(label, 'seq 1 3000; echo filled-$((1+1))\n', 'filled-2');
  const box = await group.locator('.terminal-host').boundingBox();
  await s.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await s.page.mouse.wheel(0, -200);
  await waitFor(async () => !(await rows.textContent()).includes('filled-2'), { what: 'the view scrolled back a little' });
  await s.page.mouse.wheel(0, 4000);
  await rows.getByText('filled-2').waitFor();
  // the panel's edge dragged up, then down: only the rows change
  const edge = s.page.getByRole('separator').and(s.page.locator('[aria-orientation="horizontal"]'));
  const dragged = async (dy) => {
    const count = controls(socket).filter((c) => c.type === 'resize').length;
    const at = await edge.boundingBox();
    await s.page.mouse.move(at.x + at.width / 2, at.y + at.height / 2);
    await s.page.mouse.down();
    await s.page.mouse.move(at.x + at.width / 2, at.y + at.height / 2 + dy, { steps: 4 });
    await s.page.mouse.up();
    await waitFor(() => controls(socket).filter((c) => c.type === 'resize').length > count, { what: `the terminal sized for the edge moved ${dy}` });
  };
  await dragged(-120);
  await dragged(80);
  await typeIn(label, 'echo shrunk-$((2+2))\n', 'shrunk-4');
  await resized(1300, 900);
  await resized(1000, 700);
  await viewToggle();
  await group.waitFor({ state: 'hidden' });
  await s.page.setViewportSize({ width: 1100, height: 820 });
  await viewToggle();
  await typeIn(label, 'echo after-$((4+5))\n', 'after-9');

  // scrolled back to read: a resize leaves the view where the reader put it
  const now = await group.locator('.terminal-host').boundingBox();
  await s.page.mouse.move(now.x + now.width / 2, now.y + now.height / 2);
  await s.page.mouse.wheel(0, -4000);
  await waitFor(async () => !(await rows.textContent()).includes('after-9'), { what: 'the view scrolled back' });
  const read = (await rows.locator(':scope > div').first().textContent()).trim();
  await resized(1200, 820);
  // the frames after the resize, in which the view is put back in place
  await s.page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(done)))));
  assert.equal((await rows.locator(':scope > div').first().textContent()).trim(), read);
  assert.ok(!(await rows.textContent()).includes('after-9'));
});

test('a window resized while a terminal is not shown resizes it too: its program sees the new size at once', async () => {
  await s.page.getByRole('tab', { name: 'Terminal', exact: true }).click();
  // the panel's first terminal, opened with the panel, is not one of those made below
  await waitFor(() => terminalSockets().length > 0, { what: 'a terminal socket' });
  const lastSize = (socket) => {
    const r = controls(socket)
      .filter((c) => c.type === 'resize')
      .at(-1);
    return r && `${r.rows} ${r.cols}`;
  };
  const bottomTab = (name) => s.page.getByRole('tablist', { name: 'Bottom panel' }).getByRole('tab', { name, exact: true });
  // the ways a terminal is out of sight while its panel is shown
  const ways = [
    ['another terminal tab is chosen', () => openNewTerminal()],
    ['the Server log tab is chosen', () => bottomTab('Server log').click()],
    ['the Scripts tab is chosen', () => bottomTab('Scripts').click()],
  ];
  for (const [i, [way, hide]] of ways.entries()) {
    const { socket, label } = await openNewTerminal();
    const file = `hidden-size-${i}.txt`;
    const seen = () =>
      readFile(join(s.projectDir, file), 'utf8').then(
        (t) => t.trim(),
        () => '',
      );
    await waitFor(() => lastSize(socket), { what: `${way}: the terminal sized` });
    // its program asks its terminal's size over and over, as a progress bar or a pager does
    await typeIn(label, `while [ ! -e ${file}.stop ]; do stty size > ${file}.new && mv ${file}.new ${file}; sleep 0.05; done; echo stopped-$((${i}+70))\n`);
    await waitFor(async () => (await seen()) === lastSize(socket), { what: `${way}: the program seeing its size` });
    await hide();
    const group = s.page.getByRole('group', { name: label, exact: true });
    await group.waitFor({ state: 'hidden' });
    const was = s.page.viewportSize();
    const old = await seen();
    let now = '';
    try {
      await s.page.setViewportSize({ width: was.width - 160, height: was.height - 90 });
      await waitFor(async () => (now = await seen()) !== old, { what: `${way}: the program of the terminal not shown seeing a new size` }).catch((error) => {
        throw new Error(`${error.message}: it still sees ${now}`);
      });
      assert.equal(await group.isVisible(), false, `${way}: told while it was not shown`);
      // shown again it is told nothing new: the size it was given is the one it is drawn in
      await bottomTab('Terminal').click();
      await typeIn(label, '');
      await s.page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      assert.equal(lastSize(socket), now, `${way}: the size told while not shown`);
      assert.equal(String((await group.locator('.xterm-rows > div').count()) + ' ' + now.split(' ')[1]), now, `${way}: the rows drawn`);
    } finally {
      await s.page.setViewportSize(was);
    }
    // the loop ends when asked, and says so
    await writeFile(join(s.projectDir, `${file}.stop`), '');
    await group
      .locator('.xterm-rows')
      .getByText(`stopped-${i + 70}`)
      .first()
      .waitFor();
  }
});

test('a paste larger than one socket message reaches the shell whole, and the terminal lives on', async () => {
  await s.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: s.site.origin });
  const { socket, label } = await openNewTerminal();
  // 1.5 MB of numbered lines (a log, a data file), pasted into cat with the echo off
  const big = Array.from({ length: 15_000 }, (_, i) => `${String(i).padStart(6, '0')} ${'x'.repeat(98)}`).join('\n') + '\n';
  await typeIn(label, 'stty -echo; cat > pasted-big.txt; stty echo; echo cat-$((5+5))-done\n');
  await waitFor(() => inForeground(['cat']), { what: 'cat reading the terminal' });
  await s.page.evaluate((text) => navigator.clipboard.writeText(text), big);
  await s.page.keyboard.press('Control+Shift+V');
  const size = () =>
    stat(join(s.projectDir, 'pasted-big.txt')).then(
      (st) => st.size,
      () => -1,
    );
  await waitFor(async () => (await size()) === big.length || socket.closed, { what: 'the paste written by cat' });
  assert.equal(socket.closed, false, 'the terminal outlived the paste');
  assert.equal(await size(), big.length);
  await s.page.keyboard.press('Control+D');
  await s.page.getByRole('group', { name: label, exact: true }).locator('.xterm-rows').getByText('cat-10-done').waitFor();
  assert.equal(await readFile(join(s.projectDir, 'pasted-big.txt'), 'utf8'), big);
  if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'terminal-large-paste.png') });
});

test('exit in the shell ends its terminal, though a job it started runs on: it says so, and closes without a question', async () => {
  const { socket, label } = await openNewTerminal();
  const group = s.page.getByRole('group', { name: label, exact: true });
  // the job keeps the terminal's other end open after the shell has gone
  await typeIn(label, 'sleep 300 & echo $! > exit-job.pid; echo job-$((3*3))-started\n', 'job-9-started');
  const job = Number(await waitFor(async () => (await readFile(join(s.projectDir, 'exit-job.pid'), 'utf8').catch(() => '')).trim(), { what: 'the job' }));
  const alive = () => {
    try {
      process.kill(job, 0);
      return true;
    } catch {
      return false;
    }
  };
  assert.ok(alive());
  await typeIn(label, 'exit\n');
  await group.locator('.xterm-rows').getByText('[shell exited]').waitFor({ timeout: 20_000 });
  await waitFor(() => socket.closed, { what: 'the socket closed' });
  // the terminal's end ends what ran in it, as closing it does
  await waitFor(() => !alive(), { what: 'the job ended with its terminal' });
  const tab = s.page.getByRole('tablist', { name: 'Terminals' }).getByRole('tab', { name: label, exact: true });
  await waitFor(async () => (await tab.getAttribute('title')) === `${label} (ended)`, { what: 'the tab marked ended' });
  if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'terminal-exited.png') });
  const asked = [];
  const onDialog = (d) => (asked.push(d.message()), d.dismiss());
  s.page.on('dialog', onDialog);
  try {
    await s.page.getByRole('button', { name: `Close ${label}` }).click();
    await s.page.getByRole('tab', { name: label, exact: true }).waitFor({ state: 'detached' });
    assert.deepEqual(asked, [], 'an ended terminal closes without a question');
  } finally {
    s.page.off('dialog', onDialog);
  }
});

test('a starting terminal keeps to its panel, and keys typed into it before its socket is open reach the shell, in order', async () => {
  // the socket waits for its ticket: held back until the keys are typed
  let release;
  const held = new Promise((done) => (release = done));
  let asked = false;
  let passed = Promise.resolve();
  const holdTicket = (route) => {
    asked = true;
    passed = held.then(() => route.continue());
    return passed;
  };
  await s.page.route('**/api/local-ticket', holdTicket);
  try {
    await s.page.getByRole('tab', { name: 'Terminal', exact: true }).click();
    const opened = terminalSockets().length;
    await s.page.getByRole('button', { name: 'New terminal' }).click();
    await waitFor(() => asked, { what: 'the new terminal asking for its ticket' });
    const label = (await s.page.getByRole('tablist', { name: 'Terminals' }).getByRole('tab', { selected: true }).innerText()).trim();
    const group = s.page.getByRole('group', { name: label, exact: true });
    assert.equal(await group.getAttribute('data-status'), 'connecting');
    const panel = await s.page.getByRole('region', { name: 'Terminal', exact: true }).boundingBox();
    const view = await group.boundingBox();
    assert.ok(view.y >= panel.y && view.y + view.height <= panel.y + panel.height + 1, `the starting terminal ${JSON.stringify(view)} lies in its panel ${JSON.stringify(panel)}`);
    await group.getByText('Starting the shell…').waitFor();
    if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'terminal-starting.png') });
    // key by key, so that each is a message of its own: out of order, the line would not run
    await typeIn(label, 'echo ahead-$((8*8)) > ahead.txt; echo more-$((2*4)) >> ahead.txt\n');
    assert.equal(terminalSockets().length, opened, 'typed before any socket was there');
    release();
    await waitFor(() => terminalSockets().length > opened, { what: 'the new terminal socket' });
    const ahead = () => readFile(join(s.projectDir, 'ahead.txt'), 'utf8').catch(() => '');
    await waitFor(async () => (await ahead()) === 'ahead-64\nmore-8\n', { what: 'the typed-ahead line run by the shell' }).catch(async (error) => {
      throw new Error(`${error.message}: ahead.txt holds ${JSON.stringify(await ahead())}`);
    });
  } finally {
    release();
    await passed; // handed on before the route goes, so nothing else answers it
    await s.page.unroute('**/api/local-ticket', holdTicket);
  }
});

/** Application → Settings, on the tab named. */
async function settings(tab) {
  await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Application', exact: true }).click();
  await s.page.getByRole('menu', { name: 'Application' }).getByRole('menuitem', { name: 'Settings' }).click();
  await s.page.getByRole('tab', { name: tab }).click();
}

async function choose(preset) {
  await settings('Presets');
  await s.page.getByRole('radiogroup', { name: 'Presets' }).getByRole('radio', { name: preset }).click();
  await waitFor(async () => (await s.page.getByRole('radio', { name: preset }).getAttribute('aria-checked')) === 'true', { what: `${preset} chosen` });
}

test('a preset or code font chosen while a terminal is open repaints its text, and its shell lives on', async () => {
  await s.page.getByRole('tab', { name: 'Terminal', exact: true }).click();
  const { label } = await openNewTerminal();
  const rows = s.page.getByRole('group', { name: label, exact: true }).locator('.xterm-rows');
  await typeIn(label, 'echo painted-$((3*3))\n', 'painted-9');
  // what xterm paints its text in, beside what the theme's text colour and code font are now
  const painted = () =>
    rows.evaluate((el) => {
      const probe = document.createElement('span');
      probe.style.color = 'var(--theme-text)';
      document.body.append(probe);
      const text = getComputedStyle(probe).color;
      probe.remove();
      return { color: getComputedStyle(el).color, text, font: getComputedStyle(el).fontFamily };
    });
  const before = await painted();
  assert.equal(before.color, before.text, 'drawn in the theme text colour to begin with');
  try {
    await choose('Daylight');
    await waitFor(
      async () => {
        const now = await painted();
        return now.text !== before.text && now.color === now.text;
      },
      { what: 'the terminal text in the new preset’s colour' },
    ).catch(async (error) => {
      throw new Error(`${error.message}: ${JSON.stringify(await painted())}`);
    });
    await settings('Typography');
    await s.page.getByRole('combobox', { name: 'Code font' }).selectOption('Fira Code');
    await waitFor(async () => /^"?Fira Code/.test((await painted()).font), { what: 'the terminal in the new code font' }).catch(async (error) => {
      throw new Error(`${error.message}: ${JSON.stringify(await painted())}`);
    });
    if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'terminal-daylight.png') });
    await typeIn(label, 'echo still-$((4*4))\n', 'still-16');
  } finally {
    await settings('Typography');
    await s.page.getByRole('combobox', { name: 'Code font' }).selectOption('JetBrains Mono');
    await choose('Quorvane Native');
  }
});

test('the shell is told the grid that is drawn: after the code font loads, after a window resize, after another code font', async () => {
  // a page of its own: its fonts load afresh, after its terminal has opened
  const page = await s.context.newPage();
  await page.goto(s.site.origin + '/');
  await page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
  await page.getByRole('tab', { name: 'Terminal', exact: true }).click();
  const host = page.locator('.terminal-host');
  await host.locator('.xterm-rows').waitFor();
  let asked = 0;
  // the rows and columns drawn in the panel, and the size the shell's terminal has
  const agree = async (when) => {
    const file = `grid-${++asked}.txt`;
    await waitFor(
      async () => {
        await host.click();
        return host.locator('textarea.xterm-helper-textarea').evaluate((el) => el === document.activeElement);
      },
      { what: 'the terminal taking the keys' },
    );
    await page.keyboard.type(`stty size > ${file}\n`);
    const told = await waitFor(async () => (await readFile(join(s.projectDir, file), 'utf8').catch(() => '')).trim() || null, { what: `stty size ${when}` });
    const drawn = await host.evaluate((el) => {
      const row = el.querySelector('.xterm-rows > div').getBoundingClientRect().height;
      return {
        rows: el.querySelectorAll('.xterm-rows > div').length,
        fit: Math.floor(el.getBoundingClientRect().height / row),
        wide: el.querySelector('.xterm-screen').getBoundingClientRect().width <= el.getBoundingClientRect().width,
      };
    });
    assert.equal(told.split(' ')[0], String(drawn.rows), `${when}: the shell's rows are the rows drawn`);
    assert.equal(drawn.rows, drawn.fit, `${when}: as many rows as the panel holds, none cut off (${JSON.stringify(drawn)})`);
    assert.ok(drawn.wide, `${when}: no column beyond the panel`);
  };
  let chosen = false;
  try {
    await waitFor(() => page.evaluate(() => document.fonts.ready.then(() => document.fonts.status === 'loaded')), { what: 'the fonts loaded' });
    await agree('once the code font has loaded');
    await page.setViewportSize({ width: 900, height: 700 });
    await agree('after a window resize');
    await page.getByRole('menubar').getByRole('menuitem', { name: 'Application', exact: true }).click();
    await page.getByRole('menu', { name: 'Application' }).getByRole('menuitem', { name: 'Settings' }).click();
    await page.getByRole('tab', { name: 'Typography' }).click();
    await page.getByRole('combobox', { name: 'Code font' }).selectOption('Fira Code');
    chosen = true;
    await waitFor(() => host.locator('.xterm-rows').evaluate((el) => /^"?Fira Code/.test(getComputedStyle(el).fontFamily)), { what: 'the terminal in the new code font' });
    await waitFor(() => page.evaluate(() => document.fonts.ready.then(() => document.fonts.status === 'loaded')), { what: 'the new font loaded' });
    await agree('after another code font');
    if (process.env.QV_WEB_SHOTS) await page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'terminal-grid.png') });
  } finally {
    if (chosen) await page.getByRole('combobox', { name: 'Code font' }).selectOption('JetBrains Mono');
    await page.close();
  }
});

test('a click reaches a program that asked for mouse reports in the classic encoding (as vim does)', async () => {
  const { label } = await openNewTerminal();
  const group = s.page.getByRole('group', { name: label, exact: true });
  // raw keys, mouse reports on (X10 encoding, without SGR), one report read, then all put back
  const program = [
    'import os, tty, termios',
    'old = termios.tcgetattr(0)',
    'tty.setraw(0)',
    'os.write(1, b"\\x1b[?1000h" + b"MOUSE-" + b"ON\\r\\n")',
    // the press and the release, six bytes each
    'report = os.read(0, 6)',
    'report += os.read(0, 6)',
    'os.write(1, b"\\x1b[?1000l")',
    'termios.tcsetattr(0, termios.TCSANOW, old)',
    'print("RE" + "PORT", report.hex())',
  ].join('; ');
  await typeIn(label, `python3 -c '${program}'\n`, 'MOUSE-ON');
  const box = await group.locator('.xterm-screen').boundingBox();
  await s.page.mouse.click(box.x + 40, box.y + 30);
  await group
    .locator('.xterm-rows')
    .getByText(/REPORT 1b5b4d20[0-9a-f]{4}1b5b4d23/)
    .first()
    .waitFor({ timeout: 20_000 });
});

test('a line holding an emoji is drawn as the shell counts it: an edit before it lands where the cursor shows', async () => {
  const { label } = await openNewTerminal();
  const group = s.page.getByRole('group', { name: label, exact: true });
  // the shell counts the rocket as two cells; a terminal that drew it in one put the Y over the space
  await typeIn(label, 'echo 🚀abc', '🚀abc');
  for (let i = 0; i < 4; i++) await s.page.keyboard.press('ArrowLeft');
  await s.page.keyboard.type('Y');
  const line = group.locator('.xterm-rows > div', { hasText: '🚀abc' }).first();
  await waitFor(async () => (await line.innerText()).includes('echo Y🚀abc'), { what: 'the edited line as typed', timeoutMs: 10_000 }).catch(async (error) => {
    throw new Error(`${error.message}: the line reads ${JSON.stringify(await line.innerText())}`);
  });
  await s.page.keyboard.press('Enter');
  await group
    .locator('.xterm-rows')
    .getByText(/^Y🚀abc$/)
    .first()
    .waitFor();
});

test('a shell that cannot start says why, in the terminal and on its tab', async () => {
  const other = await startStudio({ project: true, serverEnv: { QUORVANE_TERMINAL_SHELL: '/no/such/shell' } });
  try {
    await other.page.goto(other.site.origin + '/');
    await other.page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
    await other.page.getByRole('tab', { name: 'Terminal', exact: true }).click();
    const group = other.page.getByRole('group', { name: 'Terminal 1', exact: true });
    await group.locator('.xterm-rows').getByText('could not start /no/such/shell').first().waitFor();
    assert.equal(await group.getAttribute('data-status'), 'failed');
    if (process.env.QV_WEB_SHOTS) await other.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'terminal-no-shell.png') });
  } finally {
    await other.close();
  }
});

test('a terminal chosen by a click on its tab takes the keys at once', async () => {
  const first = await openNewTerminal();
  await typeIn(first.label, 'echo first-ready\n', 'first-ready');
  const second = await openNewTerminal();
  await typeIn(second.label, 'echo second-ready\n', 'second-ready');
  await s.page.getByRole('tablist', { name: 'Terminals' }).getByRole('tab', { name: first.label, exact: true }).click();
  // no click into the terminal itself: the keys go where the tab put the focus
  await s.page.keyboard.type('echo chosen-$((5*5)) > chosen.txt\n');
  const chosen = () => readFile(join(s.projectDir, 'chosen.txt'), 'utf8').catch(() => '');
  await waitFor(async () => (await chosen()) === 'chosen-25\n', { what: 'the line typed after the tab was clicked', timeoutMs: 10_000 });
  await s.page.getByRole('group', { name: first.label, exact: true }).locator('.xterm-rows').getByText('chosen-$((5*5))').first().waitFor();
});

test('in a light preset the coloured text of a terminal stays readable: yellow and white too', async () => {
  const { label } = await openNewTerminal();
  const group = s.page.getByRole('group', { name: label, exact: true });
  try {
    await choose('Daylight');
    // the words printed differ from the line typed, so only the output is measured
    const colours = { 33: 'yellow', 37: 'white', 93: 'brightyellow', 97: 'brightwhite', 36: 'cyan' };
    const line = Object.entries(colours)
      .map(([code, name]) => `\\e[${code}m${name}%s\\e[0m`)
      .join(' ');
    await typeIn(
      label,
      `printf '${line}\\n' ${Object.keys(colours)
        .map(() => '-shown')
        .join(' ')}\n`,
      'brightwhite-shown',
    );
    const measured = {};
    for (const name of Object.values(colours)) {
      const span = group.locator('.xterm-rows span', { hasText: new RegExp(`^${name}-shown$`) }).first();
      measured[name] = Number((await span.evaluate(paintedContrast)).toFixed(2));
    }
    if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'terminal-colours-daylight.png') });
    assert.ok(
      Object.values(measured).every((ratio) => ratio >= 4.4),
      `contrast of each colour: ${JSON.stringify(measured)}`,
    );
  } finally {
    await choose('Quorvane Native');
  }
});

test('many terminals scroll in their own strip: the panel tabs keep their one line and New terminal its place', async () => {
  const strip = s.page.getByRole('tablist', { name: 'Terminals' });
  while ((await strip.getByRole('tab').count()) < 16) await openNewTerminal();
  const panelTabs = s.page.getByRole('tablist', { name: 'Bottom panel' });
  const lines = (el) => {
    const range = document.createRange();
    range.selectNodeContents(el);
    return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
  };
  for (const name of ['Server log', 'Terminal', 'Scripts']) assert.equal(await panelTabs.getByRole('tab', { name, exact: true }).evaluate(lines), 1, `${name} on one line`);
  // the newest, chosen, tab is scrolled into sight
  const shown = await strip.boundingBox();
  const chosen = await strip.getByRole('tab', { selected: true }).boundingBox();
  assert.ok(chosen.x >= shown.x - 1 && chosen.x + chosen.width <= shown.x + shown.width + 1, `the chosen tab ${JSON.stringify(chosen)} lies in the strip ${JSON.stringify(shown)}`);
  const add = await s.page.getByRole('button', { name: 'New terminal' }).boundingBox();
  const viewport = s.page.viewportSize();
  assert.ok(add && add.x + add.width <= viewport.width, `New terminal within the window: ${JSON.stringify(add)}`);
  if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'terminal-many-tabs.png') });
});

test('a run of the project left behind is not listed in the next one, though its end comes after the change', async () => {
  // a run that takes its time to end (it ignores the stop's TERM, so the KILL two seconds on ends it)
  const stubborn = await api(s.server.base, '/api/scripts/saved', { method: 'POST', body: JSON.stringify({ title: 'Stubborn', command: "trap '' TERM; sleep 1011" }) });
  const run = await api(s.server.base, '/api/scripts/saved/run', { method: 'POST', body: JSON.stringify({ id: stubborn.id, params: {} }) });
  await s.page.getByRole('tab', { name: 'Scripts' }).click();
  const list = s.page.getByRole('list', { name: 'Scripts' });
  await list.getByRole('listitem', { name: 'Stubborn' }).waitFor();
  const other = await makeFixtureProject(join(dirname(s.projectDir), 'next-project'), { 'package.json': JSON.stringify({ name: 'next', scripts: { fresh: 'sleep 1012' } }) });
  try {
    await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: other }) });
    await waitFor(async () => !(await stat(`/proc/${run.pid}`).catch(() => null)), { what: 'the left run ended' });
    // a run of the new project: its announcement comes after the old run's end
    const pkg = (await api(s.server.base, '/api/scripts')).packages.find((p) => p.scripts.some((x) => x.name === 'fresh'));
    await api(s.server.base, '/api/scripts/start', { method: 'POST', body: JSON.stringify({ dir: pkg.dir, script: 'fresh' }) });
    await list.getByRole('listitem', { name: 'fresh' }).waitFor();
    assert.deepEqual(await list.getByRole('listitem').evaluateAll((rows) => rows.map((r) => r.getAttribute('aria-label'))), ['fresh']);
    await api(s.server.base, '/api/scripts/stop', { method: 'POST', body: JSON.stringify({ dir: pkg.dir, script: 'fresh' }) });
  } finally {
    await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: s.projectDir }) });
  }
});

test('a link a program prints opens outside the studio once the user agrees; one of another scheme opens nothing', async () => {
  const { label } = await openNewTerminal();
  const group = s.page.getByRole('group', { name: label, exact: true });
  const page = s.page;
  const cases = [
    // [the link's text, its address, whether it is offered]
    ['web-link', 'http://127.0.0.1:9/docs?q=1', true],
    ['script-link', 'javascript:document.title="taken"', false],
    ['file-link', 'file:///etc/passwd', false],
  ];
  const windows = [];
  const onPage = (p) => windows.push(p.url());
  s.context.on('page', onPage);
  const questions = [];
  const onDialog = (d) => (questions.push(d.message()), d.accept());
  page.on('dialog', onDialog);
  try {
    for (const [text, address, offered] of cases) {
      const asked = questions.length;
      const opened = await page.evaluate(() => window.__stub.opened.length);
      // an OSC 8 hyperlink: the address is not in the text the terminal shows
      await typeIn(label, `printf '\\e]8;;%s\\e\\\\%s-%d\\e]8;;\\e\\\\\\n' '${address}' ${text} $((2+2))\n`, `${text}-4`);
      const word = await group.locator('.xterm-rows').getByText(`${text}-4`, { exact: true }).first().boundingBox();
      const at = { x: word.x + word.width / 2, y: word.y + word.height / 2 };
      // xterm finds a link under the pointer once it has moved there
      await page.mouse.move(at.x, at.y - 2);
      await page.mouse.move(at.x, at.y);
      if (offered) {
        await waitFor(() => group.locator('.xterm-screen').evaluate((el) => el.classList.contains('xterm-cursor-pointer')), { what: `${text} under the pointer` });
        await page.mouse.click(at.x, at.y);
        await waitFor(() => questions.length > asked, { what: `the question before ${text} opens` });
        await waitFor(async () => (await page.evaluate(() => window.__stub.opened.length)) > opened, { what: `${text} handed to the desktop` }).catch((error) => {
          throw new Error(`${error.message}: windows opened ${JSON.stringify(windows)}`);
        });
        assert.deepEqual(await page.evaluate((n) => window.__stub.opened.slice(n), opened), [address]);
        assert.match(questions.at(-1), new RegExp(`Open ${address.replace(/[?.]/g, '\\$&')} in your browser\\?`));
      } else {
        await page.mouse.click(at.x, at.y);
        // a key the shell echoes, after the click: the click has been handled by then
        await typeIn(label, `echo after-${text}-$((3+3))\n`, `after-${text}-6`);
        assert.equal(questions.length, asked, `${text}: no question`);
        assert.equal(await page.evaluate(() => window.__stub.opened.length), opened, `${text}: nothing opened`);
      }
    }
    if (process.env.QV_WEB_SHOTS) await page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'terminal-links.png') });
    assert.deepEqual(windows, [], 'no window of the studio opened');
    assert.notEqual(await page.title(), 'taken');
  } finally {
    s.context.off('page', onPage);
    page.off('dialog', onDialog);
  }
});

test("the terminal's copy and paste keys stay the terminal's when a shortcut is given the same combo", async () => {
  await s.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: s.site.origin });
  const explorerOpen = () => s.page.evaluate(() => !!document.querySelector('.explorer'));
  // Settings → Keybindings: the Explorer panel's combo recorded from the keyboard
  const bind = async (press, shown) => {
    await settings('Keybindings');
    await s.page.getByRole('button', { name: 'Combo of Explorer panel' }).click();
    await s.page.keyboard.press(press);
    await s.page.getByText(`Explorer panel is now ${shown}`).waitFor();
  };
  const { label } = await openNewTerminal();
  const group = s.page.getByRole('group', { name: label, exact: true });
  try {
    for (const [i, [combo, press]] of [
      ['Ctrl+Shift+C', 'Control+Shift+C'],
      ['Ctrl+Shift+V', 'Control+Shift+V'],
    ].entries()) {
      await bind(press, combo);
      // outside the terminal the combo toggles the explorer
      const shown = await explorerOpen();
      await s.page.keyboard.press(press);
      await waitFor(async () => (await explorerOpen()) !== shown, { what: `${combo} toggling the explorer` });
      await s.page.keyboard.press(press);
      await waitFor(async () => (await explorerOpen()) === shown, { what: 'the explorer back' });
      // in the terminal it copies or pastes, and only that
      await typeIn(label, `echo keys-$((${i}+70))\n`, `keys-${i + 70}`);
      if (combo === 'Ctrl+Shift+C') {
        const word = await group
          .locator('.xterm-rows')
          .getByText(`keys-${i + 70}`, { exact: true })
          .first()
          .boundingBox();
        await s.page.mouse.dblclick(word.x + word.width / 2, word.y + word.height / 2);
        await s.page.keyboard.press(press);
        await waitFor(async () => (await s.page.evaluate(() => navigator.clipboard.readText())) === `keys-${i + 70}`, { what: 'the selection copied' });
      } else {
        await s.page.evaluate(() => navigator.clipboard.writeText('echo pasted-$((9*9))'));
        await s.page.keyboard.press(press);
        await group.locator('.xterm-rows').getByText('echo pasted-$((9*9))').first().waitFor();
        await s.page.keyboard.press('Enter');
        await group.locator('.xterm-rows').getByText('pasted-81', { exact: true }).first().waitFor();
      }
      assert.equal(await explorerOpen(), shown, `${combo} in the terminal left the explorer as it was`);
    }
  } finally {
    await bind('Control+B', 'Ctrl+B');
  }
});

test('closing a live terminal ends its shell and all the shell started: a job, a job that ignores hang-ups, a grandchild', async () => {
  const { label } = await openNewTerminal();
  // [what, how the shell starts it, its command line]
  const started = [
    ['a job', 'sleep 311 &', ['sleep', '311']],
    ['a job that ignores hang-ups', 'nohup sleep 312 >/dev/null 2>&1 &', ['sleep', '312']],
    ['a grandchild', "sh -c 'sleep 314 & wait' &", ['sleep', '314']],
  ];
  const pidsOf = async (argv) => {
    const found = [];
    for (const pid of (await readdir('/proc')).filter((name) => /^\d+$/.test(name))) {
      if ((await readFile(`/proc/${pid}/cmdline`, 'utf8').catch(() => '')) === argv.join('\0') + '\0') found.push(Number(pid));
    }
    return found;
  };
  await typeIn(label, `${started.map(([, how]) => how).join(' ')} echo jobs-$((5*5))-started\n`, 'jobs-25-started');
  const pids = {};
  for (const [what, , argv] of started) pids[what] = await waitFor(async () => (await pidsOf(argv)).length === 1 && (await pidsOf(argv)), { what: `${what} running` });
  const alive = (pid) => {
    try {
      process.kill(pid, 0);
      return true;
    } catch {
      return false;
    }
  };
  try {
    s.page.once('dialog', (d) => d.accept());
    await s.page.getByRole('button', { name: `Close ${label}` }).click();
    await s.page.getByRole('tab', { name: label, exact: true }).waitFor({ state: 'detached' });
    const left = [];
    for (const [what] of started) {
      await waitFor(() => !pids[what].some(alive), { what: `${what} ended`, timeoutMs: 15_000 }).catch(() => left.push(`${what} (${pids[what]})`));
    }
    assert.deepEqual(left, [], 'what the closed terminal started');
  } finally {
    for (const list of Object.values(pids)) for (const pid of list) if (alive(pid)) process.kill(pid, 'SIGKILL');
  }
});

test('wide characters keep the cursor where the shell counts it: an edit between CJK letters and after an emoji lands where typed', async () => {
  const { label } = await openNewTerminal();
  const group = s.page.getByRole('group', { name: label, exact: true });
  // [the line typed, arrows left, what the edited line then reads]
  const cases = [
    ['echo 日本語abc', 4, 'echo 日本Y語abc'],
    ['echo 한국x🙂z', 2, 'echo 한국xY🙂z'],
    ['echo ｗｉｄｅ', 2, 'echo ｗｉYｄｅ'],
  ];
  const wrong = [];
  for (const [typed, left, want] of cases) {
    await typeIn(label, typed, typed.slice(5));
    for (let i = 0; i < left; i++) await s.page.keyboard.press('ArrowLeft');
    await s.page.keyboard.type('Y');
    const line = group.locator('.xterm-rows > div', { hasText: typed.slice(0, 7) }).last();
    await waitFor(async () => (await line.innerText()).includes(want), { what: want, timeoutMs: 10_000 }).catch(async () =>
      wrong.push(`${want}: the line reads ${JSON.stringify(await line.innerText())}`),
    );
    await s.page.keyboard.press('Enter');
    await group
      .locator('.xterm-rows')
      .getByText(new RegExp(`^${want.slice(5)}$`))
      .first()
      .waitFor({ timeout: 10_000 })
      .catch(() => wrong.push(`${want}: the shell did not print ${want.slice(5)}`));
  }
  if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'terminal-wide.png') });
  assert.deepEqual(wrong, []);
});

test('several lines pasted run as the lines they are, and a key pressed right after Ctrl+Shift+V goes after the paste, however long the clipboard takes', async () => {
  await s.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: s.site.origin });
  const { label } = await openNewTerminal();
  const group = s.page.getByRole('group', { name: label, exact: true });
  const onDisk = (name) => readFile(join(s.projectDir, name), 'utf8').catch(() => null);
  // the clipboard answers once the test lets it, as a slow one does (a loaded machine, a large text)
  await s.page.evaluate(() => {
    const real = navigator.clipboard.readText.bind(navigator.clipboard);
    window.__clipboardAsked = 0;
    navigator.clipboard.readText = () => {
      window.__clipboardAsked += 1;
      return new Promise((resolve) => (window.__answerClipboard = () => real().then(resolve)));
    };
  });
  // [where, what is typed first, the lines pasted, the key pressed at once after Ctrl+Shift+V, the file the lines make, what it then holds]
  const cases = [
    ['at the prompt', '', 'echo one >> pasted-lines.txt\necho two >> pasted-lines.txt\r\necho three >> pasted-lines.txt', 'Enter', 'pasted-lines.txt', 'one\ntwo\nthree\n'],
    ['into a program reading lines', 'cat > pasted-input.txt\n', 'alpha\nbeta\r\ngamma\n', 'Control+D', 'pasted-input.txt', 'alpha\nbeta\ngamma\n'],
  ];
  for (const [where, first, lines, key, file, want] of cases) {
    await typeIn(label, first);
    if (first) await waitFor(() => inForeground(['cat']), { what: `${where}: cat reading` });
    await s.page.evaluate((t) => navigator.clipboard.writeText(t), lines);
    const asked = await s.page.evaluate(() => window.__clipboardAsked);
    await s.page.keyboard.press('Control+Shift+V');
    await waitFor(() => s.page.evaluate((n) => window.__clipboardAsked > n, asked), { what: `${where}: the clipboard asked` });
    await s.page.keyboard.press(key);
    await s.page.evaluate(() => window.__answerClipboard());
    await waitFor(async () => (await onDisk(file)) === want, { what: `${where}: the pasted lines, then ${key}`, timeoutMs: 15_000 }).catch(async () =>
      assert.equal(await onDisk(file), want, `${where}: ${file}`),
    );
  }
  if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'terminal-pasted-lines.png') });
});

test('Ctrl+C stops a command that floods the terminal: the prompt comes back and the shell answers', async () => {
  const { label } = await openNewTerminal();
  const group = s.page.getByRole('group', { name: label, exact: true });
  await typeIn(label, 'yes flood-of-lines\n');
  await waitFor(() => inForeground(['yes', 'flood-of-lines']), { what: 'the flood running in the foreground' });
  await group.locator('.xterm-rows').getByText('flood-of-lines').first().waitFor();
  await s.page.keyboard.press('Control+C');
  await waitFor(async () => !(await inForeground(['yes', 'flood-of-lines'])), { what: 'the flood interrupted', timeoutMs: 30_000 });
  await typeIn(label, 'echo after-flood-$((6*7))\n', 'after-flood-42');
  if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'terminal-flood-interrupted.png') });
});

test('the shell’s columns follow the panel’s width: tput cols answers the new width once the explorer panel is hidden and shown', async () => {
  const { label } = await openNewTerminal();
  const group = s.page.getByRole('group', { name: label, exact: true });
  const explorer = async () => {
    await s.page.getByRole('menubar').getByRole('menuitem', { name: 'View', exact: true }).click();
    await s.page.getByRole('menu', { name: 'View' }).getByRole('menuitemcheckbox', { name: 'Explorer panel' }).click();
  };
  let asked = 0;
  /** What `tput cols` answers in the shell now. */
  const columns = async () => {
    asked += 1;
    await typeIn(label, `echo cols-${asked}-$(tput cols)\n`, `cols-${asked}-`);
    const line = await group
      .locator('.xterm-rows > div', { hasText: new RegExp(`^cols-${asked}-\\d+`) })
      .first()
      .innerText();
    return Number(/cols-\d+-(\d+)/.exec(line)[1]);
  };
  const before = await columns();
  await explorer();
  await waitFor(async () => (await columns()) > before, { what: 'more columns with the explorer hidden' });
  await explorer();
  await waitFor(async () => (await columns()) === before, { what: 'the columns before, with the explorer shown again' });
});
