// The Design Editor against the real server (private network: the fake
// remote service on 8002 makes the account a developer's, who sees it): a
// design made, drawn in with the mouse, renamed, undone and redone, saved as a
// project file, opened again after a reload, and a frame exported as a PNG;
// two windows saving one design; a picture of the same name in another project.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { api, buildLocalRemoteBundle, holdProjectTakeUp, makeFixtureProject, startFakeService, startStudio, TOKEN, waitFor } from './harness.mjs';
import { openWorkspace as openStudioWorkspace } from './workspaces.mjs';

let s;
let remote;
let scratch;

async function shot(name) {
  if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, `design-${name}.png`) });
}

const openWorkspace = () => openStudioWorkspace(s.page, 'Design Editor');

async function ready(page = s.page) {
  await page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
  // the developer workspaces appear once the account record is in
  await page.getByRole('menubar').getByRole('menuitem', { name: 'Studio', exact: true }).click();
  await page.getByRole('menu', { name: 'Studio' }).getByRole('menuitemcheckbox', { name: 'Design Editor' }).waitFor();
  await page.keyboard.press('Escape');
}

/** A press, a few steps and a release, as a hand moves a mouse; `keys` are held throughout. */
async function drag(from, to, keys = []) {
  for (const k of keys) await s.page.keyboard.down(k);
  await s.page.mouse.move(from.x, from.y);
  await s.page.mouse.down();
  for (let i = 1; i <= 8; i++) await s.page.mouse.move(from.x + ((to.x - from.x) * i) / 8, from.y + ((to.y - from.y) * i) / 8);
  await s.page.mouse.up();
  for (const k of keys) await s.page.keyboard.up(k);
}

/** The canvas zoom: screen pixels per design unit. */
async function zoom(editor) {
  const transform = await editor.locator('svg.design-canvas > g').first().getAttribute('transform');
  return Number(/scale\(([^)]+)\)/.exec(transform)[1]);
}

async function field(editor, label) {
  return Number(await editor.getByRole('region', { name: 'Properties' }).getByRole('spinbutton', { name: label, exact: true }).inputValue());
}

function pngSize(base64) {
  const bytes = Buffer.from(base64, 'base64');
  assert.equal(bytes.subarray(1, 4).toString('latin1'), 'PNG');
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}

const layersTree = (editor) => editor.getByRole('tree', { name: 'Layers' });
const readDesign = async (path) => JSON.parse(await readFile(join(s.projectDir, path), 'utf8'));

before(async () => {
  remote = await startFakeService(8002, (req) => {
    if (req.url === '/api/v1/auth/me') return { body: { id: 'u1', email: 'ada@example.com', is_quorvane_dev: true } };
    if (req.url === '/api/v1/projects' && req.method === 'POST') return { body: { id: 'p-1' } };
    return { status: 404, body: { detail: 'not here' } };
  });
  scratch = await mkdtemp(join(tmpdir(), 'qv-web-design-'));
  const dist = await buildLocalRemoteBundle(scratch);
  // a small green picture of the project for an image layer
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=0x10b981:s=40x30', '-frames:v', '1', join(scratch, 'dot.png')]);
  const dot = await readFile(join(scratch, 'dot.png'));
  s = await startStudio({
    project: true,
    dist,
    accountToken: 'account-token-1',
    projectFiles: { 'pictures/dot.png': dot, 'designs/Broken.design.json': '{"kind":"drawing","version":1,"frames":[]}' },
  });
  await s.page.goto(s.site.origin + '/');
  await ready();
});

after(async () => {
  await s?.close();
  await remote?.close();
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

test('a design drawn with the mouse is saved as a project file, opens again after a reload, and exports a frame as PNG', async () => {
  const design = await openWorkspace();
  await design.getByRole('heading', { name: 'No design is open' }).waitFor();
  await shot('empty');
  // a file that is not a design is refused in a sentence, and the start stays usable
  await design
    .getByRole('list', { name: 'Designs of the project' })
    .getByRole('button', { name: /Broken/ })
    .click();
  await design.getByRole('alert').getByText('Could not open designs/Broken.design.json: This is not a design document the editor can read. The document: "kind" must be "quorvane.design".').waitFor();
  await shot('failed');

  await design.getByRole('textbox', { name: 'Name of the new design' }).fill('Landing page');
  await design.getByRole('button', { name: 'New design' }).click();
  const editor = design.locator('.design-editor');
  await editor.waitFor();
  const path = 'designs/Landing page.design.json';
  assert.deepEqual((await readDesign(path)).frames, []);

  // a phone-sized frame, shown whole
  await editor.getByRole('combobox', { name: 'New frame' }).selectOption({ label: 'Phone · 390×844' });
  await layersTree(editor).getByRole('treeitem', { name: 'Frame 1' }).waitFor();
  const frame = editor.locator('rect.design-frame').first();
  await waitFor(async () => (await frame.boundingBox())?.height > 200, { what: 'the frame in view' });
  const f = await frame.boundingBox();
  const at = (x, y) => ({ x: f.x + f.width * x, y: f.y + f.height * y });

  // a rectangle drawn, then a text placed and typed
  await editor.getByRole('radio', { name: 'Rectangle' }).click();
  await drag(at(0.1, 0.1), at(0.5, 0.3));
  await layersTree(editor).getByRole('treeitem', { name: 'Rectangle 1' }).waitFor();
  await editor.getByRole('radio', { name: 'Text' }).click();
  await s.page.mouse.click(at(0.1, 0.6).x, at(0.1, 0.6).y);
  const typing = editor.getByRole('textbox', { name: 'Text of Text 1' });
  await typing.fill('Hello design');
  await typing.press('Escape');
  await layersTree(editor).getByRole('treeitem', { name: 'Text 1' }).waitFor();
  // an ellipse, a line and the project's picture
  await editor.getByRole('radio', { name: 'Ellipse' }).click();
  await drag(at(0.6, 0.62), at(0.9, 0.72));
  await editor.getByRole('radio', { name: 'Line' }).click();
  await drag(at(0.1, 0.85), at(0.9, 0.8));
  await layersTree(editor).getByRole('treeitem', { name: 'Frame 1' }).click();
  await editor.getByRole('combobox', { name: 'Add picture' }).selectOption('pictures/dot.png');
  for (const name of ['Ellipse 1', 'Line 1', 'Image 1']) await layersTree(editor).getByRole('treeitem', { name }).waitFor();
  await editor.locator('[data-layer] image').waitFor();

  // the rectangle moved and resized by the mouse (Ctrl holds snapping off, so the steps are exact)
  await layersTree(editor).getByRole('treeitem', { name: 'Rectangle 1' }).click();
  // the fields are the rectangle's once the panel shows it (another layer was selected before)
  const properties = editor.getByRole('region', { name: 'Properties' });
  await waitFor(
    async () =>
      (await properties
        .getByLabel('Layer name')
        .inputValue()
        .catch(() => '')) === 'Rectangle 1',
    { what: "the rectangle's properties" },
  );
  const rect = editor.locator('[data-layer] rect').first();
  // where the rectangle is drawn once the editor has laid out the selection (its panel, the
  // canvas's size): two looks a moment apart that agree
  let r = null;
  await waitFor(
    async () => {
      const box = await rect.boundingBox();
      const same = r && box && ['x', 'y', 'width', 'height'].every((k) => Math.abs(box[k] - r[k]) < 0.5);
      r = box;
      if (!same) await new Promise((done) => setTimeout(done, 100));
      return same;
    },
    { what: 'the rectangle at rest' },
  );
  const z = await zoom(editor);
  const [x0, y0, w0, h0] = [await field(editor, 'X'), await field(editor, 'Y'), await field(editor, 'W'), await field(editor, 'H')];
  await drag({ x: r.x + r.width / 2, y: r.y + r.height / 2 }, { x: r.x + r.width / 2 + 50, y: r.y + r.height / 2 + 30 }, ['Control']);
  await waitFor(async () => Math.abs((await field(editor, 'X')) - (x0 + 50 / z)) <= 1.5, { what: 'the rectangle moved' }).catch(async (error) => {
    const now = { x: await field(editor, 'X'), zoom: await zoom(editor), box: await rect.boundingBox() };
    throw new Error(`${error.message}: X ${x0} wanted ${x0 + 50 / z} at zoom ${z} from ${JSON.stringify(r)}, now ${JSON.stringify(now)}`);
  });
  assert.ok(Math.abs((await field(editor, 'Y')) - (y0 + 30 / z)) <= 1.5);
  const handle = await editor.getByLabel('Resize se').boundingBox();
  await drag({ x: handle.x + handle.width / 2, y: handle.y + handle.height / 2 }, { x: handle.x + handle.width / 2 + 40, y: handle.y + handle.height / 2 + 20 }, ['Control']);
  await waitFor(async () => Math.abs((await field(editor, 'W')) - (w0 + 40 / z)) <= 1.5, { what: 'the rectangle resized' });
  assert.ok(Math.abs((await field(editor, 'H')) - (h0 + 20 / z)) <= 1.5);
  const moved = { x: await field(editor, 'X'), y: await field(editor, 'Y'), width: await field(editor, 'W'), height: await field(editor, 'H') };

  // renamed in the layers panel, undone and redone
  await layersTree(editor).getByRole('treeitem', { name: 'Rectangle 1' }).dblclick();
  await editor.getByRole('textbox', { name: 'New name for Rectangle 1' }).fill('Hero card');
  await s.page.keyboard.press('Enter');
  await layersTree(editor).getByRole('treeitem', { name: 'Hero card' }).waitFor();
  await editor.locator('svg.design-canvas').click({ position: { x: 5, y: 5 } });
  await s.page.keyboard.press('Control+z');
  await layersTree(editor).getByRole('treeitem', { name: 'Rectangle 1' }).waitFor();
  await s.page.keyboard.press('Control+Shift+z');
  await layersTree(editor).getByRole('treeitem', { name: 'Hero card' }).waitFor();
  await design.getByRole('img', { name: 'Unsaved changes' }).waitFor();

  // the keys: arrows move by 1 (Shift: 10), Ctrl+D duplicates, Ctrl+C / Ctrl+V paste a copy; each undone
  await layersTree(editor).getByRole('treeitem', { name: 'Hero card' }).click();
  await s.page.keyboard.press('ArrowRight');
  await s.page.keyboard.press('Shift+ArrowDown');
  await waitFor(async () => (await field(editor, 'X')) === moved.x + 1 && (await field(editor, 'Y')) === moved.y + 10, { what: 'the card nudged' });
  await s.page.keyboard.press('Control+z');
  await waitFor(async () => (await field(editor, 'X')) === moved.x && (await field(editor, 'Y')) === moved.y, { what: 'the nudge undone' });
  await s.page.keyboard.press('Control+d');
  await layersTree(editor).getByRole('treeitem', { name: 'Hero card copy' }).waitFor();
  await s.page.keyboard.press('Control+z');
  await layersTree(editor).getByRole('treeitem', { name: 'Hero card copy' }).waitFor({ state: 'detached' });
  await layersTree(editor).getByRole('treeitem', { name: 'Hero card' }).click();
  await s.page.keyboard.press('Control+c');
  await s.page.keyboard.press('Control+v');
  await waitFor(async () => (await layersTree(editor).getByRole('treeitem', { name: 'Hero card', exact: true }).count()) === 2, { what: 'the pasted card' });
  await s.page.keyboard.press('Control+z');
  await waitFor(async () => (await layersTree(editor).getByRole('treeitem', { name: 'Hero card', exact: true }).count()) === 1, { what: 'the paste undone' });

  // a marquee over the frame takes all five layers; grouped, and the grouping undone
  await drag(at(0.02, 0.02), at(0.98, 0.98));
  await waitFor(async () => (await layersTree(editor).locator('[aria-selected="true"]').count()) === 5, { what: 'five layers selected' });
  await shot('several');
  await s.page.keyboard.press('Control+g');
  await layersTree(editor).getByRole('treeitem', { name: 'Group' }).waitFor();
  await s.page.keyboard.press('Control+z');
  await layersTree(editor).getByRole('treeitem', { name: 'Group' }).waitFor({ state: 'detached' });

  // a layer dragged to the bottom of the stack in the layers list, and back by undo
  const order = async () => (await layersTree(editor).getByRole('group', { name: 'Layers of Frame 1' }).getByRole('treeitem').allInnerTexts()).map((t) => t.trim());
  await layersTree(editor)
    .getByRole('treeitem', { name: 'Image 1' })
    .dragTo(layersTree(editor).getByRole('treeitem', { name: 'Hero card' }), { targetPosition: { x: 60, y: 22 } });
  await waitFor(async () => (await order()).at(-1) === 'Image 1', { what: 'the picture at the bottom' });
  await s.page.keyboard.press('Control+z');
  await waitFor(async () => (await order())[0] === 'Image 1', { what: 'the picture on top again' });

  // asked before closing with unsaved changes; declining keeps the design open
  s.page.once('dialog', (d) => d.dismiss());
  await design.getByRole('button', { name: 'Close the design' }).click();
  await layersTree(editor).getByRole('treeitem', { name: 'Hero card' }).waitFor();

  await layersTree(editor).getByRole('treeitem', { name: 'Hero card' }).click();
  await shot('layers');
  // a refused write says why and keeps the changes; the next Save writes them
  await s.page.route('**/api/files/raw?*', (route) =>
    route.request().method() === 'PUT' ? route.fulfill({ status: 507, contentType: 'application/json', body: JSON.stringify({ error: 'The disk is full' }) }) : route.fallback(),
  );
  await s.page.keyboard.press('Control+s');
  await design.getByRole('alert').getByText('Not saved: The disk is full').waitFor();
  await design.getByRole('img', { name: 'Unsaved changes' }).waitFor();
  await s.page.unroute('**/api/files/raw?*');
  await design.getByRole('button', { name: 'Save', exact: true }).click();
  await design.getByRole('img', { name: 'Unsaved changes' }).waitFor({ state: 'detached' });
  await design.getByRole('alert').waitFor({ state: 'detached' });
  const saved = await readDesign(path);
  assert.equal(saved.kind, 'quorvane.design');
  assert.equal(saved.frames.length, 1);
  assert.deepEqual([saved.frames[0].name, saved.frames[0].width, saved.frames[0].height], ['Frame 1', 390, 844]);
  const [card, words, ellipse, line, picture] = saved.frames[0].layers;
  assert.deepEqual({ kind: card.kind, name: card.name, x: card.x, y: card.y, width: card.width, height: card.height }, { kind: 'rect', name: 'Hero card', ...moved });
  assert.deepEqual([words.kind, words.name, words.text], ['text', 'Text 1', 'Hello design']);
  assert.deepEqual([ellipse.kind, line.kind, picture.kind, picture.src], ['ellipse', 'line', 'image', 'pictures/dot.png']);
  assert.deepEqual([picture.width, picture.height], [40, 30]);
  assert.ok(line.rotation < 0 && line.width > 300, `the line runs up to the right: ${JSON.stringify(line)}`);

  // after a reload the last design opens again, and from the Open list once closed
  await s.page.reload();
  await ready();
  const again = await openWorkspace();
  const reopened = again.locator('.design-editor');
  await layersTree(reopened).getByRole('treeitem', { name: 'Hero card' }).waitFor();
  await layersTree(reopened).getByRole('treeitem', { name: 'Text 1' }).waitFor();
  await again.getByRole('button', { name: 'Close the design' }).click();
  await again.getByRole('heading', { name: 'No design is open' }).waitFor();
  // a new design never takes the place of a file that is there
  await again.getByRole('textbox', { name: 'Name of the new design' }).fill('Landing page');
  await again.getByRole('button', { name: 'New design' }).click();
  await again.getByRole('alert').getByText('designs/Landing page.design.json is already there. Open it, or choose another name.').waitFor();
  assert.equal((await readDesign(path)).frames[0].layers.length, 5);
  await again
    .getByRole('list', { name: 'Designs of the project' })
    .getByRole('button', { name: /Landing page/ })
    .click();
  await layersTree(reopened).getByRole('treeitem', { name: 'Hero card' }).waitFor();

  // the frame as a PNG of its own size, and twice that
  await layersTree(reopened).getByRole('treeitem', { name: 'Frame 1' }).click();
  await again.getByRole('button', { name: 'Export PNG' }).click();
  await again.getByRole('button', { name: '2×' }).click();
  const exports = await waitFor(
    async () => {
      const list = await s.page.evaluate(() => window.__stub.saved.filter((x) => x.filename.endsWith('.png')));
      return list.length >= 2 ? list : null;
    },
    { what: 'the exported pictures' },
  );
  assert.deepEqual(
    exports.map((e) => e.filename),
    ['Frame 1.png', 'Frame 1@2x.png'],
  );
  assert.deepEqual(pngSize(exports[0].bytesB64), { width: 390, height: 844 });
  assert.deepEqual(pngSize(exports[1].bytesB64), { width: 780, height: 1688 });
  // the picture shows what the frame holds: the card's fill in its middle, the frame's white ground in a corner
  const colours = await coloursOf(exports[0].bytesB64, [
    [Math.round(moved.x + moved.width / 2), Math.round(moved.y + moved.height / 2)],
    [2, 840],
    [picture.x + 20, picture.y + 15],
  ]);
  assert.deepEqual(colours.slice(0, 2), [
    [0xc7, 0xd2, 0xfe],
    [255, 255, 255],
  ]);
  // the picture's green, within what PNG's colour conversion of the fixture allows
  assert.ok(
    colours[2].every((c, i) => Math.abs(c - [0x10, 0xb9, 0x81][i]) <= 4),
    `picture pixel ${colours[2]}`,
  );
  await shot('frame');

  // from the explorer's menu, with the design closed
  await again.getByRole('button', { name: 'Close the design' }).click();
  await openStudioWorkspace(s.page, 'Code');
  const files = s.page.getByRole('tree', { name: 'Project files' });
  await files.getByRole('treeitem', { name: 'designs' }).click();
  await files.getByRole('treeitem', { name: 'Landing page.design.json' }).click({ button: 'right' });
  await s.page.getByRole('menu', { name: 'Landing page.design.json' }).getByRole('menuitem', { name: 'Open in Design Editor' }).click();
  await layersTree(reopened).getByRole('treeitem', { name: 'Hero card' }).waitFor();
  assert.ok(await again.isVisible());
});

test('the "design" test page shows the editor alone with a layer of every kind, a rotated one in a group', async () => {
  await s.page.goto(s.site.origin + '/?test=design');
  const tree = s.page.getByRole('tree', { name: 'Layers' });
  for (const name of ['Phone', 'Post', 'Card', 'Title', 'Dot', 'Rule', 'Badge group', 'Badge']) await tree.getByRole('treeitem', { name, exact: true }).waitFor();
  // a click on the badge selects its group; a double-click reaches the badge, whose handles turn with it
  const badge = s.page.locator('svg.design-canvas [data-layer] rect[rx="18"]');
  const b = await badge.boundingBox();
  await s.page.mouse.click(b.x + b.width / 2, b.y + b.height / 2);
  await tree.getByRole('treeitem', { name: 'Badge group', selected: true }).waitFor();
  await s.page.mouse.dblclick(b.x + b.width / 2, b.y + b.height / 2);
  await tree.getByRole('treeitem', { name: 'Badge', exact: true, selected: true }).waitFor();
  assert.match(await s.page.locator('svg.design-canvas [data-handle="n"]').evaluate((el) => el.parentElement.getAttribute('transform')), /rotate\(-6 /);
  await shot('test-page');

  // the card turned a quarter by its knob, Shift holding it to steps of 15°
  await tree.getByRole('treeitem', { name: 'Card', exact: true }).click();
  const card = await s.page.locator('svg.design-canvas [data-layer] rect[rx="16"]').boundingBox();
  const knob = await s.page.locator('svg.design-canvas [data-rotate]').boundingBox();
  const centre = { x: card.x + card.width / 2, y: card.y + card.height / 2 };
  await drag({ x: knob.x + knob.width / 2, y: knob.y + knob.height / 2 }, { x: centre.x + 120, y: centre.y + 3 }, ['Shift']);
  await waitFor(async () => (await field(s.page, 'Rotation')) === 90, { what: 'the card turned' });
});

test('a save over the version another window saved since asks first; declining keeps both', async () => {
  const path = 'designs/Landing page.design.json';
  // two windows on the design the first test left open
  await s.page.goto(s.site.origin + '/');
  await ready();
  const second = await s.context.newPage();
  try {
    await second.goto(s.site.origin + '/');
    await ready(second);
    const windows = [await openWorkspace(), await openStudioWorkspace(second, 'Design Editor')];
    for (const w of windows) await layersTree(w).getByRole('treeitem', { name: 'Hero card' }).waitFor();
    const [first, other] = windows;
    const addFrame = async (w, name) => {
      await w.getByRole('combobox', { name: 'New frame' }).selectOption({ label: 'Phone · 390×844' });
      await layersTree(w).getByRole('treeitem', { name }).waitFor();
    };
    // the first window adds a frame and saves it
    await addFrame(first, 'Frame 2');
    await first.getByRole('button', { name: 'Save', exact: true }).click();
    await first.getByRole('img', { name: 'Unsaved changes' }).waitFor({ state: 'detached' });
    assert.equal((await readDesign(path)).frames.length, 2);

    // the second, still on the version it opened, adds two of its own and saves
    await addFrame(other, 'Frame 2');
    await addFrame(other, 'Frame 3');
    const asked = [];
    const answer = (accept) => second.once('dialog', (d) => (asked.push(d.message()), accept ? d.accept() : d.dismiss()));
    answer(false);
    await other.getByRole('button', { name: 'Save', exact: true }).click();
    // either the question, declined, and a refusal; or (the fault) the other window's frame written over
    await waitFor(async () => (await other.getByRole('alert').count()) > 0 || (await other.getByRole('img', { name: 'Unsaved changes' }).count()) === 0, { what: 'the save ended' });
    assert.deepEqual(asked, [`${path} was changed elsewhere (another window or program) since this window opened or saved it. Save this window's version over it?`]);
    await other.getByRole('alert').getByText(`Not saved: ${path} was changed elsewhere since this window opened or saved it; this window's changes are kept here.`).waitFor();
    await other.getByRole('img', { name: 'Unsaved changes' }).waitFor();
    assert.equal((await readDesign(path)).frames.length, 2);
    if (process.env.QV_WEB_SHOTS) await second.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'design-changed-elsewhere.png') });

    // saved over it when the user says so; the window's own saves after that ask nothing
    answer(true);
    await other.getByRole('button', { name: 'Save', exact: true }).click();
    await other.getByRole('img', { name: 'Unsaved changes' }).waitFor({ state: 'detached' });
    assert.equal((await readDesign(path)).frames.length, 3);
    assert.equal(asked.length, 2);
    await layersTree(other).getByRole('treeitem', { name: 'Frame 3' }).click();
    await second.keyboard.press('Delete');
    await layersTree(other).getByRole('treeitem', { name: 'Frame 3' }).waitFor({ state: 'detached' });
    await other.getByRole('button', { name: 'Save', exact: true }).click();
    await other.getByRole('img', { name: 'Unsaved changes' }).waitFor({ state: 'detached' });
    assert.equal((await readDesign(path)).frames.length, 2);
    assert.equal(asked.length, 2);

    // another program saves between the window's look at the file and its write: the write is
    // refused, the window looks again and asks; declining keeps that program's version
    await addFrame(other, 'Frame 3');
    const elsewhere = await readDesign(path);
    elsewhere.frames[0].name = 'Saved elsewhere';
    let held = 0;
    await second.route('**/api/files/raw?*', async (route) => {
      if (route.request().method() === 'PUT' && held++ === 0) {
        await api(s.server.base, `/api/files/raw?path=${encodeURIComponent(path)}`, { method: 'PUT', body: JSON.stringify(elsewhere) });
      }
      await route.continue();
    });
    // the refusal of the save before is gone (the saves since went through)
    assert.equal(await other.getByRole('alert').count(), 0);
    answer(false);
    await other.getByRole('button', { name: 'Save', exact: true }).click();
    await waitFor(async () => asked.length === 3 || (await other.getByRole('img', { name: 'Unsaved changes' }).count()) === 0, { what: 'the save ended' });
    assert.deepEqual(
      (await readDesign(path)).frames.map((f) => f.name),
      ['Saved elsewhere', 'Frame 2'],
    );
    assert.equal(asked[2], asked[0]);
    await other.getByRole('alert').getByText(`Not saved: ${path} was changed elsewhere since this window opened or saved it; this window's changes are kept here.`).waitFor();
    await other.getByRole('img', { name: 'Unsaved changes' }).waitFor();
    assert.equal(held, 1);
    await second.unroute('**/api/files/raw?*');
  } finally {
    await second.close();
  }
});

test('a new design is never written over a file of its name made while it was made', async () => {
  await s.page.goto(s.site.origin + '/');
  await ready();
  const start = await openWorkspace();
  await layersTree(start).getByRole('treeitem', { name: 'Hero card' }).waitFor();
  await start.getByRole('button', { name: 'Close the design' }).click();
  await start.getByRole('heading', { name: 'No design is open' }).waitFor();
  // another program makes the file between the editor's look for it and its write
  const path = 'designs/Race.design.json';
  const theirs = await readDesign('designs/Landing page.design.json');
  theirs.frames[0].name = 'Made elsewhere';
  let held = 0;
  await s.page.route('**/api/files/raw?*', async (route) => {
    if (route.request().method() === 'PUT' && held++ === 0) {
      await api(s.server.base, `/api/files/raw?path=${encodeURIComponent(path)}`, { method: 'PUT', body: JSON.stringify(theirs) });
    }
    await route.continue();
  });
  try {
    await start.getByRole('textbox', { name: 'Name of the new design' }).fill('Race');
    await start.getByRole('button', { name: 'New design' }).click();
    const refused = start.getByRole('alert').getByText(`${path} is already there. Open it, or choose another name.`);
    // either the refusal, or (the fault) the new empty design open over the file
    await refused.or(start.locator('.design-editor')).first().waitFor();
    assert.equal((await readDesign(path)).frames[0]?.name, 'Made elsewhere');
    assert.ok(await refused.isVisible());
    assert.equal(held, 1);
  } finally {
    await s.page.unroute('**/api/files/raw?*');
  }
  // the design the tests after this one find open
  await start
    .getByRole('list', { name: 'Designs of the project' })
    .getByRole('button', { name: /Landing page/ })
    .click();
  await layersTree(start).getByRole('treeitem', { name: 'Hero card' }).waitFor();
});

test("a design of another project shows and exports that project's picture of a name the project before had too, as it is on disk", async () => {
  // the window shows the first project's green dot (the design the tests before left open)
  await s.page.goto(s.site.origin + '/');
  await ready();
  const design = await openWorkspace();
  await design.locator('[data-layer] image').waitFor();
  // another project whose pictures/dot.png is red
  const other = await makeFixtureProject(join(scratch, 'other'));
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=0xef4444:s=40x30', '-frames:v', '1', join(scratch, 'red.png')]);
  await makeFixtureProject(other, { 'pictures/dot.png': await readFile(join(scratch, 'red.png')) });
  await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: other }) });
  // the new project comes up in another view: the design editor brought forward again
  await design.waitFor({ state: 'hidden' });
  const start = await openWorkspace();
  await start.getByRole('heading', { name: 'No design is open' }).waitFor();
  await start.getByRole('textbox', { name: 'Name of the new design' }).fill('Elsewhere');
  await start.getByRole('button', { name: 'New design' }).click();
  const editor = start.locator('.design-editor');
  await editor.getByRole('combobox', { name: 'New frame' }).selectOption({ label: 'Phone · 390×844' });
  await layersTree(editor).getByRole('treeitem', { name: 'Frame 1' }).click();
  await editor.getByRole('combobox', { name: 'Add picture' }).selectOption('pictures/dot.png');
  await layersTree(editor).getByRole('treeitem', { name: 'Image 1' }).waitFor();
  await editor.locator('[data-layer] image').waitFor();
  await layersTree(editor).getByRole('treeitem', { name: 'Frame 1' }).click();
  const exportMiddle = async () => {
    const before = await s.page.evaluate(() => window.__stub.saved.length);
    await start.getByRole('button', { name: 'Export PNG' }).click();
    const exported = await waitFor(async () => (await s.page.evaluate((n) => window.__stub.saved.slice(n), before)).find((x) => x.filename === 'Frame 1.png'), { what: 'the exported picture' });
    return middleOf(exported);
  };
  const colour = await exportMiddle();
  if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'design-other-project.png') });
  assert.ok(near(colour, [0xef, 0x44, 0x44]), `the picture in the frame's middle is this project's red dot: ${colour}`);

  // the picture replaced on disk by another program: the canvas and the next export show the new one
  const shown = await editor.locator('[data-layer] image').getAttribute('href');
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=0x3b82f6:s=40x30', '-frames:v', '1', join(scratch, 'blue.png')]);
  await writeFile(join(other, 'pictures', 'dot.png'), await readFile(join(scratch, 'blue.png')));
  await waitFor(async () => (await editor.locator('[data-layer] image').getAttribute('href')) !== shown, { what: 'the new picture on the canvas' });
  // written in place, the file is seen empty first and whole a moment later: the
  // export shows the picture as it is once the last write is seen
  await waitFor(async () => near(await exportMiddle(), [0x3b, 0x82, 0xf6]), { what: 'the export showing the picture as it is now' });
});

const near = (colour, want) => colour.every((c, i) => Math.abs(c - want[i]) <= 4);

/** The colours at `points` of an exported PNG (its bytes in base64), each as [r, g, b]. */
function coloursOf(b64, points) {
  return s.page.evaluate(
    async ({ b64, points }) => {
      const image = new Image();
      image.src = `data:image/png;base64,${b64}`;
      await image.decode();
      const canvas = document.createElement('canvas');
      canvas.width = image.width;
      canvas.height = image.height;
      const ctx = canvas.getContext('2d');
      ctx.drawImage(image, 0, 0);
      return points.map(([x, y]) => [...ctx.getImageData(x, y, 1, 1).data.slice(0, 3)]);
    },
    { b64, points },
  );
}

/** The colour in the middle of a 390×844 frame's exported PNG. */
const middleOf = async (exported) => (await coloursOf(exported.bytesB64, [[195, 422]]))[0];

/** A design of one frame named `name`, as a file's text. */
const oneFrame = (name) => JSON.stringify({ kind: 'quorvane.design', version: 1, frames: [{ id: 'f1', name, x: 0, y: 0, width: 390, height: 844, fill: '#ffffff', layers: [] }] }, null, 2) + '\n';

test("a design's opening or save that reaches the server once another window opened another project neither reads nor writes that project's file of its path", async () => {
  const path = 'designs/Twin.design.json';
  const open = (project) => api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: project }) });
  s.page.removeAllListeners('dialog');
  s.page.on('dialog', (d) => void d.accept());
  // the second window, which opens the other project as its own open does
  const second = await s.context.newPage();
  await second.goto(s.site.origin + '/');
  await ready(second);
  const openInSecond = (project) =>
    second.evaluate(
      async ({ base, token, project }) =>
        (await fetch(`${base}/api/projects/open`, { method: 'POST', headers: { 'x-quorvane-token': token, 'content-type': 'application/json' }, body: JSON.stringify({ path: project }) })).status,
      { base: s.server.base, token: TOKEN, project },
    );
  /** The design workspace of the first window, once it shows the project `mine`, whose own design is `own`. */
  const onMine = async (mine, own) => {
    await open(mine);
    let design;
    await waitFor(
      async () => {
        design = await openWorkspace();
        // a design the tests before left open (unsaved, of another project) is put away
        const close = design.getByRole('button', { name: 'Close the design' });
        if (await close.isVisible()) await close.click({ timeout: 5_000 }).catch(() => {});
        return (await design.getByRole('button', { name: own }).count()) > 0;
      },
      { what: 'the first window on its project' },
    );
    return design;
  };
  const twin = (design) => design.getByRole('list', { name: 'Designs of the project' }).getByRole('button', { name: /Twin/ });
  const cases = [
    {
      what: 'an opening',
      before: () => {},
      act: (design) => twin(design).click(),
      // either the refusal, or (the fault) the other project's design shown as this one's
      ended: async (design) => (await design.getByRole('alert').count()) > 0 || (await layersTree(design).getByRole('treeitem', { name: 'Theirs' }).count()) > 0,
      said: (mine) => `Could not open ${path}: The project ${mine} is not the open one`,
    },
    {
      what: 'a save',
      async before(design) {
        await twin(design).click();
        await layersTree(design).getByRole('treeitem', { name: 'Mine' }).waitFor();
        await design.getByRole('combobox', { name: 'New frame' }).selectOption({ label: 'Phone · 390×844' });
        await layersTree(design).getByRole('treeitem', { name: 'Frame 1' }).waitFor();
      },
      act: (design) => design.getByRole('button', { name: 'Save', exact: true }).click(),
      // either the refusal, or (the fault) the save written there
      ended: async (design) => (await design.getByRole('alert').count()) > 0 || (await design.getByRole('img', { name: 'Unsaved changes' }).count()) === 0,
      said: (mine) => `Not saved: The project ${mine} is not the open one`,
    },
    {
      what: 'a picture placed',
      async before(design) {
        await twin(design).click();
        await layersTree(design).getByRole('treeitem', { name: 'Mine' }).click();
      },
      act: (design) => design.getByRole('combobox', { name: 'Add picture' }).selectOption('pictures/dot.png'),
      // either the refusal, or (the fault) the other project's picture placed as this one's
      ended: async (design) => (await design.getByText(/^Could not place/).count()) > 0 || (await layersTree(design).getByRole('treeitem', { name: 'Image 1' }).count()) > 0,
      said: (mine) => `Could not place pictures/dot.png: The project ${mine} is not the open one`,
    },
  ];
  // a picture of the same path in both projects, each its own colour
  const dot = async (colour) => {
    const file = join(scratch, `twin-${colour}.png`);
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `color=c=0x${colour}:s=40x30`, '-frames:v', '1', file]);
    return readFile(file);
  };
  const [green, red] = [await dot('10b981'), await dot('ef4444')];
  try {
    for (const [i, c] of cases.entries()) {
      // two projects of their own, each with a design of the same path
      const mine = await makeFixtureProject(join(scratch, `twin-mine-${i}`), { [path]: oneFrame('Mine'), [`designs/Only mine ${i}.design.json`]: oneFrame('Only'), 'pictures/dot.png': green });
      const theirs = await makeFixtureProject(join(scratch, `twin-theirs-${i}`), { [path]: oneFrame('Theirs'), 'pictures/dot.png': red });
      const design = await onMine(mine, `Only mine ${i}`);
      await c.before(design);
      // the first window's take-up of the other project waits until its call was answered
      let release;
      const released = new Promise((resolve) => (release = resolve));
      const liftTakeUp = await holdProjectTakeUp(s.page, released);
      try {
        const noticed = s.page.waitForRequest((q) => new URL(q.url()).pathname === '/api/projects/active');
        assert.equal(await openInSecond(theirs), 200, `${c.what}: the second window opened the other project`);
        await noticed;
        await c.act(design);
        await waitFor(() => c.ended(design), { what: `${c.what} ended` });
        await shot(`other-project-${c.what.replace(/ /g, '-')}`);
        assert.equal(await readFile(join(theirs, path), 'utf8'), oneFrame('Theirs'), `${c.what}: the other project's file as it was`);
        assert.equal(await readFile(join(mine, path), 'utf8'), oneFrame('Mine'), `${c.what}: this project's file as it was`);
        assert.equal(await layersTree(design).getByRole('treeitem', { name: 'Theirs' }).count(), 0, `${c.what}: the other project's design not shown as this one's`);
        assert.equal(await layersTree(design).getByRole('treeitem', { name: 'Image 1' }).count(), 0, `${c.what}: the other project's picture not placed as this one's`);
        assert.equal(await design.getByText(c.said(mine)).count(), 1, `${c.what}: refused in a sentence`);
      } finally {
        release();
        await liftTakeUp();
      }
    }
  } finally {
    await second.close();
  }
});
