// A server that never answers, or refuses the tab, is said as such (with a
// retry), not shown as a studio with no project open, and one that answers
// late is picked up by the page itself; a server killed under
// the page is said to have stopped, and the unsaved edit outlives it; one that
// answers again with another token is said to be another start.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { TOKEN, api, startStudio, waitFor } from './harness.mjs';
import { editor, editorText, openFromTree } from './code_fixture.mjs';

const NOT_ANSWERING = "The studio's server is not answering";
const STOPPED = "The studio's server stopped";
const REFUSED = "The studio's server refused this tab — open it from the Quorvane window.";
const RESTARTED = 'The studio was started again';

async function shot(s, name) {
  if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, `server-reach-${name}.png`) });
}

async function cardTitles(page) {
  return page.$$eval('.card .card-title', (titles) => titles.map((t) => t.textContent));
}

test('a silent server and a refusing one each get their card; the retry brings the studio up once it answers', async () => {
  const s = await startStudio({ project: true });
  try {
    for (const [how, title] of [
      ['silent', NOT_ANSWERING],
      ['refused', REFUSED],
    ]) {
      await s.page.route(`${s.server.base}/api/**`, (route) =>
        how === 'silent' ? route.abort('connectionrefused') : route.fulfill({ status: 403, contentType: 'text/plain', body: 'origin not allowed' }),
      );
      await s.page.goto(s.site.origin + '/');
      await s.page.waitForSelector(`.card-error .card-title:text-is(${JSON.stringify(title)})`);
      assert.ok((await s.page.locator('.card-error .card-actions button', { hasText: 'Retry' }).count()) === 1);
      // The workspace says the same, not that no project is open.
      await s.page.waitForSelector(`.start-view h2:text-is(${JSON.stringify(title)})`);
      await s.page.waitForSelector('#boot-splash', { state: 'detached' });
      await shot(s, how);

      // Still down: the retry says so again.
      await s.page.click('.card-error .card-actions button:text-is("Retry")');
      await s.page.waitForSelector(`.card-error .card-title:text-is(${JSON.stringify(title)})`);

      // Up again: a server that was silent (still starting) is picked up by
      // the page itself; a refusing one by the retry. Either starts the
      // studio over, and the card is gone.
      const reloaded = s.page.waitForEvent('load', { timeout: 30_000 });
      await s.page.unroute(`${s.server.base}/api/**`);
      if (how === 'refused') await s.page.click('.card-error .card-actions button:text-is("Retry")');
      await reloaded;
      await s.page.waitForSelector('[data-quorvane-drag-region], .explorer, main', { state: 'attached' });
      await s.page.waitForFunction(() => !document.querySelector('.card-error'));
      const titles = await cardTitles(s.page);
      assert.ok(!titles.includes(NOT_ANSWERING) && !titles.includes(REFUSED), titles.join(' | '));
    }
    await s.page.waitForSelector('#boot-splash', { state: 'detached' });
    await shot(s, 'answering');
  } finally {
    await s.close();
  }
});

/** The server again on the port it had, on the same HOME, with the token it had (what a window that kept its page would reach) or another. */
async function serverAgain(s, token = TOKEN) {
  const child = spawn(process.env.QV_SERVER_BIN, ['--port', String(s.server.port), '--dev-origin', s.site.origin], {
    env: { ...process.env, HOME: s.home, QUORVANE_LOCAL_TOKEN: token, QUORVANE_API_URL: 'http://127.0.0.1:9' },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  let seen = '';
  child.stdout.on('data', (c) => (seen += c));
  await waitFor(() => /listening on http:\/\/localhost:\d+/.test(seen) || child.exitCode !== null, { what: 'the server again' });
  assert.equal(child.exitCode, null, seen);
  return child;
}

test('a server that stops under the page is said within 5 s, the unsaved edit is kept, and Retry reloads once a server answers', async () => {
  const s = await startStudio({ project: true });
  let again = null;
  try {
    await s.page.goto(s.site.origin + '/');
    await s.page.waitForSelector('#boot-splash', { state: 'detached' });
    await openFromTree(s, 'src/math.ts');
    await editor(s).click();
    await s.page.keyboard.press('Control+End');
    await s.page.keyboard.type('// kept through the stop');
    await s.page.getByRole('tab', { name: 'math.ts unsaved' }).waitFor();

    const card = s.page.locator('.card-error', { has: s.page.locator(`.card-title:text-is(${JSON.stringify(STOPPED)})`) });
    const killed = Date.now();
    s.server.child.kill('SIGKILL');
    await once(s.server.child, 'exit');
    await card.waitFor({ timeout: 5000 });
    assert.ok(Date.now() - killed < 5000, `the card came after ${Date.now() - killed} ms`);
    // the page has the desktop's bridge: nothing brings the window's server back but a new window
    assert.match(await card.locator('.card-text').textContent(), /close the window and open Quorvane again\. Your unsaved edits are kept/);
    // the editor and its edit stay as they were
    await s.page.getByRole('tab', { name: 'math.ts unsaved' }).waitFor();
    assert.match(await editorText(s), /\/\/ kept through the stop/);
    await shot(s, 'stopped');

    // Retry with no server: the card again, nothing reloaded, the edit still there
    let loads = 0;
    s.page.on('load', () => (loads += 1));
    await card.getByRole('button', { name: 'Retry' }).click();
    await card.getByRole('button', { name: 'Retry' }).waitFor();
    assert.equal(loads, 0);
    assert.match(await editorText(s), /\/\/ kept through the stop/);

    // a server on the same port that refuses this page's token: another start, said so, nothing reloaded
    const other = await serverAgain(s, 'f'.repeat(64));
    await card.getByRole('button', { name: 'Retry' }).click();
    const restarted = s.page.locator('.card-error', { has: s.page.locator(`.card-title:text-is(${JSON.stringify(RESTARTED)})`) });
    await restarted.waitFor();
    assert.match(await restarted.locator('.card-text').textContent(), /does not know this window: close the window and open Quorvane again\. Your unsaved edits are kept/);
    assert.equal(loads, 0);
    await shot(s, 'started-again');
    other.kill('SIGTERM');
    await once(other, 'exit');

    // a server on the same port: Retry reads the page anew, with the edit
    again = await serverAgain(s);
    await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: s.projectDir }) });
    // with the refusing server gone the page may have found nothing answering meanwhile, and said it stopped
    const reloaded = s.page.waitForEvent('load');
    await restarted.or(card).getByRole('button', { name: 'Retry' }).click();
    await reloaded;
    await s.page.waitForSelector('#boot-splash', { state: 'detached' });
    await openFromTree(s, 'src/math.ts');
    await s.page.getByRole('tab', { name: 'math.ts unsaved' }).waitFor();
    await waitFor(async () => /\/\/ kept through the stop/.test(await editorText(s)), { what: 'the edit after the reload' });
    assert.ok(!(await cardTitles(s.page)).includes(STOPPED));
  } finally {
    if (again && again.exitCode === null) {
      again.kill('SIGTERM');
      await once(again, 'exit');
    }
    await s.close();
  }
});
