// Find in the file (Ctrl+F) with a regular expression that backtracks without
// end over the file's lines leaves the tab answering and says so; an ordinary
// pattern still finds at once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { editor, openCodeStudio, openFromTree, shot } from './code_fixture.mjs';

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
