// Moving through a file with unsaved edits: the index knows the file as it is
// on disk, so the place asked about and the line it answers must be carried
// across the lines typed above them.
import { test, before, after } from 'node:test';
import { waitFor } from './harness.mjs';
import { clickWord, editorPlace, openCodeStudio, openFromTree, shot } from './code_fixture.mjs';

const LOCAL = {
  'app/local.py': 'def helper():\n    return 1\n\n\ndef use():\n    return helper()\n',
};

let s;
before(async () => {
  s = await openCodeStudio({ projectFiles: LOCAL });
});
after(async () => {
  await s?.close();
});

test('F12 after lines typed above the name, unsaved, lands where the definition now is', async () => {
  const cases = [
    // [what, file, first line, line of the name, name, where it lands, its line in the buffer]
    ['a definition in another file', 'app/main.py', 'from greet import greet', 'print(greet("world"))', 'greet', 'app/greet.py', 1],
    ['a definition in the same file, below the typing', 'app/local.py', 'def helper():', '    return helper()', 'helper', 'app/local.py', 4],
  ];
  for (const [what, file, first, lineText, word, path, line] of cases) {
    await openFromTree(s, file);
    await clickWord(s, first, first.split(/\W/)[0]);
    await s.page.keyboard.press('Home');
    await s.page.keyboard.type('# one\n# two\n# three\n');
    await s.page.locator('.file-header').getByText('Unsaved').waitFor();
    await clickWord(s, lineText, word);
    await s.page.keyboard.press('F12');
    await waitFor(
      async () => {
        const place = await editorPlace(s);
        return place.path === path && place.line === line;
      },
      { what: `${what}: ${path}:${line}`, timeoutMs: 10_000 },
    ).catch(async (error) => {
      await shot(s, 'unsaved-jump-failed');
      throw new Error(`${error.message}; the editor is at ${JSON.stringify(await editorPlace(s))}`);
    });
  }
  await shot(s, 'unsaved-jump');
});
