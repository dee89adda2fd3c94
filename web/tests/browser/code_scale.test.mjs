// The code workspace on a large project, as a user meets it: a folder of
// thousands of files, each defining the same name.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { api, waitFor } from './harness.mjs';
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

// Another project opened from outside is indexed while the page already
// shows it: a search shown before is read again in the new project, and a
// name search answered from the half-built index once more when the build
// has ended.
test('a search shown while another project opens is answered from that project once it is indexed', async () => {
  const cases = [
    // mode, the word only the new project holds, how the answer shows it
    ['Names', 'latecomer', async (results) => (await results.locator('.search-hit').count()) === 50 && /^The first 50 definitions/.test((await results.getByRole('note').textContent()) ?? '')],
    ['Text', 'newcomer', async (results) => /^200 matches in 200 files — the first 200/.test((await results.locator('.search-summary').textContent()) ?? '')],
  ];
  const results = s.page.locator('.search-results');
  for (const [mode, word, answered] of cases) {
    // (a folder name without the word: the quick search matches whole paths)
    const other = join(s.home, `other-${mode.toLowerCase()}`);
    await mkdir(join(other, 'many'), { recursive: true });
    for (let i = 0; i < FOLDER_FILES; i++) await writeFile(join(other, 'many', `part_${String(i).padStart(4, '0')}.c`), `int ${word}(void) {\n    return ${i};\n}\n`);
    await explorerTab('Search').click();
    await s.page.getByRole('radio', { name: mode }).click();
    await s.page.getByLabel(mode === 'Names' ? 'Search the project' : 'Search text').fill(word);
    await results.getByText(mode === 'Names' ? `No file, definition or folder is named like “${word}”.` : `No line holds “${word}”.`).waitFor();
    await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: other }) });
    await s.page.getByRole('tab', { name: `other-${mode.toLowerCase()}` }).waitFor();
    const indexed = async () => (await api(s.server.base, '/api/projects')).some((p) => p.active && p.indexed && p.path === other);
    await waitFor(indexed, { what: `${other} indexed` });
    await waitFor(() => answered(results), { what: `${mode}: the answer of ${other}` });
    await shot(s, `search-after-open-${mode.toLowerCase()}`);
  }
});
