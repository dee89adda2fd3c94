// What a reload of the page keeps in the code workspace: each file tab's
// cursor and scroll (in the tab's own state), the explorer's open folders,
// and the Checkpoints and Full graph tabs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { api, waitFor } from './harness.mjs';
import { editor, editorPlace, openCodeStudio, openFromTree, shot, tree } from './code_fixture.mjs';

const LONG_PY = Array.from({ length: 300 }, (_, i) => `value_${i + 1} = ${i + 1}`).join('\n') + '\n';

let s;
before(async () => {
  s = await openCodeStudio({ projectFiles: { 'app/long.py': LONG_PY } });
});
after(async () => {
  await s?.close();
});

const channelOf = async (path) => (await api(s.server.base, '/api/channels')).find((c) => c.target_path === path && c.view_mode === 'code');
const folder = (name) => tree(s).getByRole('treeitem', { name, exact: true });

/** The number of the first line wholly in view. */
const firstLineInView = () =>
  s.page.evaluate(() => {
    const scroller = document.querySelector('[data-testid="code-editor"] .cm-scroller');
    const top = scroller.getBoundingClientRect().top;
    const lines = [...scroller.querySelectorAll('.cm-line')];
    const first = lines.find((l) => l.getBoundingClientRect().top >= top - 1);
    return Number(/^value_(\d+)/.exec(first?.textContent ?? '')?.[1] ?? 0);
  });

async function reload() {
  await s.page.reload();
  await s.page.waitForSelector('#boot-splash', { state: 'detached' });
}

test('a reload keeps each file tab’s cursor and scroll, the open folders, and the Checkpoints and Full graph tabs', async () => {
  await openFromTree(s, 'app/greet.py');
  await editor(s).locator('.cm-line', { hasText: 'SECRET_KEY' }).click();
  await openFromTree(s, 'native/sum.c');
  await openFromTree(s, 'app/long.py');
  // scroll so that line 121 is the first in view, then put the cursor on line 130 (once
  // long.py is drawn: the editor may still show the file it had)
  await editor(s).locator('.cm-line', { hasText: /^value_1 =/ }).waitFor();
  await s.page.evaluate(() => {
    const scroller = document.querySelector('[data-testid="code-editor"] .cm-scroller');
    const height = scroller.querySelector('.cm-line').getBoundingClientRect().height;
    scroller.scrollTop = 120 * height;
  });
  await editor(s)
    .locator('.cm-line', { hasText: /^value_130 =/ })
    .click();
  const top = await firstLineInView();
  assert.ok(top > 100 && top < 130, `the view starts at line ${top}`);
  assert.deepEqual(await editorPlace(s), { path: 'app/long.py', line: 130 });
  const explorer = s.page.getByRole('navigation', { name: 'Explorer' });
  await explorer.getByRole('button', { name: 'Checkpoints' }).click();
  await s.page.getByRole('tab', { name: 'Checkpoints' }).waitFor();
  await explorer.getByRole('button', { name: 'Full graph' }).click();
  await s.page.getByRole('tab', { name: 'Full graph' }).waitFor();
  await s.page.getByRole('tab', { name: 'long.py' }).click();
  await editor(s).waitFor();

  // what the reload reads back is on the server
  const long = await channelOf('app/long.py');
  await waitFor(async () => (await api(s.server.base, `/api/channels/${long.id}/state`))?.editor?.head > 0, { what: 'the tab’s place kept' });
  await waitFor(
    async () => {
      const open = (await api(s.server.base, '/api/ui-state/explorer-open-state')) ?? [];
      return open.includes('app') && open.includes('native');
    },
    { what: 'the open folders kept' },
  );

  await reload();
  await s.page.getByRole('tab', { name: 'Checkpoints' }).waitFor();
  await s.page.getByRole('tab', { name: 'Full graph' }).waitFor();
  assert.equal(await folder('app').getAttribute('aria-expanded'), 'true');
  assert.equal(await folder('native').getAttribute('aria-expanded'), 'true');
  await s.page.getByRole('tab', { name: 'long.py' }).click();
  await waitFor(async () => (await editorPlace(s)).line === 130, { what: 'the cursor back on line 130' });
  await waitFor(async () => (await firstLineInView()) === top, { what: `line ${top} first in view again` });
  await shot(s, 'reloaded-long-file');
  await s.page.getByRole('tab', { name: 'greet.py' }).click();
  await waitFor(async () => (await editorPlace(s)).path === 'app/greet.py' && (await editorPlace(s)).line === 5, { what: 'greet.py’s cursor back on line 5' });
});
