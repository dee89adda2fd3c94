// The media studio's picture editor on the real server: a picture opened as a
// tab, painted, adjusted, masked and blurred through the desktop's pixel
// engine (quorvane_desktop_call behind the bridge), saved as the project's
// session, and given back whole after the server restarts; projects renamed
// and deleted; the Studio requests answered by the page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { api, startFakeService, startStudio, TOKEN, waitFor } from './harness.mjs';
import { routeDesktopCommands } from './desktopCall.mjs';
import { openWorkspace as openStudioWorkspace } from './workspaces.mjs';

let s;
let desktop;
let scratch;
let png;
let fish;
let venice;
const spoken = [];

async function shot(name) {
  if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, `picture-editor-${name}.png`) });
}

const openWorkspace = (label) => openStudioWorkspace(s.page, label);
const base = () => s.server.base;
const session = (id) => api(base(), `/api/media/projects/${id}/session`);
const calls = () => s.page.evaluate(() => window.__desktopCalls.map((c) => ({ name: c.name, args: c.args })));

async function drag(canvas, from, to) {
  const box = await canvas.boundingBox();
  const at = ([x, y]) => [box.x + box.width * x, box.y + box.height * y];
  await s.page.mouse.move(...at(from));
  await s.page.mouse.down();
  for (let i = 1; i <= 6; i++) await s.page.mouse.move(...at([from[0] + ((to[0] - from[0]) * i) / 6, from[1] + ((to[1] - from[1]) * i) / 6]));
  await s.page.mouse.up();
}

async function saved(editor) {
  await editor.getByRole('status').filter({ hasText: /^\s*Saved$/ }).waitFor();
}

/** The server again on the same port, on the same user folder: what a restart of the app gives. */
async function restartServer() {
  const port = s.server.port;
  s.server.child.kill('SIGTERM');
  await once(s.server.child, 'exit');
  const child = spawn(process.env.QV_SERVER_BIN, ['--port', String(port), '--dev-origin', s.site.origin], {
    env: { ...process.env, HOME: s.home, QUORVANE_LOCAL_TOKEN: TOKEN, QUORVANE_API_URL: 'http://127.0.0.1:9', QUORVANE_PROVIDER_HOST_FISH: fish.url, QUORVANE_PROVIDER_HOST_VENICE: venice.url },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  child.stderr.resume();
  await new Promise((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (c) => {
      text += c;
      if (/listening on/.test(text)) resolve();
    });
    child.on('exit', () => reject(new Error(`the server ended: ${text}`)));
  });
  child.stdout.resume();
  // the studio's own clean-up stops the server it knows: this one now
  s.server.child = child;
}

before(async () => {
  scratch = await mkdtemp(join(tmpdir(), 'qv-web-picture-'));
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=160x120', '-frames:v', '1', join(scratch, 'sky.png')]);
  png = await readFile(join(scratch, 'sky.png'));
  // Fish Audio on loopback: a tenth of a second of silence, 24 kHz mono 16-bit
  fish = await startFakeService(0, (req, body) => {
    spoken.push({ url: req.url, body });
    return req.url === '/v1/tts' ? { body: '\0'.repeat(4800), type: 'audio/pcm' } : { status: 404, body: { error: 'not here' } };
  });
  venice = await startFakeService(0, (req) => (req.url === '/api/v1/image/generate' ? { body: { images: [png.toString('base64')] } } : { status: 404, body: { error: 'not here' } }));
  s = await startStudio({
    serverEnv: { QUORVANE_PROVIDER_HOST_FISH: fish.url, QUORVANE_PROVIDER_HOST_VENICE: venice.url },
    userFiles: {
      'speech-keys.json': JSON.stringify([{ provider: 'fish', api_key: 'f-key', saved_at: 1 }]),
      'providers.json': JSON.stringify([{ kind: 'venice', api_key: 'v-key', base_url: '', connected_at: 1 }]),
    },
    project: true,
    projectFiles: { 'pictures/sky.png': png, 'models/box.gltf': JSON.stringify({ asset: { version: '2.0' }, scenes: [{ name: 'Crate', nodes: [0] }], nodes: [{ name: 'crate' }], animations: [{ name: 'Spin', channels: [], samplers: [] }], buffers: [{ uri: 'box.bin', byteLength: 4 }] }) } });
  desktop = await routeDesktopCommands(s.context, ['pixels_hold', 'pixels_filter', 'pixels_release', 'pixels_heal']);
  await s.page.goto(s.site.origin + '/');
  await s.page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
});

after(async () => {
  await desktop?.close();
  await s?.close();
  await fish?.close();
  await venice?.close();
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

test('a picture painted, adjusted, masked and blurred is saved, and the project reopens whole after a restart', async () => {
  const media = await openWorkspace('Media');
  await media.getByRole('textbox', { name: 'New project name' }).fill('Holiday');
  await media.getByRole('button', { name: 'Create' }).click();
  const editor = media.locator('.picture-editor');
  await editor.waitFor();
  await shot('empty');
  await editor.locator('input[type=file]').setInputFiles({ name: 'sky.png', mimeType: 'image/png', buffer: png });
  const canvas = editor.getByRole('img', { name: 'Picture sky' }).or(editor.locator('canvas.editor-canvas'));
  await canvas.first().waitFor();
  await saved(editor);
  const [project] = await api(base(), '/api/media/projects');
  assert.equal(project.name, 'Holiday');
  const first = await session(project.id);
  assert.equal(first.tabs.length, 1);
  const original = first.tabs[0].layers[0].pixels;
  assert.match(original, /^[0-9a-f]{64}$/);

  // a pixels layer, painted
  await editor.getByRole('button', { name: 'New layer' }).click();
  await editor.getByRole('radio', { name: 'Brush', exact: true }).click();
  await drag(canvas.first(), [0.2, 0.3], [0.8, 0.4]);
  // an adjustment layer
  await editor.getByRole('combobox', { name: 'Add adjustment layer' }).selectOption('brightness_contrast');
  await editor.getByRole('slider', { name: 'Brightness' }).fill('40');
  // a mask on the painted layer, painted
  await editor.getByRole('option', { name: 'Layer 2' }).click();
  await editor.getByRole('button', { name: 'Add mask' }).click();
  await editor.getByRole('radio', { name: 'Mask', exact: true, checked: true }).waitFor();
  await drag(canvas.first(), [0.4, 0.2], [0.5, 0.6]);
  await editor.getByRole('list', { name: 'Undo steps' }).getByText('Paint mask').waitFor();
  await saved(editor);
  await shot('layers');

  // Gaussian blur on the background, previewed by the desktop's pixel engine
  await editor.getByRole('option', { name: 'Background' }).click();
  await editor.getByRole('combobox', { name: 'Filter' }).selectOption('gaussian_blur');
  const dialog = editor.getByRole('dialog', { name: 'Gaussian Blur' });
  await dialog.waitFor();
  // each slider is named by the label beside it, not by its control id
  assert.equal(await dialog.getByRole('slider').count(), 1);
  assert.equal(await dialog.getByRole('slider', { name: 'Radius', exact: true }).count(), 1);
  assert.equal((await dialog.locator('label.editor-field > span').first().innerText()).trim(), 'Radius');
  await waitFor(async () => (await calls()).some((c) => c.name === 'pixels_filter' && c.args.proxyEdge === null), { what: 'the full-size frame' });
  const seen = await calls();
  const filters = seen.filter((c) => c.name === 'pixels_filter');
  assert.equal(seen[0].name, 'pixels_hold');
  assert.equal(filters[0].args.proxyEdge, 1024, 'the first preview asks for the 1024 proxy');
  assert.equal(filters[0].args.filter, 'gaussian_blur');
  await shot('filter');
  await dialog.getByRole('button', { name: 'Apply' }).click();
  await dialog.waitFor({ state: 'detached' });
  await waitFor(async () => (await calls()).some((c) => c.name === 'pixels_release'), { what: 'pixels_release' });
  await saved(editor);
  await shot('blurred');

  const stored = (await session(project.id)).tabs[0];
  assert.deepEqual(stored.layers.map((l) => l.kind), ['pixels', 'pixels', 'adjustment']);
  assert.ok(stored.layers[1].mask, 'the painted layer has its mask');
  assert.notEqual(stored.layers[0].pixels, original, 'the background is blurred');
  assert.equal(stored.history.done.at(-1).label, 'Gaussian Blur');
  assert.match(stored.thumb, /^[0-9a-f]{64}$/);

  await restartServer();
  await s.page.reload();
  await s.page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
  const again = await openWorkspace('Media');
  await again.getByRole('button', { name: /^Holiday/ }).click();
  const reopened = again.locator('.picture-editor');
  await reopened.getByRole('option', { name: 'Layer 2' }).waitFor();
  assert.equal(await reopened.getByRole('listbox', { name: 'Layer stack' }).getByRole('option').count(), 3);
  await reopened.getByRole('list', { name: 'Undo steps' }).getByText('Gaussian Blur').waitFor();
  await reopened.getByRole('option', { name: 'Layer 2' }).click();
  await reopened.getByRole('checkbox', { name: 'Mask on' }).waitFor();
  await shot('reopened');
  await reopened.getByRole('button', { name: 'Undo' }).click();
  await waitFor(async () => (await session(project.id)).tabs[0].layers[0].pixels === original, { what: 'the unblurred background after undo' });
});

test('a project is renamed and deleted from the page, asking first', async () => {
  const made = await api(base(), '/api/media/projects', { method: 'POST', body: JSON.stringify({ name: 'Sketches' }) });
  const media = await openWorkspace('Media');
  await media.getByRole('tab', { name: 'Gallery' }).click();
  await media.getByRole('tab', { name: 'Projects' }).click();
  await media.getByRole('button', { name: 'Rename Sketches' }).click();
  await media.getByRole('textbox', { name: 'Project name', exact: true }).fill('Sketchbook');
  await media.getByRole('button', { name: 'Rename', exact: true }).click();
  await waitFor(async () => (await api(base(), '/api/media/projects')).some((p) => p.id === made.id && p.name === 'Sketchbook'), { what: 'the new name' });
  await media.getByRole('button', { name: 'Delete Sketchbook' }).click();
  const ask = media.getByRole('alertdialog', { name: 'Delete Sketchbook?' });
  await ask.waitFor();
  await shot('delete-ask');
  await ask.getByRole('button', { name: 'Keep it' }).click();
  assert.ok((await api(base(), '/api/media/projects')).some((p) => p.id === made.id), 'keeping it keeps it');
  await media.getByRole('button', { name: 'Delete Sketchbook' }).click();
  await media.getByRole('alertdialog', { name: 'Delete Sketchbook?' }).getByRole('button', { name: 'Delete' }).click();
  await waitFor(async () => !(await api(base(), '/api/media/projects')).some((p) => p.id === made.id), { what: 'the project gone' });
});

test('the Studio requests are answered by the page', async () => {
  const tool = (tool_name, args) => api(base(), '/api/tools/execute', { method: 'POST', body: JSON.stringify({ tool_name, args }) });
  const code = await openWorkspace('Code');
  await code.waitFor();

  // the route's picture opens as a tab without bringing Media forward
  const opened = await fetch(`${base()}/api/media/open?as=tab&name=Shot`, { method: 'POST', headers: { 'x-quorvane-token': TOKEN, 'content-type': 'application/octet-stream' }, body: png });
  assert.equal(opened.status, 200);
  const body = await opened.json();
  assert.equal(body.ok, true);
  assert.match(body.said, /Shot/);
  assert.ok(await code.isVisible(), 'the code workspace stays in front');

  // a project picture as a layer of the front tab
  const layered = await tool('open_in_media_editor', { path: 'pictures/sky.png', as: 'layer', name: 'Sky layer' });
  assert.equal(layered.success, true, JSON.stringify(layered));
  assert.match(layered.data.text, /layer/);
  const [project] = await api(base(), '/api/media/projects');
  await waitFor(async () => (await session(project.id)).tabs.some((t) => t.title === 'Shot' && t.layers.some((l) => l.name === 'Sky layer')), { what: 'the layer in the saved session' });

  const moved = await tool('switch_studio', { to: 'video' });
  assert.equal(moved.success, true, JSON.stringify(moved));
  await s.page.locator('section.workspace[aria-label="Video Editor"]').waitFor();

  // Never opened in this window, the 3D editor is the same answer to both of its tools: nothing is opened behind the user's back.
  for (const [name, args] of [
    ['open_in_3d_editor', { path: 'models/box.gltf' }],
    ['texture_from_pictures', { pictures: ['pictures/sky.png'], model: 'models/box.gltf' }],
  ]) {
    const refused = await tool(name, args);
    assert.equal(refused.success, false, `${name}: ${JSON.stringify(refused)}`);
    assert.match(refused.error, /The 3D editor has not been opened in this window yet: switch_studio with 'three-d' opens it, then try again\./, name);
  }
  assert.equal(await s.page.locator('section.workspace[aria-label="3D Editor"]').count(), 0, 'the refusals built no editor');

  // Once opened, the model goes in while the user stays where they are.
  assert.equal((await tool('switch_studio', { to: 'three-d' })).success, true);
  await s.page.locator('section.workspace[aria-label="3D Editor"]').waitFor();
  assert.equal((await tool('switch_studio', { to: 'video' })).success, true);
  await s.page.locator('section.workspace[aria-label="Video Editor"]').waitFor();
  const model = await tool('open_in_3d_editor', { path: 'models/box.gltf' });
  assert.equal(model.success, true, JSON.stringify(model));
  assert.match(model.data.text, /Crate/);
  assert.match(model.data.text, /Spin/);
  assert.match(model.data.text, /box\.bin/);
  assert.ok(await s.page.locator('section.workspace[aria-label="Video Editor"]').isVisible(), 'the video editor stays in front');

  await api(base(), '/api/ui-state/speech.enabled', { method: 'PUT', body: JSON.stringify('true') });
  const speak = await tool('speak', { text: 'Hello there.' });
  assert.equal(speak.success, true, JSON.stringify(speak));
  assert.match(speak.data.text, /Hello there\./);
  assert.ok(spoken.some((c) => c.url === '/v1/tts' && c.body.includes('Hello there.')), 'the line went to the speech vendor');
});

test('a render from the loopback vendor lands in the gallery and opens in the editor', async () => {
  const catalog = await api(base(), '/api/images/catalog');
  const model = catalog.models.find((m) => m.backend === 'venice' && m.media === 'image' && m.min_images === 0 && m.min_videos === 0 && !m.unscreened);
  assert.ok(model, 'a Venice model renders from a prompt');
  const { id } = await api(base(), '/api/images/generate', { method: 'POST', body: JSON.stringify({ model: model.id, prompt: 'a red barn', ratio: model.ratios[0], resolution: model.resolutions[0] }) });
  await waitFor(async () => (await api(base(), `/api/images/jobs/${id}`)).status === 'done', { what: 'the render' });
  const media = await openWorkspace('Media');
  await media.getByRole('tab', { name: 'Gallery' }).click();
  await media.getByRole('button', { name: 'Open a red barn in the editor' }).click();
  await media.getByRole('tab', { name: 'a red barn' }).waitFor();
  await shot('from-gallery');
  const [project] = await api(base(), '/api/media/projects');
  await waitFor(async () => (await session(project.id)).tabs.some((t) => t.title === 'a red barn' && t.width === 160), { what: 'the render as a saved tab' });
});

test('the healing brush heals a stroke from the source point through the pixel engine', async () => {
  const media = await openWorkspace('Media');
  const editor = media.locator('.picture-editor');
  await editor.getByRole('tab', { name: 'a red barn' }).click();
  await editor.getByRole('option', { name: 'Background' }).click();
  await editor.getByRole('radio', { name: 'Healing brush' }).click();
  const canvas = editor.locator('canvas.editor-canvas');
  const box = await canvas.boundingBox();
  await s.page.keyboard.down('Alt');
  await s.page.mouse.click(box.x + box.width * 0.2, box.y + box.height * 0.2);
  await s.page.keyboard.up('Alt');
  await editor.getByText('Source point set: now paint over what to heal.').waitFor();
  await drag(canvas, [0.6, 0.6], [0.7, 0.65]);
  await editor.getByRole('list', { name: 'Undo steps' }).getByText('Heal').waitFor();
  const heal = (await calls()).find((c) => c.name === 'pixels_heal');
  assert.ok(heal && heal.args.bytes > 0, 'the stroke went to pixels_heal');
  await shot('healed');
});
