// Two windows on one media project over days, on the real server, with the
// windows' clock in the test's hands: a picture one window closed stays whole
// for the other window, which still shows it, however long that window is
// left open.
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
  if (process.env.QV_WEB_SHOTS) await page.screenshot({ path: join(process.env.QV_WEB_SHOTS, `picture-window-days-${name}.png`) });
}

const session = (id) => api(s.server.base, `/api/media/projects/${id}/session`);
const titlesOf = async (id) => (await session(id)).tabs.map((t) => t.title);
const tabsOf = (editor) => editor.getByRole('tablist', { name: 'Open pictures' });

async function openFile(editor, name, buffer) {
  await editor.locator('input[type=file]').setInputFiles({ name, mimeType: 'image/png', buffer });
  await tabsOf(editor)
    .getByRole('tab', { name: new RegExp(name.replace('.png', '')) })
    .waitFor();
}

/** The project's database, run through sqlite3. */
function sql(project, statement) {
  const db = join(s.home, '.quorvane', 'mediaeditor', 'projects', project.id, 'project.db');
  return execFileSync('sqlite3', [db, statement], { encoding: 'utf8' }).trim();
}

const assetStatus = async (project, hash) => (await fetch(`${s.server.base}/api/media/projects/${project.id}/assets/${hash}`, { headers: { 'x-quorvane-token': TOKEN } })).status;

before(async () => {
  scratch = await mkdtemp(join(tmpdir(), 'qv-web-picture-days-'));
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=white:s=200x150', '-frames:v', '1', join(scratch, 'card.png')]);
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=160x120', '-frames:v', '1', join(scratch, 'sky.png')]);
  card = await readFile(join(scratch, 'card.png'));
  sky = await readFile(join(scratch, 'sky.png'));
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
  const name = 'Weekend';
  const media = await openWorkspace(s.page, 'Media');
  await media.getByRole('textbox', { name: 'New project name' }).fill(name);
  await media.getByRole('button', { name: 'Create' }).click();
  const first = media.getByRole('region', { name: `Project ${name}` }).locator('.picture-editor');
  await openFile(first, 'card.png', card);
  await openFile(first, 'sky.png', sky);
  const project = (await api(s.server.base, '/api/media/projects')).find((p) => p.name === name);
  await waitFor(async () => (await titlesOf(project.id)).join() === 'card,sky', { what: 'the project holding both pictures' });
  const stored = (await session(project.id)).tabs.find((t) => t.title === 'card');

  // the second window shows both; the card, not in front, is never drawn there
  await second.goto(s.site.origin + '/', { waitUntil: 'domcontentloaded' });
  await second.waitForSelector('#boot-splash', { state: 'detached' });
  const shelf = await openWorkspace(second, 'Media');
  await shelf
    .getByRole('list', { name: 'Media projects' })
    .getByRole('button', { name: new RegExp(`^${name}`) })
    .click();
  const other = shelf.getByRole('region', { name: `Project ${name}` }).locator('.picture-editor');
  await tabsOf(other).getByRole('tab', { name: /card/ }).waitFor();

  // the first window closes the card on Friday; the second is left open over the weekend
  await first.getByRole('button', { name: 'Close card' }).click();
  await waitFor(async () => (await titlesOf(project.id)).join() === 'sky', { what: 'the card closed in the project' });
  const friday = '2000-01-07T17:00:00+00:00';
  sql(project, `UPDATE tabs SET updated_at = '${friday}' WHERE open = 0; UPDATE assets SET created_ms = 0`);
  await s.context.clock.fastForward('02:00:00');
  await waitFor(async () => sql(project, `SELECT updated_at FROM tabs WHERE id = '${stored.id}'`) > friday, {
    what: 'the project told that a window still shows the card',
  });

  // on Monday the first window's next write clears what the project no longer keeps
  await first.getByRole('region', { name: 'Layers', exact: true }).getByRole('button', { name: 'New layer' }).click();
  await waitFor(async () => (await session(project.id)).tabs.find((t) => t.title === 'sky')?.history.done.length === 1, { what: "the first window's write" });
  for (const layer of stored.layers) assert.equal(await assetStatus(project, layer.pixels), 200, `${layer.name}: its picture is still in the project`);

  // the second window shows the card with its picture, and its change writes it again whole
  await tabsOf(other).getByRole('tab', { name: /card/ }).click();
  await other.locator('canvas.editor-canvas').waitFor();
  await other.getByRole('region', { name: 'Layers', exact: true }).getByRole('button', { name: 'New layer' }).click();
  await waitFor(async () => (await session(project.id)).tabs.find((t) => t.title === 'card')?.history.done.length === 1, {
    what: 'the card written again by the second window',
  });
  await shot(second, 'monday');
  const again = (await session(project.id)).tabs.find((t) => t.title === 'card');
  assert.equal(again.layers.find((l) => l.name === 'Background').pixels, stored.layers[0].pixels, 'the card keeps its own picture');
  assert.equal(await other.getByText(/is missing from the project/).count(), 0, 'no picture was lost');
});

test('a closed picture no window shows any more is let go after its day', async () => {
  const name = 'Let go';
  const media = await openWorkspace(s.page, 'Media');
  await media.getByRole('textbox', { name: 'New project name' }).fill(name);
  await media.getByRole('button', { name: 'Create' }).click();
  const first = media.getByRole('region', { name: `Project ${name}` }).locator('.picture-editor');
  await openFile(first, 'card.png', card);
  await openFile(first, 'sky.png', sky);
  const project = (await api(s.server.base, '/api/media/projects')).find((p) => p.name === name);
  await waitFor(async () => (await titlesOf(project.id)).join() === 'card,sky', { what: 'the project holding both pictures' });
  const stored = (await session(project.id)).tabs.find((t) => t.title === 'card');

  // closed in the one window that showed it, a day and more ago; the windows' next hours pass
  await first.getByRole('button', { name: 'Close card' }).click();
  await waitFor(async () => (await titlesOf(project.id)).join() === 'sky', { what: 'the card closed in the project' });
  sql(project, `UPDATE tabs SET updated_at = '2000-01-07T17:00:00+00:00' WHERE open = 0`);
  await s.context.clock.fastForward('02:00:00');
  await first.getByRole('region', { name: 'Layers', exact: true }).getByRole('button', { name: 'New layer' }).click();
  await waitFor(async () => sql(project, `SELECT count(*) FROM tabs WHERE id = '${stored.id}'`) === '0', { what: 'the closed card let go' });
});
