// What Close project leaves on screen: no tab of the closed project acts on it any more. Its
// files' tabs go with it (no editor is left that would save into it), its terminals end with it
// (no shell is left running in its folder), and a terminal of another folder keeps its shell. The
// files' tabs and their unsaved edits come back with the project.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { api, focusTerminal, makeFixtureProject, startStudio, waitFor } from './harness.mjs';
import { editor, openFromTree } from './code_fixture.mjs';

test('Close project takes its tabs with it: its files, its terminals; a terminal elsewhere keeps its shell', async () => {
  const s = await startStudio({ project: true });
  const sockets = [];
  s.page.on('websocket', (ws) => {
    if (!ws.url().includes('/api/terminal/ws')) return;
    const record = { url: ws.url(), closed: false };
    sockets.push(record);
    ws.on('close', () => (record.closed = true));
  });
  try {
    const first = s.projectDir;
    const second = await makeFixtureProject(join(s.home, 'second'));
    await s.page.goto(s.site.origin + '/');
    await s.page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
    const strip = s.page.getByRole('tablist', { name: 'Terminals' });
    const group = (label) => s.page.getByRole('group', { name: label, exact: true });
    const type = async (label, text) => {
      await strip.getByRole('tab', { name: label }).click();
      await focusTerminal(group(label), label);
      await s.page.keyboard.type(text);
    };
    // a terminal of the project that stays open elsewhere: started in the second project, which is then left
    await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: second }) });
    // the page has taken the other project up (its tree's root names it) before the terminal starts:
    // a terminal made before it would take the folder the page showed then
    await s.page.getByRole('tree', { name: 'Project files' }).locator('.tree-project', { hasText: 'second' }).waitFor();
    await s.page.getByRole('tab', { name: 'Terminal', exact: true }).click();
    await type('Terminal 1', 'pwd > "$HOME/elsewhere.txt"\n');
    await waitFor(async () => (await readFile(join(s.home, 'elsewhere.txt'), 'utf8').catch(() => '')) === second + '\n', { what: 'the shell of the other project' });
    await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: first }) });
    await s.page.locator('.terminal-panel .panel-count', { hasText: 'fixture' }).waitFor();
    // the closed project's own: an editor, two terminals
    await openFromTree(s, 'README.md');
    await editor(s).getByText('A small project for the page tests.').waitFor();
    // with an edit not saved yet: it stays the project's
    await editor(s).click();
    await s.page.keyboard.press('Control+End');
    await s.page.keyboard.type('kept-for-later');
    await s.page.getByRole('tab', { name: 'README.md unsaved' }).waitFor();
    await s.page.getByRole('button', { name: 'New terminal' }).click();
    await type('Terminal 2', 'pwd > "$HOME/own.txt"\n');
    await waitFor(async () => (await readFile(join(s.home, 'own.txt'), 'utf8').catch(() => '')) === first + '\n', { what: 'the shell of the project' });
    await s.page.getByRole('button', { name: 'New terminal' }).click();
    await waitFor(() => sockets.length === 3, { what: 'the third shell' });

    await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Project', exact: true }).click();
    await s.page.getByRole('menu', { name: 'Project' }).getByRole('menuitem', { name: 'Close project', exact: true }).click();
    await s.page.getByText('No project is open').first().waitFor();
    assert.equal(await api(s.server.base, '/api/projects/active'), null);
    if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'project-closed.png') });

    // each tab there was, and what is left of it
    const tabs = [
      { what: 'the file README.md', left: false, shown: () => s.page.getByRole('tab', { name: /^README\.md/ }) },
      { what: 'the project’s root tab', left: false, shown: () => s.page.getByRole('tab', { name: 'fixture', exact: true }) },
      { what: 'Terminal 2, in the project', left: false, shown: () => strip.getByRole('tab', { name: /^Terminal 2/ }), socket: 1 },
      { what: 'Terminal 3, in the project', left: false, shown: () => strip.getByRole('tab', { name: /^Terminal 3/ }), socket: 2 },
      { what: 'Terminal 1, in the other project', left: true, shown: () => strip.getByRole('tab', { name: /^Terminal 1/ }), socket: 0 },
    ];
    for (const tab of tabs) {
      await waitFor(async () => (await tab.shown().count()) === (tab.left ? 1 : 0), { what: `${tab.what} ${tab.left ? 'kept' : 'gone'}`, timeoutMs: 20_000 });
      if (tab.socket !== undefined) await waitFor(() => sockets[tab.socket].closed !== tab.left, { what: `${tab.what}: its shell ${tab.left ? 'kept' : 'ended'}`, timeoutMs: 20_000 });
    }
    // the shell kept still answers where it was
    await type('Terminal 1', 'pwd > "$HOME/elsewhere-again.txt"\n');
    await waitFor(async () => (await readFile(join(s.home, 'elsewhere-again.txt'), 'utf8').catch(() => '')) === second + '\n', { what: 'the kept shell answering' });

    // a reload without a project shows none of them either; opening the project again brings its tabs back
    await s.page.reload();
    await s.page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
    await s.page.getByText('No project is open').first().waitFor();
    assert.equal(await tabs[0].shown().count(), 0, 'no file tab after a reload');
    assert.equal(await tabs[1].shown().count(), 0, 'no root tab after a reload');
    await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: first }) });
    await s.page.getByRole('tab', { name: 'README.md unsaved' }).waitFor();
    await editor(s).getByText('kept-for-later').waitFor();
    assert.equal(await readFile(join(first, 'README.md'), 'utf8'), '# Fixture\n\nA small project for the page tests.\n', 'nothing saved meanwhile');
  } finally {
    await s.close();
  }
});
