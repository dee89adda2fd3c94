// The picture editor against pictures far larger than it edits, on the real
// server: a 12,000 × 12,000 PNG and JPEG open scaled to 8,192 a side without
// the browser decoding them whole (the page's process, counted from its own
// resident size, grows by well under what a whole decode takes),
// a closed one gives its memory back, and a picture past the editor's bound
// is refused with a sentence before anything decodes it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startStudio, waitFor } from './harness.mjs';
import { browserPeaksMiB, headerOnlyPng, resetBrowserPeaks } from './browserMemory.mjs';
import { createPictureProject, loadPage, pictureSession, pictureTabs } from './workspaces.mjs';

let s;
let scratch;
const pictures = {};

async function shot(name) {
  if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, `picture-huge-${name}.png`) });
}

before(async () => {
  scratch = await mkdtemp(join(tmpdir(), 'qv-web-picture-huge-'));
  for (const [name, extra] of [
    ['huge.png', []],
    ['huge.jpg', ['-q:v', '4']],
  ]) {
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=0x3366cc:s=12000x12000', '-frames:v', '1', ...extra, join(scratch, name)]);
    pictures[name] = await readFile(join(scratch, name));
  }
  s = await startStudio();
  // the largest picture the page decoded, bitmaps and images alike
  await s.page.addInitScript(() => {
    const note = (w, h) => (window.qvLargestDecode = Math.max(window.qvLargestDecode ?? 0, w * h));
    const made = window.createImageBitmap;
    window.createImageBitmap = async function (...args) {
      const bitmap = await made.apply(this, args);
      note(bitmap.width, bitmap.height);
      return bitmap;
    };
    document.addEventListener('load', (e) => e.target instanceof HTMLImageElement && note(e.target.naturalWidth, e.target.naturalHeight), true);
  });
  await loadPage(s);
});

after(async () => {
  await s?.close();
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

test('a 12,000 × 12,000 picture opens scaled to 8,192 a side without the browser decoding it whole, gives its memory back once closed, and one past the bound is refused', async () => {
  const { editor, project } = await createPictureProject(s, 'Huge');
  const input = editor.locator('input[type=file]');
  const cdp = await s.page.context().newCDPSession(s.page);
  // what the page holds once everything it let go is collected
  const settled = async () => {
    await cdp.send('HeapProfiler.collectGarbage');
    return resetBrowserPeaks(s);
  };
  let afterFirst = null;

  for (const [name, mimeType] of [
    ['huge.png', 'image/png'],
    ['huge.jpg', 'image/jpeg'],
    ['huge.png', 'image/png'],
  ]) {
    const title = name.replace(/\.\w+$/, '');
    await settled();
    const before = resetBrowserPeaks(s, 'renderer');
    await input.setInputFiles({ name, mimeType, buffer: pictures[name] });
    const tab = pictureTabs(editor).getByRole('tab', { name: new RegExp(`^${title}`) });
    await tab.waitFor();
    const grew = browserPeaksMiB(s, 'renderer') - before;
    assert.ok((await s.page.evaluate(() => window.qvLargestDecode)) <= 8192 * 8192, `${name} was decoded whole`);
    // the page's own process, where its pictures decode, holds the editor's
    // 8,192 × 8,192 canvas and its copies on their way to the project:
    // 775-790 MiB at every load; with a decode of the whole (12,000 × 12,000
    // × 4 bytes, 549 MiB) it grew by 1,073 MiB. The GPU process is left out:
    // under load its compositor now and then holds one more frame of the
    // canvas (256 MiB), whatever the page does
    assert.ok(grew < 950, `${name}: the page's process grew by ${Math.round(grew)} MiB`);
    const stored = await waitFor(async () => (await pictureSession(s, project.id)).tabs.find((t) => t.title === title), { what: `${title} in the project` });
    assert.deepEqual([stored.width, stored.height], [8192, 8192]);
    await shot(title);
    await editor.getByRole('button', { name: `Close ${title}` }).click();
    await tab.waitFor({ state: 'detached' });
    // the pictures only a closed tab named are let go a moment after it closes: each picture
    // kept after it was 800 MiB more, till the tab could hold no more
    if (afterFirst === null) afterFirst = await settled();
    else await waitFor(async () => (await settled()) < afterFirst + 200, { what: `${name}'s memory given back after it closed` });
  }

  await input.setInputFiles({ name: 'vast.png', mimeType: 'image/png', buffer: headerOnlyPng(30_000, 20_000) });
  await editor.getByText('The picture is 30,000 × 20,000 pixels; the editor opens pictures of at most 400 million pixels.').waitFor();
  assert.equal(await pictureTabs(editor).getByRole('tab', { name: /^vast/ }).count(), 0);
  await shot('refused');
});
