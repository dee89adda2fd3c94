// The picture editor against pictures far larger than it edits, on the real
// server: a 12,000 × 12,000 PNG and JPEG open scaled to 8,192 a side without
// the browser decoding them whole (the browser's processes, counted from
// their own resident sizes, grow by well under what a whole decode takes),
// and a picture past the editor's bound is refused with a sentence before
// anything decodes it.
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
  await loadPage(s);
});

after(async () => {
  await s?.close();
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

test('a 12,000 × 12,000 picture opens scaled to 8,192 a side without the browser decoding it whole, and one past the bound is refused', async () => {
  const { editor, project } = await createPictureProject(s, 'Huge');
  const input = editor.locator('input[type=file]');

  for (const [name, mimeType] of [
    ['huge.png', 'image/png'],
    ['huge.jpg', 'image/jpeg'],
  ]) {
    const title = name.replace(/\.\w+$/, '');
    const before = resetBrowserPeaks(s);
    await input.setInputFiles({ name, mimeType, buffer: pictures[name] });
    const tab = pictureTabs(editor).getByRole('tab', { name: new RegExp(`^${title}`) });
    await tab.waitFor();
    const grew = browserPeaksMiB(s) - before;
    // a whole decode alone is 549 MiB (12,000 × 12,000 × 4 bytes), and the
    // page took about 1,090 MiB with it; the editor's own 8,192 × 8,192
    // canvas and its copies on their way to the project take about 800
    assert.ok(grew < 950, `${name}: the browser grew by ${Math.round(grew)} MiB`);
    const stored = await waitFor(async () => (await pictureSession(s, project.id)).tabs.find((t) => t.title === title), { what: `${title} in the project` });
    assert.deepEqual([stored.width, stored.height], [8192, 8192]);
    await shot(title);
    await editor.getByRole('button', { name: `Close ${title}` }).click();
    await tab.waitFor({ state: 'detached' });
  }

  await input.setInputFiles({ name: 'vast.png', mimeType: 'image/png', buffer: headerOnlyPng(30_000, 20_000) });
  await editor.getByText('The picture is 30,000 × 20,000 pixels; the editor opens pictures of at most 400 million pixels.').waitFor();
  assert.equal(await pictureTabs(editor).getByRole('tab', { name: /^vast/ }).count(), 0);
  await shot('refused');
});
