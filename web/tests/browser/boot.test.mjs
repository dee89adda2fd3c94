// The first frame and the start-up cover.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startStudio } from './harness.mjs';

/** Holds the entry module until released, so the first frame can be read as the inline scripts left it. */
async function holdEntry(page) {
  let release;
  const held = new Promise((r) => (release = r));
  await page.route('**/assets/main.js', async (route) => {
    await held;
    await route.continue();
  });
  return () => release();
}

/** The root's background as sRGB channels 0..255 and alpha, whatever the serialisation. */
function rootBackground(page) {
  return page.evaluate(() => {
    const text = getComputedStyle(document.documentElement).backgroundColor;
    let m = text.match(/^rgba?\(([\d.]+),\s*([\d.]+),\s*([\d.]+)(?:,\s*([\d.]+))?\)$/);
    if (m) return { r: +m[1], g: +m[2], b: +m[3], a: m[4] === undefined ? 1 : +m[4], text };
    m = text.match(/^color\(srgb ([\d.e-]+) ([\d.e-]+) ([\d.e-]+)(?: \/ ([\d.e-]+))?\)$/);
    if (m) return { r: +m[1] * 255, g: +m[2] * 255, b: +m[3] * 255, a: m[4] === undefined ? 1 : +m[4], text };
    return { text };
  });
}

function assertColour(got, want) {
  for (const k of ['r', 'g', 'b', 'a']) {
    assert.ok(typeof got[k] === 'number', `unreadable colour ${got.text}`);
    const tolerance = k === 'a' ? 0.01 : 1;
    assert.ok(Math.abs(got[k] - want[k]) <= tolerance, `${k} of ${got.text}: ${got[k]} vs ${want[k]}`);
  }
}

test('first load ever: opaque neutral dark, the cover says "waking", and the cap lifts it 8 s after the start', async () => {
  const s = await startStudio({ project: true });
  try {
    const release = await holdEntry(s.page);
    // the bootstrap never gets its preferences, so only the cap can lift the cover
    await s.page.route((url) => url.pathname === '/api/preferences', () => {});
    const warnings = [];
    s.page.on('console', (m) => m.type() === 'warning' && warnings.push(m.text()));
    await s.page.goto(s.site.origin + '/', { waitUntil: 'commit' });
    await s.page.waitForSelector('#boot-splash');
    assertColour(await rootBackground(s.page), { r: 19, g: 19, b: 19, a: 1 });
    const cover = await s.page.evaluate(() => {
      const el = document.getElementById('boot-splash');
      return { role: el.getAttribute('role'), phase: el.querySelector('[data-boot-phase]').textContent };
    });
    assert.deepEqual(cover, { role: 'status', phase: 'waking' });
    // timed on the page's own clock; the cap counts from the entry module's start, which comes after this
    const released = await s.page.evaluate(() => performance.now());
    release();
    await s.page.waitForSelector('#boot-splash', { state: 'detached' });
    const lifted = await s.page.evaluate(() => performance.now());
    assert.ok(lifted - released >= 8000, `lifted after ${Math.round(lifted - released)} ms`);
    assert.ok(warnings.some((w) => w.startsWith('boot gate opened (cap 8000 ms)')), warnings.join('\n'));
    // the interface is underneath
    await s.page.getByRole('menubar').waitFor();
  } finally {
    await s.close();
  }
});

test('a cached theme paints the root translucent on the first frame; a broken cache paints the defaults', async () => {
  const cases = [
    { cache: '{"--theme-surface":"#204060","--window-opacity-pct":"60%"}', want: { r: 0x20, g: 0x40, b: 0x60, a: 0.6 } },
    { cache: '{"--theme-surface":7,"--window-opacity-pct":["60%"]}', want: { r: 19, g: 19, b: 19, a: 1 } },
    { cache: 'not json {', want: { r: 19, g: 19, b: 19, a: 1 } },
  ];
  for (const c of cases) {
    const s = await startStudio({ storage: { 'quorvane.theme.cache': c.cache } });
    try {
      const release = await holdEntry(s.page);
      await s.page.goto(s.site.origin + '/', { waitUntil: 'commit' });
      await s.page.waitForSelector('#boot-splash');
      assertColour(await rootBackground(s.page), c.want);
      release();
    } finally {
      await s.close();
    }
  }
});

test('?test=sliders shows the sliders page alone: no cover, no bootstrap', async () => {
  const s = await startStudio({ project: true });
  try {
    await s.page.goto(s.site.origin + '/?test=sliders');
    await s.page.getByRole('heading', { name: 'Sliders' }).waitFor();
    assert.ok((await s.page.getByRole('slider').count()) > 0);
    await s.page.waitForSelector('#boot-splash', { state: 'detached' });
    assert.ok(!s.requests.some((r) => r.url().includes('/api/file-tree')));
  } finally {
    await s.close();
  }
});
