// The Design Editor against a design far past its bounds, on the real server
// (private network: the fake remote service on 8002 makes the account a
// developer's): a 200,000-layer file made here is read off the page's thread
// while the page answers clicks, refused in a sentence, given up with Cancel,
// and never opened again at start; a design whose last opening did not finish
// is not opened again at start either, and the editor says why.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { api, buildLocalRemoteBundle, startStudio, waitFor } from './harness.mjs';
import { answersClick as answersPageClick, startDeveloperAccount, openWorkspace as openStudioWorkspace } from './workspaces.mjs';

let s;
let remote;
let scratch;

const HUGE = 'designs/Huge.design.json';
const SMALL = 'designs/Small.design.json';
const FULL = 'designs/Full.design.json';
const LAYERS = 200_000;
/** The longest the page may take to answer after a start, as the editor's bounds promise. */
const USABLE_MS = 30_000;

async function shot(name) {
  if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, `design-large-${name}.png`) });
}

const openWorkspace = () => openStudioWorkspace(s.page, 'Design Editor');

function design(layers) {
  const list = Array.from({ length: layers }, (_, i) => ({ id: `l${i}`, kind: 'rect', name: `Box ${i}`, x: (i % 400) * 2, y: Math.floor(i / 400) * 2, width: 2, height: 2, fill: '#3366ff' }));
  return JSON.stringify({ kind: 'quorvane.design', version: 1, frames: [{ id: 'f1', name: 'Board', x: 0, y: 0, width: 800, height: 1000, fill: '#ffffff', layers: list }] });
}

const answersClick = (withinMs) => answersPageClick(s.page, withinMs);

const remember = (value) => api(s.server.base, '/api/ui-state/design.document', { method: 'PUT', body: JSON.stringify(value) });

/** A reload, after which the page must answer a click within USABLE_MS of the reload. */
async function reloadUsable() {
  const started = Date.now();
  await s.page.reload({ waitUntil: 'domcontentloaded' });
  await s.page.waitForSelector('#boot-splash', { state: 'detached', timeout: USABLE_MS });
  await answersClick(Math.max(1, USABLE_MS - (Date.now() - started)));
  assert.ok(Date.now() - started <= USABLE_MS, `the page answered ${Date.now() - started} ms after the reload`);
}

before(async () => {
  remote = await startDeveloperAccount();
  scratch = await mkdtemp(join(tmpdir(), 'qv-web-design-large-'));
  const dist = await buildLocalRemoteBundle(scratch);
  s = await startStudio({ project: true, dist, accountToken: 'account-token-1', projectFiles: { [HUGE]: design(LAYERS), [SMALL]: design(3), [FULL]: design(10_000) } });
  await s.page.goto(s.site.origin + '/');
  await s.page.waitForSelector('#boot-splash', { state: 'detached' });
  await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Studio', exact: true }).click();
  await s.page.getByRole('menu', { name: 'Studio' }).getByRole('menuitemcheckbox', { name: 'Design Editor' }).waitFor();
  await s.page.keyboard.press('Escape');
});

after(async () => {
  await s?.close();
  await remote?.close();
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

test('a 200,000-layer design is read while the page answers clicks, refused in a sentence, and can be given up with Cancel', async () => {
  const workspace = await openWorkspace();
  const list = workspace.getByRole('list', { name: 'Designs of the project' });
  // the bounds are stated, one sentence each
  await workspace.getByText('Limits', { exact: true }).click();
  for (const bound of [
    'A design holds at most 10,000 layers in all its frames together, the members of groups counted, so that every edit and every drawing stays quick.',
    'A design holds at most 1,000 frames.',
    'Groups nest at most 20 deep: a layer lies inside at most 20 groups.',
  ])
    await workspace.getByRole('listitem').filter({ hasText: bound }).waitFor();
  await shot('limits');

  // held on its way from the server: the reading shows, with Cancel, and the page answers meanwhile
  let release;
  const held = new Promise((resolve) => (release = resolve));
  let handled;
  await s.page.route('**/api/files/raw?*', async (route) => {
    if (!decodeURIComponent(route.request().url()).includes(HUGE)) return route.fallback();
    const response = await route.fetch();
    await held;
    // the page gave the request up (Cancel): the answer finds nobody, or is not read
    handled = route.fulfill({ response }).then(
      () => 'answered',
      (e) => assert.match(e.message, /already handled/),
    );
  });
  await list.getByRole('button', { name: /Huge/ }).click();
  const opening = workspace.getByRole('status', { name: 'Opening the design' });
  await opening.getByText(`Opening ${HUGE}…`).waitFor();
  await answersClick(USABLE_MS);
  await shot('reading');
  await opening.getByRole('button', { name: 'Cancel' }).click();
  await workspace.getByRole('heading', { name: 'No design is open' }).waitFor();
  release();
  await waitFor(() => handled, { what: 'the held answer given up' });
  await handled;
  await s.page.unroute('**/api/files/raw?*');
  assert.equal(await workspace.locator('.design-editor').count(), 0, 'a cancelled design stays closed');
  await workspace.getByRole('heading', { name: 'No design is open' }).waitFor();

  // read for real: the page answers while the worker reads it, then the editor says why it does not open it
  await list.getByRole('button', { name: /Huge/ }).click();
  await answersClick(USABLE_MS);
  await workspace.getByRole('alert').getByText(`Could not open ${HUGE}: It has 200,000 layers, and the editor opens designs of at most 10,000 (members of groups counted).`).waitFor();
  assert.equal(await workspace.locator('.design-editor').count(), 0, 'nothing of it is drawn');
  await shot('refused');
});

test('after a reload with the huge design remembered, the page answers within 30 s and the editor says why it stays closed', async () => {
  // as a page before these bounds kept it: the path alone, once the design was open
  await remember(HUGE);
  await reloadUsable();
  const workspace = await openWorkspace();
  await workspace
    .getByRole('alert')
    .getByText(/^Could not open designs\/Huge\.design\.json: It has 200,000 layers/)
    .waitFor();
  assert.equal(await workspace.locator('.design-editor').count(), 0);
  await shot('reload-refused');
  // the page marks the refused opening finished: the next test's own mark must not come before it
  await waitFor(async () => {
    const kept = await api(s.server.base, '/api/ui-state/design.document');
    return kept?.path === HUGE && kept.finished === true;
  }, { what: 'the refused opening marked finished' });
});

test('a design whose last opening did not finish is not opened again at start; the editor says why and opens it when asked', async () => {
  await remember({ path: SMALL, finished: false });
  await reloadUsable();
  const workspace = await openWorkspace();
  const held = workspace.getByRole('status').filter({ hasText: `${SMALL} was not opened again at start: the last time it was opened, the opening did not finish.` });
  await held.waitFor();
  assert.equal(await workspace.locator('.design-editor').count(), 0);
  await shot('held');
  await held.getByRole('button', { name: 'Open it' }).click();
  await workspace.getByRole('tree', { name: 'Layers' }).getByRole('treeitem', { name: 'Board' }).waitFor();

  // opened to the end, it opens again at the next start
  await waitFor(async () => (await api(s.server.base, '/api/ui-state/design.document'))?.finished === true, { what: 'the opening marked finished' });
  await reloadUsable();
  await (await openWorkspace()).getByRole('tree', { name: 'Layers' }).getByRole('treeitem', { name: 'Box 2' }).waitFor();
});

test('a design at the layer bound opens and stays quick: only the layers and the lines of the list in view are drawn', async () => {
  const workspace = await openWorkspace();
  await workspace.getByRole('button', { name: 'Close the design' }).click();
  await workspace.getByRole('list', { name: 'Designs of the project' }).getByRole('button', { name: /Full/ }).click();
  const editor = workspace.locator('.design-editor');
  const tree = editor.getByRole('tree', { name: 'Layers' });
  await tree.getByRole('treeitem', { name: 'Box 9999' }).waitFor();
  await answersClick(USABLE_MS);
  const lines = await tree.getByRole('treeitem').count();
  assert.ok(lines > 10 && lines < 200, `${lines} lines of the list drawn, of 10,001`);
  // zoomed in on one box, the canvas draws the boxes around it, not all ten thousand
  await tree.getByRole('treeitem', { name: 'Box 9999' }).click();
  await editor.locator('svg.design-canvas').hover();
  await s.page.keyboard.press('2');
  const drawn = () => editor.locator('svg.design-canvas [data-layer]').count();
  await waitFor(async () => (await drawn()) < 2000, { what: 'the boxes out of view left out' });
  assert.ok((await drawn()) > 0, 'the boxes in view are drawn');
  // everything in view again, every box is drawn
  await s.page.keyboard.press('1');
  await waitFor(async () => (await drawn()) === 10_000, { what: 'every box in view drawn' });
  // scrolled to the end, the list shows the bottom of the stack
  await tree.evaluate((el) => el.parentElement.scrollTo(0, el.parentElement.scrollHeight));
  await tree.getByRole('treeitem', { name: 'Box 0', exact: true }).waitFor();
  await shot('full');
});
