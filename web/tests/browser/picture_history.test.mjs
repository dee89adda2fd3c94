// The picture editor's history and its unsaved changes on the real server: a
// slider moved again right after going back in the history makes a step of
// its own (the step gone back over keeps what it did), and leaving the page
// while a change is not yet stored asks first.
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

async function shot(name) {
  if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, `picture-history-${name}.png`) });
}

const session = (id) => api(s.server.base, `/api/media/projects/${id}/session`);

async function saved(editor) {
  await editor
    .getByRole('status')
    .filter({ hasText: /^\s*Saved$/ })
    .waitFor();
}

/** A new project with the card open as its one tab. */
async function projectWithCard(name) {
  const media = await openWorkspace(s.page, 'Media');
  await media.getByRole('textbox', { name: 'New project name' }).fill(name);
  await media.getByRole('button', { name: 'Create' }).click();
  const editor = media.getByRole('region', { name: `Project ${name}` }).locator('.picture-editor');
  await editor.waitFor();
  await editor.locator('input[type=file]').setInputFiles({ name: 'card.png', mimeType: 'image/png', buffer: card });
  await editor.locator('canvas.editor-canvas').waitFor();
  await saved(editor);
  const project = (await api(s.server.base, '/api/media/projects')).find((p) => p.name === name);
  return { editor, project };
}

const stepsOf = (editor) => editor.getByRole('list', { name: 'Undo steps' }).getByRole('button').allInnerTexts();
const layersOf = (editor) =>
  editor
    .getByRole('listbox', { name: 'Layer stack' })
    .getByRole('option')
    .evaluateAll((options) => options.map((o) => o.getAttribute('aria-label')));

before(async () => {
  scratch = await mkdtemp(join(tmpdir(), 'qv-web-picture-history-'));
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=white:s=400x300', '-frames:v', '1', join(scratch, 'card.png')]);
  card = await readFile(join(scratch, 'card.png'));
  s = await startStudio();
  await loadPage(s);
});

after(async () => {
  await s?.close();
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

// the ways a user goes back one step
const BACK = [
  ['the Undo button', (editor) => editor.getByRole('button', { name: 'Undo', exact: true }).click()],
  [
    'Ctrl+Z',
    async (editor) => {
      // the key goes to the editor once the slider is let go
      await editor.getByRole('slider', { name: 'Opacity' }).blur();
      await s.page.keyboard.press('Control+z');
    },
  ],
  ['a click on the step before in History', (editor) => editor.getByRole('list', { name: 'Undo steps' }).getByRole('button', { name: 'New layer' }).click()],
];

test('a slider moved again at once after going back makes a step of its own, and the step before keeps its layer', async () => {
  for (const [i, [how, back]] of BACK.entries()) {
    const { editor, project } = await projectWithCard(`Opacity ${i + 1}`);
    await editor.getByRole('region', { name: 'Layers', exact: true }).getByRole('button', { name: 'New layer' }).click();
    const opacity = editor.getByRole('slider', { name: 'Opacity' });
    await opacity.fill('50');
    assert.deepEqual(await stepsOf(editor), ['Opened', 'New layer', 'Opacity'], how);
    // back over the opacity, and the slider moved again straight away
    await back(editor);
    await editor.getByRole('list', { name: 'Undo steps' }).locator('li.undone').getByText('Opacity').waitFor();
    await opacity.fill('70');
    assert.deepEqual(await stepsOf(editor), ['Opened', 'New layer', 'Opacity'], `${how}: the new opacity is a step after the new layer`);
    if (i === 0) await shot('opacity-again');
    // one undo takes back the opacity alone
    await editor.getByRole('button', { name: 'Undo', exact: true }).click();
    assert.deepEqual(await layersOf(editor), ['Layer 2', 'Background'], `${how}: the new layer stays after one undo`);
    assert.equal(await opacity.inputValue(), '100', `${how}: its opacity as it was made`);
    await saved(editor);
    const tab = (await session(project.id)).tabs[0];
    assert.deepEqual(
      tab.history.done.map((st) => st.label),
      ['New layer'],
      how,
    );
    assert.deepEqual(
      tab.history.undone.map((st) => st.label),
      ['Opacity'],
      how,
    );
    assert.equal(tab.history.undone[0].data.after.layers.find((l) => l.name === 'Layer 2').opacity, 0.7, how);
  }
});

/** One click of the brush at a point of the 400×300 card. */
async function dab(editor, [x, y]) {
  const box = await editor.locator('canvas.editor-canvas').boundingBox();
  await s.page.mouse.move(box.x + (x / 400) * box.width, box.y + (y / 300) * box.height);
  await s.page.mouse.down();
  await s.page.mouse.up();
}

/** Asks for a reload; the dialog the page raises first, or null when it reloaded without one. */
async function reloadAsking() {
  const asked = s.page.waitForEvent('dialog', { timeout: 0 });
  const reloaded = s.page.reload().then(() => null);
  const first = await Promise.race([asked, reloaded]);
  // a declined reload never ends: its wait is let go
  reloaded.catch(() => {});
  return first;
}

// how a change can be not yet stored when the user leaves: its save still under way, or refused
const UNSTORED = [
  [
    'its save still under way',
    async () => {
      let release;
      const held = new Promise((r) => (release = r));
      await s.page.route('**/api/media/projects/*/assets/*', async (route) => (route.request().method() === 'PUT' ? (await held, route.fallback()) : route.fallback()));
      return { settle: async () => (release(), s.page.unroute('**/api/media/projects/*/assets/*')) };
    },
  ],
  [
    'its save refused',
    async (editor) => {
      await s.page.route('**/api/media/projects/*/session', (route) =>
        route.request().method() === 'PUT' ? route.fulfill({ status: 507, contentType: 'application/json', body: JSON.stringify({ error: 'The disk is full' }) }) : route.fallback(),
      );
      return {
        shown: () => editor.getByRole('alert').getByText('Not saved: The disk is full').waitFor(),
        settle: async () => {
          await s.page.unroute('**/api/media/projects/*/session');
          await editor.getByRole('button', { name: 'Try again' }).click();
        },
      };
    },
  ],
];

test('a reload asks while a change is not yet stored; staying keeps it, and once stored the reload goes without asking', async () => {
  for (const [i, [how, arrange]] of UNSTORED.entries()) {
    const name = `Leaving ${i + 1}`;
    const { editor, project } = await projectWithCard(name);
    await editor.getByRole('radio', { name: 'Brush', exact: true }).click();
    const unstored = await arrange(editor);
    await dab(editor, [200, 150]);
    await unstored.shown?.();
    const dialog = await reloadAsking();
    assert.equal(dialog?.type(), 'beforeunload', `${how}: the reload asks first`);
    await dialog.dismiss();
    // the user stayed: the stroke is there, and goes to the project once it can
    assert.deepEqual(await stepsOf(editor), ['Opened', 'Brush'], how);
    if (i === 1) await shot('refused-stays');
    await unstored.settle();
    await saved(editor);
    assert.deepEqual(
      (await session(project.id)).tabs[0].history.done.map((st) => st.label),
      ['Brush'],
      how,
    );
    assert.equal(await reloadAsking(), null, `${how}: stored, the reload goes at once`);
    await s.page.waitForSelector('#boot-splash', { state: 'detached' });
  }
});

test('going to another project while a save is refused asks first; staying keeps the change, and once the server takes it the switch stores it on the way', async () => {
  const { project } = await projectWithCard('Refused');
  await projectWithCard('Elsewhere');
  const media = await openWorkspace(s.page, 'Media');
  await media.getByRole('button', { name: /^Refused/ }).click();
  const refused = media.getByRole('region', { name: 'Project Refused' }).locator('.picture-editor');
  await refused.locator('canvas.editor-canvas').waitFor();
  await refused.getByRole('radio', { name: 'Brush', exact: true }).click();
  await s.page.route('**/api/media/projects/*/session', (route) =>
    route.request().method() === 'PUT' ? route.fulfill({ status: 507, contentType: 'application/json', body: JSON.stringify({ error: 'The disk is full' }) }) : route.fallback(),
  );
  await dab(refused, [120, 100]);
  await refused.getByRole('alert').getByText('Not saved: The disk is full').waitFor();

  const asked = s.page.waitForEvent('dialog');
  await media.getByRole('button', { name: /^Elsewhere/ }).click();
  const dialog = await asked;
  assert.match(dialog.message(), /Refused has changes that are not saved: The disk is full/);
  await dialog.dismiss();
  await shot('switch-refused');
  // staying: the same project, its stroke still there and still waiting
  assert.deepEqual(await stepsOf(refused), ['Opened', 'Brush']);
  await refused.getByRole('alert').getByText('Not saved: The disk is full').waitFor();

  // the server takes writes again: the switch stores the change first and asks nothing
  await s.page.unroute('**/api/media/projects/*/session');
  let more = null;
  const noted = (d) => ((more = d.message()), d.dismiss());
  s.page.once('dialog', noted);
  await media.getByRole('button', { name: /^Elsewhere/ }).click();
  await media.getByRole('region', { name: 'Project Elsewhere' }).waitFor();
  s.page.off('dialog', noted);
  assert.equal(more, null, 'nothing to ask once the change is stored');
  assert.deepEqual(
    (await session(project.id)).tabs[0].history.done.map((st) => st.label),
    ['Brush'],
  );
});

const MISSING = 'A picture of card is missing from the project: Layer 2 shows empty.';

// when the user paints on, against when the editor finds out the project lost the picture
const FOUND_OUT = [
  [
    'before the stroke is made',
    // the write of the layer chosen finds the picture gone and says so first
    async (editor) => ({ painted: async () => {}, said: editor.getByRole('status').getByText(MISSING).waitFor() }),
  ],
  [
    'after the stroke is made',
    async () => {
      // every write waits until the stroke is made
      let release;
      const held = new Promise((r) => (release = r));
      const session = '**/api/media/projects/*/session';
      await s.page.route(session, async (route) => (route.request().method() === 'PUT' ? (await held, route.fallback()) : route.fallback()));
      return { painted: async () => (release(), s.page.unroute(session)), said: Promise.resolve() };
    },
  ],
];

test('a picture of a tab removed from the project outside the editor shows empty and is said; the tab saves again', async () => {
  for (const [i, [when, arrange]] of FOUND_OUT.entries()) {
    const name = `Lost ${i + 1}`;
    const { editor, project } = await projectWithCard(name);
    await editor.getByRole('region', { name: 'Layers', exact: true }).getByRole('button', { name: 'New layer' }).click();
    await editor.getByRole('radio', { name: 'Brush', exact: true }).click();
    await dab(editor, [100, 100]);
    await saved(editor);
    const before = (await session(project.id)).tabs[0];
    const lost = before.layers.find((l) => l.name === 'Layer 2').pixels;
    // the painted layer's picture goes from the project's folder behind the editor's back
    await rm(join(s.home, '.quorvane', 'mediaeditor', 'projects', project.id, 'assets', lost));

    await s.page.reload();
    await s.page.waitForSelector('#boot-splash', { state: 'detached' });
    const media = await openWorkspace(s.page, 'Media');
    await media.getByRole('button', { name: new RegExp(`^${name}`) }).click();
    const again = media.getByRole('region', { name: `Project ${name}` }).locator('.picture-editor');
    await again.locator('canvas.editor-canvas').waitFor();
    const order = await arrange(again);
    // painting on goes to the project, as in any other tab
    await again.getByRole('option', { name: 'Background' }).click();
    await again.getByRole('radio', { name: 'Brush', exact: true }).click();
    await order.said;
    await dab(again, [300, 200]);
    await order.painted();
    const outcome = await Promise.race([saved(again).then(() => 'Saved'), again.getByRole('alert').textContent()]);
    assert.equal(outcome, 'Saved', when);
    // the sentence stays for the user to read, painted on or not
    assert.ok(await again.getByRole('status').getByText(MISSING).isVisible(), `${when}: the missing picture is still said`);
    if (i === 0) await shot('picture-lost');
    const after = (await session(project.id)).tabs[0];
    assert.deepEqual(
      after.history.done.map((st) => st.label),
      ['New layer', 'Brush', 'Brush'],
      when,
    );
    assert.ok(!JSON.stringify(after).includes(lost), `${when}: the lost picture is named nowhere any more`);
    const stand = after.layers.find((l) => l.name === 'Layer 2').pixels;
    const response = await fetch(`${s.server.base}/api/media/projects/${project.id}/assets/${stand}`, { headers: { 'x-quorvane-token': TOKEN } });
    assert.equal(response.status, 200, `${when}: its stand-in is stored`);
  }
});

test("an undo made while the tab's pictures are still being read is saved once they are", async () => {
  const { editor: first, project } = await projectWithCard('Slow');
  await first.getByRole('region', { name: 'Layers', exact: true }).getByRole('button', { name: 'New layer' }).click();
  await saved(first);
  await s.page.reload();
  await s.page.waitForSelector('#boot-splash', { state: 'detached' });
  // the tab's pictures are held back until the undo is made and written
  let release;
  const held = new Promise((r) => (release = r));
  const assets = '**/api/media/projects/*/assets/*';
  await s.page.route(assets, async (route) => (route.request().method() === 'GET' ? (await held, route.fallback()) : route.fallback()));
  const media = await openWorkspace(s.page, 'Media');
  await media.getByRole('button', { name: /^Slow/ }).click();
  const editor = media.getByRole('region', { name: 'Project Slow' }).locator('.picture-editor');
  await editor.getByText('Loading the picture…').waitFor();
  const written = s.page.waitForResponse((r) => r.request().method() === 'PUT' && /\/session$/.test(new URL(r.url()).pathname));
  await editor.getByRole('button', { name: 'Undo', exact: true }).click();
  // the session is written while the tab is still being read; its pictures come after
  await written;
  await shot('undo-while-loading');
  release();
  await s.page.unroute(assets);
  await editor.getByRole('list', { name: 'Undo steps' }).locator('li.undone').getByText('New layer').waitFor();
  await saved(editor);
  const tab = (await session(project.id)).tabs[0];
  assert.deepEqual(
    tab.layers.map((l) => l.name),
    ['Background'],
  );
  assert.deepEqual(
    tab.history.undone.map((st) => st.label),
    ['New layer'],
  );
});

test('a saved picture closed right after a stroke keeps the stroke in its file', async () => {
  const { editor, project } = await projectWithCard('Filed');
  const media = await openWorkspace(s.page, 'Media');
  await media.getByRole('button', { name: 'Save tab as file' }).click();
  await media.getByRole('list', { name: 'Saved pictures' }).getByRole('button', { name: /^card/ }).waitFor();
  await saved(editor);
  const file = (await session(project.id)).tabs[0].id;

  await editor.getByRole('radio', { name: 'Brush', exact: true }).click();
  await dab(editor, [200, 150]);
  // closed at once, before the stroke's save went out
  await editor.getByRole('button', { name: 'Close card' }).click();
  await editor.getByText('No picture is open.', { exact: false }).waitFor();
  await waitFor(async () => (await session(project.id)).tabs.length === 0, { what: 'the tab closed in the project' });
  await saved(editor);
  await shot('file-closed');
  const kept = await api(s.server.base, `/api/media/projects/${project.id}/files/${file}`);
  assert.deepEqual(
    kept.history.done.map((st) => st.label),
    ['Brush'],
    'the file holds the stroke',
  );

  // opened again and painted while the server refuses writes: closing asks, and staying keeps the tab
  await media.getByRole('list', { name: 'Saved pictures' }).getByRole('button', { name: /^card/ }).click();
  await editor.locator('canvas.editor-canvas').waitFor();
  await s.page.route('**/api/media/projects/*/session', (route) =>
    route.request().method() === 'PUT' ? route.fulfill({ status: 507, contentType: 'application/json', body: JSON.stringify({ error: 'The disk is full' }) }) : route.fallback(),
  );
  await dab(editor, [60, 60]);
  const asked = s.page.waitForEvent('dialog');
  await editor.getByRole('button', { name: 'Close card' }).click();
  const dialog = await asked;
  assert.match(dialog.message(), /card has changes that are not saved in its file: The disk is full/);
  await dialog.dismiss();
  await editor.getByRole('button', { name: 'Close card' }).waitFor();
  await s.page.unroute('**/api/media/projects/*/session');
  await editor.getByRole('button', { name: 'Try again' }).click();
  await saved(editor);
});
