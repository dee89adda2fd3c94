// The studio workspaces for a developer account (private network: the fake
// remote service on 8002 answers the account record): each reads the real
// server and shows its loading, empty, failure and filled states.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdir, mkdtemp, readFile, rm, stat, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { api, buildLocalRemoteBundle, pluginProbePage, startFakeService, startStudio, TOKEN, waitFor } from './harness.mjs';

let s;
let remote;
let scratch;

/** A short mono 16-bit PCM WAV: a real clip the browser can open. */
function wav(seconds = 0.5, rate = 8000) {
  const samples = Math.round(seconds * rate);
  const b = Buffer.alloc(44 + samples * 2);
  b.write('RIFF', 0);
  b.writeUInt32LE(36 + samples * 2, 4);
  b.write('WAVEfmt ', 8);
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20);
  b.writeUInt16LE(1, 22);
  b.writeUInt32LE(rate, 24);
  b.writeUInt32LE(rate * 2, 28);
  b.writeUInt16LE(2, 32);
  b.writeUInt16LE(16, 34);
  b.write('data', 36);
  b.writeUInt32LE(samples * 2, 40);
  for (let i = 0; i < samples; i++) b.writeInt16LE(Math.round(8000 * Math.sin((i / rate) * 2 * Math.PI * 440)), 44 + i * 2);
  return b;
}

async function shot(name) {
  if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, `studio-${name}.png`) });
}

async function openWorkspace(label, role = 'menuitemcheckbox') {
  await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Studio', exact: true }).click();
  await s.page.getByRole('menu', { name: 'Studio' }).getByRole(role, { name: label }).click();
  const section = s.page.locator(`section.workspace[aria-label="${label}"]`);
  await section.waitFor();
  return section;
}

// A plugin whose page opens its assistant chat when the test asks it to.
const CHAT_PAGE = pluginProbePage('chatter');

async function installChatPlugin() {
  const folder = join(s.home, 'chatter-plugin');
  await mkdir(folder, { recursive: true });
  await writeFile(join(folder, 'index.html'), CHAT_PAGE);
  await writeFile(
    join(folder, 'plugin.json'),
    JSON.stringify({
      id: 'chatter',
      name: 'Chatter',
      entry: 'index.html',
      permissions: ['plugin:chat'],
      contributes: { surfaces: [{ id: 'main', name: 'Chatter Page' }] },
    }),
  );
  await api(s.server.base, '/api/plugins/install', { method: 'POST', body: JSON.stringify({ path: folder }) });
}

before(async () => {
  remote = await startFakeService(8002, (req) => {
    if (req.url === '/api/v1/auth/me') return { body: { id: 'u1', email: 'ada@example.com', is_quorvane_dev: true } };
    if (req.url === '/api/v1/projects' && req.method === 'POST') return { body: { id: 'p-1' } };
    return { status: 404, body: { detail: 'not here' } };
  });
  scratch = await mkdtemp(join(tmpdir(), 'qv-web-studio-'));
  const dist = await buildLocalRemoteBundle(scratch);
  s = await startStudio({ project: true, dist, accountToken: 'account-token-1' });
  await installChatPlugin();
  await s.page.goto(s.site.origin + '/');
  await s.page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
  // the developer workspaces appear once the account record is in
  await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Studio', exact: true }).click();
  await s.page.getByRole('menu', { name: 'Studio' }).getByRole('menuitemcheckbox', { name: '3D Editor' }).waitFor();
  await s.page.keyboard.press('Escape');
});
after(async () => {
  await s?.close();
  await remote?.close();
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

test('the code graph lays itself out in layout.worker', async () => {
  await waitFor(() => s.page.workers().some((w) => new URL(w.url()).pathname === '/assets/layout.worker.js'), { what: 'the layout worker' });
  await s.page.getByRole('img', { name: 'Code dependency graph' }).first().waitFor();
  await s.page.getByText('Reading the graph…').waitFor({ state: 'detached' });
});

test('png.worker encodes pixels the browser decodes back exactly, and refuses a wrong size', async () => {
  const answer = await s.page.evaluate(async () => {
    const worker = new Worker('/assets/png.worker.js', { type: 'module' });
    const ask = (message) =>
      new Promise((resolve) => {
        worker.onmessage = (e) => resolve(e.data);
        worker.postMessage(message);
      });
    const [w, h] = [5, 3];
    const rgba = new Uint8Array(w * h * 4);
    for (let i = 0; i < rgba.length; i++) rgba[i] = i % 4 === 3 ? 255 : (i * 37) & 0xff;
    const good = await ask({ id: 1, width: w, height: h, rgba: rgba.slice().buffer });
    const bitmap = await createImageBitmap(new Blob([good.png], { type: 'image/png' }));
    const canvas = new OffscreenCanvas(w, h);
    const g = canvas.getContext('2d');
    g.drawImage(bitmap, 0, 0);
    const back = Array.from(g.getImageData(0, 0, w, h).data);
    const bad = await ask({ id: 2, width: 4, height: 4, rgba: new ArrayBuffer(10) });
    worker.terminate();
    return { id: good.id, same: back.every((v, i) => v === rgba[i]), size: [bitmap.width, bitmap.height], bad };
  });
  assert.deepEqual({ id: answer.id, same: answer.same, size: answer.size }, { id: 1, same: true, size: [5, 3] });
  assert.equal(answer.bad.id, 2);
  assert.match(answer.bad.error, /10 bytes; 4 × 4 needs 64/);
});

test('the microphone worklet resamples a second of 48 kHz audio into ten 16 kHz frames of 1600 with their loudness', async () => {
  const got = await s.page.evaluate(async () => {
    const ctx = new OfflineAudioContext(1, 48000, 48000);
    await ctx.audioWorklet.addModule('/audio/hearing-processor.js');
    const node = new AudioWorkletNode(ctx, 'hearing-processor', { processorOptions: { inRate: 48000, outRate: 16000, frame: 1600 } });
    const frames = [];
    const ten = new Promise((resolve) => {
      node.port.onmessage = (e) => {
        frames.push({ samples: new Int16Array(e.data.pcm).length, rms: e.data.rms });
        if (frames.length === 10) resolve();
      };
    });
    const source = new ConstantSourceNode(ctx, { offset: 0.5 });
    source.connect(node);
    node.connect(ctx.destination);
    source.start();
    await ctx.startRendering();
    await ten;
    return { frames };
  });
  assert.equal(got.frames.length, 10);
  assert.ok(
    got.frames.every((f) => f.samples === 1600 && Math.abs(f.rms - 0.5) < 1e-6),
    JSON.stringify(got.frames[0]),
  );
});

test('media: a refused read shows the server sentence and a retry; then empty, then a made project opens', async () => {
  let refuse = true;
  await s.page.route('**/api/media/projects', (route) =>
    refuse && route.request().method() === 'GET'
      ? route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify({ error: 'Media editor store: disk is gone' }) })
      : route.fallback(),
  );
  const media = await openWorkspace('Media');
  await media.getByRole('alert').getByText('Could not load media projects: Media editor store: disk is gone').waitFor();
  refuse = false;
  await media.getByRole('button', { name: 'Try again' }).click();
  await media.getByText('No media projects yet.').waitFor();

  await media.getByRole('textbox', { name: 'New project name' }).fill('Holiday pictures');
  await media.getByRole('button', { name: 'Create' }).click();
  await media
    .getByRole('list', { name: 'Media projects' })
    .getByRole('button', { name: /^Holiday pictures/ })
    .waitFor();
  await media.getByText('No saved pictures in this project yet.').waitFor();
  await shot('media');
  const stored = await api(s.server.base, '/api/media/projects');
  assert.deepEqual(
    stored.map((p) => p.name),
    ['Holiday pictures'],
  );
  await s.page.unroute('**/api/media/projects');
});

test('media gallery: a saved picture shows with its prompt and is deleted from the server', async () => {
  const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64');
  const saved = await fetch(`${s.server.base}/api/images/gallery?prompt=${encodeURIComponent('a red dot')}`, {
    method: 'POST',
    headers: { 'x-quorvane-token': TOKEN, 'content-type': 'image/png' },
    body: png,
  });
  assert.equal(saved.status, 201, await saved.text());
  const media = await openWorkspace('Media');
  await media.getByRole('tab', { name: 'Gallery' }).click();
  const picture = media.getByRole('img', { name: 'a red dot' });
  await picture.waitFor();
  await waitFor(() => picture.evaluate((img) => img.complete && img.naturalWidth === 1), { what: 'the picture decoded' });
  await shot('gallery');
  await media.getByRole('button', { name: 'Delete a red dot' }).click();
  await media.getByText('The gallery is empty.').waitFor();
  assert.deepEqual((await api(s.server.base, '/api/images/gallery')).items, []);
  await media.getByRole('tab', { name: 'Projects' }).click();
});

test('3D editor: the asset library lists a stored model by kind and says when a kind is empty', async () => {
  const put = await fetch(`${s.server.base}/api/three-d/assets/models/crate.glb`, {
    method: 'PUT',
    headers: { 'x-quorvane-token': TOKEN, 'content-type': 'application/octet-stream' },
    body: Buffer.from('glTF\x02\x00\x00\x00\x0c\x00\x00\x00', 'binary'),
  });
  assert.ok(put.ok, `store the model: ${put.status} ${await put.text()}`);
  const editor = await openWorkspace('3D Editor');
  await editor.getByRole('list', { name: 'Assets' }).getByText('crate.glb').waitFor();
  await shot('three-d');
  await editor
    .getByRole('navigation', { name: 'Asset kinds' })
    .getByRole('button', { name: /Textures/ })
    .click();
  await editor.getByText('No textures in the library yet.').waitFor();
});

test('video editor: an imported clip lands in the project, joins the bin and plays through a stream pass', async () => {
  const video = await openWorkspace('Video Editor');
  await video.getByText('No clips yet.', { exact: false }).waitFor();
  await video.locator('input[type="file"]').setInputFiles({ name: 'tone.wav', mimeType: 'audio/wav', buffer: wav() });
  const clip = video.getByRole('list', { name: 'Clips' }).getByRole('button', { name: 'tone.wav' });
  await clip.waitFor();
  assert.ok((await stat(join(s.projectDir, 'video', 'media', 'tone.wav'))).size > 44);
  await clip.click();
  const player = video.getByLabel('Playing tone.wav');
  await player.waitFor();
  assert.match(await player.getAttribute('src'), /\/api\/video\/stream\/[0-9a-f]{64}$/);
  const duration = await waitFor(() => player.evaluate((el) => (el.readyState >= 1 ? el.duration : 0)), { what: 'the clip metadata' });
  assert.ok(Math.abs(duration - 0.5) < 0.05, `duration ${duration}`);
  await shot('video');
});

test('design editor: a design and its frames are made and kept while switching away', async () => {
  const design = await openWorkspace('Design Editor');
  await design.getByRole('heading', { name: 'No design is open' }).waitFor();
  await design.getByRole('textbox', { name: 'Name of the new design' }).fill('Board');
  await design.getByRole('button', { name: 'New design' }).click();
  await design.getByRole('combobox', { name: 'New frame' }).selectOption({ label: 'Desktop · 1440×900' });
  await design.getByRole('combobox', { name: 'New frame' }).selectOption({ label: 'Square post · 1080×1080' });
  await design.getByRole('tree', { name: 'Layers' }).getByRole('treeitem', { name: 'Frame 2' }).waitFor();
  await openWorkspace('Media');
  const again = await openWorkspace('Design Editor');
  await again.getByRole('tree', { name: 'Layers' }).getByRole('treeitem', { name: 'Frame 1' }).waitFor();
  await again.getByRole('tree', { name: 'Layers' }).getByRole('treeitem', { name: 'Frame 2' }).waitFor();
  assert.ok((await stat(join(s.projectDir, 'designs', 'Board.design.json'))).size > 0);
  await shot('design');
});

test("companion: its place is the companion's own folder as the server names it, and a refused read says why and tries again", async () => {
  const { path } = await api(s.server.base, '/api/companion/place');
  let refuse = true;
  await s.page.route('**/api/companion/place', (route) =>
    refuse ? route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify({ error: 'The companion folder cannot be made: disk is full' }) }) : route.fallback(),
  );
  try {
    const companion = await openWorkspace('Companion', 'menuitem');
    await companion.getByRole('alert').getByText("Could not find the companion's place: The companion folder cannot be made: disk is full").waitFor();
    refuse = false;
    await companion.getByRole('button', { name: 'Try again' }).click();
    await companion.getByLabel("The companion's place").getByText(path, { exact: true }).waitFor();
    await shot('companion-place');
  } finally {
    await s.page.unroute('**/api/companion/place');
  }
});

test('companion: the studio agent fills the window with the agent panel', async () => {
  const companion = await openWorkspace('Companion', 'menuitem');
  await companion.getByRole('complementary', { name: 'Agent panel' }).waitFor();
  await shot('companion');
});

test('companion: it shows itself as the presence Settings → Visual picks', async () => {
  // what each presence looks like on the Companion's mark
  const cases = [
    ['Halo', (l) => l.display !== 'none' && l.backgroundImage === 'none' && l.boxShadow.includes('inset')],
    ['Wave', (l) => l.display !== 'none' && l.clipPath !== 'none'],
    ['None', (l) => l.display === 'none'],
    ['Sphere', (l) => l.display !== 'none' && l.backgroundImage.includes('radial-gradient') && l.clipPath === 'none'],
  ];
  for (const [label, looks] of cases) {
    await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Application', exact: true }).click();
    await s.page.getByRole('menu', { name: 'Application' }).getByRole('menuitem', { name: 'Settings' }).click();
    await s.page.getByRole('tablist', { name: 'Settings sections' }).getByRole('tab', { name: 'Visual', exact: true }).click();
    await s.page
      .getByRole('tabpanel', { name: 'Visual' })
      .getByRole('radio', { name: new RegExp(`^${label}`) })
      .click();
    await waitFor(async () => (await api(s.server.base, '/api/preferences'))['theme.presence'] === label.toLowerCase(), { what: `${label} saved` });
    const companion = await openWorkspace('Companion', 'menuitem');
    const look = await companion.locator('.companion-orb').evaluate((e) => {
      const c = getComputedStyle(e);
      return { display: c.display, backgroundImage: c.backgroundImage, boxShadow: c.boxShadow, clipPath: c.clipPath };
    });
    assert.ok(looks(look), `${label}: ${JSON.stringify(look)}`);
    await shot(`companion-presence-${label.toLowerCase()}`);
  }
});

test('companion: a chat a plugin hands over while the Companion is in front lands in its panel, not in the hidden one', async () => {
  await openWorkspace('Code');
  await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Workspace', exact: true }).click();
  await s.page.getByRole('menu', { name: 'Workspace' }).getByRole('menuitem', { name: 'Chatter Page' }).click();
  const frame = await waitFor(() => s.page.frames().find((f) => f.url().includes('/plugin/chatter/')), { what: 'the plugin frame' });
  await waitFor(() => frame.evaluate(() => window.received.length >= 2), { what: 'the host to answer plugin:ready' });

  const companion = await openWorkspace('Companion', 'menuitem');
  const opened = await frame.evaluate(() => window.rpc('openChat', { text: 'how is the board?' }));
  assert.deepEqual(opened.result, { opened: true });
  const seen = companion.getByRole('complementary', { name: 'Agent panel' });
  await seen.getByRole('tab', { name: 'Chatter', exact: true }).waitFor();
  await waitFor(async () => (await seen.getByRole('textbox', { name: 'Message' }).inputValue()) === 'how is the board?', { what: "the draft in the Companion's panel" });

  // the code workspace's panel, mounted behind it meanwhile, shows the chat without the text
  const code = await openWorkspace('Code');
  const docked = code.getByRole('complementary', { name: 'Agent panel' });
  await docked.getByRole('tab', { name: 'Chatter', exact: true }).waitFor();
  assert.equal(await docked.getByRole('textbox', { name: 'Message' }).inputValue(), '');
});

// An agent's request that works in an editor, and the workspace in front
// once it is answered: with Auto switch on that editor comes forward, off
// the user stays where they are.
const PIXEL = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');
const AGENT_WORK = [
  { auto: true, tool: 'open_in_media_editor', args: { path: 'pictures/dot.png' }, front: 'Media' },
  { auto: true, tool: 'open_in_3d_editor', args: { path: 'models/box.gltf' }, front: '3D Editor' },
  { auto: false, tool: 'open_in_media_editor', args: { path: 'pictures/dot.png', name: 'Dot again' }, front: 'Code' },
  { auto: false, tool: 'open_in_3d_editor', args: { path: 'models/box.gltf' }, front: 'Code' },
];

test('Auto switch: the editor an agent starts working in comes to the front while it is on, and only then', async () => {
  await mkdir(join(s.projectDir, 'pictures'), { recursive: true });
  await writeFile(join(s.projectDir, 'pictures', 'dot.png'), PIXEL);
  await mkdir(join(s.projectDir, 'models'), { recursive: true });
  await writeFile(join(s.projectDir, 'models', 'box.gltf'), JSON.stringify({ asset: { version: '2.0' }, scenes: [{ name: 'Crate', nodes: [0] }], nodes: [{ name: 'crate' }] }));
  const section = (label) => s.page.locator(`section.workspace[aria-label="${label}"]`);
  const inFront = async (label) => ((await section(label).isVisible()) ? section(label) : openWorkspace(label));
  const autoSwitch = () => s.page.getByRole('menu', { name: 'Studio' }).getByRole('menuitemcheckbox', { name: 'Auto switch' });
  // the 3D editor's tools work once it has been opened in this window
  await inFront('3D Editor');
  for (const { auto, tool, args, front } of AGENT_WORK) {
    await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Studio', exact: true }).click();
    if ((await autoSwitch().getAttribute('aria-checked')) === String(auto)) await s.page.keyboard.press('Escape');
    else await autoSwitch().click();
    await waitFor(async () => ((await api(s.server.base, '/api/preferences'))['studio.auto-switch'] === true) === auto, { what: `Auto switch ${auto ? 'on' : 'off'}` });
    await inFront('Code');
    const answer = await api(s.server.base, '/api/tools/execute', { method: 'POST', body: JSON.stringify({ tool_name: tool, args }) });
    assert.equal(answer.success, true, `${tool}: ${JSON.stringify(answer)}`);
    await section(front).waitFor();
    assert.equal(await section('Code').isVisible(), front === 'Code', `${tool} with Auto switch ${auto ? 'on' : 'off'}`);
    if (auto) await shot(`auto-switch-${tool}`);
  }
});

// A project file read again by the page after it changed on disk (an agent
// drew the picture anew, a model was exported again) is the file as it is
// now, never the copy the browser's cache kept of the earlier read.
test('a picture an agent opens again after it changed on disk is the new one', async () => {
  const picture = (size) => {
    const out = join(scratch, `fresh-${size}.png`);
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `color=c=red:size=${size}`, '-frames:v', '1', out]);
    return readFile(out);
  };
  await mkdir(join(s.projectDir, 'pictures'), { recursive: true });
  const open = () => api(s.server.base, '/api/tools/execute', { method: 'POST', body: JSON.stringify({ tool_name: 'open_in_media_editor', args: { path: 'pictures/fresh.png' } }) });
  for (const [size, shown] of [
    ['4x2', '4 × 2'],
    ['6x4', '6 × 4'],
  ]) {
    await writeFile(join(s.projectDir, 'pictures', 'fresh.png'), await picture(size));
    const answer = await s.withBrowserCache(open);
    assert.equal(answer.success, true, JSON.stringify(answer));
    assert.match(answer.data.text, new RegExp(`\\(${shown}\\)`), `the picture drawn at ${size}: ${answer.data.text}`);
  }
});
