// A text search hit is listed and opens where the editor shows its match:
// the search's lines are the editor's (a "\r", "\n" or "\r\n" ends one) and
// its columns count bytes, the editor's characters; a hit in a very long line
// (minified code) shows its match, not the line's start.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, realpath, rm, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { api, holdProjectTakeUp, makeFixtureProject, waitFor } from './harness.mjs';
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

// A project whose first index build fails (here its database cannot be made:
// something else stands where the build writes it) has a name search that
// says so, with the server's reason and a way to build it again, not one
// that waits for the build for ever; a reload says so too.
test('a name search in a project whose first index build failed says why and builds it again on request', async () => {
  const s = await openCodeStudio();
  try {
    const other = join(s.home, 'unbuilt');
    await mkdir(other);
    await writeFile(join(other, 'lonely.c'), 'int lonely_word(void) {\n    return 0;\n}\n');
    // the folder the server keeps the project's index in, named after its path
    const key = (await realpath(other))
      .replace(/[^A-Za-z0-9._-]+/g, '-')
      .replace(/-+/g, '-')
      .replace(/^-|-$/g, '');
    const blocker = join(s.home, '.quorvane', 'WORKSPACE', key, 'index', 'quorvane.db.rebuild');
    await mkdir(join(blocker, 'held'), { recursive: true });

    const results = s.page.locator('.search-results');
    const search = async () => {
      await s.page.getByRole('tablist', { name: 'Explorer' }).getByRole('tab', { name: 'Search' }).click();
      await s.page.getByRole('radio', { name: 'Names' }).click();
      await s.page.getByLabel('Search the project').fill('lonely');
    };
    await search();
    await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: other }) });
    await s.page.getByRole('tab', { name: 'unbuilt' }).waitFor();
    const failed = results.getByRole('alert').filter({ hasText: 'The index of this project could not be built' });
    for (const when of ['as the build fails', 'after a reload']) {
      if (when === 'after a reload') {
        await s.page.reload();
        await s.page.waitForSelector('#boot-splash', { state: 'detached' });
        await search();
      }
      const said = await failed.waitFor({ timeout: 30_000 }).then(
        () => true,
        () => false,
      );
      assert.ok(said, `${when}: the search says the build failed, not "${await results.textContent()}"`);
      assert.match(await failed.textContent(), /could not be built: .*quorvane\.db\.rebuild/, `${when}: the server's reason`);
      assert.equal(await results.getByText('still being indexed').count(), 0, `${when}: not said to be still building`);
      assert.ok(!(await api(s.server.base, '/api/projects')).find((p) => p.path === other).indexed);
    }
    await shot(s, 'search-index-failed');

    // what stood in the way gone, Reindex builds it and the search answers from the whole index
    await rm(blocker, { recursive: true });
    await failed.getByRole('button', { name: 'Reindex' }).click();
    await results.locator('.search-hit .hit-name', { hasText: 'lonely_word' }).waitFor();
    await waitFor(async () => (await api(s.server.base, '/api/projects')).find((p) => p.path === other).indexed, { what: 'the project marked indexed' });
    await failed.waitFor({ state: 'detached' });
    assert.equal(await results.getByRole('note').count(), 0, 'no note of a build left');
  } finally {
    await s.close();
  }
});

test('a search and the graph asked once another window opened another project are not that project’s, and each read names the project shown', async () => {
  const s = await openCodeStudio({ projectFiles: { 'src/mine.ts': 'export const needle = 1;\n' } });
  try {
    const first = s.projectDir;
    const elsewhere = await makeFixtureProject(join(s.home, 'elsewhere_search'), { 'src/theirs.ts': 'export const needle = 2;\n' });
    const reads = [];
    s.page.on('request', (q) => {
      const url = new URL(q.url());
      if (/^\/api\/(search|graph\/|tools\/execute)/.test(url.pathname)) reads.push(url);
    });
    const theirs = s.page.getByRole('group', { name: 'src/theirs.ts' });
    let lift;
    const lifted = new Promise((resolve) => (lift = resolve));
    const liftTakeUp = await holdProjectTakeUp(s.page, lifted);
    try {
      await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: elsewhere }) });
      const searched = s.page.waitForResponse((a) => new URL(a.url()).pathname === '/api/tools/execute');
      await s.page.keyboard.press('Control+Shift+F');
      await s.page.getByLabel('Search text').fill('needle');
      await searched;
      // the search tab's answer: a refusal, or the hits it lists
      const said = s.page.locator('.search-tab').getByRole('alert').filter({ hasText: `The project ${first} is not the open one` });
      await said.or(theirs).first().waitFor();
      assert.equal(await theirs.count(), 0, "the other project's file not listed as this one's");
      await shot(s, 'search-other-project');
    } finally {
      lift();
      await liftTakeUp();
    }
    // taken up, the other project is searched
    await theirs.waitFor();
    const unnamed = reads.filter((url) => url.searchParams.get('project') === null).map((url) => url.pathname);
    assert.deepEqual(unnamed, [], 'every search and graph read names the project shown');
    assert.ok(
      reads.some((url) => url.pathname === '/api/tools/execute'),
      'the text search was asked',
    );
  } finally {
    await s.close();
  }
});
