// texture_from_pictures carried out by the 3D editor, for a developer account
// (private network: the fake remote service on 8002) on the real server: a
// box with no UVs is unwrapped, a red front and a blue back picture on white
// backdrops are laid on from their sides, and the textured box comes back
// with its scene after a reload; with the 3D editor never opened the tool
// says so at once.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { api, buildLocalRemoteBundle, holdProjectTakeUp, makeFixtureProject, startStudio, waitFor } from './harness.mjs';
import { boxMesh, glb, plainGltf } from './glb.mjs';
import { loadPage, openWorkspace, startDeveloperAccount } from './workspaces.mjs';

let s;
let remote;
let scratch;

/** How long the page may take over the whole texturing: the door waits 240 s, the answer must come well inside it. */
const ANSWER_WITHIN_MS = 120_000;

async function shot(name) {
  if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, `threed-texture-${name}.png`) });
}

/** A picture of the box: a `colour` block, as tall as the box is to its width, on a white backdrop. */
async function picture(name, colour, box) {
  const file = join(scratch, name);
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=white:s=160x120', '-vf', `drawbox=${box}:color=${colour}:t=fill,format=rgb24`, '-frames:v', '1', file]);
  return readFile(file);
}

const tool = (tool_name, args) => api(s.server.base, '/api/tools/execute', { method: 'POST', body: JSON.stringify({ tool_name, args }) });
const probe = () => s.page.evaluate(() => window.__QUORVANE_THREE_D__?.probe() ?? null);

function assertTextured(found) {
  assert.ok(found, 'the front scene shows a textured model');
  const [r, g, b] = found.faces['+z'];
  assert.ok(r > 180 && g < 70 && b < 70, `the front is red: ${found.faces['+z']}`);
  const [r2, g2, b2] = found.faces['-z'];
  assert.ok(b2 > 180 && r2 < 70 && g2 < 70, `the back is blue: ${found.faces['-z']}`);
  assert.equal(found.white, 0, 'no backdrop white is left on the texture');
}

before(async () => {
  remote = await startDeveloperAccount();
  scratch = await mkdtemp(join(tmpdir(), 'qv-web-texture-'));
  const dist = await buildLocalRemoteBundle(scratch);
  // the box has positions and normals only: no UVs to lay a texture on
  const { json, bin } = plainGltf(boxMesh(2), 'Crate');
  s = await startStudio({
    project: true,
    dist,
    accountToken: 'account-token-1',
    projectFiles: {
      'models/crate.glb': glb(json, bin),
      'pictures/front.png': await picture('front.png', 'red', 'x=50:y=20:w=60:h=60'),
      // the back is shot from further away and off-centre: it is fitted to the box all the same
      'pictures/shot.png': await picture('shot.png', 'blue', 'x=20:y=40:w=40:h=40'),
    },
  });
  await loadPage(s);
});

after(async () => {
  await s?.close();
  await remote?.close();
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

test('with the 3D editor never opened in the window, the tool answers at once that it has not been', async () => {
  const began = Date.now();
  const refused = await tool('texture_from_pictures', { pictures: ['pictures/front.png'], model: 'models/crate.glb' });
  assert.equal(refused.success, false);
  assert.match(refused.error, /The 3D editor has not been opened in this window yet: switch_studio with 'three-d' opens it, then try again\./);
  assert.ok(Date.now() - began < 10_000, 'answered at once, not after the door gave up');
});

test('a box with no UVs is unwrapped and textured from a front and a back picture, and keeps its texture after a reload', async () => {
  const three = await openWorkspace(s.page, '3D Editor');
  await openWorkspace(s.page, 'Code');
  const began = Date.now();
  const done = await tool('texture_from_pictures', { pictures: ['pictures/front.png', 'pictures/shot.png'], model: 'models/crate.glb' });
  const took = Date.now() - began;
  assert.equal(done.success, true, JSON.stringify(done));
  assert.ok(took < ANSWER_WITHIN_MS, `answered in ${took} ms`);
  const said = done.data.text;
  assert.match(said, /crate\.glb/);
  assert.match(said, /unwrapped/);
  assert.match(said, /pictures\/front\.png from the front \(read from its name\)/);
  assert.match(said, /pictures\/shot\.png from the back \(the next free side\)/);
  assert.match(said, /The front and back sides were guesses: check them on the model\./);
  assert.ok(await s.page.locator('section.workspace[aria-label="Code"]').isVisible(), 'the Code workspace stays in front');
  assertTextured(await probe());
  assert.ok(
    s.requests.some((r) => new URL(r.url()).pathname === '/assets/texture.worker.js'),
    'baked in texture.worker',
  );

  await openWorkspace(s.page, '3D Editor');
  const model = three.getByRole('region', { name: 'Model crate.glb' });
  const layers = model.getByRole('list', { name: 'Texture layers' });
  await layers.getByText('front.png · side from its name').waitFor();
  await layers.getByText('shot.png · side guessed').waitFor();
  await shot('textured');

  // the scene keeps the textured copy among its files, and reopens with it
  const [project] = await api(s.server.base, '/api/media/projects');
  await waitFor(
    async () => {
      const session = await api(s.server.base, `/api/media/projects/${project.id}/scenes/session`);
      return session.scenes.some((scene) => scene.doc.objects?.[0]?.textured?.asset);
    },
    { what: 'the textured model in the saved scene session' },
  );
  await loadPage(s);
  const again = await openWorkspace(s.page, '3D Editor');
  await again.getByRole('tablist', { name: 'Open scenes' }).getByRole('tab', { name: /crate/ }).waitFor();
  await again
    .getByRole('region', { name: 'Model crate.glb' })
    .getByText(/1 shape · \d+ triangles/)
    .waitFor();
  assertTextured(await waitFor(probe, { what: 'the reopened texture' }));
  await shot('reopened');
});

test("each picture is a layer of its own: hiding the back one leaves the back to the front's colour, and the scene keeps that", async () => {
  const three = await openWorkspace(s.page, '3D Editor');
  const model = three.getByRole('region', { name: 'Model crate.glb' });
  await model.getByRole('button', { name: 'Hide Back layer' }).click();
  const blue = (found) => found && found.faces['-z'][2] > 180;
  await waitFor(async () => !blue(await probe()), { what: 'the back without its picture' });
  const hidden = await probe();
  assert.ok(hidden.faces['-z'][0] > 180, `the back takes the red of the front: ${hidden.faces['-z']}`);
  await model.getByRole('button', { name: 'Show Back layer' }).waitFor();
  await shot('back-hidden');

  const [project] = await api(s.server.base, '/api/media/projects');
  await waitFor(
    async () => {
      const session = await api(s.server.base, `/api/media/projects/${project.id}/scenes/session`);
      const layers = session.scenes[0]?.doc.objects?.[0]?.textured?.layers ?? [];
      return layers.map((l) => l.visible).join() === 'true,false';
    },
    { what: 'the hidden layer in the saved scene' },
  );
  await loadPage(s);
  const again = (await openWorkspace(s.page, '3D Editor')).getByRole('region', { name: 'Model crate.glb' });
  await again.getByRole('button', { name: 'Show Back layer' }).click();
  await waitFor(async () => blue(await probe()), { what: 'the back picture again' });
  assertTextured(await probe());
});

test('an object named that the scene does not hold is refused with the objects there are', async () => {
  const refused = await tool('texture_from_pictures', { pictures: ['pictures/front.png'], object: 'Teapot' });
  assert.equal(refused.success, false);
  assert.match(refused.error, /There is no object Teapot in the 3D editor; it holds crate\.glb\./);
});

test("a studio tool's reads of the project's files once another window opened another project are not that project's", async () => {
  const three = await openWorkspace(s.page, '3D Editor');
  await three
    .getByRole('region', { name: 'Model crate.glb' })
    .getByText(/1 shape · \d+ triangles/)
    .waitFor();
  const green = (found) => found && found.faces['+z'][1] > 180;
  assert.ok(!green(await probe()), 'the front is not green yet');
  // the other project holds a model and a picture of the same paths: another box, a green front
  const barrel = plainGltf(boxMesh(1), 'Barrel');
  const elsewhere = await makeFixtureProject(join(scratch, 'elsewhere'), {
    'models/crate.glb': glb(barrel.json, barrel.bin),
    'pictures/front.png': await picture('green.png', 'green', 'x=50:y=20:w=60:h=60'),
  });
  const open = (path) => api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path }) });
  // each: a tool the window carries out, the project file it reads, and what must not be the other project's
  const cases = [
    {
      tool: 'texture_from_pictures',
      args: { pictures: ['pictures/front.png'], object: 'crate.glb' },
      read: 'pictures/front.png',
      async notTheirs() {
        assert.ok(!green(await probe()), "the front is not the other project's picture");
      },
    },
    { tool: 'open_in_3d_editor', args: { path: 'models/crate.glb' }, read: 'models/crate.glb', notTheirs: async () => {} },
    { tool: 'open_in_media_editor', args: { path: 'pictures/front.png' }, read: 'pictures/front.png', notTheirs: async () => {} },
  ];
  // the window takes up the other project only once every tool was answered
  let lift;
  const lifted = new Promise((resolve) => (lift = resolve));
  const liftTakeUp = await holdProjectTakeUp(s.page, lifted);
  try {
    await open(elsewhere); // as another window does
    for (const c of cases) {
      const read = s.page.waitForResponse((a) => {
        const url = new URL(a.url());
        return url.pathname === '/api/files/raw' && url.searchParams.get('path') === c.read;
      });
      const refused = await tool(c.tool, c.args);
      assert.equal((await read).status(), 409, `${c.tool}: the read of ${c.read} refused`);
      assert.equal(refused.success, false, `${c.tool}: ${JSON.stringify(refused)}`);
      assert.match(refused.error, new RegExp(`The project ${s.projectDir} is not the open one`), c.tool);
      await c.notTheirs();
    }
    await shot('other-project-picture');
  } finally {
    lift();
    await liftTakeUp();
  }
  await open(s.projectDir);
});
