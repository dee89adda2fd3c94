// The UV engine's worker as the page's build ships it: uvEngine.worker.js reads
// /assets/quorvane-uv.wasm beside it and answers each form of message.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';
import { serveFolder } from './harness.mjs';

const CHROMIUM = process.env.QV_CHROMIUM ?? '/usr/bin/chromium';

/** Posts one message to a fresh worker and answers its reply in a form JSON can carry. */
function unwrapInWorker(page, message) {
  return page.evaluate(
    (m) =>
      new Promise((resolve) => {
        const worker = new Worker('/assets/uvEngine.worker.js', { type: 'module' });
        worker.onerror = (e) => resolve({ kind: 'worker error', message: e.message });
        worker.onmessage = (e) => {
          worker.terminate();
          const a = e.data;
          if (a.kind !== 'done') return resolve(a);
          resolve({
            kind: a.kind,
            ms: a.ms,
            layouts: a.layouts.map((l) => ({
              ...l,
              types: [l.cornerVertex, l.vertexPoint, l.uv, l.triangleIsland].map((x) => x.constructor.name),
              uv: [...l.uv],
              cornerVertex: [...l.cornerVertex],
              vertexPoint: [...l.vertexPoint],
              triangleIsland: [...l.triangleIsland],
            })),
          });
        };
        worker.postMessage(m);
      }),
    message,
  );
}

const square = { positions: [0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0], triangles: [0, 1, 2, 0, 2, 3], seams: [], weights: [] };

test('the worker unfolds with the shipped module, refuses bad lists in its own words, and says when the module is missing', async () => {
  const site = await serveFolder(process.env.QV_WEB_DIST);
  let browser = null;
  try {
    browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ['--no-sandbox', '--disable-dev-shm-usage'] });
    const page = await browser.newPage();
    await page.route(`${site.origin}/blank`, (route) => route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>blank</title>' }));
    await page.goto(`${site.origin}/blank`);

    const done = await unwrapInWorker(page, { parts: [square, { ...square, seams: [0, 2], up: [0, -1, 0] }], margin: 0.02 });
    assert.equal(done.kind, 'done');
    assert.equal(done.layouts.length, 2);
    for (const l of done.layouts) {
      assert.deepEqual(l.types, ['Uint32Array', 'Uint32Array', 'Float32Array', 'Uint32Array']);
      assert.ok(
        l.uv.every((x) => x >= 0 && x <= 1),
        String(l.uv),
      );
      assert.deepEqual(
        l.cornerVertex.map((v) => l.vertexPoint[v]),
        square.triangles,
      );
    }
    assert.equal(done.layouts[0].islands, 1);
    assert.equal(done.layouts[1].islands, 2); // the seam along the diagonal parts the two triangles

    const refusals = [
      [{ parts: [{ ...square, weights: [1] }] }, 'The UV engine takes one weight a triangle: 1 for 2.'],
      [{ parts: [{ ...square, groups: [0, 1, 2] }] }, 'The UV engine takes one square a triangle: 3 for 2.'],
      [{ parts: [{ ...square, triangles: [0, 1, 9, 0, 2, 3] }] }, 'The UV engine was given lists that are not a surface: a triangle or a seam names a point the shape does not have.'],
    ];
    for (const [message, text] of refusals) assert.deepEqual(await unwrapInWorker(page, message), { kind: 'failed', message: text });

    await page.route(`${site.origin}/assets/quorvane-uv.wasm`, (route) => route.fulfill({ status: 404, body: '' }));
    assert.deepEqual(await unwrapInWorker(page, { parts: [square] }), { kind: 'failed', message: 'The UV engine could not be read (404).' });
  } finally {
    await browser?.close();
    await site.close();
  }
});
