// Settings → Typography's "Interface text" against the real server: at its
// default every piece of the chrome keeps the size it was drawn at, and at a
// larger or smaller setting the chrome's text scales with it while the file
// editor and the conversations keep their own sizes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { api, waitFor } from './harness.mjs';
import { openCodeStudio, openFromTree } from './code_fixture.mjs';

const DEFAULT_SIZE = 13;

// what is measured, the screen it shows on, how it is found, its size at the default
// setting in px, and whether it follows "Interface text"
const ELEMENTS = [
  ['menubar item', 'workspace', (p) => p.getByRole('menubar').getByRole('menuitem', { name: 'Project', exact: true }), 12.5, true],
  ['explorer row', 'workspace', (p) => p.getByRole('tree', { name: 'Project files' }).getByRole('treeitem', { name: 'README.md' }), 13, true],
  ['explorer tab', 'workspace', (p) => p.getByRole('tablist', { name: 'Explorer' }).getByRole('tab', { name: 'Files' }), 12, true],
  ['file tab label', 'workspace', (p) => p.locator('.file-path'), 12, true],
  ['code editor', 'workspace', (p) => p.locator('[data-testid="code-editor"] .cm-content'), 14, false],
  ['conversation message', 'workspace', (p) => p.getByRole('log', { name: 'Conversation' }).locator('.turn-user').first(), 13, false],
  ['conversation composer', 'workspace', (p) => p.getByRole('complementary', { name: 'Agent panel' }).getByRole('textbox', { name: 'Message' }), 13, false],
  ['menu item', 'menu', (p) => p.getByRole('menu', { name: 'Project' }).getByRole('menuitem', { name: 'Rename project…' }), 13, true],
  ['dialog title', 'dialog', (p) => p.getByRole('dialog', { name: 'Rename the project' }).locator('.dialog-header span'), 13, true],
  ['dialog button', 'dialog', (p) => p.getByRole('dialog', { name: 'Rename the project' }).getByRole('button', { name: 'Cancel' }), 13, true],
  ['settings section tab', 'settings', (p) => p.getByRole('tablist', { name: 'Settings sections' }).getByRole('tab', { name: 'Typography', exact: true }), 13, true],
  ['settings label', 'settings', (p) => p.getByRole('tabpanel', { name: 'Typography' }).locator('.pref-label').first(), 13, true],
  ['settings description', 'settings', (p) => p.getByRole('tabpanel', { name: 'Typography' }).locator('.pref-description').first(), 12, true],
  ['card title', 'card', (p) => p.locator('.card-title', { hasText: 'Reindexed' }), 13, true],
];

let s;
before(async () => {
  s = await openCodeStudio();
  const at = Date.now();
  await api(s.server.base, '/api/conversations/sized-chrome', {
    method: 'PUT',
    body: JSON.stringify({
      revision: 0,
      title: 'Sized chrome',
      created_at: String(at),
      updated_at: String(at),
      platform: 'code',
      messages: [{ id: 'u-1', kind: 'user_prompt', timestamp: at, text: 'Which text follows the interface size?' }],
    }),
  });
});
after(async () => {
  await s?.close();
});

const fontSize = (locator) => locator.evaluate((e) => parseFloat(getComputedStyle(e).fontSize));
const shot = (name) => process.env.QV_WEB_SHOTS && s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, `interface-text-${name}.png`) });

/** Each screen of the table made to show, its sizes read and its picture taken. */
const SCREENS = {
  async workspace(label) {
    await s.page.reload();
    await s.page.waitForSelector('#boot-splash', { state: 'detached' });
    await openFromTree(s, 'app/main.py');
    if (!(await s.page.getByRole('complementary', { name: 'Agent panel' }).count())) await s.page.keyboard.press('Control+Shift+A');
    const panel = s.page.getByRole('complementary', { name: 'Agent panel' });
    if (!(await panel.getByRole('log', { name: 'Conversation' }).locator('.turn-user').count())) {
      await panel.getByRole('button', { name: 'Earlier conversations' }).click();
      await panel.getByRole('list', { name: 'Conversations' }).getByText('Sized chrome').click();
    }
    await panel.getByRole('log', { name: 'Conversation' }).locator('.turn-user').first().waitFor();
    await shot(`${label}-workspace`);
  },
  async menu(label) {
    await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Project', exact: true }).click();
    await s.page.getByRole('menu', { name: 'Project' }).waitFor();
    await shot(`${label}-project-menu`);
  },
  async dialog(label) {
    await s.page.getByRole('menu', { name: 'Project' }).getByRole('menuitem', { name: 'Rename project…' }).click();
    await s.page.getByRole('dialog', { name: 'Rename the project' }).waitFor();
    await shot(`${label}-dialog`);
  },
  async settings(label) {
    await s.page.getByRole('dialog', { name: 'Rename the project' }).getByRole('button', { name: 'Cancel' }).click();
    await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Application', exact: true }).click();
    await s.page.getByRole('menu', { name: 'Application' }).getByRole('menuitem', { name: 'Settings' }).click();
    await s.page.getByRole('tablist', { name: 'Settings sections' }).getByRole('tab', { name: 'Typography', exact: true }).click();
    await s.page.getByRole('tabpanel', { name: 'Typography' }).waitFor();
    await shot(`${label}-settings`);
  },
  async card(label) {
    await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Project', exact: true }).click();
    await s.page.getByRole('menu', { name: 'Project' }).getByRole('menuitem', { name: 'Reindex' }).click();
    await s.page.locator('.card-title', { hasText: 'Reindexed' }).waitFor();
    await shot(`${label}-card`);
  },
};

/** The computed size of every element of the table with "Interface text" at `size` (null: never set). */
async function sizesAt(size) {
  if (size !== null) {
    await api(s.server.base, '/api/ui-state/ui-font-size', { method: 'PUT', body: JSON.stringify(size) });
  }
  const label = size ?? 'default';
  const seen = {};
  for (const [screen, show] of Object.entries(SCREENS)) {
    await show(label);
    for (const [name, on, find] of ELEMENTS) if (on === screen) seen[name] = await fontSize(find(s.page));
  }
  await s.page.keyboard.press('Escape');
  return seen;
}

/** Whether the agent panel's model picker shows the whole of its choice, in width and in height. */
async function modelPickerFits() {
  const picker = s.page.getByRole('complementary', { name: 'Agent panel' }).getByRole('combobox', { name: 'Model' });
  return picker.evaluate((el) => {
    const css = getComputedStyle(el);
    const pen = document.createElement('canvas').getContext('2d');
    pen.font = `${css.fontWeight} ${css.fontSize} ${css.fontFamily}`;
    const text = el.options[el.selectedIndex]?.text ?? '';
    const font = parseFloat(css.fontSize);
    // the drop-down arrow takes about one letter's height beside the text
    const room = el.clientWidth - parseFloat(css.paddingLeft) - parseFloat(css.paddingRight) - font;
    return { text, wide: pen.measureText(text).width <= room, tall: el.clientHeight >= font * 1.15, width: el.clientWidth, height: el.clientHeight };
  });
}

test('at its default "Interface text" leaves every size as it was', async () => {
  const seen = await sizesAt(null);
  assert.deepEqual(seen, Object.fromEntries(ELEMENTS.map(([name, , , px]) => [name, px])));
  const picker = await modelPickerFits();
  assert.deepEqual([picker.wide, picker.tall, picker.height], [true, true, 24], JSON.stringify(picker));
});

for (const size of [22, 10]) {
  test(`at ${size} px the chrome's text scales with "Interface text"; the editor and the conversations keep their sizes`, async () => {
    const seen = await sizesAt(size);
    await waitFor(async () => (await api(s.server.base, '/api/ui-state/ui-font-size')) === size, { what: 'the size saved' });
    for (const [name, , , px, follows] of ELEMENTS) {
      const expected = follows ? (px * size) / DEFAULT_SIZE : px;
      assert.ok(Math.abs(seen[name] - expected) < 0.05, `${name}: ${seen[name]} px, expected ${expected.toFixed(2)} px`);
    }
    // the composer's row leaves the model picker room for its whole choice
    const picker = await modelPickerFits();
    assert.deepEqual([picker.wide, picker.tall], [true, true], JSON.stringify(picker));
  });
}
