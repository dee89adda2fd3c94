// Two windows on one media project, on the real server: what one window does
// to its own tabs (a change, a close) keeps the picture the other window
// opened meanwhile, and that picture is there when the other window loads
// the project again.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startStudio, TOKEN, waitFor } from './harness.mjs';
import { closePicture, createPictureProject, loadPage, makePictures, mediaAssetStatus, mediaSql, openPicture, openPictureProject, pictureSession, pictureTabs, pictureTitles } from './workspaces.mjs';

let s;
let scratch;
let card;
let sky;
let second;

async function shot(page, name) {
  if (process.env.QV_WEB_SHOTS) await page.screenshot({ path: join(process.env.QV_WEB_SHOTS, `picture-windows-${name}.png`) });
}

const session = (id) => pictureSession(s, id);
const titlesOf = (id) => pictureTitles(s, id);

async function saved(editor) {
  await editor
    .getByRole('status')
    .filter({ hasText: /^\s*Saved$/ })
    .waitFor();
}

const tabNames = (editor) => pictureTabs(editor).getByRole('tab').allInnerTexts();

before(async () => {
  scratch = await mkdtemp(join(tmpdir(), 'qv-web-picture-windows-'));
  ({ card, sky } = await makePictures(scratch));
  s = await startStudio();
  await loadPage(s);
  second = await s.context.newPage();
});

after(async () => {
  await s?.close();
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

// what the second window does to the picture both windows show, after the first window opened another
const DONE_IN_SECOND = [
  ['adds a layer to it', (editor) => editor.getByRole('button', { name: 'New layer' }).click(), ['card', 'sky']],
  ['closes it', (editor) => editor.getByRole('button', { name: 'Close card' }).click(), ['sky']],
];

test('what one window does to its own tabs keeps the picture another window opened on the same project', async () => {
  for (const [i, [what, act, left]] of DONE_IN_SECOND.entries()) {
    const name = `Shared ${i}`;
    const { editor: first, project } = await createPictureProject(s, name);
    await openPicture(first, 'card.png', card);
    await saved(first);

    // the second window loads after the project is made, so its list holds it
    const other = await openPictureProject(s, second, name);
    assert.deepEqual(await tabNames(other), ['card'], `${what}: the second window opens the project's one picture`);

    // the first window opens another picture; the second never heard of it
    await openPicture(first, 'sky.png', sky);
    await waitFor(async () => (await titlesOf(project.id)).join() === 'card,sky', { what: `${what}: the project holding both pictures` });

    const before = (await session(project.id)).tabs.find((t) => t.title === 'card');
    await act(other);
    await saved(other);
    await shot(second, `second-${i}`);
    const after = await session(project.id);
    assert.notDeepEqual(after.tabs.find((t) => t.title === 'card') ?? null, before, `${what}: the second window's write reached the project`);
    assert.deepEqual(
      after.tabs.map((t) => t.title),
      left,
      `${what}: the picture the first window opened stays in the project`,
    );

    // the first window held nothing unsaved, so it reloads without asking: the picture is still there
    const again = await openPictureProject(s, s.page, name);
    await pictureTabs(again).getByRole('tab', { name: /sky/ }).waitFor();
    await shot(s.page, `first-reloaded-${i}`);
  }
});

test('a picture one window closes keeps its pictures in the other window, which still shows it and writes it again', async () => {
  const name = 'Closed in one';
  const { editor: first, project } = await createPictureProject(s, name);
  await openPicture(first, 'card.png', card);
  await openPicture(first, 'sky.png', sky);
  await waitFor(async () => (await titlesOf(project.id)).join() === 'card,sky', { what: 'the project holding both pictures' });
  const stored = (await session(project.id)).tabs.find((t) => t.title === 'card');

  // the second window shows both; the card, not in front, is never drawn there
  const other = await openPictureProject(s, second, name);
  assert.deepEqual(await tabNames(other), ['card', 'sky']);

  // long after the pictures were stored (past the clean-up's grace), the first window closes the card
  mediaSql(s, project.id, 'UPDATE assets SET created_ms = 0');
  await closePicture(s, first, project.id, 'card', ['sky']);
  for (const layer of stored.layers) assert.equal(await mediaAssetStatus(s, project.id, `assets/${layer.pixels}`), 200, `${layer.name}: its picture is still in the project`);

  // the second window still shows the card with its picture, and its next change writes the card again whole
  await pictureTabs(other).getByRole('tab', { name: /card/ }).click();
  await other.locator('canvas.editor-canvas').waitFor();
  await other.getByRole('region', { name: 'Layers', exact: true }).getByRole('button', { name: 'New layer' }).click();
  await waitFor(async () => (await session(project.id)).tabs.find((t) => t.title === 'card')?.history.done.some((st) => st.label === 'New layer'), {
    what: 'the card written again by the second window',
  });
  await shot(second, 'closed-in-first');
  const again = (await session(project.id)).tabs.find((t) => t.title === 'card');
  assert.equal(again.layers.find((l) => l.name === 'Background').pixels, stored.layers.find((l) => l.name === 'Background').pixels, 'the card keeps its own picture');
  assert.equal(await other.getByText(/is missing from the project/).count(), 0, 'no picture was lost');

  // the first window closes the sky, which the second shows unchanged; the second then reloads
  await closePicture(s, first, project.id, 'sky', ['card']);
  const reloaded = await openPictureProject(s, second, name);
  await pictureTabs(reloaded).getByRole('tab', { name: /sky/ }).waitFor();
  assert.deepEqual(await tabNames(reloaded), ['card', 'sky'], 'the second window shows what it showed before its reload');
  assert.deepEqual(await titlesOf(project.id), ['card', 'sky'], 'and the project holds it open again');
  await shot(second, 'second-reloaded');
});

test('a picture sent to the Studio opens in one of two windows on the project, and the sender hears it opened', async () => {
  const name = 'Sent to both';
  const { editor: first, project } = await createPictureProject(s, name);
  await openPicture(first, 'card.png', card);
  await waitFor(async () => (await titlesOf(project.id)).join() === 'card', { what: 'the card in the project' });
  const other = await openPictureProject(s, second, name);

  const sent = await fetch(`${s.server.base}/api/media/open?as=tab&name=sky`, {
    method: 'POST',
    headers: { 'x-quorvane-token': TOKEN, 'content-type': 'application/octet-stream' },
    body: sky,
  });
  assert.deepEqual([sent.status, await sent.json()], [200, { ok: true, said: 'Opened "sky" (160 × 120) in a new tab of the media editor.' }]);
  await waitFor(async () => (await titlesOf(project.id)).join() === 'card,sky', { what: 'the sky in the project' });
  const shown = [...(await tabNames(first)), ...(await tabNames(other))].filter((t) => t.startsWith('sky'));
  assert.equal(shown.length, 1, 'one window opened it');
});

/** One click of the brush in the middle of a window's picture. */
async function dab(page, editor, [fx, fy]) {
  const box = await editor.locator('canvas.editor-canvas').boundingBox();
  await page.mouse.move(box.x + fx * box.width, box.y + fy * box.height);
  await page.mouse.down();
  await page.mouse.up();
}

const labelsOf = (tab) => tab.history.done.map((st) => st.label);

// what each window does to the card both show, the second still holding the copy from before the first's change
const BOTH_CHANGE = [
  {
    what: 'the first adds a layer, the second paints the background',
    first: (page, editor) => editor.getByRole('region', { name: 'Layers', exact: true }).getByRole('button', { name: 'New layer' }).click(),
    merged: true,
  },
  { what: 'both paint the background', first: (page, editor) => dab(page, editor, [0.25, 0.25]), merged: false },
];

test("a picture both windows change keeps the first window's change when the second writes its older copy", async () => {
  for (const [i, c] of BOTH_CHANGE.entries()) {
    const name = `Both change ${i}`;
    const { editor: first, project } = await createPictureProject(s, name);
    await openPicture(first, 'card.png', card);
    await saved(first);
    const stored = (await session(project.id)).tabs[0];

    const other = await openPictureProject(s, second, name);
    await other.locator('canvas.editor-canvas').waitFor();

    // the first window changes the card; the second, not told, paints on its own copy
    await first.locator('canvas.editor-canvas').waitFor();
    await c.first(s.page, first);
    await waitFor(async () => (await session(project.id)).tabs[0].history.done.length === 1, { what: `${c.what}: the first window's change in the project` });
    const theirs = (await session(project.id)).tabs[0];
    await dab(second, other, [0.75, 0.75]);

    if (c.merged) {
      // the two changes touch different layers: the project keeps both
      await waitFor(async () => labelsOf((await session(project.id)).tabs[0]).join() === 'New layer,Brush', { what: `${c.what}: both changes in the project` });
      await saved(other);
      const both = (await session(project.id)).tabs[0];
      assert.equal(both.layers.length, 2, `${c.what}: the first window's layer is kept`);
      assert.notEqual(both.layers[0].pixels, stored.layers[0].pixels, `${c.what}: the second window's stroke is kept`);
      await other.getByRole('region', { name: 'Layers', exact: true }).getByText(theirs.layers[1].name).waitFor();
      await shot(second, `merged-${i}`);
      continue;
    }
    // both painted the one layer: the second window says so and writes nothing over the first's stroke
    const told = other.getByRole('alert').filter({ hasText: /Another window changed card/ });
    await told.waitFor();
    await shot(second, `conflict-${i}`);
    assert.deepEqual((await session(project.id)).tabs[0].layers[0].pixels, theirs.layers[0].pixels, `${c.what}: the first window's stroke stays in the project`);
    await told.getByRole('button', { name: "Load the other window's version" }).click();
    await told.waitFor({ state: 'detached' });
    await saved(other);
    // the card is the first window's; the second window's own picture is kept beside it as a copy
    const tabs = (await session(project.id)).tabs;
    assert.deepEqual(
      tabs.map((t) => t.title),
      ['card', 'card (your version)'],
      `${c.what}: the project holds both pictures`,
    );
    assert.equal(tabs[0].layers[0].pixels, theirs.layers[0].pixels, `${c.what}: the card is the first window's`);
    assert.notEqual(tabs[1].layers[0].pixels, theirs.layers[0].pixels, `${c.what}: the copy is the second window's`);
    assert.notEqual(tabs[1].layers[0].pixels, stored.layers[0].pixels, `${c.what}: the copy holds the second window's stroke`);
    assert.deepEqual(await tabNames(other), ['card', 'card (your version)']);
    await shot(second, `loaded-theirs-${i}`);
  }
});
