// What a language server answers is not taken on trust: one that floods the
// page with messages leaves it answering and says the latest once, and
// places outside the project or edits that overlap change nothing: the user
// is told instead.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { clickWord, editorPlace, editorText, openCodeStudio, openFromTree, shot } from './code_fixture.mjs';

const SCRIPTED = join(dirname(fileURLToPath(import.meta.url)), 'scripted_language_server.mjs');
const MATH = 'export function add(a: number, b: number): number {\n  return a + b;\n}\n';
const OUTSIDE = 'export const outside = 1;\n';

/** A language-servers folder whose server follows `script` (module code that sets `globalThis.script`). */
async function scriptedServers(script) {
  const dir = await mkdtemp(join(tmpdir(), 'qv-lsp-scripted-'));
  const cli = join(dir, 'node_modules/typescript-language-server/lib/cli.mjs');
  await mkdir(dirname(cli), { recursive: true });
  await writeFile(cli, `${script}\nawait import(${JSON.stringify(SCRIPTED)});\n`);
  return { dir, remove: () => rm(dir, { recursive: true, force: true }) };
}

/** The studio on the fixture with a scripted language server, a file outside the project beside it. */
async function studioWith(script) {
  const servers = await scriptedServers(script);
  const s = await openCodeStudio({ serverEnv: { QUORVANE_LANGUAGE_SERVERS: servers.dir } });
  const outside = join(dirname(s.projectDir), 'outside.ts');
  await writeFile(outside, OUTSIDE);
  const close = async () => {
    await s.close();
    await servers.remove();
  };
  return { s, outside, close };
}

const header = (s) => s.page.locator('.file-header');
const served = (s) => header(s).getByText('language server', { exact: true }).waitFor();
const range = (line, from, to) => ({ start: { line, character: from }, end: { line, character: to } });

/** Opens src/math.ts once its language server serves it and asks F2 to rename `add` to `total`. */
async function renameAddToTotal(s) {
  await openFromTree(s, 'src/math.ts');
  await served(s);
  await clickWord(s, 'export function add', 'add');
  await s.page.keyboard.press('F2');
  const name = s.page.locator('.cm-lsp-rename-panel input[name=name]');
  await name.fill('total');
  await name.press('Enter');
}
// a file the server places in the project's folder, by a path that leads out of it
const OUT_OF_PROJECT = "(root) => root + '/../outside.ts'";

test('a language server that floods the page with 10,000 messages of each kind', async () => {
  const { s, close } = await studioWith('globalThis.script = { flood: 10000 };');
  try {
    await openFromTree(s, 'src/main.ts');
    await served(s);
    // the last message is said, once
    await s.page.getByText('message 10000 of 10000').first().waitFor();
    const said = await s.page.getByText(/^message \d+ of 10000$/).count();
    assert.ok(said <= 1, `${said} messages on the page`);
    assert.equal(
      (await s.page.locator('.cm-lsp-message').count()) +
        (await s.page
          .locator('.card')
          .filter({ hasText: /message \d+ of 10000/ })
          .count()),
      1,
    );
    // and the editor still takes keys
    await clickWord(s, 'console.log(shout(String(add(1, 2))));', 'console');
    await s.page.keyboard.press('End');
    await s.page.keyboard.type(' // typed');
    await s.page.waitForFunction(() => document.querySelector('[data-testid="code-editor"] .cm-content')?.textContent.includes('2)))); // typed'));
    await shot(s, 'language-server-flood');
  } finally {
    await close();
  }
});

test('a definition the language server places outside the project is not opened', async () => {
  const { s, close } = await studioWith(`globalThis.script = { definition: (root) => [{ uri: (${OUT_OF_PROJECT})(root), range: ${JSON.stringify(range(0, 13, 20))} }] };`);
  try {
    await openFromTree(s, 'src/main.ts');
    await served(s);
    await clickWord(s, 'console.log(shout(String(add(1, 2))));', 'add', { modifiers: ['Control'] });
    await s.page.locator('.card').filter({ hasText: 'Defined outside the project' }).waitFor();
    assert.equal((await editorPlace(s)).path, 'src/main.ts');
    assert.equal(await s.page.getByRole('tab', { name: /outside\.ts/ }).count(), 0, 'no tab for the file outside');
    await shot(s, 'definition-outside');
  } finally {
    await close();
  }
});

test('a format whose edits overlap changes nothing and says why', async () => {
  const edits = [
    { range: range(0, 0, 10), newText: 'A' },
    { range: range(0, 5, 15), newText: 'B' },
  ];
  const { s, close } = await studioWith(`globalThis.script = { formatting: () => ${JSON.stringify(edits)} };`);
  try {
    await openFromTree(s, 'src/math.ts');
    await served(s);
    await clickWord(s, 'export function add', 'add');
    await s.page.keyboard.press('Shift+Alt+F');
    await s.page
      .locator('.card')
      .filter({ hasText: 'The file was not formatted' })
      .getByText(/overlap/)
      .waitFor();
    assert.equal(await editorText(s), MATH);
    assert.equal(await s.page.getByRole('tab', { name: 'math.ts unsaved' }).count(), 0, 'the buffer unchanged');
    await shot(s, 'format-overlapping');
  } finally {
    await close();
  }
});

test('F2 renames nothing when the language server answers edits out of the project or overlapping ones', async (t) => {
  const own = JSON.stringify([{ range: range(0, 16, 19), newText: 'total' }]);
  for (const c of [
    {
      name: 'an edit of a file outside the project, by a path that leads out',
      changes: `{ [uri]: ${own}, [root + '/src/main.ts']: [{ range: ${JSON.stringify(range(0, 9, 12))}, newText: 'total' }], [(${OUT_OF_PROJECT})(root)]: [{ range: ${JSON.stringify(range(0, 13, 20))}, newText: 'total' }] }`,
      says: /outside\.ts is outside the project/,
    },
    {
      name: 'edits of another file that overlap',
      changes: `{ [uri]: ${own}, [root + '/src/main.ts']: [{ range: ${JSON.stringify(range(0, 9, 12))}, newText: 'total' }, { range: ${JSON.stringify(range(0, 10, 14))}, newText: 'x' }] }`,
      says: /src\/main\.ts.*overlap/,
    },
  ]) {
    await t.test(c.name, async () => {
      const { s, outside, close } = await studioWith(`globalThis.script = { rename: (root, uri) => ({ changes: ${c.changes} }) };`);
      try {
        await renameAddToTotal(s);
        const refused = s.page.locator('.card').filter({ hasText: 'add was not renamed' });
        await refused.getByText(c.says).waitFor();
        assert.match(await refused.textContent(), /Nothing was changed/);
        assert.equal(await readFile(outside, 'utf8'), OUTSIDE);
        assert.equal(await readFile(join(s.projectDir, 'src/math.ts'), 'utf8'), MATH);
        assert.match(await readFile(join(s.projectDir, 'src/main.ts'), 'utf8'), /^import \{ add \}/);
        assert.equal(await s.page.getByRole('tab', { name: 'math.ts unsaved' }).count(), 0, 'the open file unchanged');
        await shot(s, `rename-refused-${c.says.source.slice(0, 12).replace(/\W/g, '')}`);
      } finally {
        await close();
      }
    });
  }
});

test('F2 makes every edit of a file the language server names twice, by two spellings of its path', async () => {
  const main = "import { add } from './math.ts';\nimport { shout } from './util/text.ts';\n\nconsole.log(shout(String(add(1, 2))));\n";
  const call = main.split('\n')[3].indexOf('add(');
  const edit = (line, at) => ({ range: range(line, at, at + 3), newText: 'total' });
  const changes = `{ [uri]: ${JSON.stringify([edit(0, 16)])}, [root + '/src/main.ts']: ${JSON.stringify([edit(0, 9)])}, [root + '/src/./main.ts']: ${JSON.stringify([edit(3, call)])} }`;
  const { s, close } = await studioWith(`globalThis.script = { rename: (root, uri) => ({ changes: ${changes} }) };`);
  try {
    await renameAddToTotal(s);
    await s.page.locator('.card').filter({ hasText: 'add renamed to total' }).waitFor();
    assert.equal(await readFile(join(s.projectDir, 'src/main.ts'), 'utf8'), main.replaceAll('add', 'total'));
    assert.equal(await editorText(s), MATH.replace('add', 'total'));
  } finally {
    await close();
  }
});

test('F2 says at once that the language server stopped when it ends before it answers the rename', async () => {
  const { s, close } = await studioWith('globalThis.script = { rename: () => process.exit(3) };');
  try {
    await renameAddToTotal(s);
    const refused = s.page.locator('.card').filter({ hasText: 'add was not renamed' });
    // well before the minute a server that runs on is given
    await refused.getByText(/stopped before it answered the rename/).waitFor({ timeout: 30_000 });
    assert.match(await refused.textContent(), /Nothing was changed/);
    assert.equal(await readFile(join(s.projectDir, 'src/math.ts'), 'utf8'), MATH);
    assert.equal(await editorText(s), MATH);
    await shot(s, 'rename-server-stopped');
  } finally {
    await close();
  }
});
