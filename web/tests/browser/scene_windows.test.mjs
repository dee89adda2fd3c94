// Two windows on one project's 3D scenes, on the real server, for a
// developer account (private network: the fake remote service on 8002):
// one window changes a scene both show, and what the other window then does
// keeps that change instead of writing its older copy over it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { api, buildLocalRemoteBundle, startStudio, waitFor } from './harness.mjs';
import { boxMesh, glb, plainGltf } from './glb.mjs';
import { loadPage, openWorkspace, startDeveloperAccount, threeDEditorIn } from './workspaces.mjs';

let s;
let remote;
let scratch;
let second;
let project;

async function shot(page, name) {
  if (process.env.QV_WEB_SHOTS) await page.screenshot({ path: join(process.env.QV_WEB_SHOTS, `scene-windows-${name}.png`) });
}

const session = () => api(s.server.base, `/api/media/projects/${project.id}/scenes/session`);
const modelsOf = (scene) => scene.doc.objects.map((o) => o.name);

const editorIn = (page) => threeDEditorIn(s, page);

const openModel = async (three, file) => {
  await three.getByRole('list', { name: 'Project models' }).getByRole('button', { name: file }).click();
  await three.getByRole('region', { name: `Model ${file}` }).waitFor();
};

/** The first session write of a window that the server took. */
const writeTaken = (page) => page.waitForResponse((r) => r.url().endsWith('/scenes/session') && r.request().method() === 'PUT' && r.status() === 200);

before(async () => {
  remote = await startDeveloperAccount();
  scratch = await mkdtemp(join(tmpdir(), 'qv-web-scene-windows-'));
  const dist = await buildLocalRemoteBundle(scratch);
  const { json, bin } = plainGltf(boxMesh());
  const models = Object.fromEntries(['box', 'chair', 'lamp', 'stool', 'vase'].map((n) => [`models/${n}.glb`, glb(json, bin)]));
  s = await startStudio({ project: true, dist, accountToken: 'account-token-1', projectFiles: models });
  project = await api(s.server.base, '/api/media/projects', { method: 'POST', body: JSON.stringify({ name: 'Stage' }) });
  await loadPage(s);
  second = await s.context.newPage();
});

after(async () => {
  await s?.close();
  await remote?.close();
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

// what the second window does while it still shows the scene as it was before the first window changed it
const DONE_IN_SECOND = [
  ['opens a new scene', ['box', 'chair'], (three) => three.getByRole('button', { name: 'New scene' }).click()],
  ['takes the model out of that scene', ['lamp', 'stool'], (three) => three.getByRole('button', { name: 'Close model' }).click()],
];

test('a scene one window changed keeps that change when the other window, holding the older copy, writes', async () => {
  const first = await openWorkspace(s.page, '3D Editor');
  for (const [what, [was, now], act] of DONE_IN_SECOND) {
    // the first window opens a scene of its own; the second loads and shows it
    await first.getByRole('button', { name: 'New scene' }).click();
    await openModel(first, `${was}.glb`);
    await waitFor(async () => (await session()).scenes.some((scene) => modelsOf(scene).join() === `${was}.glb`), { what: `${what}: the scene in the project` });
    const id = (await session()).scenes.find((scene) => modelsOf(scene).join() === `${was}.glb`).id;
    const other = await editorIn(second);
    await other
      .getByRole('tablist', { name: 'Open scenes' })
      .getByRole('tab', { name: new RegExp(`^${was}`) })
      .click();
    await other.getByRole('region', { name: `Model ${was}.glb` }).waitFor();

    // the first window puts another model in that scene
    await first.getByRole('button', { name: 'Close model' }).click();
    await openModel(first, `${now}.glb`);
    await waitFor(async () => modelsOf((await session()).scenes.find((scene) => scene.id === id)).join() === `${now}.glb`, { what: `${what}: the first window's change stored` });

    const taken = writeTaken(second);
    await act(other);
    await taken;
    const stored = (await session()).scenes.find((scene) => scene.id === id);
    assert.deepEqual(modelsOf(stored), [`${now}.glb`], `${what}: the first window's model stays in the scene`);
    await other
      .getByRole('tablist', { name: 'Open scenes' })
      .getByRole('tab', { name: new RegExp(`^${now}`) })
      .click();
    await other.getByRole('region', { name: `Model ${now}.glb` }).waitFor();
    await shot(second, what.replaceAll(' ', '-'));
  }
});

test('a scene one window closes stays open in the other window, after its reload too', async () => {
  const first = await openWorkspace(s.page, '3D Editor');
  const other = await editorIn(second);
  const tabs = other.getByRole('tablist', { name: 'Open scenes' });
  await tabs.getByRole('tab', { name: /^chair/ }).waitFor();
  // the first window closes the chair, a draft, and says to discard it
  await first
    .getByRole('tablist', { name: 'Open scenes' })
    .getByRole('tab', { name: /^chair/ })
    .click();
  await first.getByRole('button', { name: 'Close chair' }).click();
  await first.getByRole('alertdialog', { name: 'Close chair?' }).getByRole('button', { name: 'Close', exact: true }).click();
  await waitFor(async () => !(await session()).scenes.some((scene) => scene.title === 'chair'), { what: 'the chair closed in the project' });

  const again = await editorIn(second);
  await again
    .getByRole('tablist', { name: 'Open scenes' })
    .getByRole('tab', { name: /^chair/ })
    .click();
  await again.getByRole('region', { name: 'Model chair.glb' }).waitFor();
  await waitFor(async () => (await session()).scenes.some((scene) => scene.title === 'chair' && modelsOf(scene).join() === 'chair.glb'), {
    what: 'the chair open in the project again',
  });
  await shot(second, 'reloaded');
});

/** A scene of `count` objects, its doc some megabytes of JSON. */
const crowdScene = (id, title, count) => ({
  id,
  title,
  kept: false,
  thumb: null,
  doc: { objects: Array.from({ length: count }, (_, i) => ({ name: `box.glb #${String(i).padStart(6, '0')}`, source: { from: 'project', path: 'models/box.glb' } })) },
});

/** Waits until what the window's page wrote to its IndexedDB copies is written: a read of the store waits for every write before it. */
const copiesWritten = (page) =>
  page.evaluate(
    () =>
      new Promise((resolve) => {
        const open = indexedDB.open('quorvane-three-d');
        open.onerror = () => resolve();
        open.onsuccess = () => {
          const db = open.result;
          if (!db.objectStoreNames.contains('scene-copies')) return resolve(db.close());
          db.transaction('scene-copies', 'readonly').oncomplete = () => resolve(db.close());
        };
      }),
  );

test('a window showing scenes larger than its session storage takes opens one another window closed again after its reload', async () => {
  // two drafts of 3.2 MB each: their copies pass the 5 MB the browser gives a window's session storage
  const big = [crowdScene('scene-crowd-one', 'Crowd one', 45_000), crowdScene('scene-crowd-two', 'Crowd two', 45_000)];
  assert.ok(JSON.stringify(big).length > 6_000_000);
  const put = (body) => api(s.server.base, `/api/media/projects/${project.id}/scenes/session`, { method: 'PUT', body: JSON.stringify(body) });
  await put({ scenes: big, closed: [] });

  const taken = writeTaken(second);
  const other = await editorIn(second);
  const tabs = other.getByRole('tablist', { name: 'Open scenes' });
  await tabs.getByRole('tab', { name: /^Crowd two/ }).waitFor();
  // its own write of the session, before the other window closes one
  await taken;
  await copiesWritten(second);

  const two = (await session()).scenes.find((scene) => scene.id === 'scene-crowd-two');
  await put({ scenes: [{ ...big[1], base: two.revision }], closed: ['scene-crowd-one'] });
  assert.ok(!(await session()).scenes.some((scene) => scene.id === 'scene-crowd-one'), 'Crowd one closed in the project');

  const again = await editorIn(second);
  const tabsAgain = again.getByRole('tablist', { name: 'Open scenes' });
  await tabsAgain.getByRole('tab', { name: /^Crowd two/ }).waitFor();
  assert.equal(await tabsAgain.getByRole('tab', { name: /^Crowd one/ }).count(), 1, 'Crowd one open again in the reloaded window');
  await waitFor(async () => (await session()).scenes.some((scene) => scene.id === 'scene-crowd-one' && scene.doc.objects.length === 45_000), {
    what: 'Crowd one open in the project again, whole',
  });
  await shot(second, 'crowd-reloaded');
});

// A browser set to block site data throws at every touch of its storage.
const BLOCK_SITE_DATA = `(() => {
  for (const name of ['localStorage', 'sessionStorage'])
    Object.defineProperty(window, name, { configurable: true, get() { throw new DOMException('The user blocked site data', 'SecurityError'); } });
})();`;

test('a window whose browser blocks site data still writes its scenes to the project', async () => {
  const blocked = await s.context.newPage();
  try {
    await blocked.addInitScript(BLOCK_SITE_DATA);
    const three = await editorIn(blocked);
    await openModel(three, 'vase.glb');
    const notSaved = three.getByText(/^Scenes not saved/);
    const stored = async () => (await session()).scenes.some((scene) => modelsOf(scene).join() === 'vase.glb');
    await waitFor(async () => (await stored()) || (await notSaved.count()) > 0, { what: 'the vase scene written, or its write refused' });
    assert.equal(await notSaved.count(), 0, `no failed write: ${await notSaved.allTextContents()}`);
    assert.ok(await stored(), 'the vase scene in the project');
    await shot(blocked, 'site-data-blocked');
  } finally {
    await blocked.close();
  }
});
