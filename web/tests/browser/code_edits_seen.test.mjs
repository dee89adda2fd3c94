// Edits that change what the code calls, as the views the page has open
// meet them: the symbol graph in front, the references panel beside the
// editor and the explorer's name search each show the index's new answer
// once the edit is saved (in the editor, or on disk by an agent or a
// checkout), without a reload.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { rename, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { clickWord, editor, openCodeStudio, openFromTree, shot } from './code_fixture.mjs';

const BELLS = {
  'bells/__init__.py': '',
  'bells/chime.py': 'def chime():\n    return 1\n\n\ndef hum():\n    return 2\n',
  'bells/ring.py': 'from .chime import chime, hum\n\n\ndef ring():\n    return chime()\n',
  'bells/toll.py': 'from .chime import chime\n\n\ndef toll():\n    return chime()\n',
  'bells/peal.py': 'from .chime import chime\n\n\ndef peal():\n    return chime()\n',
};

let s;
before(async () => {
  s = await openCodeStudio({ projectFiles: BELLS });
});
after(async () => {
  await s?.close();
});

/** The functions the graph in front labels its boxes with (the import lines' module boxes aside). */
const graphNames = async () => (await s.page.evaluate(() => [...document.querySelectorAll('.code-graph .graph-label')].map((l) => l.textContent))).filter((name) => !name.startsWith('.')).sort();
const graphLabel = (name) => s.page.locator('.code-graph .graph-label', { hasText: new RegExp(`^${name}$`) });

test('the symbol graph in front is drawn again when a file on disk changes what calls the symbol', async () => {
  await openFromTree(s, 'bells/chime.py');
  await clickWord(s, 'def chime():', 'chime', { button: 'right' });
  await s.page.getByRole('menu', { name: 'Editor' }).getByRole('menuitem', { name: 'Show “chime” in graph' }).click();
  await s.page.getByRole('tab', { name: 'chime graph' }).waitFor();
  await graphLabel('toll').waitFor();
  assert.deepEqual(await graphNames(), ['chime', 'peal', 'ring', 'toll']);
  const cases = [
    // what changes on disk, a caller that goes, one that comes
    ['an agent rewrites a caller to call another function', () => writeFile(join(s.projectDir, 'bells/toll.py'), 'from .chime import hum\n\n\ndef toll():\n    return hum()\n'), 'toll', null],
    ['a checkout brings a new caller', () => writeFile(join(s.projectDir, 'bells/knell.py'), 'from .chime import chime\n\n\ndef knell():\n    return chime()\n'), null, 'knell'],
    [
      'a caller file is renamed with a caller renamed in it',
      async () => {
        await writeFile(join(s.projectDir, 'bells/peal.py'), 'from .chime import chime\n\n\ndef carillon():\n    return chime()\n');
        await rename(join(s.projectDir, 'bells/peal.py'), join(s.projectDir, 'bells/carillon.py'));
      },
      'peal',
      'carillon',
    ],
  ];
  for (const [what, edit, gone, come] of cases) {
    await edit();
    if (gone)
      await graphLabel(gone)
        .waitFor({ state: 'detached', timeout: 60_000 })
        .catch(async () => assert.fail(`${what}: ${gone} still drawn among ${await graphNames()}`));
    if (come)
      await graphLabel(come)
        .waitFor({ timeout: 60_000 })
        .catch(async () => assert.fail(`${what}: ${come} not drawn among ${await graphNames()}`));
  }
  assert.deepEqual(await graphNames(), ['carillon', 'chime', 'knell', 'ring']);
  await shot(s, 'graph-after-edits');
});

// A change of the index is read once: the answer that shows the graph changed
// is the one drawn, not read a second time to draw it.
test('the graph in front reads its answer once for a change that it draws', async () => {
  await graphLabel('carillon').waitFor();
  const asked = [];
  const onRequest = (r) => r.url().includes('/api/graph/symbol/chime') && asked.push(new URL(r.url()).pathname + new URL(r.url()).search);
  s.page.on('request', onRequest);
  try {
    await writeFile(join(s.projectDir, 'bells/bell.py'), 'from .chime import chime\n\n\ndef bell():\n    return chime()\n');
    await graphLabel('bell')
      .waitFor({ timeout: 60_000 })
      .catch(async () => assert.fail(`bell not drawn among ${await graphNames()}`));
    assert.deepEqual(asked, [`/api/graph/symbol/chime?offset=0&limit=50&project=${encodeURIComponent(s.projectDir)}`]);
  } finally {
    s.page.off('request', onRequest);
  }
});

test('the references panel and the name search follow a call edited and saved in the editor', async () => {
  await openFromTree(s, 'bells/chime.py');
  await clickWord(s, 'def chime():', 'chime');
  await s.page.keyboard.press('Shift+F12');
  const panel = s.page.getByRole('region', { name: 'References' });
  const heading = panel.getByRole('heading', { name: /references? to chime$/ });
  // ring.py's call (its import line stays a reference)
  const ringCall = panel.getByRole('group', { name: 'bells/ring.py' }).locator('.reference-row', { hasText: 'return chime()' });
  await ringCall.waitFor();
  const before = await heading.textContent();

  // ring() is made to call hum() in the editor, still unsaved
  await openFromTree(s, 'bells/ring.py');
  await clickWord(s, 'return chime()', 'chime');
  await s.page.keyboard.press('End');
  for (let i = 0; i < 'chime()'.length; i++) await s.page.keyboard.press('Backspace');
  await s.page.keyboard.type('hum()');
  await s.page.getByRole('tab', { name: 'ring.py unsaved' }).waitFor();

  // the name search shows what the index holds of chime now
  const explorer = s.page.getByRole('tablist', { name: 'Explorer' });
  await explorer.getByRole('tab', { name: 'Search' }).click();
  await s.page.getByRole('radio', { name: 'Names' }).click();
  await s.page.getByLabel('Search the project').fill('chime');
  const results = s.page.locator('.search-results');
  await results
    .locator('.search-hit .hit-name', { hasText: /^chime$/ })
    .first()
    .waitFor();
  assert.equal(await results.locator('.search-hit .hit-name', { hasText: /^chime_twice$/ }).count(), 0);

  // saved, and chime.py gains a namesake on disk
  await editor(s).click();
  await s.page.keyboard.press('Control+S');
  await s.page.getByRole('tab', { name: 'ring.py', exact: true }).waitFor();
  await writeFile(join(s.projectDir, 'bells/chime.py'), 'def chime():\n    return 1\n\n\ndef hum():\n    return 2\n\n\ndef chime_twice():\n    return chime() + chime()\n');

  await ringCall.waitFor({ state: 'detached', timeout: 60_000 }).catch(async () => assert.fail(`ring.py's call still listed under “${await heading.textContent()}”`));
  await panel.getByRole('group', { name: 'bells/chime.py' }).waitFor();
  assert.notEqual(await heading.textContent(), before);
  await results
    .locator('.search-hit .hit-name', { hasText: /^chime_twice$/ })
    .waitFor()
    .catch(() => assert.fail('the name search does not list the new chime_twice'));
  await shot(s, 'references-after-edit');
});
