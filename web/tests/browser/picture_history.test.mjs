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
import { api, startStudio } from './harness.mjs';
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
