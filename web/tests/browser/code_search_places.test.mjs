// A text search hit is listed and opens where the editor shows its match:
// the search's lines are the editor's (a "\r", "\n" or "\r\n" ends one) and
// its columns count bytes, the editor's characters; a hit in a very long line
// (minified code) shows its match, not the line's start.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { clickWord, editorPlace, openCodeStudio, openFromTree, shot } from './code_fixture.mjs';

const MINIFIED = `${'f(1);'.repeat(20_000)}target();${'g(2);'.repeat(20_000)}\n`;
const FILES = {
  'src/accents.ts': "const café = 'déjà vu 😀'; const target = 1;\n",
  'src/lonecr.ts': 'const a = 1;\rconst b = 2;\rconst é = 3, target = 3;\r',
  'src/crlf.ts': "// one\r\nconst c = 'é';\r\nconst target = 2;\r\n",
  'src/mixed.ts': '// a\r// b\nconst target = 1;\n',
  'public/app.min.js': MINIFIED,
};

test('text search hits open at the line and column the editor shows, and a long line shows its match', async () => {
  const s = await openCodeStudio({ projectFiles: FILES });
  try {
    await s.page.keyboard.press('Control+Shift+F');
    await s.page.getByLabel('Search text').fill('target');
    await s.page.locator('.search-summary[data-query="target"]').waitFor();
    const hit = (path) => s.page.getByRole('group', { name: path }).locator('.text-hit').first();

    // the match in view in the narrow list: in a long line (minified code, not 200,000 characters of it) and far into a short one
    for (const path of ['public/app.min.js', 'src/accents.ts']) {
      const shown = await hit(path).evaluate((row) => {
        const mark = row.querySelector('mark');
        return { length: row.querySelector('.match-text').textContent.length, mark: mark?.textContent, inView: !!mark && mark.getBoundingClientRect().right <= row.getBoundingClientRect().right };
      });
      assert.equal(shown.mark, 'target', path);
      assert.ok(shown.length < 400, `${path}: ${shown.length} characters shown`);
      assert.ok(shown.inView, `${path}: the match out of view`);
    }
    await shot(s, 'search-long-line');

    for (const [path, line] of [
      ['src/accents.ts', 1],
      ['src/lonecr.ts', 3],
      ['src/crlf.ts', 3],
      ['src/mixed.ts', 3],
      ['public/app.min.js', 1],
    ]) {
      assert.equal(Number(await hit(path).locator('.hit-line').textContent()), line, `${path}: the line listed`);
      await hit(path).click();
      await s.page.locator('.file-path', { hasText: path }).waitFor();
      await s.page.waitForFunction((l) => document.querySelector('[data-testid="code-editor"] .cm-activeLineGutter')?.textContent === String(l), line);
      assert.deepEqual(await editorPlace(s), { path, line }, `${path}: the line opened`);
      // the cursor at the match: a key typed there goes in before it
      await s.page.keyboard.type('Z');
      await s.page.waitForFunction(() => document.querySelector('[data-testid="code-editor"] .cm-activeLine')?.textContent.includes('Z'));
      const typed = await s.page.locator('[data-testid="code-editor"] .cm-activeLine').textContent();
      assert.match(typed, /Ztarget/, `${path}: the column opened`);
      await s.page.keyboard.press('Control+z');
      await s.page.waitForFunction(() => !document.querySelector('[data-testid="code-editor"] .cm-activeLine')?.textContent.includes('Z'));
      await s.page.keyboard.press('Control+Shift+F');
    }
  } finally {
    await s.close();
  }
});

test('a regular expression that does not compile, or backtracks without end, says why and leaves the search tab answering', async () => {
  const s = await openCodeStudio({ projectFiles: { 'src/many_a.ts': `// ${'a'.repeat(5000)}!\n`.repeat(50) } });
  try {
    await s.page.keyboard.press('Control+Shift+F');
    await s.page.getByTitle('Use a regular expression').click();
    const box = s.page.getByLabel('Search text');
    for (const [query, says] of [
      ['(a+', /Invalid regex pattern/],
      ['(a|aa)+$', /backtracks too much/],
      // and the next search is answered
      ['return a . b', null],
    ]) {
      await box.fill(query);
      if (says) await s.page.getByRole('alert').getByText(says).waitFor();
      else await s.page.locator(`.search-summary[data-query="${query}"]`).waitFor();
    }
    assert.ok(await s.page.getByRole('group', { name: 'src/math.ts' }).count());
  } finally {
    await s.close();
  }
});

test('a references row of the index opens at the column the editor shows past characters beyond ASCII', async () => {
  const s = await openCodeStudio({ projectFiles: { 'app/accents.py': 'from greet import greet\n\n\ndef loud():\n    s = "déjà vu 😀"; return greet(s)\n' } });
  try {
    await openFromTree(s, 'app/greet.py');
    await clickWord(s, 'def greet(name):', 'greet');
    await s.page.keyboard.press('Shift+F12');
    const panel = s.page.getByRole('region', { name: 'References' });
    await panel.locator('.reference-row', { hasText: 'déjà' }).click();
    await s.page.locator('.file-path', { hasText: 'app/accents.py' }).waitFor();
    await s.page.waitForFunction(() => document.querySelector('[data-testid="code-editor"] .cm-activeLineGutter')?.textContent === '5');
    await s.page.keyboard.type('Z');
    await s.page.waitForFunction(() => document.querySelector('[data-testid="code-editor"] .cm-activeLine')?.textContent.includes('Z'));
    assert.match(await s.page.locator('[data-testid="code-editor"] .cm-activeLine').textContent(), /return Zgreet\(s\)/);
  } finally {
    await s.close();
  }
});
