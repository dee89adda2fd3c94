// The 3D editor for a developer account (private network: the fake remote
// service on 8002 answers the account record): a model of the open project
// is shown, orbited, unwrapped by the atlas worker, saved beside itself (the
// unwrap and a picture of its layout) and read back; a library model keeps
// them as its own files; the server's 3D editor log hears what happened;
// Draco and meshopt compressed models decode in the page as plain ones do.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { access, mkdtemp, readFile, rm, symlink, truncate, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { boxMesh, dracoGlb, glb, meshoptGlb, plainGltf, texturedGltf } from './glb.mjs';
import { api, buildLocalRemoteBundle, holdProjectTakeUp, makeFixtureProject, reloadAsks, startFakeService, startStudio, TOKEN, waitFor } from './harness.mjs';

let s;
let remote;
let scratch;
let core;

/**
 * A glTF binary of a box: 24 points (each face its own four, with its
 * normal) and 36 16-bit indices. `lift` moves one corner, which changes the
 * geometry but not its size.
 */
function cubeParts(lift = 0) {
  const mesh = boxMesh(1);
  mesh.positions[1] += lift;
  return plainGltf(mesh);
}

function cubeGlb(lift = 0) {
  const { json, bin } = cubeParts(lift);
  return glb(json, bin);
}

/** The same box as a .gltf whose buffer is a file beside it. */
function cubeGltf(binName) {
  const { json, bin } = cubeParts();
  json.buffers[0].uri = binName;
  return { gltf: JSON.stringify(json), bin };
}

/** A PNG decoded by the browser: its size and how many of its pixels are drawn (not transparent). */
async function decodePng(bytes) {
  assert.deepEqual([...bytes.subarray(0, 8)], [137, 80, 78, 71, 13, 10, 26, 10], 'a PNG signature');
  return s.page.evaluate(async (b64) => {
    const data = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([data], { type: 'image/png' }));
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const g = canvas.getContext('2d');
    g.drawImage(bitmap, 0, 0);
    const pixels = g.getImageData(0, 0, bitmap.width, bitmap.height).data;
    let drawn = 0;
    for (let i = 3; i < pixels.length; i += 4) if (pixels[i]) drawn++;
    return { width: bitmap.width, height: bitmap.height, drawn };
  }, Buffer.from(bytes).toString('base64'));
}

/** The lines the server's 3D editor log holds so far. */
async function editorLog() {
  const text = await readFile(join(s.home, '.quorvane', 'logs', '3d-editor.log'), 'utf8').catch(() => '');
  return text.split('\n').filter(Boolean);
}

async function shot(name) {
  if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, `threed-${name}.png`) });
}

function editor(page = s.page) {
  return page.locator('section.workspace[aria-label="3D Editor"]');
}

/** Loads the page, signed in as a developer, and opens "Studio" → "3D Editor". */
async function openEditor(page) {
  await page.goto(s.site.origin + '/');
  await page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
  await page.getByRole('menubar').getByRole('menuitem', { name: 'Studio', exact: true }).click();
  await page.getByRole('menu', { name: 'Studio' }).getByRole('menuitemcheckbox', { name: '3D Editor' }).click();
  await editor(page).waitFor();
}

async function openProjectModel(name, { button = name, triangles = 12, page = s.page } = {}) {
  await editor(page).getByRole('list', { name: 'Project models' }).getByRole('button', { name: button }).click();
  const model = editor(page).getByRole('region', { name: `Model ${name}` });
  const facts = model.getByText(new RegExp(`1 shape · ${triangles} triangles`));
  const refusal = model.getByRole('alert').filter({ hasText: /^Could not open/ });
  await facts.or(refusal).first().waitFor();
  if (await refusal.count()) assert.fail(`${name}: ${await refusal.first().textContent()}`);
  return model;
}

// The compressed models: one box of 3×3 grids per face (96 points, 108
// triangles), so their counts cannot be the plain cube's.
const COMPRESSED_SOURCE = boxMesh(3);
const COMPRESSED = [
  { file: 'draco.glb', make: () => dracoGlb(COMPRESSED_SOURCE) },
  { file: 'meshopt-ext.glb', make: () => meshoptGlb(COMPRESSED_SOURCE, 'EXT_meshopt_compression') },
  { file: 'meshopt-khr.glb', make: () => meshoptGlb(COMPRESSED_SOURCE, 'KHR_meshopt_compression') },
];

// A finer box, past 16-bit indices: 73 926 points, 145 200 triangles.
const FINE_SOURCE = boxMesh(110);
const FINE_TRIANGLES = FINE_SOURCE.index.length / 3;

/** The fine box twice: plain, and with an unwrap beside it whose fingerprint node worked out from the source mesh. */
function fineModels() {
  const { json, bin } = plainGltf(FINE_SOURCE, 'Fine box');
  const bytes = glb(json, bin);
  const layout = {
    shape: 1,
    source: FINE_SOURCE.positions.length / 3,
    fingerprint: core.unwrapFingerprint(FINE_SOURCE.positions, FINE_SOURCE.index),
    xref: [0, 1, 2],
    uv: [0, 0, 1, 0, 0, 1],
    index: [0, 1, 2],
  };
  return { 'fine.glb': bytes, 'fine-kept.glb': bytes, 'fine-kept.glb.qvuv': Buffer.from(core.writeUnwrapFile({ islands: 1, layouts: [layout] })) };
}

before(async () => {
  remote = await startFakeService(8002, (req) => {
    if (req.url === '/api/v1/auth/me') return { body: { id: 'u1', email: 'ada@example.com', is_quorvane_dev: true } };
    return { status: 404, body: { detail: 'not here' } };
  });
  scratch = await mkdtemp(join(tmpdir(), 'qv-web-threed-'));
  const dist = await buildLocalRemoteBundle(scratch);
  core = await import(join(dirname(dist), 'lib', 'studio-core.mjs'));
  const compressed = Object.fromEntries(await Promise.all(COMPRESSED.map(async (c) => [c.file, await c.make()])));
  // a box painted with a 256×256 picture of its own
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=256x256', '-frames:v', '1', join(scratch, 'paint.png')]);
  const painted = texturedGltf(boxMesh(1), await readFile(join(scratch, 'paint.png')));
  s = await startStudio({
    project: true,
    dist,
    accountToken: 'account-token-1',
    projectFiles: {
      'cube.glb': cubeGlb(),
      'painted.glb': glb(painted.json, painted.bin),
      'models/box.gltf': cubeGltf('box%20data.bin').gltf,
      'models/box data.bin': cubeGltf().bin,
      ...compressed,
      ...fineModels(),
    },
  });
  await openEditor(s.page);
});
after(async () => {
  await s?.close();
  await remote?.close();
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

test('a project model unwraps in unwrap.worker, is saved beside itself as .qvuv and opens again with it', async () => {
  const model = await openProjectModel('cube.glb');
  await model.getByRole('img', { name: 'Model view' }).waitFor();
  await model.getByText('Unwrap lays the model').waitFor();
  await shot('open');

  await model.getByRole('button', { name: 'Unwrap', exact: true }).click();
  const facts = model.locator('.three-facts');
  await facts.getByText(/^\d+ islands?$/).waitFor({ timeout: 120_000 });
  const shown = Number((await facts.locator('strong').textContent()).split(' ')[0]);
  assert.ok(shown >= 1 && shown <= 12, `islands ${shown}`);
  assert.ok(
    s.requests.some((r) => new URL(r.url()).pathname === '/assets/unwrap.worker.js'),
    'the atlas ran in its worker',
  );
  await model.getByRole('img', { name: 'UV layout of cube.glb' }).waitFor();
  await facts.getByText('not saved yet').waitFor();
  await shot('unwrapped');

  await model.getByRole('button', { name: 'Save unwrap' }).click();
  await model.getByText('Saved as cube.glb.qvuv.').waitFor();
  const saved = await readFile(join(s.projectDir, 'cube.glb.qvuv'));
  const read = core.readUnwrapFile(new Uint8Array(saved));
  assert.ok('unwrap' in read, JSON.stringify(read));
  assert.equal(read.unwrap.islands, shown);
  assert.equal(read.unwrap.layouts.length, 1);
  assert.equal(read.unwrap.layouts[0].shape, 1);
  assert.equal(read.unwrap.layouts[0].source, 24);
  assert.equal(read.unwrap.layouts[0].index.length, 36);

  // closed and opened again, the model comes back with its saved unwrap
  await model.getByRole('button', { name: 'Close model' }).click();
  const again = await openProjectModel('cube.glb');
  await again.locator('.three-facts').getByText('from the saved file').waitFor();
  assert.equal(await again.locator('.three-facts strong').textContent(), `${shown} island${shown === 1 ? '' : 's'}`);
  await again.getByRole('button', { name: 'Open saved' }).click();
  await again.getByText('Opened cube.glb.qvuv.').waitFor();
  await shot('reopened');
});

/**
 * The share of pixels two screenshots differ in by more than a faint step
 * (the software renderer's dithering changes single levels from one capture to
 * the next), decoded by the browser; another size differs everywhere.
 */
async function changedShare(a, b) {
  return s.page.evaluate(
    async ([a64, b64]) => {
      const pixels = async (b64) => {
        const bitmap = await createImageBitmap(new Blob([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], { type: 'image/png' }));
        const g = new OffscreenCanvas(bitmap.width, bitmap.height).getContext('2d');
        g.drawImage(bitmap, 0, 0);
        return g.getImageData(0, 0, bitmap.width, bitmap.height);
      };
      const [x, y] = await Promise.all([pixels(a64), pixels(b64)]);
      if (x.width !== y.width || x.height !== y.height) return 1;
      let changed = 0;
      for (let i = 0; i < x.data.length; i += 4) {
        const step = Math.max(Math.abs(x.data[i] - y.data[i]), Math.abs(x.data[i + 1] - y.data[i + 1]), Math.abs(x.data[i + 2] - y.data[i + 2]));
        if (step > 24) changed++;
      }
      return changed / (x.width * x.height);
    },
    [a.toString('base64'), b.toString('base64')],
  );
}

test('dragging the viewport orbits the camera: the model is drawn from another side', async () => {
  const model = editor().getByRole('region', { name: 'Model cube.glb' });
  const view = model.getByRole('img', { name: 'Model view' });
  // the picture at rest: two captures in a row alike
  let before = await view.screenshot();
  await waitFor(
    async () => {
      const now = await view.screenshot();
      const still = (await changedShare(before, now)) < 0.001;
      before = now;
      return still;
    },
    { what: 'the view at rest' },
  );
  const box = await view.boundingBox();
  const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
  await s.page.mouse.move(x, y);
  await s.page.mouse.down();
  await s.page.mouse.move(x + 140, y + 40, { steps: 10 });
  await s.page.mouse.up();
  // the cube turns: a good part of the picture is drawn anew
  await waitFor(async () => (await changedShare(before, await view.screenshot())) > 0.05, { what: 'the model drawn from the orbited camera' });
  await shot('orbited');
});

test('the layout picture is drawn as the panel draws it, encoded in png.worker and saved beside the model as .uv.png', async () => {
  const model = editor().getByRole('region', { name: 'Model cube.glb' });
  await model.getByRole('button', { name: 'Save layout picture' }).click();
  await model.getByRole('status').getByText('Saved the layout picture as cube.glb.uv.png.').waitFor();
  assert.ok(
    s.requests.some((r) => new URL(r.url()).pathname === '/assets/png.worker.js'),
    'encoded in png.worker',
  );
  const bytes = await readFile(join(s.projectDir, 'cube.glb.uv.png'));
  if (process.env.QV_WEB_SHOTS) await writeFile(join(process.env.QV_WEB_SHOTS, 'threed-layout-picture.png'), bytes);
  const picture = await decodePng(bytes);
  assert.deepEqual([picture.width, picture.height], [1024, 1024]);
  assert.ok(picture.drawn > 1024 * 10, `the layout is drawn: ${picture.drawn} pixels`);
});

test('a saved unwrap the page cannot take says why, and one of an older model says it no longer fits', async () => {
  const good = await readFile(join(s.projectDir, 'cube.glb.qvuv'));
  const newer = Buffer.from(good);
  newer.writeUInt32LE(3, 4);
  const cases = [
    [newer, "The model's unwrap was saved by a newer Quorvane: update to open it."],
    [Buffer.from('QVUV\x01\x00\x00\x00not zlib', 'binary'), "The model's saved unwrap is damaged."],
    [Buffer.from('PNG!'), "The model's saved unwrap is not an unwrap file."],
  ];
  const model = editor().getByRole('region', { name: 'Model cube.glb' });
  for (const [bytes, text] of cases) {
    await writeFile(join(s.projectDir, 'cube.glb.qvuv'), bytes);
    await model.getByRole('button', { name: 'Open saved' }).click();
    await model.getByRole('alert').getByText(text, { exact: true }).waitFor();
  }
  await writeFile(join(s.projectDir, 'cube.glb.qvuv'), good);

  // the same vertex count, one corner moved: the fingerprint tells
  await writeFile(join(s.projectDir, 'cube.glb'), cubeGlb(0.25));
  await model.getByRole('button', { name: 'Close model' }).click();
  const changed = await openProjectModel('cube.glb');
  await changed.getByText(/The model has changed since this unwrap was saved \(shape 1\)/).waitFor();
  await changed.getByRole('button', { name: 'Unwrap', exact: true }).click();
  await changed.locator('.three-facts').getByText('not saved yet').waitFor({ timeout: 120_000 });
  assert.equal(await changed.getByText(/has changed since/).count(), 0);
});

test('the UV engine lays the model out as well, one island a face of the box, and its unwrap saves the same way', async () => {
  const model = editor().getByRole('region', { name: 'Model cube.glb' });
  await model.getByRole('radio', { name: /UV engine/ }).check();
  await model.getByRole('button', { name: 'Unwrap', exact: true }).click();
  await model.getByText(/^Stretch \d+\.\d\d · covers \d+% of the square$/).waitFor({ timeout: 120_000 });
  assert.equal(await model.locator('.three-facts strong').textContent(), '6 islands');
  assert.ok(
    s.requests.some((r) => new URL(r.url()).pathname === '/assets/uvEngine.worker.js'),
    'the engine ran in its worker',
  );
  await shot('uv-engine');
  await model.getByRole('button', { name: 'Save unwrap' }).click();
  await model.getByText('Saved as cube.glb.qvuv.').waitFor();
  const read = core.readUnwrapFile(new Uint8Array(await readFile(join(s.projectDir, 'cube.glb.qvuv'))));
  assert.ok('unwrap' in read, JSON.stringify(read));
  const [layout] = read.unwrap.layouts;
  assert.deepEqual([read.unwrap.islands, layout.shape, layout.source, layout.index.length], [6, 1, 24, 36]);
  assert.ok(layout.xref.every((x) => x < 24) && layout.uv.every((c) => c >= 0 && c <= 1));
  await model.getByRole('radio', { name: /Atlas/ }).check();
});

test('a .gltf of the project reads its buffer from the file beside it', async () => {
  await editor().getByRole('region', { name: 'Model cube.glb' }).getByRole('button', { name: 'Close model' }).click();
  const model = await openProjectModel('box.gltf', { button: /box\.gltf/ });
  await model.getByRole('button', { name: 'Unwrap', exact: true }).click();
  await model
    .locator('.three-facts')
    .getByText(/^\d+ islands?$/)
    .waitFor({ timeout: 120_000 });
  await model.getByRole('button', { name: 'Close model' }).click();
  await openProjectModel('cube.glb');
});

test('a .gltf opened again after its buffer was written anew shows the new buffer, not the one the browser kept', async () => {
  await editor().getByRole('region', { name: 'Model cube.glb' }).getByRole('button', { name: 'Close model' }).click();
  const write = async (divisions) => {
    const { json, bin } = plainGltf(boxMesh(divisions));
    json.buffers[0].uri = 'again.bin';
    await writeFile(join(s.projectDir, 'models', 'again.gltf'), JSON.stringify(json));
    await writeFile(join(s.projectDir, 'models', 'again.bin'), bin);
  };
  await write(1);
  // the browser's cache is on only outside the harness's route
  const first = await s.withBrowserCache(() => openProjectModel('again.gltf', { button: /again\.gltf/ }));
  await first.getByRole('button', { name: 'Close model' }).click();
  await first.waitFor({ state: 'detached' });
  // a re-export: each face now a 2×2 grid, 48 triangles, under the same names
  await write(2);
  const second = await s.withBrowserCache(() => openProjectModel('again.gltf', { button: /again\.gltf/, triangles: 48 }));
  await second.getByRole('button', { name: 'Close model' }).click();
  await openProjectModel('cube.glb');
});

test('a model that names its files on another site is refused with the reason, and nothing is asked of that site', async () => {
  await editor().getByRole('region', { name: 'Model cube.glb' }).getByRole('button', { name: 'Close model' }).click();
  const asked = [];
  const { bin } = cubeGltf();
  const site = await startFakeService(0, (req) => {
    asked.push(req.url);
    return { body: Buffer.from(bin), type: 'application/octet-stream' };
  });
  try {
    const cases = [
      ['far.gltf', `${site.url}/box.bin`],
      ['far-up.gltf', `HTTP://127.0.0.1:${new URL(site.url).port}/up.bin`],
    ];
    for (const [name, uri] of cases) {
      const { gltf } = cubeGltf(uri);
      await writeFile(join(s.projectDir, 'models', name), gltf);
    }
    for (const [name, uri] of cases) {
      await editor()
        .getByRole('list', { name: 'Project models' })
        .getByRole('button', { name: new RegExp(name.replace('.', '\\.')) })
        .waitFor();
      await editor()
        .getByRole('list', { name: 'Project models' })
        .getByRole('button', { name: new RegExp(name.replace('.', '\\.')) })
        .click();
      const model = editor().getByRole('region', { name: `Model ${name}` });
      await model.getByRole('alert').getByText(`names a file on another site (${uri})`, { exact: false }).waitFor();
      await shot(`refused-${name}`);
      await model.getByRole('button', { name: 'Close model' }).click();
      await model.waitFor({ state: 'detached' });
    }
    assert.deepEqual(asked, [], 'the other site was never asked');
  } finally {
    await site.close();
  }
  await openProjectModel('cube.glb');
});

test('a .gltf whose side file the server refuses says which file and why', async () => {
  const open = editor().getByRole('region', { name: 'Model cube.glb' });
  if (await open.count()) await open.getByRole('button', { name: 'Close model' }).click();
  await writeFile(join(scratch, 'outside.bin'), cubeGltf().bin);
  await symlink(join(scratch, 'outside.bin'), join(s.projectDir, 'models', 'away.bin'));
  const unpainted = texturedGltf(boxMesh(1), await readFile(join(scratch, 'paint.png')));
  unpainted.json.images = [{ uri: 'lost.png', mimeType: 'image/png' }];
  unpainted.json.buffers[0].uri = 'unpainted.bin';
  await writeFile(join(s.projectDir, 'models', 'unpainted.bin'), unpainted.bin);
  // each: the model, the side file it names, and the server's refusal of that file
  const cases = [
    { name: 'lost.gltf', uri: 'lost.bin', refusal: 'No file at models/lost.bin' },
    { name: 'up.gltf', uri: '../../outside.bin', refusal: 'Path outside project: models/../../outside.bin' },
    { name: 'away.gltf', uri: 'away.bin', refusal: 'Path outside project: models/away.bin' },
    // a picture: the model is shown without it
    { name: 'unpainted.gltf', uri: 'lost.png', refusal: 'No file at models/lost.png', gltf: JSON.stringify(unpainted.json), shown: true },
  ];
  for (const c of cases) await writeFile(join(s.projectDir, 'models', c.name), c.gltf ?? cubeGltf(c.uri).gltf);
  for (const c of cases) {
    const button = editor()
      .getByRole('list', { name: 'Project models' })
      .getByRole('button', { name: new RegExp(`^${c.name.replace('.', '\\.')}`) });
    await button.click();
    const model = editor().getByRole('region', { name: `Model ${c.name}` });
    // the open refused, or the model shown and what it lacks said
    const said = model.getByRole('alert');
    await said.waitFor();
    const why = `The model's file ${c.uri} could not be read: ${c.refusal}`;
    assert.equal(await said.textContent(), c.shown ? `${why}; the model is shown without it.` : `Could not open ${c.name}: ${why}`, `${c.name}: which file and why`);
    assert.equal(await model.getByText(/1 shape · 12 triangles/).count(), c.shown ? 1 : 0, `${c.name}: the model shown or not`);
    await shot(`side-file-${c.name}`);
    await model.getByRole('button', { name: 'Close model' }).click();
    await model.waitFor({ state: 'detached' });
  }
  await openProjectModel('cube.glb');
});

test('a stop ends the unwrap at once, and a library model the page cannot read shows why', async () => {
  const model = editor().getByRole('region', { name: 'Model cube.glb' });
  // hold the unwrapper's module so the stop meets a running worker
  let release;
  const held = new Promise((r) => (release = r));
  await s.page.route('**/assets/watlas.wasm', async (route) => {
    await held;
    await route.continue().catch(() => {});
  });
  await model.getByRole('button', { name: 'Unwrap', exact: true }).click();
  await model.getByText('Starting the unwrapper…').waitFor();
  await model.getByRole('button', { name: 'Stop' }).click();
  await model.getByRole('alert').getByText('The unwrap was stopped.', { exact: true }).waitFor();
  await waitFor(() => !s.page.workers().some((w) => new URL(w.url()).pathname === '/assets/unwrap.worker.js'), { what: 'the stopped worker gone' });
  release();
  await s.page.unroute('**/assets/watlas.wasm');

  const put = await fetch(`${s.server.base}/api/three-d/assets/models/broken.glb`, {
    method: 'PUT',
    headers: { 'x-quorvane-token': TOKEN, 'content-type': 'application/octet-stream' },
    body: Buffer.from('glTF\x02\x00\x00\x00\x0c\x00\x00\x00', 'binary'),
  });
  assert.ok(put.ok, `store the model: ${put.status}`);
  await model.getByRole('button', { name: 'Close model' }).click();
  await editor().getByRole('button', { name: 'Refresh' }).click();
  await editor()
    .getByRole('navigation', { name: 'Asset kinds' })
    .getByRole('button', { name: /Models\s*1/ })
    .click();
  await editor()
    .getByRole('list', { name: 'Assets' })
    .getByRole('button', { name: /^broken\.glb/ })
    .click();
  await editor()
    .getByRole('region', { name: 'Model broken.glb' })
    .getByRole('alert')
    .getByText(/^Could not open broken\.glb: The model could not be read/)
    .waitFor();
  await shot('failed');
  await waitFor(async () => await editor().getByRole('button', { name: 'Unwrap', exact: true }).isDisabled(), { what: 'no unwrap without a model' });
});

test("the server's 3D editor log hears of models opened, unwraps made and stopped, and saved unwraps that no longer fit", async () => {
  const expected = [
    /^opened project file cube\.glb: 1 shape, 24 vertices, 12 triangles in \d+ ms$/,
    /^unwrapped project file cube\.glb with the atlas: \d+ islands?, 0 slivers in \d+ ms$/,
    /^unwrapped project file cube\.glb with the UV engine: 6 islands, 0 slivers in \d+ ms$/,
    /^unwrap of project file cube\.glb with the atlas failed: The unwrap was stopped\.$/,
    /^the saved unwrap of project file cube\.glb no longer fits shape 1$/,
    /^opened project file models\/box\.gltf: 1 shape, 24 vertices, 12 triangles in \d+ ms$/,
  ];
  const lines = await waitFor(
    async () => {
      const now = await editorLog();
      return expected.every((line) => now.some((l) => line.test(l))) && now;
    },
    { what: `the 3D editor log: ${expected.join(', ')}` },
  );
  for (const secret of [TOKEN, 'account-token-1']) assert.ok(!lines.some((l) => l.includes(secret)), 'no token in the log');
});

test("the page carries three's Draco decoder under /three/draco/ and watlas's module beside the worker", async () => {
  const got = await s.page.evaluate(async () => {
    const files = ['/three/draco/draco_decoder.wasm', '/three/draco/draco_wasm_wrapper.js', '/three/draco/draco_decoder.js', '/assets/watlas.wasm'];
    return Promise.all(
      files.map(async (file) => {
        const response = await fetch(file);
        const bytes = new Uint8Array(await response.arrayBuffer());
        return {
          file,
          ok: response.ok,
          wasm: file.endsWith('.wasm') ? WebAssembly.validate(bytes) : null,
          script: file.endsWith('.js') ? new TextDecoder().decode(bytes).includes('DracoDecoderModule') : null,
        };
      }),
    );
  });
  for (const f of got) assert.ok(f.ok && f.wasm !== false && f.script !== false, JSON.stringify(f));
});

test('a library model keeps its unwrap as its own file .qvuv.bin and opens again with it; its layout picture is an own file too', async () => {
  const put = await fetch(`${s.server.base}/api/three-d/assets/models/crate.glb`, {
    method: 'PUT',
    headers: { 'x-quorvane-token': TOKEN, 'content-type': 'model/gltf-binary' },
    body: cubeGlb(),
  });
  assert.ok(put.ok, `store the model: ${put.status}`);
  const ownFile = async (name) => {
    const got = await fetch(`${s.server.base}/api/three-d/assets/models/crate.glb/files/${encodeURIComponent(name)}`, { headers: { 'x-quorvane-token': TOKEN } });
    assert.ok(got.ok, `${name}: ${got.status} ${got.ok ? '' : await got.text()}`);
    return Buffer.from(await got.arrayBuffer());
  };
  await editor().getByRole('button', { name: 'Close model' }).click();
  await editor().getByRole('button', { name: 'Refresh' }).click();
  await editor()
    .getByRole('list', { name: 'Assets' })
    .getByRole('button', { name: /^crate\.glb/ })
    .click();
  const model = editor().getByRole('region', { name: 'Model crate.glb' });
  await model.getByText(/Library model · 1 shape · 12 triangles/).waitFor();
  // nothing saved yet: the model opens without a word about it
  await model.getByText('Unwrap lays the model').waitFor();
  await model.getByRole('button', { name: 'Unwrap', exact: true }).click();
  const facts = model.locator('.three-facts');
  await facts.getByText('not saved yet').waitFor({ timeout: 120_000 });
  const islands = await facts.locator('strong').textContent();
  await model.getByRole('button', { name: 'Save unwrap' }).click();
  await model.getByText('Saved as crate.glb.qvuv.bin.').waitFor();
  const read = core.readUnwrapFile(new Uint8Array(await ownFile('crate.glb.qvuv.bin')));
  assert.ok('unwrap' in read, JSON.stringify(read));
  assert.deepEqual([`${read.unwrap.islands} island${read.unwrap.islands === 1 ? '' : 's'}`, read.unwrap.layouts[0].source], [islands, 24]);

  await model.getByRole('button', { name: 'Save layout picture' }).click();
  await model.getByRole('status').getByText('Saved the layout picture as crate.glb.uv.png.').waitFor();
  const picture = await decodePng(await ownFile('crate.glb.uv.png'));
  assert.deepEqual([picture.width, picture.height], [1024, 1024]);

  // closed and opened again, the library model comes back with its saved unwrap
  await model.getByRole('button', { name: 'Close model' }).click();
  await editor()
    .getByRole('list', { name: 'Assets' })
    .getByRole('button', { name: /^crate\.glb/ })
    .click();
  const again = editor().getByRole('region', { name: 'Model crate.glb' });
  await again.locator('.three-facts').getByText('from the saved file').waitFor();
  assert.equal(await again.locator('.three-facts strong').textContent(), islands);
  await again.getByRole('button', { name: 'Open saved' }).click();
  await again.getByText('Opened crate.glb.qvuv.bin.').waitFor();
  await shot('library-reopened');
});

test('Draco and meshopt compressed models open with the points and triangles of their source, and unwrap', async () => {
  const open = editor().getByRole('button', { name: 'Close model' });
  if (await open.count()) await open.click();
  const points = COMPRESSED_SOURCE.positions.length / 3;
  const triangles = COMPRESSED_SOURCE.index.length / 3;
  for (const { file } of COMPRESSED) {
    const model = await openProjectModel(file, { triangles });
    await model.getByRole('button', { name: 'Unwrap', exact: true }).click();
    const facts = model.locator('.three-facts');
    await facts.getByText('not saved yet').waitFor({ timeout: 120_000 });
    const islands = Number((await facts.locator('strong').textContent()).split(' ')[0]);
    assert.ok(islands >= 6 && islands <= triangles, `${file}: atlas islands ${islands}`);
    // the saved unwrap carries the counts of the geometry the page decoded
    await model.getByRole('button', { name: 'Save unwrap' }).click();
    await model.getByText(`Saved as ${file}.qvuv.`).waitFor();
    const read = core.readUnwrapFile(new Uint8Array(await readFile(join(s.projectDir, `${file}.qvuv`))));
    assert.ok('unwrap' in read, `${file}: ${JSON.stringify(read)}`);
    const [layout] = read.unwrap.layouts;
    assert.deepEqual([read.unwrap.layouts.length, layout.source, layout.index.length], [1, points, triangles * 3], file);
    // decoded connectivity and positions: a flat face per island, laid out unstretched
    await model.getByRole('radio', { name: /UV engine/ }).check();
    await model.getByRole('button', { name: 'Unwrap', exact: true }).click();
    await model.getByText(/^Stretch 1\.00 · covers \d+% of the square$/).waitFor({ timeout: 120_000 });
    assert.equal(await facts.locator('strong').textContent(), '6 islands', file);
    await shot(file.replace('.glb', ''));
    await model.getByRole('button', { name: 'Close model' }).click();
  }
  const fetched = new Set(s.requests.map((r) => new URL(r.url()).pathname));
  for (const file of ['/three/draco/draco_wasm_wrapper.js', '/three/draco/draco_decoder.wasm']) assert.ok(fetched.has(file), `${file} fetched`);
});

test('where the page has no WebAssembly, a Draco model opens through the script build of the decoder', async () => {
  const page = await s.context.newPage();
  try {
    await page.addInitScript(() => delete globalThis.WebAssembly);
    const fetched = [];
    page.on('request', (r) => fetched.push(new URL(r.url()).pathname));
    await openEditor(page);
    await openProjectModel('draco.glb', { triangles: COMPRESSED_SOURCE.index.length / 3, page });
    assert.ok(fetched.includes('/three/draco/draco_decoder.js'), 'the script build was fetched');
    assert.ok(!fetched.includes('/three/draco/draco_decoder.wasm'), 'the WebAssembly build was not');
  } finally {
    await page.close();
  }
});

test('a closed model lets go of its textures on the graphics card at once, not when the page is next collected', async () => {
  const page = await s.context.newPage();
  // every texture a WebGL context made and has not deleted, by number, while that context lives
  await page.addInitScript(() => {
    const live = new Map();
    let made = 0;
    window.__liveTextures = () => [...live.values()].filter(({ gl }) => !gl.isContextLost()).map(({ n }) => n);
    for (const Context of [WebGLRenderingContext, WebGL2RenderingContext]) {
      const { createTexture, deleteTexture } = Context.prototype;
      Context.prototype.createTexture = function () {
        const texture = createTexture.call(this);
        if (texture) live.set(texture, { gl: this, n: ++made });
        return texture;
      };
      Context.prototype.deleteTexture = function (texture) {
        live.delete(texture);
        return deleteTexture.call(this, texture);
      };
    }
  });
  const live = () => page.evaluate(() => window.__liveTextures());
  try {
    await openEditor(page);
    const before = new Set(await live());
    // the textures the model's view made (whatever the window showed already)
    const made = async () => (await live()).filter((n) => !before.has(n));
    const model = await openProjectModel('painted.glb', { page });
    await waitFor(async () => (await made()).length > 0, { what: 'the painted box drawn with its texture', timeoutMs: 30_000 });
    if (process.env.QV_WEB_SHOTS) await page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'threed-painted.png') });
    await model.getByRole('button', { name: 'Close model' }).click();
    await model.waitFor({ state: 'detached' });
    const freed = await waitFor(async () => (await made()).length === 0, { what: 'the textures let go', timeoutMs: 10_000 }).then(
      () => true,
      () => false,
    );
    assert.ok(freed, `${(await made()).length} textures still held on the graphics card after the model closed`);
  } finally {
    await page.close();
  }
});

test('an unwrap not saved yet is not dropped unasked: a reload and Close model ask first, a saved one neither', async () => {
  const page = await s.context.newPage();
  try {
    await openEditor(page);
    const model = await openProjectModel('cube.glb', { page });
    await model.getByRole('button', { name: 'Unwrap', exact: true }).click();
    const facts = model.locator('.three-facts');
    await facts.getByText('not saved yet').waitFor({ timeout: 120_000 });
    assert.equal(await reloadAsks(page), true, 'the reload asks before it drops the unwrap');
    // staying keeps it; Close model asks as well, and staying keeps it again
    const asked = [];
    page.once('dialog', (d) => (asked.push(d.message()), d.dismiss()));
    await model.getByRole('button', { name: 'Close model' }).click();
    await waitFor(() => asked.length === 1, { what: 'the question of Close model' });
    assert.deepEqual(asked, ['The unwrap of cube.glb is not saved yet. Close the model and drop it?']);
    await facts.getByText('not saved yet').waitFor();
    if (process.env.QV_WEB_SHOTS) await page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'threed-unsaved-unwrap.png') });

    await model.getByRole('button', { name: 'Save unwrap' }).click();
    await model.getByText('Saved as cube.glb.qvuv.').waitFor();
    assert.equal(await reloadAsks(page), false, 'a saved unwrap lets the page go');
  } finally {
    await page.close();
  }
});

test('a scene change not written yet is not dropped unasked: a reload asks while its write waits, not once it is written', async () => {
  const page = await s.context.newPage();
  try {
    await openEditor(page);
    // the window's scene writes are held until the reload has asked
    let release;
    const held = new Promise((r) => (release = r));
    const writes = [];
    await page.route('**/api/media/projects/*/scenes/session', async (route) => {
      if (route.request().method() !== 'PUT') return route.continue();
      writes.push(route.request().postDataJSON());
      await held;
      await route.continue().catch(() => {});
    });
    await openProjectModel('draco.glb', { triangles: COMPRESSED_SOURCE.index.length / 3, page });
    await waitFor(() => writes.some((w) => w.scenes.some((scene) => scene.doc.objects.some((o) => o.name === 'draco.glb'))), { what: "the scene's write under way" });
    assert.equal(await reloadAsks(page), true, 'the reload asks while the scene is not written');
    const written = page.waitForResponse((r) => r.url().endsWith('/scenes/session') && r.request().method() === 'PUT');
    release();
    await written;
    await page.unroute('**/api/media/projects/*/scenes/session');
    await waitFor(async () => !(await reloadAsks(page)), { what: 'a reload that no longer asks' });
    // the reloaded window shows the scene with its model
    await editor(page).getByRole('region', { name: 'Model draco.glb' }).waitFor();
  } finally {
    await page.close();
  }
});

test('a project model larger than the editor opens is refused before it is read, and the editor stays usable', async () => {
  // a sparse file of 257 MiB: nothing of it is on the disk
  const huge = join(s.projectDir, 'huge.glb');
  await writeFile(huge, '');
  await truncate(huge, 257 * 1024 * 1024);
  try {
    const page = await s.context.newPage();
    try {
      await openEditor(page);
      const list = editor(page).getByRole('list', { name: 'Project models' });
      await list.getByRole('button', { name: 'huge.glb' }).click();
      const model = editor(page).getByRole('region', { name: 'Model huge.glb' });
      const refusal = model.getByRole('alert').filter({ hasText: /^Could not open/ });
      await refusal.waitFor({ timeout: 120_000 });
      assert.equal(await refusal.textContent(), 'Could not open huge.glb: huge.glb is 257 MB; the 3D editor opens models up to 256 MB.');
      if (process.env.QV_WEB_SHOTS) await page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'threed-too-large.png') });
      await model.getByRole('button', { name: 'Close model' }).click();
      await openProjectModel('cube.glb', { page });
    } finally {
      await page.close();
    }
  } finally {
    await rm(huge, { force: true });
  }
});

test('the unwrap engine and the checker a tab was left with are as they were after a reload', async () => {
  const page = await s.context.newPage();
  const model = () => editor(page).getByRole('region', { name: 'Model cube.glb' });
  const engine = () => model().getByRole('radio', { name: /^UV engine/ });
  const checker = () => model().getByRole('checkbox', { name: 'Checker on the model' });
  try {
    await openEditor(page);
    await openProjectModel('cube.glb', { page });
    await model().getByRole('button', { name: 'Unwrap', exact: true }).click();
    await model().locator('.three-facts').getByText('not saved yet').waitFor({ timeout: 120_000 });
    await model().getByRole('button', { name: 'Save unwrap' }).click();
    await model().getByText('Saved as cube.glb.qvuv.').waitFor();
    await engine().check();
    await checker().uncheck();
    // reloaded once the scene's write is in (until then the page asks first)
    await waitFor(async () => !(await reloadAsks(page)), { what: 'the page reloaded' });
    await page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
    if (!(await editor(page).count())) {
      await page.getByRole('menubar').getByRole('menuitem', { name: 'Studio', exact: true }).click();
      await page.getByRole('menu', { name: 'Studio' }).getByRole('menuitemcheckbox', { name: '3D Editor' }).click();
    }
    // the saved unwrap opens with the model again, under the choice the tab was left with
    await checker().waitFor({ timeout: 120_000 });
    assert.deepEqual({ uv: await engine().isChecked(), checker: await checker().isChecked() }, { uv: true, checker: false });
    if (process.env.QV_WEB_SHOTS) await page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'threed-choice-after-reload.png') });
  } finally {
    await page.close();
  }
});

/**
 * The model view's picture once the graphics card has drawn its last frame
 * (the view is no longer busy) and two captures in a row are alike (the
 * orbit's damping has settled).
 */
async function viewAtRest(model) {
  const view = model.getByRole('img', { name: 'Model view' });
  await model.locator('canvas[aria-label="Model view"][aria-busy="false"]').waitFor({ timeout: 120_000 });
  let before = await view.screenshot();
  let still = before;
  await waitFor(
    async () => {
      const now = await view.screenshot();
      const alike = (await changedShare(before, now)) < 0.001;
      before = now;
      still = now;
      return alike;
    },
    { what: 'the view at rest' },
  );
  return still;
}

test("a large model's shapes are read in shapes.worker, and it shows and fits its unwrap as when read on the page's own thread", async () => {
  const read = async (page, name) => {
    const model = await openProjectModel(name, { triangles: FINE_TRIANGLES, page });
    return { model, picture: await viewAtRest(model) };
  };
  const worker = (r) => new URL(r.url()).pathname === '/assets/shapes.worker.js';
  const inWorker = await read(s.page, 'fine.glb');
  // the worker is started once for the page, by the first model it opened
  assert.ok(s.requests.some(worker), 'the shapes were read in shapes.worker');
  await shot('fine');
  const kept = await openProjectModel('fine-kept.glb', { triangles: FINE_TRIANGLES });
  await kept.locator('.three-facts').getByText('from the saved file').waitFor();
  assert.equal(await kept.getByText(/has changed since/).count(), 0, 'the fingerprint read in the worker is the one of the source mesh');

  // another window whose worker cannot load reads them itself
  const here = await s.context.newPage();
  try {
    const refused = [];
    await here.route('**/assets/shapes.worker.js', (route) => {
      refused.push(route.request().url());
      return route.abort('connectionrefused');
    });
    await openEditor(here);
    const onThread = await read(here, 'fine.glb');
    assert.equal(refused.length, 1, 'the worker was asked for and refused');
    assert.ok((await changedShare(inWorker.picture, onThread.picture)) < 0.01, 'the same model in the same frame');
    const keptHere = await openProjectModel('fine-kept.glb', { triangles: FINE_TRIANGLES, page: here });
    await keptHere.locator('.three-facts').getByText('from the saved file').waitFor();
  } finally {
    await here.close();
  }
});

test("a model's unwrap and layout picture saved once another window opened another project are written in neither project", async () => {
  // both projects hold a model at the same path; this one also a model of its own
  const mine = await makeFixtureProject(join(scratch, 'twin-mine'), { 'twin.glb': cubeGlb(), 'mine-only.glb': cubeGlb() });
  const theirs = await makeFixtureProject(join(scratch, 'twin-theirs'), { 'twin.glb': cubeGlb() });
  await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: mine }) });
  const models = editor().getByRole('list', { name: 'Project models' });
  await waitFor(
    async () => {
      // the new project comes up in another view: the editor brought forward again
      if (!(await editor().isVisible())) {
        await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Studio', exact: true }).click();
        await s.page.getByRole('menu', { name: 'Studio' }).getByRole('menuitemcheckbox', { name: '3D Editor' }).click();
      }
      return (await models.getByRole('button', { name: 'mine-only.glb' }).count()) > 0;
    },
    { what: 'the editor on its project' },
  );
  const model = await openProjectModel('twin.glb');
  await model.getByRole('button', { name: 'Unwrap', exact: true }).click();
  await model.locator('.three-facts').getByText('not saved yet').waitFor({ timeout: 120_000 });
  const second = await s.context.newPage();
  // the first window's take-up of the other project waits until its saves were answered
  let release;
  const released = new Promise((resolve) => (release = resolve));
  const liftTakeUp = await holdProjectTakeUp(s.page, released);
  const refusal = `The project ${mine} is not the open one`;
  // each: the button, the file it would write beside the model, and the refusal it says
  const cases = [
    { button: 'Save unwrap', file: 'twin.glb.qvuv', said: `Could not save the unwrap: ${refusal}` },
    { button: 'Save layout picture', file: 'twin.glb.uv.png', said: `Could not save the layout picture: ${refusal}` },
  ];
  try {
    await second.goto(s.site.origin + '/');
    await second.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
    const noticed = s.page.waitForRequest((q) => new URL(q.url()).pathname === '/api/projects/active');
    const opening = await second.evaluate(
      async ({ base, token, project }) =>
        (await fetch(`${base}/api/projects/open`, { method: 'POST', headers: { 'x-quorvane-token': token, 'content-type': 'application/json' }, body: JSON.stringify({ path: project }) })).status,
      { base: s.server.base, token: TOKEN, project: theirs },
    );
    assert.equal(opening, 200, 'the second window opened the other project');
    await noticed;
    for (const c of cases) {
      const put = s.page.waitForResponse((a) => a.request().method() === 'PUT' && new URL(a.url()).pathname === '/api/files/raw');
      await model.getByRole('button', { name: c.button }).click();
      await put;
      await shot(`other-project-${c.file}`);
      assert.equal(await exists(join(theirs, c.file)), false, `${c.button}: nothing written beside the other project's model`);
      assert.equal(await exists(join(mine, c.file)), false, `${c.button}: nothing written beside this project's model`);
      await model.getByText(c.said).waitFor();
    }
  } finally {
    release();
    await liftTakeUp();
    await second.close();
  }
  await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: s.projectDir }) });
});

test("a model and a .gltf's side file read once another window opened another project are not that project's", async () => {
  // both projects hold the models at the same paths; theirs are other boxes
  const side = cubeGltf('side.bin');
  const finer = plainGltf(boxMesh(2));
  const mine = await makeFixtureProject(join(scratch, 'reads-mine'), { 'both.glb': cubeGlb(), 'side.gltf': side.gltf, 'side.bin': side.bin, 'reads-mine-only.glb': cubeGlb() });
  const theirs = await makeFixtureProject(join(scratch, 'reads-theirs'), {
    'both.glb': glb(finer.json, finer.bin),
    'side.gltf': side.gltf,
    'side.bin': cubeParts(0.5).bin,
  });
  const models = editor().getByRole('list', { name: 'Project models' });
  const second = await s.context.newPage();
  await second.goto(s.site.origin + '/');
  await second.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
  const refusal = `The project ${mine} is not the open one`;
  const raw = (path) => (url) => url.pathname === '/api/files/raw' && url.searchParams.get('path') === path;
  // each: the model opened, the read that reaches the server once the other project is open, and what the editor says
  const cases = [
    { model: 'both.glb', read: raw('both.glb'), said: `Could not open both.glb: ${refusal}` },
    { model: 'side.gltf', read: raw('side.bin'), said: `Could not open side.gltf: The model's file side.bin could not be read: ${refusal}` },
  ];
  try {
    for (const c of cases) {
      await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: mine }) });
      await waitFor(
        async () => {
          // the new project comes up in another view: the editor brought forward again
          if (!(await editor().isVisible())) {
            await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Studio', exact: true }).click();
            await s.page.getByRole('menu', { name: 'Studio' }).getByRole('menuitemcheckbox', { name: '3D Editor' }).click();
          }
          return (await models.getByRole('button', { name: 'reads-mine-only.glb' }).count()) > 0;
        },
        { what: 'the editor on its project' },
      );
      // the read waits until the second window opened the other project, the first window's take-up of it until the end of the case
      let switched, done;
      const opened = new Promise((resolve) => (switched = resolve));
      const over = new Promise((resolve) => (done = resolve));
      const later = async (route) => {
        await opened;
        await route.fallback();
      };
      await s.page.route(c.read, later);
      const liftTakeUp = await holdProjectTakeUp(s.page, over);
      let takenUp;
      try {
        const asked = s.page.waitForRequest((q) => c.read(new URL(q.url())));
        await models.getByRole('button', { name: c.model }).click();
        await asked;
        const opening = await second.evaluate(
          async ({ base, token, project }) =>
            (await fetch(`${base}/api/projects/open`, { method: 'POST', headers: { 'x-quorvane-token': token, 'content-type': 'application/json' }, body: JSON.stringify({ path: project }) })).status,
          { base: s.server.base, token: TOKEN, project: theirs },
        );
        assert.equal(opening, 200, 'the second window opened the other project');
        const answer = s.page.waitForResponse((a) => c.read(new URL(a.url())));
        switched();
        assert.equal((await answer).status(), 409, `${c.model}: refused`);
        const model = editor().getByRole('region', { name: `Model ${c.model}` });
        await model.getByRole('alert').filter({ hasText: c.said }).waitFor();
        assert.equal(await model.getByText(/1 shape · \d+ triangles/).count(), 0, `${c.model}: not the other project's model shown`);
        await shot(`other-project-read-${c.model}`);
        await model.getByRole('button', { name: 'Close model' }).click();
      } finally {
        switched();
        // the window takes the other project up now: the next case opens this one again only after it
        takenUp = s.page.waitForResponse(async (a) => new URL(a.url()).pathname === '/api/projects/active' && (await a.text()).includes(theirs));
        done();
        await s.page.unroute(c.read, later);
        await liftTakeUp();
      }
      await takenUp;
    }
  } finally {
    await second.close();
  }
  await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: s.projectDir }) });
});

const exists = (file) =>
  access(file).then(
    () => true,
    () => false,
  );
