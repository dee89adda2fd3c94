// A panel's edge and its width in Studio → General share one range, against
// the real server: the field takes what the edge can be dragged to and
// refuses what it cannot, and a width stored outside the range (by an older
// version) is drawn at its nearest end, shown so in the field, and left as
// stored until the user changes it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { api, waitFor } from './harness.mjs';
import { openCodeStudio } from './code_fixture.mjs';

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
    // a width stored out of the range by an older version: drawn at the nearest end, not rewritten
    for (const [stored, end] of [
      [below, min],
      [above, max],
    ]) {
      await api(s.server.base, `/api/preferences/${key}`, { method: 'PUT', body: JSON.stringify(stored) });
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
