// The desktop window's own chrome: drawn only when the bridge has a window part.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startStudio, waitFor } from './harness.mjs';

test('in the desktop app: title bar with drag regions, resize handles, and data-window following the window', async () => {
  const s = await startStudio({ windowPart: true });
  try {
    await s.page.goto(s.site.origin + '/');
    // a windowed window is maximised at start, and the root says so
    await waitFor(() => s.page.evaluate(() => document.documentElement.dataset.window === 'maximized'), { what: 'data-window' });
    assert.ok((await s.page.locator('[data-quorvane-drag-region]').count()) >= 1);
    assert.equal(await s.page.locator('.resize-handle').count(), 8);
    await s.page.getByRole('button', { name: 'Restore' }).click();
    await waitFor(() => s.page.evaluate(() => document.documentElement.dataset.window === 'windowed'), { what: 'windowed' });
    await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Window' }).click();
    await s.page.getByRole('menuitemcheckbox', { name: 'Full screen' }).click();
    await waitFor(() => s.page.evaluate(() => document.documentElement.dataset.window === 'fullscreen'), { what: 'fullscreen' });
    const calls = await s.page.evaluate(() => window.__stub.window.calls);
    assert.deepEqual(calls, ['maximize', 'toggleMaximize', 'setFullscreen:true']);
  } finally {
    await s.close();
  }
});

test('the info widget polls the machine while shown, stops on a null sample, and stops the sampler when hidden', async () => {
  const sample = (pct) => ({ cpu: { name: 'Test CPU', cores: 4, threads: 8, machinePct: pct, appPct: 1 }, memory: { used: 4 * 1024 ** 3, total: 16 * 1024 ** 3, app: 1 } });
  const s = await startStudio({ windowPart: true, samples: [sample(12), sample(34)] });
  try {
    await s.page.goto(s.site.origin + '/');
    const view = s.page.getByRole('menubar').getByRole('menuitem', { name: 'View', exact: true });
    await view.click();
    await s.page.getByRole('menuitemcheckbox', { name: 'Info' }).click();
    const info = s.page.getByRole('complementary', { name: 'Info' });
    await info.getByText('34%').waitFor();
    await info.getByText('4.0 / 16.0 GiB').waitFor();
    const sampled = () => s.page.evaluate(() => window.__stub.calls.filter((c) => c === 'machine_sample').length);
    await waitFor(async () => (await sampled()) === 3, { what: 'the null sample' });
    await view.click();
    await s.page.getByRole('menuitemcheckbox', { name: 'Info' }).click();
    await waitFor(() => s.page.evaluate(() => window.__stub.calls.includes('machine_stop')), { what: 'machine_stop' });
    assert.equal(await sampled(), 3);
  } finally {
    await s.close();
  }
});

test('in a plain browser: no title bar buttons and no resize handles', async () => {
  const s = await startStudio();
  try {
    await s.page.goto(s.site.origin + '/');
    await s.page.getByRole('menubar').waitFor();
    assert.equal(await s.page.locator('.resize-handle').count(), 0);
    assert.equal(await s.page.getByRole('button', { name: 'Minimise' }).count(), 0);
    assert.equal(await s.page.evaluate(() => document.documentElement.dataset.window), undefined);
  } finally {
    await s.close();
  }
});
