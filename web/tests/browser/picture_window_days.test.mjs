// Two windows on one media project over days, on the real server, with the
// windows' clock in the test's hands: a picture one window closed stays whole
// for the other window, which still shows it, however long that window is
// left open.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startStudio, waitFor } from './harness.mjs';
import { closePicture, createPictureProject, loadPage, makePictures, mediaAssetStatus, mediaSql, openPicture, openPictureProject, pictureSession, pictureTabs, pictureTitles } from './workspaces.mjs';

let s;
let scratch;
let pictures;
let second;

async function shot(page, name) {
  if (process.env.QV_WEB_SHOTS) await page.screenshot({ path: join(process.env.QV_WEB_SHOTS, `picture-window-days-${name}.png`) });
}

const FRIDAY = '2000-01-07T17:00:00+00:00';
const tabOf = async (project, title) => (await pictureSession(s, project.id)).tabs.find((t) => t.title === title);

/** A project showing the card and the sky in the first window; `withSecond` shows both in the second window too. Then the first window closes the card, on Friday. */
async function cardClosedOnFriday(name, { withSecond }) {
  const { editor: first, project } = await createPictureProject(s, name);
  await openPicture(first, 'card.png', pictures.card);
  await openPicture(first, 'sky.png', pictures.sky);
  await waitFor(async () => (await pictureTitles(s, project.id)).join() === 'card,sky', { what: 'the project holding both pictures' });
  const stored = await tabOf(project, 'card');
  // the card, not in front, is never drawn in the second window
  const other = withSecond ? await openPictureProject(s, second, name) : null;
  if (other) await pictureTabs(other).getByRole('tab', { name: /card/ }).waitFor();
  await closePicture(s, first, project.id, 'card', ['sky']);
  mediaSql(s, project.id, `UPDATE tabs SET updated_at = '${FRIDAY}' WHERE open = 0; UPDATE assets SET created_ms = 0`);
  return { first, other, project, stored };
}

/** A new layer in the window's picture in front, and a wait until the project holds `title` with that step. */
async function newLayer(project, editor, title, what) {
  await editor.getByRole('region', { name: 'Layers', exact: true }).getByRole('button', { name: 'New layer' }).click();
  await waitFor(async () => (await tabOf(project, title))?.history.done.length === 1, { what });
}

before(async () => {
  scratch = await mkdtemp(join(tmpdir(), 'qv-web-picture-days-'));
  pictures = await makePictures(scratch);
  s = await startStudio();
  // time runs as usual until the test moves it on
  await s.context.clock.install();
  await loadPage(s);
  second = await s.context.newPage();
});

after(async () => {
  await s?.close();
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

test('a picture one window closed stays whole for a window left open over a weekend still showing it', async () => {
  // the second window is left open over the weekend
  const { first, other, project, stored } = await cardClosedOnFriday('Weekend', { withSecond: true });
  await s.context.clock.fastForward('02:00:00');
  await waitFor(async () => mediaSql(s, project.id, `SELECT updated_at FROM tabs WHERE id = '${stored.id}'`) > FRIDAY, {
    what: 'the project told that a window still shows the card',
  });

  // on Monday the first window's next write clears what the project no longer keeps
  await newLayer(project, first, 'sky', "the first window's write");
  for (const layer of stored.layers) assert.equal(await mediaAssetStatus(s, project.id, `assets/${layer.pixels}`), 200, `${layer.name}: its picture is still in the project`);

  // the second window shows the card with its picture, and its change writes it again whole
  await pictureTabs(other).getByRole('tab', { name: /card/ }).click();
  await other.locator('canvas.editor-canvas').waitFor();
  await newLayer(project, other, 'card', 'the card written again by the second window');
  await shot(second, 'monday');
  const again = await tabOf(project, 'card');
  assert.equal(again.layers.find((l) => l.name === 'Background').pixels, stored.layers[0].pixels, 'the card keeps its own picture');
  assert.equal(await other.getByText(/is missing from the project/).count(), 0, 'no picture was lost');
});

test('a closed picture no window shows any more is let go after its day', async () => {
  // closed in the one window that showed it, a day and more ago; the windows' next hours pass
  const { first, project, stored } = await cardClosedOnFriday('Let go', { withSecond: false });
  await s.context.clock.fastForward('02:00:00');
  await first.getByRole('region', { name: 'Layers', exact: true }).getByRole('button', { name: 'New layer' }).click();
  await waitFor(async () => mediaSql(s, project.id, `SELECT count(*) FROM tabs WHERE id = '${stored.id}'`) === '0', { what: 'the closed card let go' });
});
