// Two windows on one project's 3D scenes over days, on the real server, with
// the windows' clock in the test's hands (a developer account: the fake
// remote service on 8002): a scene one window closed stays whole for the
// other window, which still shows it, however long that window is left open.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { api, buildLocalRemoteBundle, startStudio, TOKEN, waitFor } from './harness.mjs';
import { boxMesh, glb, plainGltf } from './glb.mjs';
import { loadPage, mediaAssetStatus, mediaSql, openWorkspace, startDeveloperAccount, threeDEditorIn } from './workspaces.mjs';

let s;
let remote;
let scratch;
let second;
let project;

async function shot(page, name) {
  if (process.env.QV_WEB_SHOTS) await page.screenshot({ path: join(process.env.QV_WEB_SHOTS, `scene-window-days-${name}.png`) });
}

const session = () => api(s.server.base, `/api/media/projects/${project.id}/scenes/session`);
const sceneOf = async (id) => (await session()).scenes.find((scene) => scene.id === id);
const scenesSql = (statement) => mediaSql(s, project.id, statement, 'scenes.db');
const FRIDAY = '2000-01-07T17:00:00+00:00';
const WEEKEND_MS = 72 * 60 * 60 * 1000;

const editorIn = (page) => threeDEditorIn(s, page);

const tabIn = (three, title) => three.getByRole('tablist', { name: 'Open scenes' }).getByRole('tab', { name: new RegExp(`^${title}`) });

/** Closes a draft scene in a window, saying to discard it, and waits until the project has it closed. */
async function closeDraft(three, id, title) {
  await tabIn(three, title).click();
  await three.getByRole('button', { name: `Close ${title}` }).click();
  await three
    .getByRole('alertdialog', { name: `Close ${title}?` })
    .getByRole('button', { name: 'Close', exact: true })
    .click();
  await waitFor(async () => !(await sceneOf(id)), { what: `${title} closed in the project` });
}

/** The project's model `file` as a scene's object; with `textured`, its textured copy is the asset of that hash. */
const object = (file, textured) => ({
  name: file,
  source: { from: 'project', path: `models/${file}` },
  ...(textured ? { textured: { asset: textured, layers: [], base: { colour: [200, 120, 40] }, base_tone: false, size: 256 } } : {}),
});
const draft = (id, title, objects) => ({ id, title, kept: false, thumb: null, doc: { objects } });

before(async () => {
  remote = await startDeveloperAccount();
  scratch = await mkdtemp(join(tmpdir(), 'qv-web-scene-days-'));
  const dist = await buildLocalRemoteBundle(scratch);
  const { json, bin } = plainGltf(boxMesh());
  const models = Object.fromEntries(['box', 'chair', 'stool'].map((n) => [`models/${n}.glb`, glb(json, bin)]));
  s = await startStudio({ project: true, dist, accountToken: 'account-token-1', projectFiles: models });
  project = await api(s.server.base, '/api/media/projects', { method: 'POST', body: JSON.stringify({ name: 'Stage' }) });
  // time runs as usual until the test moves it on
  await s.context.clock.install();
  second = await s.context.newPage();
});

after(async () => {
  await s?.close();
  await remote?.close();
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

test('a textured scene one window closed stays whole for a window left open over a weekend still showing it', async () => {
  // the box's textured copy is a file of the project's scenes, named by its hash
  const { json, bin } = plainGltf(boxMesh(2), 'Textured box');
  const copy = glb(json, bin);
  const hash = createHash('sha256').update(copy).digest('hex');
  const put = await fetch(`${s.server.base}/api/media/projects/${project.id}/scenes/assets/${hash}`, {
    method: 'PUT',
    headers: { 'x-quorvane-token': TOKEN, 'content-type': 'model/gltf-binary' },
    body: copy,
  });
  assert.equal(put.status, 204);
  await api(s.server.base, `/api/media/projects/${project.id}/scenes/session`, {
    method: 'PUT',
    body: JSON.stringify({ scenes: [draft('scene-box', 'box', [object('box.glb', hash)]), draft('scene-chair', 'chair', [object('chair.glb')])], closed: [] }),
  });

  // both windows show both scenes; the second shows the textured box
  await loadPage(s);
  const first = await openWorkspace(s.page, '3D Editor');
  const other = await editorIn(second);
  await tabIn(other, 'box').click();
  await other.getByRole('region', { name: 'Model box.glb' }).waitFor();

  // the first window closes the box on Friday; the second is left open over the weekend
  await closeDraft(first, 'scene-box', 'box');
  scenesSql(`UPDATE scenes SET updated_at = '${FRIDAY}' WHERE open = 0; UPDATE assets SET created_ms = 0`);
  await s.context.clock.fastForward(WEEKEND_MS);
  await waitFor(async () => scenesSql(`SELECT updated_at FROM scenes WHERE id = 'scene-box'`) > FRIDAY, {
    what: 'the project told that a window still shows the box',
  });

  // on Monday the first window's next write clears what the project no longer keeps
  await tabIn(first, 'chair').click();
  await first.getByRole('button', { name: 'Close model' }).click();
  await waitFor(async () => (await sceneOf('scene-chair'))?.doc.objects.length === 0, { what: "the first window's write" });
  assert.equal(await mediaAssetStatus(s, project.id, `scenes/assets/${hash}`), 200, "the box's textured copy is still in the project");

  // the second window, reloaded, shows the box from its textured copy and writes it again whole
  const again = await editorIn(second);
  await tabIn(again, 'box').click();
  await again.getByRole('region', { name: 'Model box.glb' }).waitFor();
  await waitFor(async () => (await sceneOf('scene-box'))?.doc.objects[0]?.textured?.asset === hash, { what: 'the box written again by the second window' });
  assert.equal(await again.getByText(/^Could not open/).count(), 0, 'the box opened');
  assert.equal(await again.getByText(/^Scenes not saved/).count(), 0, 'its write was taken');
  await shot(second, 'monday');
});

test('a closed scene no window shows any more is let go after its day', async () => {
  // the first window opens a scene the second never loaded, and closes it
  const first = await openWorkspace(s.page, '3D Editor');
  await first.getByRole('button', { name: 'New scene' }).click();
  await first.getByRole('list', { name: 'Project models' }).getByRole('button', { name: 'stool.glb' }).click();
  await waitFor(async () => (await session()).scenes.some((scene) => scene.title === 'stool'), { what: 'the stool in the project' });
  const id = (await session()).scenes.find((scene) => scene.title === 'stool').id;
  await closeDraft(first, id, 'stool');

  // closed a day and more ago; the windows' next hours pass, and the first window writes
  scenesSql(`UPDATE scenes SET updated_at = '${FRIDAY}' WHERE open = 0`);
  await s.context.clock.fastForward('02:00:00');
  await first.getByRole('button', { name: 'New scene' }).click();
  await waitFor(async () => scenesSql(`SELECT count(*) FROM scenes WHERE id = '${id}'`) === '0', { what: 'the closed stool let go' });
});
