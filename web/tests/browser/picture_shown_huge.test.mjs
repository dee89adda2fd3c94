// Pictures far larger than the page decodes, shown outside the picture
// editor on the real server: a 12,000 × 12,000 PNG and JPEG in the gallery
// and in the view of a file from outside the project show as the server's
// scaled copy, 8,192 a side, without the browser decoding them whole (the
// browser's processes, counted from their own resident sizes, grow by well
// under what whole decodes take); a small picture shows as it is, and one
// past the bound is refused with a sentence before anything decodes it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { TOKEN, startStudio, waitFor } from './harness.mjs';
import { browserPeaksMiB, headerOnlyPng, resetBrowserPeaks } from './browserMemory.mjs';
import { routeDesktopCommands } from './desktopCall.mjs';
import { loadPage, openWorkspace } from './workspaces.mjs';

let s;
let desktop;
let scratch;
const pictures = {};

async function shot(name) {
  if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, `picture-shown-huge-${name}.png`) });
}

/** The natural size of a shown picture once it is decoded. */
async function shownSize(img) {
  await img.waitFor();
  await waitFor(() => img.evaluate((el) => el.complete && el.naturalWidth > 0), { what: 'the picture loaded' });
  return img.evaluate(async (el) => {
    await el.decode();
    // and painted: the decoded picture reaches the compositor with a frame
    await new Promise((painted) => requestAnimationFrame(() => requestAnimationFrame(painted)));
    return [el.naturalWidth, el.naturalHeight];
  });
}

before(async () => {
  scratch = await mkdtemp(join(tmpdir(), 'qv-web-picture-shown-huge-'));
  for (const [name, size, extra] of [
    ['huge.png', '12000x12000', []],
    ['huge.jpg', '12000x12000', ['-q:v', '4']],
    ['small.png', '300x200', []],
  ]) {
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `color=c=0x3366cc:s=${size}`, '-frames:v', '1', ...extra, join(scratch, name)]);
    pictures[name] = await readFile(join(scratch, name));
  }
  pictures['vast.png'] = headerOnlyPng(30_000, 20_000);
  await writeFile(join(scratch, 'vast.png'), pictures['vast.png']);
  s = await startStudio();
  desktop = await routeDesktopCommands(s.context, ['read_external_file', 'read_external_bytes']);
  await loadPage(s);
});

after(async () => {
  await desktop?.close();
  await s?.close();
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

// 12,000 × 12,000 × 4 bytes is 549 MiB for one whole decode: the browser
// grew by 430 MiB (the gallery) to 590 MiB (the file view) showing the two
// pictures whole, and by 80 to 100 MiB showing the server's copies
const BOUND_MIB = 250;

test('the gallery shows a 12,000 × 12,000 picture as the scaled copy, a small one as it is, and says so of one past the bound', async () => {
  for (const name of ['huge.png', 'huge.jpg', 'small.png', 'vast.png']) {
    const answer = await fetch(`${s.server.base}/api/images/gallery?prompt=${encodeURIComponent(name)}`, { method: 'POST', headers: { 'x-quorvane-token': TOKEN }, body: pictures[name] });
    assert.equal(answer.status, 201, await answer.text());
  }
  const before = resetBrowserPeaks(s);
  const media = await openWorkspace(s.page, 'Media');
  await media.getByRole('tab', { name: 'Gallery' }).click();
  const gallery = media.getByRole('region', { name: 'Gallery' });
  for (const name of ['huge.png', 'huge.jpg']) assert.deepEqual(await shownSize(gallery.getByRole('img', { name })), [2048, 2048], name);
  const grew = browserPeaksMiB(s) - before;
  assert.ok(grew < BOUND_MIB, `the browser grew by ${Math.round(grew)} MiB for the two huge pictures`);
  assert.deepEqual(await shownSize(gallery.getByRole('img', { name: 'small.png' })), [300, 200]);
  const vast = gallery.getByRole('listitem').filter({ hasText: 'vast.png' });
  await vast.getByText('Too large to show').waitFor();
  assert.equal(await vast.getByTitle('The picture is 30,000 × 20,000 pixels; the studio shows pictures of at most 400 million pixels.').count(), 1);
  await shot('gallery');
});

test('a 12,000 × 12,000 picture from outside the project shows as the scaled copy, a small one as it is, and one past the bound is refused', async () => {
  await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Project', exact: true }).click();
  await s.page.getByRole('menu', { name: 'Project' }).getByRole('menuitem', { name: 'Open a file outside the project…' }).click();
  const dialog = s.page.getByRole('dialog', { name: 'Open a file outside the project' });
  const path = dialog.getByRole('textbox', { name: 'File path' });
  const show = async (name) => {
    await path.fill(join(scratch, name));
    await path.press('Enter');
    return dialog.getByRole('img', { name: join(scratch, name) });
  };
  const before = resetBrowserPeaks(s);
  for (const name of ['huge.png', 'huge.jpg']) {
    assert.deepEqual(await shownSize(await show(name)), [2048, 2048], name);
    await shot(name.replace('.', '-'));
  }
  const grew = browserPeaksMiB(s) - before;
  assert.ok(grew < BOUND_MIB, `the browser grew by ${Math.round(grew)} MiB for the two huge pictures`);
  assert.deepEqual(await shownSize(await show('small.png')), [300, 200]);
  await show('vast.png');
  await dialog.getByRole('alert').getByText('The picture is 30,000 × 20,000 pixels; the studio shows pictures of at most 400 million pixels.').waitFor();
  assert.equal(await dialog.getByRole('img').count(), 0);
  await shot('refused');
});
