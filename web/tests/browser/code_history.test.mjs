// A way back after a jump: F12, go to line, quick open and a search hit each
// leave the place the cursor was; Alt+Left / Alt+Right and the mouse's back
// and forward buttons walk those places across files, and the browser never
// leaves the page for them. The keys are listed in Settings → Keybindings.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { api, makeFixtureProject, waitFor } from './harness.mjs';
import { clickWord, editor, editorPlace, editorText, openCodeStudio, openFromTree, shot, tree } from './code_fixture.mjs';

// A file of its own for the case that edits it, so the others find the fixture as it is.
const PLACES = 'app/places.py';
const PLACES_TEXT = Array.from({ length: 12 }, (_, i) => `value_${i + 1} = ${i + 1}`).join('\n') + '\n';
// One an agent writes to while its tab is behind another.
const BEHIND = 'app/behind.py';
// A function defined on the line that calls it again.
const ONE_LINE = 'app/countdown.py';
const COUNT_LINE = 'def count(n): return 0 if n < 1 else count(n - 1)';

let s;
before(async () => {
  s = await openCodeStudio({ projectFiles: { [PLACES]: PLACES_TEXT, 'app/moving.py': PLACES_TEXT, [BEHIND]: PLACES_TEXT, [ONE_LINE]: `import os\n\n\n${COUNT_LINE}\n` } });
});
after(async () => {
  await s?.close();
});

const at = async (path, line) => {
  await waitFor(
    async () => {
      const place = await editorPlace(s);
      return place.path === path && place.line === line;
    },
    { what: `the cursor at ${path}:${line}` },
  );
};

/** Presses a mouse button the browser knows as back or forward (below the page's reach as a real press is). */
async function mouseButton(button) {
  const cdp = await s.page.context().newCDPSession(s.page);
  const box = await editor(s).boundingBox();
  const where = { x: box.x + 40, y: box.y + 10, button, buttons: button === 'back' ? 8 : 16, clickCount: 1 };
  await cdp.send('Input.dispatchMouseEvent', { type: 'mousePressed', ...where });
  await cdp.send('Input.dispatchMouseEvent', { type: 'mouseReleased', ...where, buttons: 0 });
  await cdp.detach();
}

test('Back and Forward walk the places jumps left, across files, and the page stays', async () => {
  // an entry before this one: the browser's own Back would leave the page's address
  await s.page.evaluate(() => {
    history.pushState(null, '', '#history-test');
    window.__popped = 0;
    window.addEventListener('popstate', () => window.__popped++);
  });
  await openFromTree(s, 'app/main.py');
  await clickWord(s, 'print(greet("world"))', 'greet');
  await at('app/main.py', 6);
  await s.page.keyboard.press('F12');
  await at('app/greet.py', 1);

  await s.page.keyboard.press('Control+G');
  const dialog = s.page.locator('.cm-goto-line');
  await dialog.getByLabel('Line to go to').fill('5');
  await shot(s, 'go-to-line');
  await s.page.keyboard.press('Enter');
  await at('app/greet.py', 5);

  await s.page.keyboard.press('Control+P');
  const finder = s.page.getByRole('dialog', { name: 'Go to file' });
  await finder.getByLabel('File name').fill('sum.c');
  await finder.getByRole('option', { name: /native\/sum\.c/ }).waitFor();
  await s.page.keyboard.press('Enter');
  await at('native/sum.c', 1);

  // a search hit is a jump too
  await s.page.keyboard.press('Control+Shift+F');
  await s.page.getByLabel('Search text').fill('return 0;');
  await s.page.getByRole('group', { name: 'native/sum.c' }).locator('.text-hit', { hasText: 'return 0;' }).click();
  await at('native/sum.c', 9);

  const walk = [
    ['Alt+ArrowLeft', 'native/sum.c', 1],
    ['Alt+ArrowLeft', 'app/greet.py', 5],
    ['Alt+ArrowLeft', 'app/greet.py', 1],
    ['Alt+ArrowLeft', 'app/main.py', 6],
    ['Alt+ArrowRight', 'app/greet.py', 1],
    ['forward', 'app/greet.py', 5],
    ['back', 'app/greet.py', 1],
    ['Alt+ArrowRight', 'app/greet.py', 5],
    ['Alt+ArrowRight', 'native/sum.c', 1],
    ['Alt+ArrowRight', 'native/sum.c', 9],
  ];
  for (const [how, path, line] of walk) {
    if (how === 'back' || how === 'forward') await mouseButton(how);
    else await s.page.keyboard.press(how);
    await at(path, line);
  }
  assert.deepEqual(await s.page.evaluate(() => [location.hash, window.__popped]), ['#history-test', 0]);
  // with nothing more to go back to, the keys still stay the editor's
  await s.page.keyboard.press('Alt+ArrowRight');
  await at('native/sum.c', 9);
  assert.deepEqual(await s.page.evaluate(() => [location.hash, window.__popped]), ['#history-test', 0]);
});

test('Ctrl+G in the find panel goes to a line; find next stays on F3 and Enter', async () => {
  await openFromTree(s, 'native/sum.c');
  await editor(s).locator('.cm-line').first().click();
  await s.page.keyboard.press('Control+F');
  await s.page.locator('.cm-search input[name=search]').pressSequentially('return');
  await s.page.keyboard.press('Enter');
  await at('native/sum.c', 4);
  await s.page.keyboard.press('F3');
  await at('native/sum.c', 9);
  await s.page.keyboard.press('Control+G');
  await s.page.locator('.cm-goto-line').getByLabel('Line to go to').fill('3');
  await s.page.keyboard.press('Enter');
  await at('native/sum.c', 3);
  await s.page.keyboard.press('Alt+ArrowLeft');
  await at('native/sum.c', 9);
});

/** The text of the cursor's line, split at the cursor. */
const aroundCursor = () =>
  s.page.evaluate(() => {
    const sel = window.getSelection();
    const line = sel.focusNode?.parentElement?.closest('.cm-line') ?? (sel.focusNode instanceof Element ? sel.focusNode.closest('.cm-line') : null);
    if (!line) return null;
    const before = document.createRange();
    before.setStart(line, 0);
    before.setEnd(sel.focusNode, sel.focusOffset);
    const text = before.toString();
    return [text, line.textContent.slice(text.length)];
  });

test('Back and Forward lead to the code the cursor left, after lines were added or taken out above it', async () => {
  await openFromTree(s, PLACES);
  await clickWord(s, 'value_9 = 9', '9 = 9');
  const left = await aroundCursor();
  await s.page.keyboard.press('Control+G');
  await s.page.locator('.cm-goto-line').getByLabel('Line to go to').fill('4');
  await s.page.keyboard.press('Enter');
  await at(PLACES, 4);
  // two lines typed at the top after the jump: the code left is two lines further down now
  await s.page.keyboard.press('Control+Home');
  for (const line of ['import os', 'import sys']) {
    await s.page.keyboard.type(line);
    await s.page.keyboard.press('Escape'); // no completion takes the Enter
    await s.page.keyboard.press('Enter');
  }
  await at(PLACES, 3);
  await s.page.keyboard.press('Alt+ArrowLeft');
  await at(PLACES, 11);
  assert.deepEqual(await aroundCursor(), left, 'back at the very place the cursor left');
  await s.page.keyboard.press('Alt+ArrowRight');
  await at(PLACES, 3);
  assert.deepEqual(await aroundCursor(), ['', 'value_1 = 1']);
  // the two lines taken out again: the code left is back where it was
  await s.page.keyboard.press('Control+Home');
  await s.page.keyboard.press('Shift+ArrowDown');
  await s.page.keyboard.press('Shift+ArrowDown');
  await s.page.keyboard.press('Delete');
  await at(PLACES, 1);
  await s.page.keyboard.press('Alt+ArrowLeft');
  await at(PLACES, 9);
  assert.deepEqual(await aroundCursor(), left, 'back at the same code once lines above it went');
  assert.equal(await editorText(s), PLACES_TEXT);
});

test('a jump along the cursor’s own line leaves its place too: Back leads to its column, Forward to where the jump went', async () => {
  const called = COUNT_LINE.lastIndexOf('count(');
  // until the index holds the file, F12 finds nothing
  await waitFor(async () => (await api(s.server.base, `/api/goto-definition?file=${ONE_LINE}&line=4&col=${called + 3}`).catch(() => null))?.line === 4, {
    what: 'the index answering for the file',
  });
  // each: how the cursor leaves its place on the recursive call, and where on the line it then is
  const cases = [
    { what: 'F12 on the call of the function the line defines', jump: () => s.page.keyboard.press('F12'), lands: ['', COUNT_LINE] },
    {
      what: 'Ctrl+G to a column of the line',
      jump: async () => {
        await s.page.keyboard.press('Control+G');
        await s.page.locator('.cm-goto-line').getByLabel('Line to go to').fill('4:5');
        await s.page.keyboard.press('Enter');
      },
      lands: ['def ', COUNT_LINE.slice(4)],
    },
  ];
  await openFromTree(s, ONE_LINE);
  const cursorAt = async (want, what) =>
    waitFor(async () => JSON.stringify(await aroundCursor()) === JSON.stringify(want), { what, timeoutMs: 15_000 }).catch(async () => assert.deepEqual(await aroundCursor(), want, what));
  for (const { what, jump, lands } of cases) {
    await clickWord(s, 'else count(n - 1)', 'count');
    const left = await aroundCursor();
    assert.ok(left?.[0].length > called, `${what}: the cursor on the call`);
    await jump();
    await cursorAt(lands, `${what}: the jump`);
    await s.page.keyboard.press('Alt+ArrowLeft');
    await cursorAt(left, `${what}: back at the place left`);
    await s.page.keyboard.press('Alt+ArrowRight');
    await cursorAt(lands, `${what}: forward where the jump went`);
  }
});

test('a file changed on disk while its tab was behind another shows its cursor, and Back its place, on the code they were at', async () => {
  const toGreet = async () => {
    await s.page.keyboard.press('Control+P');
    const finder = s.page.getByRole('dialog', { name: 'Go to file' });
    await finder.getByLabel('File name').fill('greet.py');
    await finder.getByRole('option', { name: /app\/greet\.py/ }).waitFor();
    await s.page.keyboard.press('Enter');
    await waitFor(async () => (await editorPlace(s)).path === 'app/greet.py', { what: 'greet.py in front' });
  };
  await openFromTree(s, BEHIND);
  await clickWord(s, 'value_9 = 9', '9 = 9');
  const left = await aroundCursor();
  await toGreet();
  // lines written above the cursor while another file is in front: the tab shown again is on the same code
  await writeFile(join(s.projectDir, BEHIND), '# one\n# two\n# three\n' + PLACES_TEXT);
  await s.page.getByRole('tab', { name: 'behind.py', exact: true }).click();
  await editor(s).getByText('# three').waitFor();
  await at(BEHIND, 12);
  // the tab took the click: the cursor shows in the text once the editor has the focus
  await editor(s).focus();
  assert.deepEqual(await aroundCursor(), left, 'the tab shown again keeps its cursor on its code');
  // and Back, to a place left before the disk changed again
  await toGreet();
  await writeFile(join(s.projectDir, BEHIND), '# zero\n# one\n# two\n# three\n' + PLACES_TEXT);
  await s.page.keyboard.press('Alt+ArrowLeft');
  await editor(s).getByText('# zero').waitFor();
  await at(BEHIND, 13);
  assert.deepEqual(await aroundCursor(), left, 'Back leads to the code the cursor left');
  await shot(s, 'back-after-disk-change');
  // the disk's change is one undo step, the cursor's code still in place
  await s.page.keyboard.press('Control+Z');
  await editor(s).getByText('# zero').waitFor({ state: 'detached' });
  assert.equal(await editorText(s), '# one\n# two\n# three\n' + PLACES_TEXT);
});

test('Back leads to a place in a file renamed since, under its new name', async () => {
  await openFromTree(s, 'app/moving.py');
  await clickWord(s, 'value_3 = 3', '3 = 3');
  const left = await aroundCursor();
  await s.page.keyboard.press('Control+G');
  await s.page.locator('.cm-goto-line').getByLabel('Line to go to').fill('10');
  await s.page.keyboard.press('Enter');
  await at('app/moving.py', 10);
  await s.page.keyboard.press('Control+P');
  const finder = s.page.getByRole('dialog', { name: 'Go to file' });
  await finder.getByLabel('File name').fill('greet.py');
  await finder.getByRole('option', { name: /app\/greet\.py/ }).waitFor();
  await s.page.keyboard.press('Enter');
  await clickWord(s, 'def greet(name):', 'def');
  await at('app/greet.py', 1);
  // the file left is renamed in the explorer (by its menu: a click would open it) while another is in front
  await tree(s).getByRole('treeitem', { name: 'moving.py', exact: true }).click({ button: 'right' });
  await s.page.getByRole('menu', { name: 'moving.py' }).getByRole('menuitem', { name: 'Rename…' }).click();
  await s.page.getByLabel('New name for moving.py').fill('moved.py');
  await s.page.keyboard.press('Enter');
  await tree(s).getByRole('treeitem', { name: 'moved.py', exact: true }).waitFor();
  await s.page.keyboard.press('Alt+ArrowLeft');
  await at('app/moved.py', 10);
  await s.page.keyboard.press('Alt+ArrowLeft');
  await at('app/moved.py', 3);
  assert.deepEqual(await aroundCursor(), left);
  assert.equal(await s.page.getByText('is not on disk').count(), 0);
  await s.page.keyboard.press('Alt+ArrowRight');
  await at('app/moved.py', 10);
  await s.page.keyboard.press('Alt+ArrowRight');
  await at('app/greet.py', 1);
});

test('Settings → Keybindings lists the editor’s keys', async () => {
  await openFromTree(s, 'app/greet.py');
  await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Application', exact: true }).click();
  await s.page.getByRole('menu', { name: 'Application' }).getByRole('menuitem', { name: 'Settings' }).click();
  await s.page.getByRole('tab', { name: 'Keybindings' }).click();
  const keys = s.page.getByRole('list', { name: 'File editor keys' });
  for (const [what, combo] of [
    ['Back', 'Alt+Left'],
    ['Forward', 'Alt+Right'],
    ['Go to line', 'Ctrl+G'],
    ['Go to definition', 'F12'],
    ['Indent', 'Tab'],
    ['Outdent', 'Shift+Tab'],
  ]) {
    const row = keys.getByRole('listitem', { name: what, exact: true });
    assert.match(await row.textContent(), new RegExp(combo.replace(/\+/g, '\\+')), what);
  }
  await shot(s, 'keybindings');
});

test('a cursor moved just before another project opens is kept in its own project, never in the file of the same path there', async () => {
  const same = 'app/same.py';
  const first = s.projectDir;
  const second = await makeFixtureProject(join(s.home, 'second'), { [same]: PLACES_TEXT });
  await writeFile(join(first, same), PLACES_TEXT);
  const shown = (name) => tree(s).locator('.tree-project', { hasText: name }).waitFor();
  const openByApi = async (path, name) => {
    await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path }) });
    await shown(name);
  };
  const openFromMenu = async (name) => {
    await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Project', exact: true }).click();
    await s.page.getByRole('menu', { name: 'Project' }).getByRole('menuitem', { name, exact: true }).click();
    await shown(name);
  };
  // the line of the cursor the open project keeps for its tab of the file
  const keptLine = async () => {
    const channel = (await api(s.server.base, '/api/channels')).find((c) => c.target_path === same && c.view_mode === 'code');
    const head = channel ? (await api(s.server.base, `/api/channels/${channel.id}/state`))?.editor?.head : undefined;
    return head === undefined ? null : PLACES_TEXT.slice(0, head).split('\n').length;
  };
  try {
    // the second project's tab of the file, left on line 3 and kept there
    await openByApi(second, 'second');
    await openFromTree(s, same);
    await clickWord(s, 'value_3 = 3', '3 = 3');
    await waitFor(async () => (await keptLine()) === 3, { what: 'the second project’s place kept' });
    await openByApi(first, 'fixture');
    // the first project's file: the cursor to line 9, and at once the other project from the Project menu
    await openFromTree(s, same);
    await clickWord(s, 'value_8 = 8', '8 = 8');
    await at(same, 8);
    await s.page.keyboard.press('ArrowDown');
    await at(same, 9);
    await openByApi(second, 'second');
    await openFromTree(s, same);
    await at(same, 3);
    await shot(s, 'place-second-project');
    assert.equal(await keptLine(), 3, 'the second project keeps its own place');
    // back in the first project its tab is where it was left, and so after a reload
    await openFromMenu('fixture');
    await openFromTree(s, same);
    await at(same, 9);
    assert.equal(await keptLine(), 9, 'the first project keeps its place');
    await s.page.reload();
    await s.page.waitForSelector('#boot-splash', { state: 'detached' });
    await s.page.getByRole('tab', { name: 'same.py', exact: true }).click();
    await at(same, 9);
  } finally {
    if ((await api(s.server.base, '/api/projects/active'))?.path !== first) await openByApi(first, 'fixture');
  }
});
