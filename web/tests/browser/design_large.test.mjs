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
  s = await startStudio({ project: true, dist, accountToken: 'account-token-1', projectFiles: { [HUGE]: design(LAYERS), [SMALL]: design(3) } });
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
