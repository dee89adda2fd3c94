// Find in the file (Ctrl+F) with a regular expression that backtracks without
// end over the file's lines leaves the tab answering and says so; an ordinary
// pattern still finds at once, and a replace asked for while a pattern is
// checked replaces once it passed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { editor, editorText, openCodeStudio, openFromTree, shot } from './code_fixture.mjs';
import { waitFor } from './harness.mjs';

const FILES = { 'src/runs.ts': `${`// ${'a'.repeat(48)}!\n`.repeat(20)}export const done = 1;\n` };

test('a backtracking pattern in the find panel is stopped and named, and the page stays answering', async () => {
  const s = await openCodeStudio({ projectFiles: FILES });
  try {
    await openFromTree(s, 'src/runs.ts');
    await editor(s).locator('.cm-line').first().click();
    await s.page.keyboard.press('Control+F');
    const field = s.page.locator('.cm-search input[name=search]');
    await s.page.locator('.cm-search input[name=re]').check();
    await field.pressSequentially('(a+)+$');
    await s.page.locator('.cm-search [role=status]', { hasText: /too long/ }).waitFor({ timeout: 20_000 });
    assert.equal(await field.inputValue(), '(a+)+$', 'the pattern stays in the field');
    assert.equal(await s.page.locator('.cm-searchMatch').count(), 0);
    await shot(s, 'find-backtracking');

    // the page answers: the next pattern is found, its matches marked
    await field.fill('');
    await field.pressSequentially('do(n)e');
    await s.page.locator('.cm-searchMatch').first().waitFor();
    assert.equal(await s.page.locator('.cm-search [role=status]', { hasText: /too long/ }).count(), 0, 'the warning goes with its pattern');
    await s.page.keyboard.press('Enter');
    await s.page.waitForFunction(() => getSelection()?.toString() === 'done' || document.querySelector('.cm-selectionMatch, .cm-searchMatch-selected') !== null);
    assert.equal(await s.page.locator('.cm-searchMatch-selected').textContent(), 'done');
  } finally {
    await s.close();
  }
});

const CALLS = 'foo(bar) baz(qux)\nkeep(me)\n';

// A field's text is taken as the field is left (pasted with the mouse, no key
// up tells of it), which is when its button is pressed: each case commits one
// field so and presses "replace all" in the same moment.
const REPLACE_AT_ONCE = [
  { what: 'a replacement, its pattern checked before', path: 'notes/replaced.txt', search: null, replace: '$2.$1() ' },
  { what: 'a pattern and its replacement, the pattern still being checked', path: 'notes/found.txt', search: '(\\w+)\\((\\w+)\\) ', replace: '$2.$1() ' },
];

test('replace all pressed as its field is left replaces with what the fields say, also while the pattern is being checked', async () => {
  const s = await openCodeStudio({ projectFiles: Object.fromEntries(REPLACE_AT_ONCE.map((c) => [c.path, CALLS])) });
  try {
    for (const c of REPLACE_AT_ONCE) {
      await openFromTree(s, c.path);
      await editor(s).locator('.cm-line').first().click();
      await s.page.keyboard.press('Control+F');
      await s.page.locator('.cm-search input[name=re]').check();
      const field = s.page.locator('.cm-search input[name=search]');
      // typed: each key commits it, and its check ends before the next step
      await field.pressSequentially(c.search ? 'keep' : '(\\w+)\\((\\w+)\\) ');
      await s.page.locator('.cm-searchMatch').first().waitFor();
      await s.page.evaluate(({ search, replace }) => {
        const set = (name, value) => {
          const input = document.querySelector(`.cm-search input[name=${name}]`);
          input.value = value;
          input.dispatchEvent(new Event('change'));
        };
        if (search !== null) set('search', search);
        set('replace', replace);
        document.querySelector('.cm-search button[name=replaceAll]').click();
      }, c);
      const want = 'bar.foo() baz(qux)\nkeep(me)\n';
      // the replace may wait for the pattern's check; a replace that did nothing never comes
      await waitFor(async () => (await editorText(s)) === want, { what: `${c.what}: the text replaced`, timeoutMs: 10_000 }).catch(() => {});
      assert.equal(await editorText(s), want, c.what);
      // the pattern is checked again over the replaced text, and then nothing is left to say
      await s.page.locator('.cm-search [role=status]').waitFor({ state: 'hidden' });
      assert.equal(await s.page.locator('.cm-searchMatch').count(), 0, `${c.what}: the pattern finds nothing left to replace`);
      await shot(s, `find-replaced-${c.path.split('/').pop()}`);
      await s.page.keyboard.press('Escape');
    }
  } finally {
    await s.close();
  }
});

test('F3 pressed while an edit has the pattern checked again goes to the next match once it passed', async () => {
  const s = await openCodeStudio({ projectFiles: { 'notes/again.txt': 'call(one)\ncall(two)\ncall(three)\n' } });
  try {
    await openFromTree(s, 'notes/again.txt');
    await editor(s).locator('.cm-line').first().click();
    await s.page.keyboard.press('Control+F');
    await s.page.locator('.cm-search input[name=re]').check();
    await s.page.locator('.cm-search input[name=search]').pressSequentially('call\\(\\w+\\)');
    await s.page.locator('.cm-searchMatch').first().waitFor();
    // back in the text: a key typed makes another text, whose check waits for the typing to pause
    await editor(s).locator('.cm-line', { hasText: 'call(one)' }).click();
    await s.page.keyboard.press('End');
    await s.page.keyboard.type(';');
    await s.page.keyboard.press('F3');
    await s.page
      .locator('.cm-searchMatch-selected', { hasText: 'call(two)' })
      .waitFor({ timeout: 10_000 })
      .catch(() => {});
    const selected = s.page.locator('.cm-searchMatch-selected');
    assert.equal((await selected.count()) ? await selected.textContent() : null, 'call(two)', 'F3 went to the next match');
    await s.page.locator('.cm-search [role=status]').waitFor({ state: 'hidden' });
    await shot(s, 'find-next-after-edit');
  } finally {
    await s.close();
  }
});
