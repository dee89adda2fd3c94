// F2 on a TypeScript name, as a developer renames one: in a project without a
// tsconfig.json, whose language server has read only the open file, the name
// is renamed in the files that import it too, never in some of them only.
// Each case has a studio (and a language server) of its own, so that no
// other case's files were ever read.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { api, holdProjectTakeUp, LONG_WAIT_MS, makeFixtureProject, waitFor } from './harness.mjs';
import { clickWord, editorText, openCodeStudio, openFromTree, shot } from './code_fixture.mjs';

// One exported function, two files that import it and are never opened, a
// file that holds the word in a comment only (a text match, not a use), and a
// Vue component that uses it, which the TypeScript server does not read.
const SHAPES = {
  'geo/shapes.ts': 'export function area(w: number, h: number): number {\n  return w * h;\n}\n',
  'geo/room.ts': "import { area } from './shapes';\n\nexport const room = area(3, 4);\n",
  'geo/hall.ts': "import { area } from './shapes';\n\nexport const hall = area(5, 6) + area(1, 2);\n",
  'geo/notes.ts': '// the area of a shape is w * h\nexport const unit = 1;\n',
  'geo/Plan.vue': '<script setup lang="ts">\nimport { area } from \'./shapes\';\nconst size = area(2, 2);\n</script>\n\n<template><p>{{ size }}</p></template>\n',
};
const USERS = ['geo/room.ts', 'geo/hall.ts'];
const renamed = (text) => text.replaceAll('area(', 'surface(').replace('{ area }', '{ surface }');

// A language server's first start can take minutes on a crowded machine.
const LANGUAGE_SERVER_WAIT_MS = 400_000;

/**
 * Has the page's language-server sockets drop one file's edits from every rename answer they
 * hand on, as a server that never read that file answers (from the next load of the page on).
 */
async function dropFromRenameAnswers(page, path) {
  await page.addInitScript((path) => {
    const Real = window.WebSocket;
    const drop = (data) => {
      const message = JSON.parse(data);
      const result = message?.result;
      if (result?.changes) for (const uri of Object.keys(result.changes)) if (uri.endsWith(`/${path}`)) delete result.changes[uri];
      if (Array.isArray(result?.documentChanges)) result.documentChanges = result.documentChanges.filter((c) => !c.textDocument?.uri?.endsWith(`/${path}`));
      return JSON.stringify(message);
    };
    window.WebSocket = class extends Real {
      set onmessage(handler) {
        super.onmessage = this.url.includes('/api/lsp/ws') ? (event) => handler(new MessageEvent('message', { data: drop(event.data) })) : handler;
      }
      get onmessage() {
        return super.onmessage;
      }
    };
  }, path);
}

// More files holding the word than one rename gives the server to read, none of them a use of the name.
const CROWD = Object.fromEntries(Array.from({ length: 420 }, (_, i) => [`notes/n${i}.ts`, `// the area of room ${i}\nexport const n${i} = ${i};\n`]));

const CASES = [
  { name: 'renames the name in every file that uses it', refused: null },
  { name: 'renames the name in the files that use it when far more files hold the word', crowd: CROWD, refused: null },
  { name: 'changes nothing while a user of the name has unsaved edits', draft: 'geo/hall.ts', refused: 'geo/hall.ts has unsaved edits' },
  { name: 'changes nothing when the language server’s answer leaves out a file that uses the name', drop: 'geo/hall.ts', refused: 'geo/hall.ts' },
  // another program writes the user not yet written while the first is saved renamed: its write is kept
  { name: 'keeps a write another program makes to a user of the name while the rename saves the users', race: true, refused: null },
];

// What another program writes into a file that uses the name while the rename saves the files.
const THEIRS = '// written by another program\n';

test('F2 on an exported TypeScript function, in a project without tsconfig.json', async (t) => {
  for (const c of CASES) {
    await t.test(c.name, async () => {
      const r = await openCodeStudio({ projectFiles: { ...SHAPES, ...(c.crowd ?? {}) } });
      try {
        const onDisk = (path) => readFile(join(r.projectDir, path), 'utf8');
        if (c.draft) {
          // unsaved edits of one of the users, kept from before the page's load
          const key = `quorvane.drafts:${(await api(r.server.base, '/api/projects/active')).path}`;
          const base = SHAPES[c.draft];
          await r.page.evaluate(([key, value]) => localStorage.setItem(key, value), [key, JSON.stringify({ [c.draft]: { base, text: base + '// draft\n' } })]);
        }
        if (c.drop) await dropFromRenameAnswers(r.page, c.drop);
        if (c.draft || c.drop) {
          await r.page.reload();
          await r.page.waitForSelector('#boot-splash', { state: 'detached' });
        }
        // the index knows which files use the name before F2 is pressed
        const known = c.drop ? [c.drop] : c.crowd ? USERS : [];
        if (known.length) {
          await waitFor(
            async () => {
              const found = (await api(r.server.base, '/api/references?file=geo/shapes.ts&line=1&name=area&offset=0&limit=100').catch(() => null))?.references ?? [];
              return known.every((path) => found.some((p) => p.path === path));
            },
            { what: `the index's references reaching ${known.join(', ')}` },
          );
        }
        // the first user saved renamed lets the other program write the other one before its save
        let raced = null;
        if (c.race) {
          await r.page.route('**/api/file-content/**', async (route) => {
            const path = USERS.find((p) => decodeURIComponent(route.request().url()).includes(p));
            if (route.request().method() !== 'PUT' || !path || raced) return route.fallback();
            raced = USERS.find((p) => p !== path);
            await writeFile(join(r.projectDir, raced), THEIRS);
            return route.fallback();
          });
        }
        await openFromTree(r, 'geo/shapes.ts');
        await r.page.locator('.file-header').getByText('language server').waitFor({ timeout: LANGUAGE_SERVER_WAIT_MS });
        await clickWord(r, 'export function area', 'area');
        await r.page.keyboard.press('F2');
        const name = r.page.locator('.cm-lsp-rename-panel input[name=name]');
        await name.fill('surface');
        await name.press('Enter');
        if (c.refused) {
          await r.page.getByRole('alert').filter({ hasText: 'area was not renamed' }).getByText(c.refused).waitFor();
          await shot(r, `rename-refused-${c.draft ? 'draft' : 'missing'}`);
          assert.equal(await editorText(r), SHAPES['geo/shapes.ts']);
          for (const path of Object.keys(SHAPES)) assert.equal(await onDisk(path), SHAPES[path], `${path} unchanged`);
          return;
        }
        if (c.race) {
          // the rename stops at the file written meanwhile, says so, and leaves it as the other program wrote it
          const card = r.page.getByRole('alert').filter({ hasText: 'area was not renamed' });
          await card
            .or(r.page.getByRole('status').filter({ hasText: 'area renamed to surface' }))
            .first()
            .waitFor();
          assert.ok(raced, 'a user of the name was saved renamed first');
          assert.equal(await onDisk(raced), THEIRS, `${raced}: the other program's write`);
          await card.getByText(/was changed since it was read/).waitFor();
          const first = USERS.find((p) => p !== raced);
          assert.equal(await onDisk(first), renamed(SHAPES[first]), `${first} saved renamed`);
          await card.getByText(new RegExp(`renamed in ${first}`)).waitFor();
          await shot(r, 'rename-raced');
          return;
        }
        // the open file's part is an edit of its buffer: one undo step, saved as any other edit
        const mine = renamed(SHAPES['geo/shapes.ts']);
        await waitFor(async () => (await editorText(r)) === mine, { what: 'the open file renamed' });
        await r.page.getByRole('tab', { name: 'shapes.ts unsaved' }).waitFor();
        for (const path of USERS) {
          await waitFor(async () => (await onDisk(path)) === renamed(SHAPES[path]), { what: `${path} saved renamed`, timeoutMs: 30_000 }).catch(async () =>
            assert.equal(await onDisk(path), renamed(SHAPES[path]), path),
          );
        }
        const card = r.page.getByRole('status').filter({ hasText: 'area renamed to surface' });
        if (c.crowd) {
          // the server read the files the index says use the name, and the card says so
          await card.getByText(/more than 400 files hold the word area.*the 2 files the index says use it/i).waitFor();
          for (const path of Object.keys(c.crowd).slice(0, 5)) assert.equal(await onDisk(path), c.crowd[path], `${path} unchanged`);
          await shot(r, 'renamed-common-word');
        } else {
          // the file the server does not read is left as it was, and the card names it
          await card.getByText(/not changed.*geo\/Plan\.vue/i).waitFor();
        }
        assert.equal(await onDisk('geo/Plan.vue'), SHAPES['geo/Plan.vue']);
        await shot(r, 'renamed-everywhere');
        await r.page.keyboard.press('Control+Z');
        await waitFor(async () => (await editorText(r)) === SHAPES['geo/shapes.ts'], { what: 'one undo step taking the rename back' });
        await r.page.keyboard.press('Control+Shift+Z');
        await waitFor(async () => (await editorText(r)) === mine, { what: 'the rename redone' });
        await r.page.keyboard.press('Control+S');
        await waitFor(async () => (await onDisk('geo/shapes.ts')) === mine, { what: 'the open file saved' });
        assert.equal(await onDisk('geo/notes.ts'), SHAPES['geo/notes.ts'], 'a comment holding the word stays as it was');
      } finally {
        await r.close();
      }
    });
  }
});

test('F2 on a name the language server will not rename says why, and changes nothing', async () => {
  const r = await openCodeStudio();
  try {
    await openFromTree(r, 'src/main.ts');
    await r.page.locator('.file-header').getByText('language server').waitFor({ timeout: LANGUAGE_SERVER_WAIT_MS });
    const before = await editorText(r);
    // a name of the standard library: the server finds nothing it may rename
    await clickWord(r, 'console.log(shout', 'console');
    await r.page.keyboard.press('F2');
    const name = r.page.locator('.cm-lsp-rename-panel input[name=name]');
    await name.fill('terminal');
    await name.press('Enter');
    const card = r.page.locator('.card').filter({ hasText: 'console was not renamed' });
    await card.getByText(/standard TypeScript library/).waitFor({ timeout: LONG_WAIT_MS });
    assert.match(await card.textContent(), /Nothing was changed/);
    assert.doesNotMatch(await card.textContent(), /object Object|prepareRename/);
    await shot(r, 'rename-not-renameable');
    assert.equal(await editorText(r), before);
    assert.equal(await readFile(join(r.projectDir, 'src/main.ts'), 'utf8'), before.replace(/\n$/, '') + '\n');
  } finally {
    await r.close();
  }
});

test('F2 renames the name in a user of other line ends at its places, and keeps its line ends', async () => {
  // classic Mac line ends in one user, Windows ones in another, mixed ones, and a byte order mark
  const users = {
    'geo/room.ts': "import { area } from './shapes';\r\rexport const room = area(3, 4);\r",
    'geo/hall.ts': "import { area } from './shapes';\r\n\r\nexport const hall = area(5, 6) + area(1, 2);\r\n",
    'geo/yard.ts': "import { area } from './shapes';\n\rexport const yard = area(7, 8);\r\n",
    'geo/porch.ts': "\uFEFFimport { area } from './shapes';\nexport const porch = area(9, 9);\n",
  };
  const r = await openCodeStudio({ projectFiles: { 'geo/shapes.ts': SHAPES['geo/shapes.ts'], ...users } });
  try {
    await openFromTree(r, 'geo/shapes.ts');
    await r.page.locator('.file-header').getByText('language server').waitFor({ timeout: LANGUAGE_SERVER_WAIT_MS });
    await clickWord(r, 'export function area', 'area');
    await r.page.keyboard.press('F2');
    const name = r.page.locator('.cm-lsp-rename-panel input[name=name]');
    await name.fill('surface');
    await name.press('Enter');
    await r.page.getByRole('tab', { name: 'shapes.ts unsaved' }).waitFor();
    const onDisk = (path) => readFile(join(r.projectDir, path), 'utf8');
    for (const [path, text] of Object.entries(users)) {
      await waitFor(async () => (await onDisk(path)) === renamed(text), { what: `${path} saved renamed`, timeoutMs: 30_000 }).catch(async () =>
        assert.equal(JSON.stringify(await onDisk(path)), JSON.stringify(renamed(text)), path),
      );
    }
  } finally {
    await r.close();
  }
});

test('F2 whose writes come once another window opened another project writes nothing there, and says so', async () => {
  const r = await openCodeStudio({ projectFiles: SHAPES });
  try {
    const first = r.projectDir;
    // another project with files of the same paths
    const theirs = Object.fromEntries(USERS.map((path) => [path, `// ${path} of the other project\n`]));
    const elsewhere = await makeFixtureProject(join(r.home, 'elsewhere_renamed'), theirs);
    await openFromTree(r, 'geo/shapes.ts');
    await r.page.locator('.file-header').getByText('language server').waitFor({ timeout: LANGUAGE_SERVER_WAIT_MS });
    // the rename's first write of another file, and the page's take-up of the project opened meanwhile, wait
    let send;
    const sent = new Promise((resolve) => (send = resolve));
    const writes = (url) => url.pathname.startsWith('/api/file-content/');
    const late = async (route) => {
      if (route.request().method() === 'PUT') await sent;
      await route.fallback();
    };
    await r.page.route(writes, late);
    const liftTakeUp = await holdProjectTakeUp(r.page, sent);
    try {
      const written = r.page.waitForRequest((q) => q.method() === 'PUT' && q.url().includes('/api/file-content/'), { timeout: LONG_WAIT_MS });
      await clickWord(r, 'export function area', 'area');
      await r.page.keyboard.press('F2');
      const name = r.page.locator('.cm-lsp-rename-panel input[name=name]');
      await name.fill('surface');
      await name.press('Enter');
      await written;
      await api(r.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: elsewhere }) });
      const answered = r.page.waitForResponse((a) => a.request().method() === 'PUT' && a.url().includes('/api/file-content/'));
      send();
      assert.equal((await answered).status(), 409, 'the write refused');
      const card = r.page.locator('.card').filter({ hasText: 'area was not renamed' });
      await card.getByText(/is not the open one.*renamed in this file already/).waitFor();
    } finally {
      send();
      await r.page.unroute(writes, late);
      await liftTakeUp();
    }
    for (const path of USERS) {
      assert.equal(await readFile(join(elsewhere, path), 'utf8'), theirs[path], `${path} of the other project as it was`);
      assert.equal(await readFile(join(first, path), 'utf8'), SHAPES[path], `${path} of the first project as it was`);
    }
  } finally {
    await r.close();
  }
});
