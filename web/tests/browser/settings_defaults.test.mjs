// The settings a user changes all day, each with a way back to its default
// besides typing or dragging it there, against the real server: the Code
// section's sizes, the two panel widths (Studio → General), the graph's
// background (Graph & Explorer) and the window's opacity (Glass). The way back
// deletes the stored key (never a stored null), and the default is drawn at
// once where the setting is read, in a second open window too, and after a
// reload; while nothing is set it is greyed.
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

async function openSettings(page, section, tab = null) {
  await page.getByRole('menubar').getByRole('menuitem', { name: 'Application', exact: true }).click();
  await page.getByRole('menu', { name: 'Application' }).getByRole('menuitem', { name: 'Settings' }).click();
  await page.getByRole('tablist', { name: 'Settings sections' }).getByRole('tab', { name: section, exact: true }).click();
  const panel = page.getByRole('tabpanel', { name: section });
  if (tab)
    await panel
      .getByRole('tablist', { name: `${section} tabs` })
      .getByRole('tab', { name: tab, exact: true })
      .click();
  await panel.waitFor();
  return panel;
}

async function inEditor(page, read) {
  await page.getByRole('tab', { name: 'main.py' }).click();
  return editor({ page }).evaluate(read);
}

async function agentPanel(page) {
  const panel = page.getByRole('complementary', { name: 'Agent panel' });
  if (!(await panel.count())) await page.keyboard.press('Control+Shift+A');
  await panel.waitFor();
  return panel;
}

async function graphBackground(page) {
  await page.getByRole('tab', { name: 'fixture', exact: true }).click();
  await page.getByRole('img', { name: 'Code dependency graph' }).locator('canvas').waitFor();
  return page.evaluate(() => getComputedStyle(document.querySelector('.code-graph')).backgroundColor);
}

const typed = async (control, value) => {
  await control.fill(value);
  await control.press('Enter');
};
const picked = (control, value) => control.fill(value);
const width = (locator) => locator.evaluate((e) => Math.round(e.getBoundingClientRect().width));

// [section, tab, the control's label, its key, how it is set, the value set, as drawn then,
//  the default as its way back names it, the default as drawn, the control's value at the default, where it is drawn]
const SETTINGS = [
  ['Code', null, 'Font Size', 'editor.font-size', typed, '20', 20, '14', 14, '14', (p) => inEditor(p, (e) => parseFloat(getComputedStyle(e).fontSize))],
  ['Code', null, 'Tab Size', 'editor.tab-size', typed, '4', '4', '2', '2', '2', (p) => inEditor(p, (e) => getComputedStyle(e).tabSize)],
  ['Studio', 'General', 'Left Panel Width', 'panels.left-width', typed, '300', 300, '224', 224, '224', (p) => width(p.locator('.explorer'))],
  ['Studio', 'General', 'Right Panel Width', 'panels.right-width', typed, '400', 400, '288', 288, '288', async (p) => width(await agentPanel(p))],
  ['Graph & Explorer', null, 'Background Color', 'graph3d.background-color', picked, '#336699', 'rgb(51, 102, 153)', '#000000', 'rgb(0, 0, 0)', '#000000', graphBackground],
  ['Glass', null, 'Window opacity', 'window.opacity', picked, '60', '60%', '100 %', '100%', '100', (p) => p.evaluate(() => document.documentElement.style.getPropertyValue('--window-opacity-pct'))],
];

test('each setting of the editor, the panels, the graph and the glass goes back to its default: deleted, drawn at once, in every window, after a reload', async () => {
  await openFromTree(s, 'app/main.py');
  await agentPanel(s.page);
  // another window open beside, showing the same editor and panels
  const other = await s.context.newPage();
  const wrong = [];
  try {
    await other.goto(s.site.origin + '/');
    await other.waitForSelector('#boot-splash', { state: 'detached' });
    await openFromTree({ page: other }, 'app/main.py');
    await agentPanel(other);
    for (const [section, tab, label, key, set, value, drawnSet, fallback, drawnDefault, shown, drawn] of SETTINGS) {
      let page = await openSettings(s.page, section, tab);
      const back = () => page.getByRole('button', { name: `${label}: default (${fallback})` });
      if ((await back().count()) === 1 && !(await back().isDisabled())) wrong.push(`${label}: the way back offered while nothing is set`);
      await set(page.getByLabel(label, { exact: true }), value);
      await waitFor(async () => (await api(s.server.base, `/api/ui-state/${key}`)) !== null, { what: `${label}: stored` });
      await waitFor(async () => (await drawn(s.page)) === drawnSet, { what: `${label}: ${value} drawn` });
      await waitFor(async () => (await drawn(other)) === drawnSet, { what: `${label}: ${value} drawn in the other window` });
      page = await openSettings(s.page, section, tab);
      if ((await back().count()) !== 1) {
        wrong.push(`${label}: no way back to its default but typing or dragging`);
        continue;
      }
      const deleted = s.page.waitForRequest((r) => r.method() === 'DELETE' && new URL(r.url()).pathname.endsWith(`/${key}`));
      await back().click();
      await deleted;
      if ((await page.getByLabel(label, { exact: true }).inputValue()) !== shown) wrong.push(`${label}: the control shows ${await page.getByLabel(label, { exact: true }).inputValue()} at once`);
      if (!(await back().isDisabled())) wrong.push(`${label}: the way back still offered at the default`);
      await waitFor(async () => (await api(s.server.base, `/api/ui-state/${key}`)) === null, { what: `${label}: taken away`, timeoutMs: 15_000 }).catch(() => wrong.push(`${label}: still stored`));
      for (const [where, p] of [
        ['here', s.page],
        ['in the other window', other],
      ]) {
        await waitFor(async () => (await drawn(p)) === drawnDefault, { what: `${label}: the default drawn ${where}`, timeoutMs: 15_000 }).catch(async () =>
          wrong.push(`${label}: ${where} ${await drawn(p)} drawn, not ${drawnDefault}`),
        );
      }
    }
    await openSettings(s.page, 'Code');
    await shot(s, 'settings-defaults');
  } finally {
    await other.close();
  }

  await s.page.reload();
  await s.page.waitForSelector('#boot-splash', { state: 'detached' });
  await openFromTree(s, 'app/main.py');
  await agentPanel(s.page);
  for (const [section, tab, label, , , , , fallback, drawnDefault, shown, drawn] of SETTINGS) {
    const seen = await drawn(s.page);
    if (seen !== drawnDefault) wrong.push(`${label}: after a reload ${seen} drawn, not ${drawnDefault}`);
    const page = await openSettings(s.page, section, tab);
    const value = await page.getByLabel(label, { exact: true }).inputValue();
    if (value !== shown) wrong.push(`${label}: after a reload the control shows ${value}`);
    const back = page.getByRole('button', { name: `${label}: default (${fallback})` });
    if ((await back.count()) === 1 && !(await back.isDisabled())) wrong.push(`${label}: after a reload the way back is offered`);
  }
  assert.deepEqual(wrong, []);
});
