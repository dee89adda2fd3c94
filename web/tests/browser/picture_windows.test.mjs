// Two windows on one media project, on the real server: what one window does
// to its own tabs (a change, a close) keeps the picture the other window
// opened meanwhile, and that picture is there when the other window loads
// the project again.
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
let card;
let sky;
let second;

async function shot(page, name) {
  if (process.env.QV_WEB_SHOTS) await page.screenshot({ path: join(process.env.QV_WEB_SHOTS, `picture-windows-${name}.png`) });
}

const session = (id) => api(s.server.base, `/api/media/projects/${id}/session`);
const titlesOf = async (id) => (await session(id)).tabs.map((t) => t.title);

async function saved(editor) {
  await editor
    .getByRole('status')
    .filter({ hasText: /^\s*Saved$/ })
    .waitFor();
}

/** The project's editor in a window, opened from the project list. */
async function openProject(page, name) {
  const media = await openWorkspace(page, 'Media');
  await media
    .getByRole('list', { name: 'Media projects' })
    .getByRole('button', { name: new RegExp(`^${name}`) })
    .click();
  const editor = media.getByRole('region', { name: `Project ${name}` }).locator('.picture-editor');
  await editor.waitFor();
  return editor;
}

async function openFile(editor, name, buffer) {
  await editor.locator('input[type=file]').setInputFiles({ name, mimeType: 'image/png', buffer });
  await editor
    .getByRole('tablist', { name: 'Open pictures' })
    .getByRole('tab', { name: new RegExp(name.replace('.png', '')) })
    .waitFor();
}

const tabNames = (editor) => editor.getByRole('tablist', { name: 'Open pictures' }).getByRole('tab').allInnerTexts();

before(async () => {
  scratch = await mkdtemp(join(tmpdir(), 'qv-web-picture-windows-'));
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=white:s=200x150', '-frames:v', '1', join(scratch, 'card.png')]);
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=160x120', '-frames:v', '1', join(scratch, 'sky.png')]);
  card = await readFile(join(scratch, 'card.png'));
  sky = await readFile(join(scratch, 'sky.png'));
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
    const media = await openWorkspace(s.page, 'Media');
    await media.getByRole('textbox', { name: 'New project name' }).fill(name);
    await media.getByRole('button', { name: 'Create' }).click();
    const first = media.getByRole('region', { name: `Project ${name}` }).locator('.picture-editor');
    await first.waitFor();
    await openFile(first, 'card.png', card);
    await saved(first);
    const project = (await api(s.server.base, '/api/media/projects')).find((p) => p.name === name);

    // the second window loads after the project is made, so its list holds it
    await second.goto(s.site.origin + '/', { waitUntil: 'domcontentloaded' });
    await second.waitForSelector('#boot-splash', { state: 'detached' });
    const other = await openProject(second, name);
    assert.deepEqual(await tabNames(other), ['card'], `${what}: the second window opens the project's one picture`);

    // the first window opens another picture; the second never heard of it
    await openFile(first, 'sky.png', sky);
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
    await loadPage(s);
    const again = await openProject(s.page, name);
    await again.getByRole('tablist', { name: 'Open pictures' }).getByRole('tab', { name: /sky/ }).waitFor();
    await shot(s.page, `first-reloaded-${i}`);
  }
});

/** The project's database, written as if its pictures were stored long ago (past the clean-up's grace). */
function agePictures(project) {
  const db = join(s.home, '.quorvane', 'mediaeditor', 'projects', project.id, 'project.db');
  execFileSync('sqlite3', [db, 'UPDATE assets SET created_ms = 0']);
}

test('a picture one window closes keeps its pictures in the other window, which still shows it and writes it again', async () => {
  const name = 'Closed in one';
  const media = await openWorkspace(s.page, 'Media');
  await media.getByRole('textbox', { name: 'New project name' }).fill(name);
  await media.getByRole('button', { name: 'Create' }).click();
  const first = media.getByRole('region', { name: `Project ${name}` }).locator('.picture-editor');
  await first.waitFor();
  await openFile(first, 'card.png', card);
  await openFile(first, 'sky.png', sky);
  const project = (await api(s.server.base, '/api/media/projects')).find((p) => p.name === name);
  await waitFor(async () => (await titlesOf(project.id)).join() === 'card,sky', { what: 'the project holding both pictures' });
  const stored = (await session(project.id)).tabs.find((t) => t.title === 'card');

  // the second window shows both; the card, not in front, is never drawn there
  await second.goto(s.site.origin + '/', { waitUntil: 'domcontentloaded' });
  await second.waitForSelector('#boot-splash', { state: 'detached' });
  const other = await openProject(second, name);
  assert.deepEqual(await tabNames(other), ['card', 'sky']);

  // long after the pictures were stored, the first window closes the card
  agePictures(project);
  await first.getByRole('button', { name: 'Close card' }).click();
  await waitFor(async () => (await titlesOf(project.id)).join() === 'sky', { what: 'the card closed in the project' });
  for (const layer of stored.layers)
    assert.equal(
      (await fetch(`${s.server.base}/api/media/projects/${project.id}/assets/${layer.pixels}`, { headers: { 'x-quorvane-token': TOKEN } })).status,
      200,
      `${layer.name}: its picture is still in the project`,
    );

  // the second window still shows the card with its picture, and its next change writes the card again whole
  await other.getByRole('tablist', { name: 'Open pictures' }).getByRole('tab', { name: /card/ }).click();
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
  await first.getByRole('button', { name: 'Close sky' }).click();
  await waitFor(async () => (await titlesOf(project.id)).join() === 'card', { what: 'the sky closed in the project' });
  await second.reload();
  await second.waitForSelector('#boot-splash', { state: 'detached' });
  const reloaded = await openProject(second, name);
  await reloaded.getByRole('tablist', { name: 'Open pictures' }).getByRole('tab', { name: /sky/ }).waitFor();
  assert.deepEqual(await tabNames(reloaded), ['card', 'sky'], 'the second window shows what it showed before its reload');
  assert.deepEqual(await titlesOf(project.id), ['card', 'sky'], 'and the project holds it open again');
  await shot(second, 'second-reloaded');
});

test('a picture sent to the Studio opens in one of two windows on the project, and the sender hears it opened', async () => {
  const name = 'Sent to both';
  const media = await openWorkspace(s.page, 'Media');
  await media.getByRole('textbox', { name: 'New project name' }).fill(name);
  await media.getByRole('button', { name: 'Create' }).click();
  const first = media.getByRole('region', { name: `Project ${name}` }).locator('.picture-editor');
  await openFile(first, 'card.png', card);
  const project = (await api(s.server.base, '/api/media/projects')).find((p) => p.name === name);
  await waitFor(async () => (await titlesOf(project.id)).join() === 'card', { what: 'the card in the project' });
  await second.goto(s.site.origin + '/', { waitUntil: 'domcontentloaded' });
  await second.waitForSelector('#boot-splash', { state: 'detached' });
  const other = await openProject(second, name);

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
    const media = await openWorkspace(s.page, 'Media');
    await media.getByRole('textbox', { name: 'New project name' }).fill(name);
    await media.getByRole('button', { name: 'Create' }).click();
    const first = media.getByRole('region', { name: `Project ${name}` }).locator('.picture-editor');
    await openFile(first, 'card.png', card);
    await saved(first);
    const project = (await api(s.server.base, '/api/media/projects')).find((p) => p.name === name);
    const stored = (await session(project.id)).tabs[0];

    await second.goto(s.site.origin + '/', { waitUntil: 'domcontentloaded' });
    await second.waitForSelector('#boot-splash', { state: 'detached' });
    const other = await openProject(second, name);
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
