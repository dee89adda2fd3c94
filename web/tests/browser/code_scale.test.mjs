// The code workspace on a large project, as a user meets it: a folder of
// thousands of files, each defining the same name.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openCodeStudio, shot } from './code_fixture.mjs';

const FOLDER_FILES = 3000;
const crowd = Object.fromEntries(Array.from({ length: FOLDER_FILES }, (_, i) => [`crowd/part_${String(i).padStart(4, '0')}.c`, `int twin(void) {\n    return ${i};\n}\n`]));

let s;
before(async () => {
  s = await openCodeStudio({ projectFiles: crowd });
});
after(async () => {
  await s?.close();
});

const explorerTab = (name) => s.page.getByRole('tablist', { name: 'Explorer' }).getByRole('tab', { name });

test('a name search lists at most its limit of each kind and says where a list stopped', async () => {
  await explorerTab('Search').click();
  await s.page.getByRole('radio', { name: 'Names' }).click();
  const results = s.page.locator('.search-results');
  const cases = [
    // query, files listed, definitions listed, the lists said to be cut
    ['twin', 0, 50, ['definitions']],
    ['part_0', 50, 0, ['files']],
    ['part_2999', 1, 0, []],
    ['greet', 1, 2, []], // the function and its import
  ];
  for (const [query, files, definitions, cut] of cases) {
    await s.page.getByLabel('Search the project').fill(query);
    // the answer to this query, not the last one's: its first hit names it
    await results.locator('.search-hit .hit-name', { hasText: query }).first().waitFor();
    const hits = results.locator('.search-hit');
    assert.equal(await hits.filter({ has: s.page.locator('.lucide-file') }).count(), files, `${query}: files`);
    assert.equal(await hits.filter({ has: s.page.locator('.lucide-file-code-2, .lucide-file-code') }).count(), definitions, `${query}: definitions`);
    const notes = await results.getByRole('note').allTextContents();
    assert.deepEqual(
      notes.map((n) => n.match(/^The first 50 (\w+)/)?.[1]),
      cut,
      `${query}: the lists said to stop at the limit (${JSON.stringify(notes)})`,
    );
    if (query === 'twin') {
      await results.getByRole('note').scrollIntoViewIfNeeded();
      await shot(s, 'names-cut');
    }
  }
  await explorerTab('Files').click();
});
