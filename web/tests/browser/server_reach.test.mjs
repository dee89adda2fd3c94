// A server that never answers, or refuses the tab, is said as such (with a
// retry), not shown as a studio with no project open.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startStudio } from './harness.mjs';

const NOT_ANSWERING = "The studio's server is not answering";
const REFUSED = "The studio's server refused this tab — open it from the Quorvane window.";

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

      // Up again: the retry starts the studio over, and the card is gone.
      await s.page.unroute(`${s.server.base}/api/**`);
      const reloaded = s.page.waitForEvent('load');
      await s.page.click('.card-error .card-actions button:text-is("Retry")');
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
