// Error reports reach the server's log, at most twenty a minute, each text once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startStudio, waitFor } from './harness.mjs';

async function throwAll(page, messages) {
  await page.evaluate(
    (list) =>
      new Promise((resolve) => {
        for (const m of list) setTimeout(() => { throw new Error(m); });
        setTimeout(resolve, 0);
      }),
    messages,
  );
}

/** Reports seen once a later sentinel request has gone out (requests leave in order). */
async function reportsAfterSentinel(s) {
  const sentinel = `${s.site.origin}/sentinel-${Math.random().toString(36).slice(2)}`;
  await s.page.evaluate((url) => fetch(url).catch(() => {}), sentinel);
  await waitFor(() => s.requests.some((r) => r.url() === sentinel), { what: 'the sentinel' });
  return s.requests.filter((r) => r.url().endsWith('/api/diagnostics/studio-error')).map((r) => JSON.parse(r.postData()));
}

test('twenty-one different errors in a minute make twenty reports; the same error twice makes one', async () => {
  const s = await startStudio();
  try {
    await s.page.goto(s.site.origin + '/?test=sliders');
    await throwAll(s.page, Array.from({ length: 21 }, (_, i) => `failure ${i}`));
    let reports = await reportsAfterSentinel(s);
    assert.equal(reports.length, 20);
    assert.ok(reports.every((r) => r.error === true && /^uncaught: Error: failure \d+/.test(r.message)));

    s.requests.length = 0;
    await s.page.reload();
    await throwAll(s.page, ['the same failure', 'the same failure']);
    reports = await reportsAfterSentinel(s);
    assert.equal(reports.length, 1);
    assert.match(reports[0].message, /^uncaught: Error: the same failure/);
  } finally {
    await s.close();
  }
});
