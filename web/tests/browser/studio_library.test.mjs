// The 3D library managed from the page, a scene kept in a media project and
// reopened, and the video editor's bin and full timeline, for a developer
// account (private network: the fake remote service on 8002) on the real server.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { api, buildLocalRemoteBundle, startStudio, waitFor } from './harness.mjs';
import { boxMesh, glb, plainGltf } from './glb.mjs';
import { loadPage, makeClip, mediaDuration as duration, openWorkspace as openStudioWorkspace, startDeveloperAccount } from './workspaces.mjs';

let s;
let remote;
let scratch;

async function shot(name) {
  if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, `studio-library-${name}.png`) });
}

const openWorkspace = (label) => openStudioWorkspace(s.page, label);

before(async () => {
  remote = await startDeveloperAccount();
  scratch = await mkdtemp(join(tmpdir(), 'qv-web-library-'));
  const dist = await buildLocalRemoteBundle(scratch);
  const { json, bin } = plainGltf(boxMesh());
  // a clip and a tune that are in the project before the page opens
  makeClip(join(scratch, 'early.mp4'), 2, '160x120');
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=220:duration=6', join(scratch, 'tune.mp3')]);
  s = await startStudio({
    project: true,
    dist,
    accountToken: 'account-token-1',
    projectFiles: { 'models/box.glb': glb(json, bin), 'models/chair.glb': glb(json, bin), 'video/media/early.mp4': await readFile(join(scratch, 'early.mp4')), 'video/media/tune.mp3': await readFile(join(scratch, 'tune.mp3')) },
  });
  await loadPage(s);
});

after(async () => {
  await s?.close();
  await remote?.close();
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

test('a model is added to the 3D library, renamed, moved into a folder and deleted after asking', async () => {
  const three = await openWorkspace('3D Editor');
  const { json, bin } = plainGltf(boxMesh(), 'Chair');
  await three.getByRole('button', { name: 'Add models' }).waitFor();
  await three.locator('input[aria-label="Models to add"]').setInputFiles({ name: 'chair.glb', mimeType: 'model/gltf-binary', buffer: glb(json, bin) });
  const assets = three.getByRole('list', { name: 'Assets' });
  await assets.getByRole('button', { name: /^chair\.glb/ }).waitFor();
  await three.getByRole('button', { name: 'Rename chair.glb' }).click();
  await three.getByRole('textbox', { name: 'Asset name' }).fill('oak chair.glb');
  await three.getByRole('button', { name: 'Rename', exact: true }).click();
  await assets.getByRole('button', { name: /^oak chair\.glb/ }).waitFor();
  await three.getByRole('button', { name: 'New folder' }).click();
  await three.getByRole('textbox', { name: 'Folder name' }).fill('chairs');
  await three.getByRole('button', { name: 'Create folder' }).click();
  await assets.getByRole('button', { name: 'chairs', exact: true }).waitFor();
  await three.getByRole('button', { name: 'Rename folder chairs' }).click();
  await three.getByRole('textbox', { name: 'Folder name' }).fill('seats');
  await three.getByRole('button', { name: 'Rename', exact: true }).click();
  await assets.getByRole('button', { name: 'seats', exact: true }).waitFor();
  await three.getByRole('button', { name: 'Move oak chair.glb' }).click();
  await three.getByRole('combobox', { name: 'Move to folder' }).selectOption('seats');
  await three.getByRole('button', { name: 'Move', exact: true }).click();
  const listing = async () => (await api(s.server.base, '/api/three-d/assets')).find((l) => l.kind === 'models');
  await waitFor(async () => (await listing()).files.some((f) => f.name === 'seats/oak chair.glb'), { what: 'the model in its folder' });
  await assets.getByRole('button', { name: 'seats', exact: true }).click();
  await shot('library');
  await three.getByRole('button', { name: 'Delete oak chair.glb' }).click();
  await three.getByRole('alertdialog', { name: 'Delete oak chair.glb?' }).getByRole('button', { name: 'Delete' }).click();
  await waitFor(async () => (await listing()).files.length === 0, { what: 'the model gone' });
});

test('a scene is saved in a media project and reopened after a reload', async () => {
  await api(s.server.base, '/api/media/projects', { method: 'POST', body: JSON.stringify({ name: 'Stage' }) });
  await loadPage(s);
  const three = await openWorkspace('3D Editor');
  await three.getByRole('list', { name: 'Project models' }).getByRole('button', { name: 'box.glb' }).click();
  await three.getByRole('region', { name: 'Model box.glb' }).waitFor();
  await three.getByRole('button', { name: 'Save scene' }).click();
  await three.getByRole('list', { name: 'Saved scenes' }).getByRole('button', { name: 'box', exact: true }).waitFor();
  const [project] = await api(s.server.base, '/api/media/projects');
  const files = await api(s.server.base, `/api/media/projects/${project.id}/scenes/files`);
  assert.equal(files.length, 1);
  await loadPage(s);
  const again = await openWorkspace('3D Editor');
  // the open scene is a tab again, with its model, before anything is clicked
  const tabs = again.getByRole('tablist', { name: 'Open scenes' });
  await tabs.getByRole('tab', { name: 'box', exact: true, selected: true }).waitFor();
  await again.getByRole('region', { name: 'Model box.glb' }).waitFor();
  await again.getByRole('list', { name: 'Saved scenes' }).getByRole('button', { name: 'box', exact: true }).click();
  assert.equal(await tabs.getByRole('tab').count(), 1, 'a saved scene that is open is shown, not opened twice');
  await shot('scene');
});

test('scenes are the 3D editor\'s tabs: a new tab is a new scene, a changed one shows a dot, closing asks, and the open tabs come back after a reload', async () => {
  const three = await openWorkspace('3D Editor');
  const tabs = three.getByRole('tablist', { name: 'Open scenes' });
  await three.getByRole('button', { name: 'New scene' }).click();
  await tabs.getByRole('tab', { name: 'Untitled scene', selected: true }).waitFor();
  await three.getByText('This scene is empty: open a model from the library or the project to place it here.').waitFor();
  await shot('empty-scene');
  await three.getByRole('list', { name: 'Project models' }).getByRole('button', { name: 'chair.glb' }).click();
  await three.getByRole('region', { name: 'Model chair.glb' }).waitFor();
  const chair = tabs.getByRole('tab', { name: /^chair/ });
  await tabs.getByRole('tab', { name: /^chair/, selected: true }).getByLabel('not saved yet').waitFor();
  await shot('scene-tabs');
  // switching tabs switches the scene
  await tabs.getByRole('tab', { name: 'box', exact: true }).click();
  await three.getByRole('region', { name: 'Model box.glb' }).waitFor();
  await chair.click();
  await three.getByRole('region', { name: 'Model chair.glb' }).waitFor();
  const [project] = await api(s.server.base, '/api/media/projects');
  const session = () => api(s.server.base, `/api/media/projects/${project.id}/scenes/session`);
  await waitFor(async () => (await session()).scenes.map((scene) => scene.title).join() === 'box,chair', { what: 'both tabs in the saved session' });

  // a scene never kept asks before it is closed; keeping it keeps the tab
  await three.getByRole('button', { name: 'Close chair' }).click();
  const ask = three.getByRole('alertdialog', { name: 'Close chair?' });
  await ask.getByText('chair is not saved as a scene: closing it discards it.').waitFor();
  await shot('close-ask');
  await ask.getByRole('button', { name: 'Keep it' }).click();
  assert.equal(await tabs.getByRole('tab').count(), 2);

  await loadPage(s);
  const again = await openWorkspace('3D Editor');
  const back = again.getByRole('tablist', { name: 'Open scenes' });
  await back.getByRole('tab', { name: /^chair/, selected: true }).waitFor();
  await back.getByRole('tab', { name: 'box', exact: true }).waitFor();
  await again.getByRole('region', { name: 'Model chair.glb' }).waitFor();
  await again.getByRole('button', { name: 'Close chair' }).click();
  await again.getByRole('alertdialog', { name: 'Close chair?' }).getByRole('button', { name: 'Close', exact: true }).click();
  await back.getByRole('tab', { name: 'box', exact: true, selected: true }).waitFor();
  await waitFor(async () => (await session()).scenes.map((scene) => scene.title).join() === 'box', { what: 'the closed tab gone from the session' });
  const files = await api(s.server.base, `/api/media/projects/${project.id}/scenes/files`);
  assert.deepEqual(files.map((f) => f.title), ['box'], 'the draft scene left no file behind');
});

test('the bin lists a clip that was there before; a timeline with a cross-fade, a fade, a blur, a volume key and music exports at its own length', async () => {
  const video = await openWorkspace('Video Editor');
  const bin = video.getByRole('list', { name: 'Clips' });
  await bin.getByRole('button', { name: 'early.mp4', exact: true }).waitFor();
  await video.getByRole('button', { name: 'Add early.mp4 to the timeline' }).click();
  await video.getByRole('button', { name: 'Add early.mp4 to the timeline' }).click();
  const cuts = video.getByRole('list', { name: 'Timeline clips' }).getByRole('listitem');
  await waitFor(async () => (await cuts.count()) === 2, { what: 'two cuts' });
  await video.getByText(/^2 cuts · 4\.0 s$/).waitFor();
  const first = cuts.nth(0);
  const second = cuts.nth(1);
  await first.getByText('Effects and sound').click();
  await first.getByRole('spinbutton', { name: 'Fade in' }).fill('0.5');
  await first.getByRole('spinbutton', { name: 'Blur' }).fill('6');
  await first.getByRole('button', { name: 'Volume key' }).click();
  await first.getByRole('spinbutton', { name: 'Key 1 volume' }).fill('40');
  await second.getByText('Effects and sound').click();
  await second.getByRole('spinbutton', { name: 'Cross-fade' }).fill('1');
  await video.getByRole('combobox', { name: 'Music' }).selectOption({ label: 'tune.mp3' });
  const total = video.getByText(/^2 cuts · \d+\.\d s$/);
  await video.getByText(/^2 cuts · 4\.0 s$/).waitFor();
  await shot('timeline');
  await video.getByRole('button', { name: 'Export', exact: true }).click();
  const exported = video.getByRole('status').getByText(/^Exported to video\/exports\/Timeline .+\.mp4$/);
  await exported.waitFor({ timeout: 240_000 });
  const out = (await exported.textContent()).replace('Exported to ', '');
  const length = duration(join(s.projectDir, out));
  const expected = parseFloat((await total.textContent()).split('·')[1]);
  assert.ok(Math.abs(length - expected) < 0.15, `the export lasts ${length} s, the document ${expected} s`);
  assert.ok((await readdir(join(s.projectDir, 'video', 'exports'))).length >= 1);
});
