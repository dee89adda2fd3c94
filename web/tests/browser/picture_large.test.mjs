// The picture editor against a session far past its bounds, on the real
// server: a project whose front picture has 150,000 layers (a session the
// server accepts, made here through its routes) opens while the page answers
// clicks, can be given up with Cancel, keeps that picture closed with the
// reason, and leaves it as it is stored while the other picture is edited.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { api, startStudio, TOKEN, waitFor } from './harness.mjs';
import { answersClick as answersPageClick, loadPage, openWorkspace } from './workspaces.mjs';

let s;
let scratch;
let project;

const LAYERS = 150_000;
/** The longest the page may take to answer, as the editor's bounds promise. */
const USABLE_MS = 30_000;

async function shot(name) {
  if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, `picture-large-${name}.png`) });
}

const base = () => s.server.base;
const session = () => api(base(), `/api/media/projects/${project.id}/session`, { timeoutMs: 120_000 });

function layer(id, pixels) {
  return { id, name: id, kind: 'pixels', x: 0, y: 0, width: 64, height: 64, visible: true, opacity: 1, blend: 'normal', pixels };
}

function tab(id, title, layers) {
  return { id, title, width: 64, height: 64, active_layer_id: layers.at(-1).id, view: null, layers, history: { dropped: 0, done: [], undone: [] }, kept: false };
}

const answersClick = (withinMs) => answersPageClick(s.page, withinMs);

before(async () => {
  scratch = await mkdtemp(join(tmpdir(), 'qv-web-picture-large-'));
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=white:s=64x64', '-frames:v', '1', join(scratch, 'tile.png')]);
  const png = await readFile(join(scratch, 'tile.png'));
  const hash = createHash('sha256').update(png).digest('hex');
  s = await startStudio();
  project = await api(s.server.base, '/api/media/projects', { method: 'POST', body: JSON.stringify({ name: 'Archive' }) });
  const put = await fetch(`${s.server.base}/api/media/projects/${project.id}/assets/${hash}`, { method: 'PUT', headers: { 'x-quorvane-token': TOKEN, 'content-type': 'image/png' }, body: png });
  assert.equal(put.status, 204);
  const many = Array.from({ length: LAYERS }, (_, i) => layer(`l${i}`, hash));
  const body = { front: 'tab-big', tabs: [tab('tab-big', 'Collage', many), tab('tab-small', 'Card', [layer('bg', hash)])] };
  await api(s.server.base, `/api/media/projects/${project.id}/session`, { method: 'PUT', body: JSON.stringify(body), timeoutMs: 300_000 });
  await loadPage(s);
});

after(async () => {
  await s?.close();
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

test('a project whose picture has 150,000 layers opens while the page answers clicks, keeps that picture closed with the reason, and keeps it as stored', async () => {
  const media = await openWorkspace(s.page, 'Media');

  // held on its way from the server: the opening shows how far it is, with Cancel
  let release;
  const held = new Promise((resolve) => (release = resolve));
  let handled;
  await s.page.route(`**/api/media/projects/${project.id}/session`, async (route) => {
    if (route.request().method() !== 'GET') return route.fallback();
    const response = await route.fetch({ timeout: 120_000 });
    await held;
    // the page gave the request up (Cancel): the answer finds nobody, or is not read
    handled = route.fulfill({ response }).then(
      () => 'answered',
      (e) => assert.match(e.message, /already handled/),
    );
  });
  await media.getByRole('button', { name: /^Archive/ }).click();
  const opening = media.getByRole('status').filter({ hasText: /^Opening Archive/ });
  await opening.waitFor();
  await answersClick(USABLE_MS);
  await shot('opening');
  await opening.getByRole('button', { name: 'Cancel' }).click();
  await media.getByText('Choose a project to open it in the picture editor.').waitFor();
  release();
  await waitFor(() => handled, { what: 'the held answer given up' });
  await handled;
  await s.page.unroute(`**/api/media/projects/${project.id}/session`);
  await media.getByText('Choose a project to open it in the picture editor.').waitFor();
  assert.equal(await media.locator('.picture-editor').count(), 0, 'a cancelled project stays closed');

  // opened for real: the page answers while the session is read and checked, and once its tabs are in
  const started = Date.now();
  await media.getByRole('button', { name: /^Archive/ }).click();
  await answersClick(USABLE_MS);
  const editor = media.getByRole('region', { name: 'Project Archive' }).locator('.picture-editor');
  await editor.getByRole('tab', { name: 'Collage' }).waitFor({ timeout: USABLE_MS });
  await answersClick(Math.max(1, USABLE_MS - (Date.now() - started)));
  assert.ok(Date.now() - started <= USABLE_MS, `the page answered ${Date.now() - started} ms after the open`);
  await editor.getByRole('note').getByText('Collage stays closed: it has 150,000 layers, and the editor opens pictures of at most 1,000. It is kept in the project as it is.').waitFor();
  assert.equal(await editor.locator('canvas.editor-canvas').count(), 0, 'nothing of it is drawn');
  assert.ok(await editor.getByRole('combobox', { name: 'Export' }).isDisabled(), 'a closed picture is not exported as a blank one');
  assert.ok(await media.getByRole('button', { name: 'Save tab as file' }).isDisabled(), 'nor kept as a file');
  await shot('held');

  // the other picture is edited and saved; the closed one stays as it is stored
  await editor.getByRole('tab', { name: 'Card' }).click();
  await editor.getByRole('option', { name: 'bg' }).waitFor();
  await editor.getByRole('region', { name: 'Layer settings' }).getByRole('combobox', { name: 'Blend mode' }).selectOption('screen');
  await editor
    .getByRole('status')
    .filter({ hasText: /^\s*Saved$/ })
    .waitFor();
  const stored = await session();
  assert.deepEqual(
    stored.tabs.map((t) => [t.title, t.layers.length]),
    [
      ['Collage', LAYERS],
      ['Card', 1],
    ],
  );
  assert.equal(stored.tabs[1].layers[0].blend, 'screen');
  assert.equal(stored.front, 'tab-small');
  await shot('edited');
});
