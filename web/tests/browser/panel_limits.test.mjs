// A panel's edge and its width in Studio → General share one range, against
// the real server: the field takes what the edge can be dragged to and
// refuses what it cannot, and a width stored outside the range (by an older
// version) is drawn at its nearest end, shown so in the field, and left as
// stored until the user changes it. Every range the page holds of its own
// (the edges', the file editor's text size and tab size) is the one the
// server's preference schema gives and holds writes to.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { api, TOKEN, waitFor } from './harness.mjs';
import { editor, openCodeStudio, openFromTree, shot, storeAsOlderVersion } from './code_fixture.mjs';

let s;
before(async () => {
  s = await openCodeStudio();
});
after(async () => {
  await s?.close();
});

async function openGeneral() {
  await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Application', exact: true }).click();
  await s.page.getByRole('menu', { name: 'Application' }).getByRole('menuitem', { name: 'Settings' }).click();
  await s.page.getByRole('tablist', { name: 'Settings sections' }).getByRole('tab', { name: 'Studio', exact: true }).click();
  return s.page.getByRole('tabpanel', { name: 'Studio' });
}

async function agentPanel() {
  const panel = s.page.getByRole('complementary', { name: 'Agent panel' });
  if (!(await panel.count())) await s.page.keyboard.press('Control+Shift+A');
  await panel.waitFor();
  return panel;
}

const width = (locator) => locator.evaluate((e) => Math.round(e.getBoundingClientRect().width));

// [the field, its key, the panel's edge, the panel, a width stored below the range, one above it]
const PANELS = [
  ['Left Panel Width', 'panels.left-width', 'Explorer edge', () => s.page.locator('.explorer'), 100, 900],
  ['Right Panel Width', 'panels.right-width', 'Agent panel edge', agentPanel, 150, 900],
];

test('a panel’s edge and its width setting share one range; a width stored outside it is drawn at its end and left as stored', async () => {
  const wrong = [];
  for (const [label, key, edgeName, panel, below, above] of PANELS) {
    await agentPanel();
    const edge = s.page.getByRole('separator', { name: edgeName });
    let field = (await openGeneral()).getByLabel(label, { exact: true });
    const [min, max] = [Number(await edge.getAttribute('aria-valuemin')), Number(await edge.getAttribute('aria-valuemax'))];
    const range = [Number(await field.getAttribute('min')), Number(await field.getAttribute('max'))];
    if (range[0] !== min || range[1] !== max) wrong.push(`${label}: the field takes ${range.join('-')}, the edge drags ${min}-${max}`);
    // each end of the range is taken, and drawn
    for (const end of [min, max]) {
      await field.fill(String(end));
      await field.press('Enter');
      await waitFor(async () => (await api(s.server.base, `/api/ui-state/${key}`)) === end, { what: `${label}: ${end} stored`, timeoutMs: 15_000 }).catch(() =>
        wrong.push(`${label}: ${end}, which the edge drags to, is not taken`),
      );
      await waitFor(async () => (await width(await panel())) === end, { what: `${label}: ${end} drawn`, timeoutMs: 15_000 }).catch(async () =>
        wrong.push(`${label}: set to ${end}, the panel is ${await width(await panel())} px`),
      );
      field = (await openGeneral()).getByLabel(label, { exact: true });
    }
    // a width stored out of the range by an older version (the preference write refuses it now): drawn at the nearest end, not rewritten
    for (const [stored, end] of [
      [below, min],
      [above, max],
    ]) {
      await storeAsOlderVersion(s, key, stored);
      await s.page.reload();
      await s.page.waitForSelector('#boot-splash', { state: 'detached' });
      await agentPanel();
      const drawn = await width(await panel());
      if (drawn !== end) wrong.push(`${label}: ${stored} stored, the panel drawn ${drawn} px, not ${end}`);
      const shown = await (await openGeneral()).getByLabel(label, { exact: true }).inputValue();
      if (shown !== String(end)) wrong.push(`${label}: ${stored} stored, the field shows ${shown}`);
      const kept = await api(s.server.base, `/api/ui-state/${key}`);
      if (kept !== stored) wrong.push(`${label}: ${stored} stored was rewritten as ${kept}`);
    }
  }
  assert.deepEqual(wrong, []);
});

// The status of a preference write.
const written = async (key, value) =>
  (
    await fetch(`${s.server.base}/api/preferences/${key}`, {
      method: 'PUT',
      headers: { 'x-quorvane-token': TOKEN, 'content-type': 'application/json' },
      body: JSON.stringify(value),
    })
  ).status;

test('the ranges the page holds of its own are those the server holds preference writes to', async () => {
  const wrong = [];
  const schema = Object.fromEntries((await api(s.server.base, '/api/preferences/schema')).map((p) => [p.key, p.pref_type]));
  const range = (key) => `${schema[key].min}-${schema[key].max}`;
  // the panels' edges
  await agentPanel();
  for (const [key, edgeName] of [
    ['panels.left-width', 'Explorer edge'],
    ['panels.right-width', 'Agent panel edge'],
  ]) {
    const edge = s.page.getByRole('separator', { name: edgeName });
    const drags = `${await edge.getAttribute('aria-valuemin')}-${await edge.getAttribute('aria-valuemax')}`;
    if (drags !== range(key)) wrong.push(`${edgeName} drags ${drags}, the server takes ${range(key)}`);
  }
  // Typography's size of the file editor
  await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Application', exact: true }).click();
  await s.page.getByRole('menu', { name: 'Application' }).getByRole('menuitem', { name: 'Settings' }).click();
  await s.page.getByRole('tablist', { name: 'Settings sections' }).getByRole('tab', { name: 'Typography', exact: true }).click();
  const slider = s.page.getByRole('tabpanel', { name: 'Typography' }).getByLabel('File editor size', { exact: true });
  const slides = `${await slider.getAttribute('min')}-${await slider.getAttribute('max')}`;
  if (slides !== range('editor.font-size')) wrong.push(`the file editor's size slides ${slides}, the server takes ${range('editor.font-size')}`);
  // the tab size: each end the server takes is drawn; one past it, stored by an older version, is drawn as the default
  const { min, max } = schema['editor.tab-size'];
  await openFromTree(s, 'app/main.py');
  const drawnTab = () => editor(s).evaluate((e) => getComputedStyle(e).tabSize);
  for (const end of [min, max]) {
    const status = await written('editor.tab-size', end);
    if (status !== 200) wrong.push(`a tab size of ${end}: the server answered ${status}`);
    await waitFor(async () => (await drawnTab()) === String(end), { what: `a tab size of ${end} drawn`, timeoutMs: 15_000 }).catch(async () =>
      wrong.push(`a tab size of ${end} is drawn ${await drawnTab()}`),
    );
  }
  for (const past of [min - 1, max + 1]) {
    const status = await written('editor.tab-size', past);
    if (status !== 400) wrong.push(`a tab size of ${past}: the server answered ${status}`);
    await storeAsOlderVersion(s, 'editor.tab-size', past);
    await s.page.reload();
    await s.page.waitForSelector('#boot-splash', { state: 'detached' });
    await openFromTree(s, 'app/main.py');
    const drawn = await drawnTab();
    if (drawn !== '2') wrong.push(`a tab size of ${past} stored, drawn ${drawn}`);
  }
  await shot(s, 'tab-size-stored-past-its-range');
  await api(s.server.base, '/api/preferences/editor.tab-size', { method: 'DELETE' });
  assert.deepEqual(wrong, []);
});
