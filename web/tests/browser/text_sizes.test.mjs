// Settings → Typography's three text sizes against the real server: each has
// a way back to its default besides dragging, which takes the stored key away
// (deleted, not kept as null), draws the default at once where the size is
// drawn (the chrome, the open file editor, the conversations' composer) and
// again after a reload.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { api, waitFor } from './harness.mjs';
import { editor, openCodeStudio, openFromTree, shot } from './code_fixture.mjs';

let s;
before(async () => {
  s = await openCodeStudio();
});
after(async () => {
  await s?.close();
});

const fontSize = (locator) => locator.evaluate((e) => parseFloat(getComputedStyle(e).fontSize));
const typography = () => s.page.getByRole('tabpanel', { name: 'Typography' });

async function openTypography() {
  await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Application', exact: true }).click();
  await s.page.getByRole('menu', { name: 'Application' }).getByRole('menuitem', { name: 'Settings' }).click();
  await s.page.getByRole('tablist', { name: 'Settings sections' }).getByRole('tab', { name: 'Typography', exact: true }).click();
  await typography().waitFor();
}

async function agentPanel() {
  if (!(await s.page.getByRole('complementary', { name: 'Agent panel' }).count())) await s.page.keyboard.press('Control+Shift+A');
  return s.page.getByRole('complementary', { name: 'Agent panel' });
}

// [the row, its stored key, its default in px, the size it is set to, the size as drawn where it is read]
const SIZES = [
  ['Interface text', 'ui-font-size', 13, 17, () => fontSize(typography().locator('.pref-label').first())],
  [
    'File editor',
    'editor.font-size',
    14,
    20,
    async () => {
      await s.page.getByRole('tab', { name: 'main.py' }).click();
      const size = await fontSize(editor(s));
      await openTypography();
      return size;
    },
  ],
  ['Conversations', 'chat-font-size', 13, 19, async () => fontSize((await agentPanel()).getByRole('textbox', { name: 'Message' }))],
];

test('each text size of Typography goes back to its default: the stored key deleted, the default drawn at once and after a reload', async () => {
  await openFromTree(s, 'app/main.py');
  await agentPanel();
  await openTypography();
  const wrong = [];
  for (const [label, key, fallback, size, drawn] of SIZES) {
    const slider = typography().getByLabel(`${label} size`);
    const back = typography().getByRole('button', { name: `${label}: default (${fallback} px)` });
    await slider.fill(String(size));
    await waitFor(async () => (await api(s.server.base, `/api/ui-state/${key}`)) === size, { what: `${label}: ${size} px stored` });
    await waitFor(async () => (await drawn()) === size, { what: `${label}: ${size} px drawn` });
    if ((await back.count()) !== 1) {
      wrong.push(`${label}: no way back to its default but dragging`);
      continue;
    }
    const deleted = s.page.waitForResponse((r) => r.request().method() === 'DELETE' && new URL(r.url()).pathname.endsWith(`/${key}`));
    await back.click();
    await deleted;
    await waitFor(async () => (await drawn()) === fallback, { what: `${label}: the default drawn at once`, timeoutMs: 15_000 }).catch(async () =>
      wrong.push(`${label}: at once ${await drawn()} px drawn, not ${fallback}`),
    );
    if ((await slider.inputValue()) !== String(fallback)) wrong.push(`${label}: the slider shows ${await slider.inputValue()} at once`);
    await waitFor(async () => (await api(s.server.base, `/api/ui-state/${key}`)) === null, { what: `${label}: the key deleted`, timeoutMs: 15_000 }).catch(() => wrong.push(`${label}: still stored`));
    // nothing left to take back
    if (!(await back.isDisabled())) wrong.push(`${label}: the way back still offered at the default`);
  }
  await shot(s, 'typography-sizes-default');
  // the editor size's list of preferences answers its default once the key is gone, never null
  const listed = (await api(s.server.base, '/api/preferences'))['editor.font-size'];
  if (listed !== 14) wrong.push(`File editor: the preferences list ${listed}`);

  await s.page.reload();
  await s.page.waitForSelector('#boot-splash', { state: 'detached' });
  await openFromTree(s, 'app/main.py');
  await openTypography();
  for (const [label, , fallback, , drawn] of SIZES) {
    const seen = await drawn();
    if (seen !== fallback) wrong.push(`${label}: after a reload ${seen} px drawn, not ${fallback}`);
    const shown = await typography().getByLabel(`${label} size`).inputValue();
    if (shown !== String(fallback)) wrong.push(`${label}: after a reload the slider shows ${shown}`);
  }
  assert.deepEqual(wrong, []);
});

test('the file editor’s way back also takes away the size kept by earlier versions, in every open window', async () => {
  // as an earlier version left it: the size in the UI state, the preference never written
  await api(s.server.base, '/api/preferences/editor.font-size', { method: 'DELETE' });
  await api(s.server.base, '/api/ui-state/editor-font-size', { method: 'PUT', body: '18' });
  await s.page.reload();
  await s.page.waitForSelector('#boot-splash', { state: 'detached' });
  // another window open beside, which read the older size at its load too
  const other = await s.context.newPage();
  try {
    await other.goto(s.site.origin + '/');
    await other.waitForSelector('#boot-splash', { state: 'detached' });
    const drawnThere = () => other.evaluate(() => document.documentElement.style.getPropertyValue('--editor-font-size'));
    assert.equal(await drawnThere(), '18px');
    await s.page.bringToFront();
    await openFromTree(s, 'app/main.py');
    await openTypography();
    const [, , , , drawn] = SIZES[1];
    assert.equal(await drawn(), 18);
    const back = typography().getByRole('button', { name: 'File editor: default (14 px)' });
    assert.equal(await back.isDisabled(), false, 'the older size can be taken back');
    await back.click();
    await waitFor(async () => (await drawn()) === 14, { what: 'the default drawn at once' });
    await waitFor(async () => (await drawnThere()) === '14px', { what: 'the default drawn at once in the other window', timeoutMs: 15_000 }).catch(async () =>
      assert.fail(`the other window draws ${await drawnThere()}`),
    );
    await waitFor(async () => (await api(s.server.base, '/api/ui-state/editor-font-size')) === null, { what: 'the older size taken away' });
    assert.equal(await api(s.server.base, '/api/ui-state/editor.font-size'), null);
    await s.page.reload();
    await s.page.waitForSelector('#boot-splash', { state: 'detached' });
    await openFromTree(s, 'app/main.py');
    await openTypography();
    assert.equal(await drawn(), 14);
  } finally {
    await other.close();
  }
});
