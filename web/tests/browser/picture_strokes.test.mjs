// The picture editor's brush on the real server, as a quick hand uses it:
// dabs far quicker than a large picture encodes are all kept, in the order
// they were made, and read back from the project after a reload; and the
// brush paints where the layer in front says (its pixels, or the mask the
// user chose on it), for every layer and tab.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { api, startStudio, TOKEN, waitFor } from './harness.mjs';
import { loadPage, openWorkspace } from './workspaces.mjs';

let s;
let scratch;
let big;
let small;

const RED = [224, 90, 71]; // the brush's first colour, #e05a47
const WIDTH = 3000;
const HEIGHT = 2000;

async function shot(name) {
  if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, `picture-strokes-${name}.png`) });
}

const base = () => s.server.base;
const session = (id) => api(base(), `/api/media/projects/${id}/session`);

/** A stored asset of the project, as base64. */
async function assetBase64(project, hash) {
  const response = await fetch(`${base()}/api/media/projects/${project}/assets/${hash}`, { headers: { 'x-quorvane-token': TOKEN } });
  assert.equal(response.status, 200);
  return Buffer.from(await response.arrayBuffer()).toString('base64');
}

/** The colours of a stored picture at picture points, decoded by the browser. */
function colours(png, points) {
  return s.page.evaluate(
    async ({ png, points }) => {
      const bytes = Uint8Array.from(atob(png), (c) => c.charCodeAt(0));
      const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const ctx = canvas.getContext('2d');
      ctx.drawImage(bitmap, 0, 0);
      return points.map(([x, y]) => [...ctx.getImageData(x, y, 1, 1).data]);
    },
    { png, points },
  );
}

/** The colour the stage shows at a picture point (the stage holds no more pixels than it shows). */
function stageColour(editor, [x, y], size = { width: WIDTH, height: HEIGHT }) {
  return editor
    .locator('canvas.editor-canvas')
    .evaluate((c, [x, y, w, h]) => [...c.getContext('2d').getImageData(Math.floor((x * c.width) / w), Math.floor((y * c.height) / h), 1, 1).data], [x, y, size.width, size.height]);
}

/** Which of `points` a stored picture shows painted, as a list of their indexes. */
async function paintedIn(project, hash, points) {
  const found = await colours(await assetBase64(project, hash), points);
  return found.flatMap((c, i) => (isRed(c) ? [i] : []));
}

const isRed = ([r, g, b, a]) => Math.abs(r - RED[0]) < 12 && Math.abs(g - RED[1]) < 12 && Math.abs(b - RED[2]) < 12 && a > 240;

/** One click of the brush at a picture point. */
async function dab(editor, [x, y], size = { width: WIDTH, height: HEIGHT }) {
  const box = await editor.locator('canvas.editor-canvas').boundingBox();
  const at = [box.x + (x / size.width) * box.width, box.y + (y / size.height) * box.height];
  await s.page.mouse.move(...at);
  await s.page.mouse.down();
  await s.page.mouse.up();
}

async function saved(editor) {
  await editor
    .getByRole('status')
    .filter({ hasText: /^\s*Saved$/ })
    .waitFor();
}

async function newProject(name) {
  const media = await openWorkspace(s.page, 'Media');
  await media.getByRole('textbox', { name: 'New project name' }).fill(name);
  await media.getByRole('button', { name: 'Create' }).click();
  // the editor of this project (another may be open before it)
  const editor = media.getByRole('region', { name: `Project ${name}` }).locator('.picture-editor');
  await editor.waitFor();
  const project = (await api(base(), '/api/media/projects')).find((p) => p.name === name);
  return { media, editor, project };
}

before(async () => {
  scratch = await mkdtemp(join(tmpdir(), 'qv-web-strokes-'));
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `color=c=white:s=${WIDTH}x${HEIGHT}`, '-frames:v', '1', join(scratch, 'wall.png')]);
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=white:s=400x300', '-frames:v', '1', join(scratch, 'card.png')]);
  big = await readFile(join(scratch, 'wall.png'));
  small = await readFile(join(scratch, 'card.png'));
  s = await startStudio();
  await loadPage(s);
});

after(async () => {
  await s?.close();
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

test('twenty dabs 30 ms apart on a 3000×2000 layer are all kept, in the order made, and read back after a reload', async () => {
  const { editor, project } = await newProject('Wall');
  await editor.locator('input[type=file]').setInputFiles({ name: 'wall.png', mimeType: 'image/png', buffer: big });
  await editor.locator('canvas.editor-canvas').waitFor();
  await saved(editor);

  await editor.getByRole('radio', { name: 'Brush', exact: true }).click();
  await editor.getByRole('region', { name: 'Layers', exact: true }).getByRole('button', { name: 'New layer' }).click();
  const points = Array.from({ length: 20 }, (_, i) => [150 + (i % 10) * 300, 600 + Math.floor(i / 10) * 800]);
  // the dabs come as a quick hand makes them, each 30 ms after the last, far quicker than one is encoded
  const pause = () => new Promise((resolve) => setTimeout(resolve, 30));
  for (const p of points.slice(0, 10)) {
    await dab(editor, p);
    await pause();
  }
  await editor.getByRole('combobox', { name: 'Blend mode' }).selectOption('multiply');
  for (const p of points.slice(10)) {
    await pause();
    await dab(editor, p);
  }
  await shot('dabs');
  // what the user sees at once: every dab on the stage, the history in their order
  for (const p of points) assert.ok(isRed(await stageColour(editor, p)), `dab at ${p} on the stage`);
  const steps = ['New layer', ...Array(10).fill('Brush'), 'Blend mode', ...Array(10).fill('Brush')];
  assert.deepEqual(await editor.getByRole('list', { name: 'Undo steps' }).getByRole('button').allInnerTexts(), ['Opened', ...steps]);
  // the user moves on to another project at once: what was painted is stored on the way out
  await newProject('Elsewhere');

  await s.page.reload();
  await s.page.waitForSelector('#boot-splash', { state: 'detached' });
  const media = await openWorkspace(s.page, 'Media');
  await media.getByRole('button', { name: /^Wall/ }).click();
  const again = media.locator('.picture-editor');
  await again.getByRole('option', { name: 'Layer 2' }).waitFor();

  // the stored layer holds every dab, and each step starts from the one before it
  const tab = (await session(project.id)).tabs[0];
  assert.deepEqual(
    tab.history.done.map((st) => st.label),
    steps,
  );
  const layer = tab.layers.find((l) => l.name === 'Layer 2');
  assert.equal(layer.blend, 'multiply');
  const found = await colours(await assetBase64(project.id, layer.pixels), points);
  assert.deepEqual(
    found.map((c, i) => (isRed(c) ? i : `dab ${i + 1} missing: ${c}`)),
    points.map((_, i) => i),
  );
  const brushes = tab.history.done.filter((st) => st.kind === 'pixels');
  const blank = tab.history.done[0].data.after.layers.find((l) => l.id === layer.id).pixels;
  assert.equal(brushes[0].data.before.asset, blank, 'the first dab starts from the new empty layer');
  for (let i = 1; i < brushes.length; i++) assert.equal(brushes[i].data.before.asset, brushes[i - 1].data.after.asset, `dab ${i + 1} starts from dab ${i}`);
  assert.equal(brushes.at(-1).data.after.asset, layer.pixels);
  // every state in the history holds the dabs made up to it, and none made after it
  for (const [i, step] of brushes.entries())
    assert.deepEqual(
      await paintedIn(project.id, step.data.after.asset, points),
      points.slice(0, i + 1).map((_, j) => j),
      `the state after dab ${i + 1}`,
    );

  // undo and redo walk the states the user made: the last dab goes, and comes back
  const last = points.at(-1);
  const before = points.at(-2);
  await again.getByRole('button', { name: 'Undo' }).click();
  await waitFor(async () => !isRed(await stageColour(again, last)), { what: 'the last dab undone' });
  assert.ok(isRed(await stageColour(again, before)), 'the dab before it stays');
  await again.getByRole('button', { name: 'Redo' }).click();
  await waitFor(async () => isRed(await stageColour(again, last)), { what: 'the last dab again' });
  await shot('reloaded');
});

test('undo and redo right after painting walk the states made, and a dab after an undo starts from the state undone to', async () => {
  const { editor, project } = await newProject('Steps');
  await editor.locator('input[type=file]').setInputFiles({ name: 'wall.png', mimeType: 'image/png', buffer: big });
  await editor.locator('canvas.editor-canvas').waitFor();
  await editor.getByRole('radio', { name: 'Brush', exact: true }).click();
  await editor.getByRole('region', { name: 'Layers', exact: true }).getByRole('button', { name: 'New layer' }).click();
  const points = [
    [400, 500],
    [1200, 500],
    [2000, 500],
    [2600, 1500],
  ];
  const shows = async () => {
    const out = [];
    for (const [i, p] of points.entries()) if (isRed(await stageColour(editor, p))) out.push(i);
    return out;
  };
  const showsNow = (want, what) => waitFor(async () => JSON.stringify(await shows()) === JSON.stringify(want), { what });
  const steps = editor.getByRole('list', { name: 'Undo steps' }).getByRole('button');
  for (const p of points.slice(0, 3)) await dab(editor, p);
  await showsNow([0, 1, 2], 'three dabs on the stage');
  // undone twice before anything is stored: the stage goes back two states, then one comes back
  await editor.getByRole('button', { name: 'Undo' }).click();
  await editor.getByRole('button', { name: 'Undo' }).click();
  await showsNow([0], 'two dabs undone');
  await editor.getByRole('button', { name: 'Redo' }).click();
  await showsNow([0, 1], 'one dab redone');
  // a new dab drops the state still undone and starts from the one shown
  await dab(editor, points[3]);
  await showsNow([0, 1, 3], 'the new dab beside the first two');
  assert.deepEqual(await steps.allInnerTexts(), ['Opened', 'New layer', 'Brush', 'Brush', 'Brush']);
  await shot('undo-then-dab');
  await saved(editor);

  const tab = (await session(project.id)).tabs[0];
  const brushes = tab.history.done.filter((st) => st.kind === 'pixels');
  assert.deepEqual(tab.history.undone, []);
  const want = [[0], [0, 1], [0, 1, 3]];
  for (const [i, step] of brushes.entries()) assert.deepEqual(await paintedIn(project.id, step.data.after.asset, points), want[i], `stored state ${i + 1}`);
  for (let i = 1; i < brushes.length; i++) assert.equal(brushes[i].data.before.asset, brushes[i - 1].data.after.asset, `dab ${i + 1} starts from dab ${i}`);
  const layer = tab.layers.find((l) => l.name === 'Layer 2');
  assert.equal(layer.pixels, brushes.at(-1).data.after.asset);
});

test('the brush paints where the layer in front says: the mask chosen on it, else its pixels, on every layer and tab', async () => {
  const { editor } = await newProject('Masks');
  await editor.locator('input[type=file]').setInputFiles({ name: 'card.png', mimeType: 'image/png', buffer: small });
  await editor.locator('canvas.editor-canvas').waitFor();
  const card = { width: 400, height: 300 };
  await editor.getByRole('radio', { name: 'Brush', exact: true }).click();
  await editor.getByRole('region', { name: 'Layers', exact: true }).getByRole('button', { name: 'New layer' }).click();
  await editor.getByRole('region', { name: 'Layers', exact: true }).getByRole('button', { name: 'New layer' }).click();
  const stack = editor.getByRole('listbox', { name: 'Layer stack' });
  const settings = editor.getByRole('region', { name: 'Layer settings' });
  const switcher = settings.getByRole('radiogroup', { name: 'Paint on' });
  const steps = editor.getByRole('list', { name: 'Undo steps' }).getByRole('button');
  const note = editor.locator('.editor-note');
  let made = await steps.count();
  /** A dab, and what the history then names last (the user's "Brush" or "Paint mask"), with no note refusing it. */
  const paint = async (at) => {
    await dab(editor, at, card);
    await waitFor(async () => (await steps.count()) > made || (await note.count()) > 0, { what: 'the dab in the history, or a refusal' });
    assert.equal(await note.count(), 0, `no refusal: ${(await note.count()) ? await note.innerText() : ''}`);
    made = await steps.count();
    return (await steps.last().innerText()).trim();
  };
  /** Waits for a step made by a button, then counts from it. */
  const stepped = async (label) => {
    await waitFor(async () => (await steps.last().innerText()).trim() === label, { what: label });
    made = await steps.count();
  };

  // after Add mask on layer A the switch shows Mask chosen, and the brush paints A's mask
  await stack.getByRole('option', { name: 'Layer 2' }).click();
  await settings.getByRole('button', { name: 'Add mask' }).click();
  await stepped('Add mask');
  await switcher.getByRole('radio', { name: 'Mask', checked: true }).waitFor();
  assert.equal(await paint([100, 100]), 'Paint mask');
  await shot('mask-chosen');

  // choosing layer B, which has no mask, shows no Pixels/Mask switch, and the brush paints B's pixels with no refusal
  await stack.getByRole('option', { name: 'Layer 3' }).click();
  await settings.getByRole('heading', { name: 'Layer 3' }).waitFor();
  assert.equal(await switcher.count(), 0, 'no switch on a layer without a mask');
  assert.equal(await paint([150, 100]), 'Brush');
  await shot('no-mask-layer');

  // back on layer A the switch still shows Mask, and the brush paints its mask again
  await stack.getByRole('option', { name: 'Layer 2' }).click();
  await switcher.getByRole('radio', { name: 'Mask', checked: true }).waitFor();
  assert.equal(await paint([200, 100]), 'Paint mask');

  // choosing Pixels on layer A, the brush paints A's pixels
  await switcher.getByRole('radio', { name: 'Pixels' }).click();
  await switcher.getByRole('radio', { name: 'Pixels', checked: true }).waitFor();
  assert.equal(await paint([250, 100]), 'Brush');
  await switcher.getByRole('radio', { name: 'Mask' }).click();

  // in another tab, a layer without a mask takes the brush on its pixels, with no refusal
  await editor.locator('input[type=file]').setInputFiles({ name: 'card.png', mimeType: 'image/png', buffer: small });
  await waitFor(async () => (await editor.getByRole('tab').count()) === 2, { what: 'the second tab' });
  await waitFor(async () => (await stack.getByRole('option').count()) === 1, { what: 'the new tab in front' });
  assert.equal(await switcher.count(), 0);
  made = await steps.count();
  assert.equal(await paint([100, 200]), 'Brush');

  // back in the first tab, after Delete mask on layer A the switch is gone and the brush paints A's pixels
  await editor.getByRole('tab').first().click();
  await stack.getByRole('option', { name: 'Layer 2' }).click();
  await settings.getByRole('button', { name: 'Delete mask' }).click();
  await stepped('Delete mask');
  await switcher.waitFor({ state: 'detached' });
  assert.equal(await paint([300, 100]), 'Brush');

  // an adjustment layer without a mask says how to paint it; with one, it says the brush paints the mask, and does
  await editor.getByRole('combobox', { name: 'Add adjustment layer' }).selectOption('brightness_contrast');
  await stepped('New Brightness/Contrast');
  await dab(editor, [100, 250], card);
  await note.getByText('Brightness/Contrast is an adjustment layer and has no pixels: add a mask to paint where it applies.').waitFor();
  await settings.getByRole('button', { name: 'Add mask' }).click();
  await stepped('Add mask');
  await settings.getByText('The brush paints the mask.').waitFor();
  assert.equal(await switcher.count(), 0);
  await editor.getByRole('button', { name: 'Dismiss' }).click();
  assert.equal(await paint([150, 250]), 'Paint mask');
  await shot('adjustment-mask');
  await saved(editor);
});

test('where no worker can encode a picture, the page encodes the strokes itself, all of them and in order', async () => {
  // the encoding worker cannot load, as in a window whose workers cannot draw
  await s.page.route('**/assets/pictureBytes.worker.js', (route) => route.abort());
  await loadPage(s);
  const { editor, project } = await newProject('Here');
  await editor.locator('input[type=file]').setInputFiles({ name: 'wall.png', mimeType: 'image/png', buffer: big });
  await editor.locator('canvas.editor-canvas').waitFor();
  await editor.getByRole('radio', { name: 'Brush', exact: true }).click();
  await editor.getByRole('region', { name: 'Layers', exact: true }).getByRole('button', { name: 'New layer' }).click();
  const points = Array.from({ length: 5 }, (_, i) => [300 + i * 500, 1000]);
  for (const p of points) await dab(editor, p);
  await saved(editor);
  const tab = (await session(project.id)).tabs[0];
  assert.deepEqual(
    tab.history.done.map((st) => st.label),
    ['New layer', 'Brush', 'Brush', 'Brush', 'Brush', 'Brush'],
  );
  const layer = tab.layers.find((l) => l.name === 'Layer 2');
  assert.ok((await colours(await assetBase64(project.id, layer.pixels), points)).every(isRed), 'every dab stored');
  await s.page.unroute('**/assets/pictureBytes.worker.js');
});
