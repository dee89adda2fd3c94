// Terminals across a switch of project: a terminal keeps its shell (the server
// ends no shell when another project opens), says on its tab which project's
// folder it runs in while that is not the open one, and a new terminal starts
// in the project that is open now.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { basename, join } from 'node:path';
import { api, focusTerminal, holdProjectTakeUp, makeFixtureProject, startStudio, waitFor } from './harness.mjs';

/** The page loaded with the Terminal tab shown: its strip of terminals, a terminal's group by its label, and keys typed into one. */
async function openTerminals(s) {
  await s.page.goto(s.site.origin + '/');
  await s.page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
  await s.page.getByRole('tab', { name: 'Terminal', exact: true }).click();
  const group = (label) => s.page.getByRole('group', { name: label, exact: true });
  const type = async (label, text) => {
    await focusTerminal(group(label), label);
    await s.page.keyboard.type(text);
  };
  return { strip: s.page.getByRole('tablist', { name: 'Terminals' }), group, type };
}

/** The Terminal tab's first shell answering in the studio's project, and a second project made beside it. */
async function firstShellAndSecondProject(s) {
  const first = s.projectDir;
  const second = await makeFixtureProject(join(s.home, 'second'));
  const { strip, group, type } = await openTerminals(s);
  await type('Terminal 1', 'pwd > "$HOME/t1.txt"\n');
  await waitFor(async () => (await readFile(join(s.home, 't1.txt'), 'utf8').catch(() => '')) === first + '\n', { what: 'the first shell in the first project' });
  return { first, second, strip, group, type };
}

test('after a switch of project a terminal tab says which project it runs in, and a new one starts in the open project', async () => {
  const s = await startStudio({ project: true });
  const sockets = [];
  s.page.on('websocket', (ws) => {
    if (ws.url().includes('/api/terminal/ws')) sockets.push(ws.url());
  });
  try {
    const { first, second, strip, group, type } = await firstShellAndSecondProject(s);
    assert.equal(await strip.getByRole('tab').first().innerText(), 'Terminal 1', 'a terminal of the open project has its plain name');

    // another window or a script opens the second project: the page follows
    await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: second }) });
    await s.page.locator('.terminal-panel .panel-count', { hasText: 'second' }).waitFor();
    const oldTab = strip.getByRole('tab', { name: `Terminal 1 in ${basename(first)}`, exact: true });
    await oldTab.waitFor();
    assert.match(await oldTab.getAttribute('title'), new RegExp(`runs in ${first.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}, not in the open project`));
    if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'terminal-other-project.png') });
    // its shell lives on where it was
    await type('Terminal 1', 'pwd > "$HOME/t1-again.txt"\n');
    await waitFor(async () => (await readFile(join(s.home, 't1-again.txt'), 'utf8').catch(() => '')) === first + '\n', { what: 'the first shell still answering' });

    // a new terminal is the open project's
    await s.page.getByRole('button', { name: 'New terminal' }).click();
    await waitFor(() => sockets.length === 2, { what: 'the second terminal socket' });
    assert.equal(new URL(sockets[1]).searchParams.get('cwd'), second);
    await strip.getByRole('tab', { name: 'Terminal 2', exact: true, selected: true }).waitFor();
    await type('Terminal 2', 'pwd > "$HOME/t2.txt"\n');
    await waitFor(async () => (await readFile(join(s.home, 't2.txt'), 'utf8').catch(() => '')) === second + '\n', { what: 'the new shell in the second project' });

    // back to the first project: each tab says so the other way round
    await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: first }) });
    await strip.getByRole('tab', { name: 'Terminal 2 in second', exact: true }).waitFor();
    await strip.getByRole('tab', { name: 'Terminal 1', exact: true }).waitFor();
  } finally {
    await s.close();
  }
});

test('a terminal restarted while its project is not open starts where its tab then says, not in the folder it names', async () => {
  const s = await startStudio({ project: true });
  try {
    const first = s.projectDir;
    const second = await makeFixtureProject(join(s.home, 'second'));
    const terminals = await openTerminals(s);
    const strip = terminals.strip;
    const group = terminals.group('Terminal 1');
    const type = (text) => terminals.type('Terminal 1', text);
    const ranIn = (name) => readFile(join(s.home, name), 'utf8').catch(() => '');
    await type('pwd > "$HOME/start.txt"\n');
    await waitFor(async () => (await ranIn('start.txt')) === first + '\n', { what: 'the shell in the first project' });
    // what is open when the shell of the first project ends and is started again, and where it then runs
    const cases = [
      { when: 'another project open', open: () => api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: second }) }), count: 'second', runs: second },
      {
        when: 'no project open',
        // the project closed is not the tab's (a tab of the project closed ends with it)
        open: async () => {
          await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: first }) });
          await strip.getByRole('tab', { name: 'Terminal 1 in second', exact: true }).waitFor();
          // from the page's menu (the server announces no close to the page)
          await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Project', exact: true }).click();
          await s.page.getByRole('menu', { name: 'Project' }).getByRole('menuitem', { name: 'Close project', exact: true }).click();
        },
        count: '',
        runs: s.home,
      },
    ];
    // each restart starts in the open project (the home folder without one), and the tab then names no other folder
    for (const [i, c] of cases.entries()) {
      await c.open();
      await waitFor(async () => ((await s.page.locator('.terminal-panel .panel-count').textContent()) ?? '') === c.count, { what: `${c.when}: the page following` });
      await type(`exit ${i + 2}\n`);
      await group
        .getByRole('status')
        .getByText(`The shell exited with status ${i + 2}.`)
        .waitFor({ timeout: 20_000 });
      await s.page.keyboard.press('Enter');
      await group.getByRole('status').waitFor({ state: 'detached' });
      await type(`pwd > "$HOME/restart-${i}.txt"\n`);
      await waitFor(async () => (await ranIn(`restart-${i}.txt`)) !== '', { what: `${c.when}: the restarted shell answering` });
      assert.equal(await ranIn(`restart-${i}.txt`), c.runs + '\n', `${c.when}: where the restarted shell runs`);
      // the tab names no folder but the one its shell runs in
      await strip.getByRole('tab', { name: 'Terminal 1', exact: true }).waitFor({ timeout: 20_000 });
      const kept = JSON.parse(await s.page.evaluate(() => sessionStorage.getItem('quorvane.terminals')));
      assert.deepEqual(kept, [{ id: 1, label: 'Terminal 1', cwd: c.count ? c.runs : null }], `${c.when}: the folder kept for the tab`);
    }
  } finally {
    await s.close();
  }
});

test('a terminal asked for before the page follows a switch of project starts no shell in the project it does not show', async () => {
  const s = await startStudio({ project: true });
  try {
    const { first, second, strip, group, type } = await firstShellAndSecondProject(s);
    const kept = async () => JSON.parse(await s.page.evaluate(() => sessionStorage.getItem('quorvane.terminals'))).find((t) => t.id === 2);
    let lift;
    const lifted = new Promise((resolve) => (lift = resolve));
    const liftTakeUp = await holdProjectTakeUp(s.page, lifted);
    try {
      // another window opens the second project; this page has not taken it up yet
      await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: second }) });
      assert.equal(await s.page.locator('.terminal-panel .panel-count').textContent(), basename(first), 'the page still shows the first project');
      await s.page.getByRole('button', { name: 'New terminal' }).click();
      await strip.getByRole('tab', { name: 'Terminal 2', exact: true, selected: true }).waitFor();
      assert.equal((await kept())?.cwd, first, 'the tab keeps the folder it shows');
      const status = await waitFor(
        async () => {
          const now = await group('Terminal 2').getAttribute('data-status');
          return now === 'open' || now === 'failed' ? now : null;
        },
        { what: 'the second terminal starting or refused' },
      );
      if (status === 'open') {
        await type('Terminal 2', 'pwd > "$HOME/t2.txt"\n');
        const ran = await waitFor(() => readFile(join(s.home, 't2.txt'), 'utf8').catch(() => ''), { what: 'the second shell answering' });
        assert.equal(ran, (await kept()).cwd + '\n', 'the shell runs in the folder its tab keeps');
      }
      await group('Terminal 2').getByRole('status').getByText(`The project ${first} is not the open one.`).waitFor();
      if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'terminal-refused-other-project.png') });
    } finally {
      lift();
      await liftTakeUp();
    }

    // once the page has followed, the restart starts in the project open now, and the tab says so
    await s.page.locator('.terminal-panel .panel-count', { hasText: 'second' }).waitFor();
    await type('Terminal 2', '\r');
    await group('Terminal 2').getByRole('status').waitFor({ state: 'detached' });
    await type('Terminal 2', 'pwd > "$HOME/t2-restart.txt"\n');
    await waitFor(async () => (await readFile(join(s.home, 't2-restart.txt'), 'utf8').catch(() => '')) === second + '\n', { what: 'the restarted shell in the second project' });
    await strip.getByRole('tab', { name: 'Terminal 2', exact: true }).waitFor();
    assert.equal((await kept())?.cwd, second, 'the tab keeps the folder its shell runs in');
  } finally {
    await s.close();
  }
});
