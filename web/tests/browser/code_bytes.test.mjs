// The editor keeps a file's bytes: a file opened and saved with no edit is
// not written at all, and one edit changes that place and nothing else, in
// every line end, encoding mark, odd byte and file mode a project holds.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmod, chown, link, readFile, stat, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { api, waitFor } from './harness.mjs';
import { editor, openCodeStudio, openFromTree, shot, tree } from './code_fixture.mjs';

const minified = 'var a=1;function f(b){return b+a}'.repeat(12_000);
const KEPT = [
  // [what, path, the file's bytes]
  ['Windows line ends', 'bytes/crlf.py', 'a = 1\r\nb = 2\r\n'],
  ['mixed line ends', 'bytes/mixed.py', 'a = 1\r\nb = 2\nc = 3\r\n\r\nd = 4\n'],
  ['old Mac line ends', 'bytes/classic.txt', 'first\rsecond\rthird\r'],
  ['no final line end', 'bytes/open.py', 'a = 1\nb = 2'],
  ['a UTF-8 byte order mark', 'bytes/marked.py', '\uFEFFa = 1\nb = 2\n'],
  ['a NUL byte', 'bytes/nul.txt', 'a\u0000b\nc\n'],
  ['one very long line', 'bytes/min.js', minified],
];
// files whose own indent a typed line keeps: [what, path, the file's bytes, the line typed by Tab and a word]
const INDENTED = [
  ['tabs and lone CR line ends', 'indent/tabbed.txt', 'steps:\r\tfirst\r', '\tpass'],
  ['four spaces and lone CR line ends', 'indent/spaced.txt', 'steps:\r    first\r', '    pass'],
];
// files whose mode says more than their text: an executable, a read-only file
const HELD = {
  'held/run.sh': '#!/bin/sh\necho run\n',
  'held/locked.py': 'locked = 1\n',
  'held/theirs.py': 'theirs = 1\n',
  'held/linked.py': 'linked = 1\n',
  'recoded/clean.txt': 'café crème\n',
  'recoded/edited.txt': 'first line\n',
  'names/\uFFFD.txt': 'a real replacement character\n',
  'names/a\\b.txt': 'a backslash in the name\n',
  'names/a/b.txt': 'b in folder a\n',
};
// files whose names are bytes that are not UTF-8: [the byte before ".txt", the file's text]
const BYTE_NAMED = [
  [0xe9, 'e acute\n'],
  [0xe8, 'e grave\n'],
];
// another user's file (a project mounted into a container the server runs in as root)
const OTHER_USER = 1000;

let s;
before(async () => {
  s = await openCodeStudio({ projectFiles: { ...Object.fromEntries([...KEPT, ...INDENTED].map(([, path, text]) => [path, text])), ...HELD } });
  await chmod(join(s.projectDir, 'held/run.sh'), 0o755);
  await chmod(join(s.projectDir, 'held/locked.py'), 0o444);
  await writeFile(join(s.projectDir, 'held/latin.txt'), Buffer.from('caf\xe9 cr\xe8me\n', 'latin1'));
  if (process.getuid() === 0) await chown(join(s.projectDir, 'held/theirs.py'), OTHER_USER, OTHER_USER);
  // two names that are not UTF-8 (Latin-1 é and è) beside one that really holds U+FFFD
  for (const [byte, text] of BYTE_NAMED) await writeFile(Buffer.concat([Buffer.from(join(s.projectDir, 'names') + '/'), Buffer.from([byte]), Buffer.from('.txt')]), text);
  // a file that is also a hard link outside the project (a dotfile kept in a repository)
  await link(join(s.projectDir, 'held/linked.py'), join(s.home, 'linked-twin.py'));
});
after(async () => {
  await s?.close();
});

const bytesOf = (path) => readFile(join(s.projectDir, path));
const writesOf = (path) => s.requests.filter((r) => r.method() === 'PUT' && decodeURIComponent(r.url()).includes(`/api/file-content/${path}`)).length;
const tab = (path, unsaved = false) => s.page.getByRole('tab', { name: `${path.split('/').pop()}${unsaved ? ' unsaved' : ''}`, exact: true });

test('a file opened, saved unedited, then edited at its end keeps every other byte', async () => {
  const wrong = [];
  for (const [what, path, text] of KEPT) {
    await openFromTree(s, path);
    await tab(path).waitFor();
    // Ctrl+S on a clean buffer writes nothing
    await editor(s).click();
    await s.page.keyboard.press('Control+S');
    await s.page.keyboard.press('Control+End');
    await s.page.keyboard.type('X');
    await tab(path, true).waitFor();
    await s.page.keyboard.press('Control+S');
    await tab(path).waitFor();
    const want = Buffer.from(text + 'X');
    await waitFor(async () => (await bytesOf(path)).equals(want), { what: `${what}: the file with one X added`, timeoutMs: 10_000 }).catch(() => {});
    const got = await bytesOf(path);
    if (!got.equals(want)) wrong.push(`${what}: ${JSON.stringify(got.toString('latin1').slice(0, 80))}`);
    else if (writesOf(path) !== 1) wrong.push(`${what}: ${writesOf(path)} writes for the one edit`);
  }
  assert.deepEqual(wrong, []);
  await shot(s, 'bytes-kept');
});

test('files whose names are not UTF-8 are each shown, opened and saved as themselves', async () => {
  const byteName = (byte) => Buffer.concat([Buffer.from(join(s.projectDir, 'names') + '/'), Buffer.from([byte]), Buffer.from('.txt')]);
  // each byte is shown as U+FFFD and its hex digits, and a real U+FFFD as its own three bytes
  const shown = (byte) => `\uFFFD${byte.toString(16).toUpperCase()}.txt`;
  const folder = tree(s).getByRole('treeitem', { name: 'names', exact: true });
  if ((await folder.getAttribute('aria-expanded')) !== 'true') await folder.click();
  for (const name of [...BYTE_NAMED.map(([byte]) => shown(byte)), '\uFFFDEF\uFFFDBF\uFFFDBD.txt']) await tree(s).getByRole('treeitem', { name, exact: true }).waitFor();
  for (const [byte, text] of BYTE_NAMED) {
    await openFromTree(s, `names/${shown(byte)}`);
    await s.page.locator('.cm-line', { hasText: text.trim() }).waitFor();
    await editor(s).click();
    await s.page.keyboard.press('Control+End');
    await s.page.keyboard.type('X');
    await s.page.keyboard.press('Control+S');
    await waitFor(async () => (await readFile(byteName(byte))).equals(Buffer.from(text + 'X')), { what: `${shown(byte)} saved under its own name`, timeoutMs: 10_000 });
  }
  await shot(s, 'byte-names');
  assert.equal(await readFile(join(s.projectDir, 'names/\uFFFD.txt'), 'utf8'), 'a real replacement character\n');
});

test('a file whose name holds a backslash is opened and saved as itself, not as the folder’s file', async () => {
  const folder = tree(s).getByRole('treeitem', { name: 'names', exact: true });
  if ((await folder.getAttribute('aria-expanded')) !== 'true') await folder.click();
  await openFromTree(s, 'names/a\\b.txt');
  await s.page.locator('.cm-line', { hasText: 'a backslash in the name' }).waitFor();
  await editor(s).click();
  await s.page.keyboard.press('Control+End');
  await s.page.keyboard.type('X');
  await s.page.keyboard.press('Control+S');
  await waitFor(async () => (await bytesOf('names/a\\b.txt')).toString() === 'a backslash in the name\nX', { what: 'the backslash name saved', timeoutMs: 10_000 });
  await shot(s, 'backslash-name');
  assert.equal((await bytesOf('names/a/b.txt')).toString(), 'b in folder a\n');
});

test('Tab in a file of lone CR line ends types the file’s own indent', async () => {
  const wrong = [];
  for (const [what, path, text, typed] of INDENTED) {
    await openFromTree(s, path);
    await editor(s).click();
    await s.page.keyboard.press('Control+End');
    await s.page.keyboard.press('Tab');
    await s.page.keyboard.type('pass');
    await tab(path, true).waitFor();
    await s.page.keyboard.press('Control+S');
    await tab(path).waitFor();
    const want = text + typed;
    await waitFor(async () => (await bytesOf(path)).toString() === want, { what, timeoutMs: 10_000 }).catch(() => {});
    const got = (await bytesOf(path)).toString();
    if (got !== want) wrong.push(`${what}: ${JSON.stringify(got)}`);
  }
  assert.deepEqual(wrong, []);
});

test('lines pasted into a file of lone CR line ends are lines of their own, saved with its line ends', async () => {
  await s.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: s.site.origin });
  const path = 'indent/pasted.txt';
  await writeFile(join(s.projectDir, path), 'first\rsecond\r');
  await tree(s).getByRole('treeitem', { name: 'pasted.txt', exact: true }).click();
  await s.page.locator('.file-path', { hasText: path }).waitFor();
  // copied from a page or another program: Windows line ends, then a plain line feed
  await s.page.evaluate(() => navigator.clipboard.writeText('one\r\ntwo\nthree'));
  await editor(s).locator('.cm-line', { hasText: 'second' }).click();
  await s.page.keyboard.press('Control+End');
  await s.page.keyboard.press('Control+V');
  await tab(path, true).waitFor();
  await s.page.keyboard.press('Control+S');
  await tab(path).waitFor();
  const want = 'first\rsecond\rone\rtwo\rthree';
  await waitFor(async () => (await bytesOf(path)).toString() === want, { what: 'the paste saved', timeoutMs: 10_000 }).catch(async () =>
    assert.equal(JSON.stringify((await bytesOf(path)).toString()), JSON.stringify(want)),
  );
});

test('a clean file of mixed line ends follows the disk when it changes there, and keeps them', async () => {
  const path = 'bytes/mixed.py';
  // open still from the first test (the tree's folder now names its problems too)
  await tab(path).click();
  await s.page.locator('.file-path', { hasText: path }).waitFor();
  const changed = 'a = 1\r\nb = 2\nc = 3\r\n\r\nd = 4\ne = 5\n';
  await writeFile(join(s.projectDir, path), changed);
  await editor(s).locator('.cm-line', { hasText: 'e = 5' }).waitFor();
  assert.equal(await s.page.getByRole('alert').filter({ hasText: 'Changed on disk' }).count(), 0);
  await tab(path).waitFor();
  await editor(s).locator('.cm-line', { hasText: 'b = 2' }).click();
  await s.page.keyboard.press('End');
  await s.page.keyboard.type('0');
  await tab(path, true).waitFor();
  await s.page.keyboard.press('Control+S');
  await tab(path).waitFor();
  const want = changed.replace('b = 2', 'b = 20');
  await waitFor(async () => (await bytesOf(path)).toString() === want, { what: 'the followed file saved with its line ends', timeoutMs: 10_000 }).catch(async () =>
    assert.equal(JSON.stringify((await bytesOf(path)).toString()), JSON.stringify(want)),
  );
});

test('a save keeps an executable’s mode, another user’s file theirs and a hard link’s other name, and refuses a read-only file', async () => {
  const add = async (path) => {
    await openFromTree(s, path);
    await editor(s).click();
    await s.page.keyboard.press('Control+End');
    await s.page.keyboard.type('# mine');
    await tab(path, true).waitFor();
    await s.page.keyboard.press('Control+S');
  };
  await add('held/run.sh');
  await tab('held/run.sh').waitFor();
  assert.equal((await bytesOf('held/run.sh')).toString(), '#!/bin/sh\necho run\n# mine');
  assert.equal((await stat(join(s.projectDir, 'held/run.sh'))).mode & 0o777, 0o755, 'the file is still executable');

  // the file's other name reads what the save wrote: the same file, not a copy left behind
  await add('held/linked.py');
  await tab('held/linked.py').waitFor();
  assert.equal((await bytesOf('held/linked.py')).toString(), 'linked = 1\n# mine');
  assert.equal(await readFile(join(s.home, 'linked-twin.py'), 'utf8'), 'linked = 1\n# mine', 'the other name holds the saved text');
  const [saved, twin] = await Promise.all([stat(join(s.projectDir, 'held/linked.py')), stat(join(s.home, 'linked-twin.py'))]);
  assert.deepEqual([saved.ino, saved.nlink], [twin.ino, 2], 'still one file of two names');

  if (process.getuid() === 0) {
    await add('held/theirs.py');
    await tab('held/theirs.py').waitFor();
    assert.equal((await bytesOf('held/theirs.py')).toString(), 'theirs = 1\n# mine');
    const { uid, gid } = await stat(join(s.projectDir, 'held/theirs.py'));
    assert.deepEqual({ uid, gid }, { uid: OTHER_USER, gid: OTHER_USER }, 'the file is still its owner’s');
  }

  // not UTF-8: shown as not text, never written
  await tree(s).getByRole('treeitem', { name: 'latin.txt', exact: true }).click();
  await s.page.getByText('This file is not text (11 bytes).').waitFor();
  assert.deepEqual(await bytesOf('held/latin.txt'), Buffer.from('caf\xe9 cr\xe8me\n', 'latin1'));

  await add('held/locked.py');
  await s.page.getByText('locked.py was not saved').waitFor();
  await s.page
    .getByText(/read-only/)
    .first()
    .waitFor();
  await shot(s, 'read-only-refused');
  await tab('held/locked.py', true).waitFor();
  assert.equal((await bytesOf('held/locked.py')).toString(), 'locked = 1\n', 'the read-only file is as it was');
  assert.equal((await stat(join(s.projectDir, 'held/locked.py'))).mode & 0o777, 0o444);
});

test('a file that stops being text on disk while it is open is said to be so and never written over unasked', async () => {
  const latin1 = Buffer.from('caf\xe9 cr\xe8me\n', 'latin1');
  // clean: the tab says what opening the file would say, and follows the disk back to text
  await openFromTree(s, 'recoded/clean.txt');
  await editor(s).getByText('café crème').waitFor();
  await writeFile(join(s.projectDir, 'recoded/clean.txt'), latin1);
  await s.page.getByText('This file is not text (11 bytes).').waitFor();
  await shot(s, 'recoded-clean');
  await s.page.keyboard.press('Control+S');
  await writeFile(join(s.projectDir, 'recoded/clean.txt'), 'text again\n');
  await editor(s).getByText('text again').waitFor();
  await tab('recoded/clean.txt').waitFor();

  // unsaved edits: they stay, the bar says the disk is no longer text, and a save asks first
  await openFromTree(s, 'recoded/edited.txt');
  await editor(s).click();
  await s.page.keyboard.press('Control+End');
  await s.page.keyboard.type('mine');
  await tab('recoded/edited.txt', true).waitFor();
  await writeFile(join(s.projectDir, 'recoded/edited.txt'), latin1);
  const bar = s.page.getByRole('alert').filter({ hasText: 'Not text on disk' });
  await bar.waitFor();
  const reads = () => s.requests.filter((r) => r.method() === 'GET' && decodeURIComponent(r.url()).includes('/api/file-content/recoded/edited.txt')).length;
  const readsBefore = reads();
  await s.page.keyboard.press('Control+S');
  // the save reads the disk first, and stops there
  await waitFor(async () => reads() > readsBefore, { what: 'the save’s look at the disk' });
  await s.page.getByRole('button', { name: /^Sav/ }).filter({ hasText: 'Saving…' }).waitFor({ state: 'detached' });
  assert.deepEqual(await bytesOf('recoded/edited.txt'), latin1, 'a save wrote nothing over the file');
  assert.match(await s.page.locator('[data-testid="code-editor"]').innerText(), /mine/);
  await shot(s, 'recoded-edited');
  // a reload brings the edits back under the same bar, not behind the note a file that is not text opens with
  await s.page.reload();
  await s.page.waitForSelector('#boot-splash', { state: 'detached' });
  await tab('recoded/edited.txt', true).click();
  await bar.waitFor();
  await editor(s).getByText('mine').waitFor();
  await bar.getByRole('button', { name: 'Keep mine' }).click();
  await tab('recoded/edited.txt').waitFor();
  assert.equal((await bytesOf('recoded/edited.txt')).toString(), 'first line\nmine');
});

test('a file of lone CR line ends changed on disk under unsaved edits compares line by line', async () => {
  const path = 'indent/compared.txt';
  await writeFile(join(s.projectDir, path), 'first\rsecond\r');
  await tree(s).getByRole('treeitem', { name: 'compared.txt', exact: true }).click();
  await s.page.locator('.file-path', { hasText: path }).waitFor();
  await editor(s).locator('.cm-line', { hasText: 'second' }).click();
  await s.page.keyboard.press('Control+End');
  await s.page.keyboard.type('mine');
  await tab(path, true).waitFor();
  await writeFile(join(s.projectDir, path), 'first\rsecond\rtheirs');
  await s.page.keyboard.press('Control+S');
  const bar = s.page.getByRole('alert').filter({ hasText: 'Changed on disk' });
  await bar.getByRole('button', { name: 'Compare' }).click();
  const compare = s.page.getByLabel('Disk and buffer compared');
  await compare.locator('.diff-line').first().waitFor();
  const lines = await compare.locator('.diff-line').evaluateAll((rows) => rows.map((r) => [r.className.replace('diff-line diff-', ''), r.textContent.slice(1)]));
  await shot(s, 'lone-cr-compared');
  assert.deepEqual(lines, [
    ['same', 'first'],
    ['same', 'second'],
    ['removed', 'theirs'],
    ['added', 'mine'],
  ]);
  assert.equal((await bytesOf(path)).toString(), 'first\rsecond\rtheirs', 'the disk’s text kept');
});

test('undo in a file of mixed line ends reaches back across a switch to another tab and back', async () => {
  const path = 'indent/mixed.txt';
  const text = 'one\r\ntwo\nthree\r\n';
  await writeFile(join(s.projectDir, path), text);
  await tree(s).getByRole('treeitem', { name: 'mixed.txt', exact: true }).click();
  await s.page.locator('.file-path', { hasText: path }).waitFor();
  await editor(s).locator('.cm-line', { hasText: 'two' }).click();
  await s.page.keyboard.press('End');
  await s.page.keyboard.type(' more');
  await tab(path, true).waitFor();
  await s.page.keyboard.press('Control+S');
  await tab(path).waitFor();
  await tab('indent/pasted.txt').click();
  await s.page.locator('.file-path', { hasText: 'indent/pasted.txt' }).waitFor();
  await tab(path).click();
  await editor(s).locator('.cm-line', { hasText: 'two more' }).click();
  await s.page.keyboard.press('Control+Z');
  await tab(path, true).waitFor();
  await editor(s).locator('.cm-line', { hasText: 'two more' }).waitFor({ state: 'detached' });
  await s.page.keyboard.press('Control+S');
  await tab(path).waitFor();
  await waitFor(async () => (await bytesOf(path)).toString() === text, { what: 'the undone text saved', timeoutMs: 10_000 }).catch(async () =>
    assert.equal(JSON.stringify((await bytesOf(path)).toString()), JSON.stringify(text)),
  );
});

// How the editor is made again over a buffer whose lines no longer show the file's line break
const REMADE = [
  // [what, path, the file's bytes, its line break]
  ['Windows line ends, the tab size changed', 'bytes/crlf-set.py', 'a = 1\r\nb = 2\r\n', '\r\n', 'settings'],
  ['Windows line ends, the page reloaded', 'bytes/crlf-reload.py', 'a = 1\r\nb = 2\r\n', '\r\n', 'reload'],
  ['lone CR line ends, the tab size changed', 'bytes/cr-set.txt', 'first\rsecond\r', '\r', 'settings'],
  ['lone CR line ends, the page reloaded', 'bytes/cr-reload.txt', 'first\rsecond\r', '\r', 'reload'],
];

test('a file cut to one line keeps its own line break for the lines typed after, whatever makes the editor again', async () => {
  const wrong = [];
  let tabSize = 3;
  for (const [what, path, text, lineBreak, remake] of REMADE) {
    await writeFile(join(s.projectDir, path), text);
    await openFromTree(s, path);
    await editor(s).click();
    await s.page.keyboard.press('Control+A');
    await s.page.keyboard.type('one');
    await tab(path, true).waitFor();
    if (remake === 'settings') {
      const size = String(tabSize++);
      await api(s.server.base, '/api/preferences', { method: 'PUT', body: JSON.stringify({ 'editor.tab-size': Number(size) }) });
      await waitFor(async () => (await s.page.evaluate(() => getComputedStyle(document.querySelector('[data-testid="code-editor"] .cm-content')).tabSize)) === size, {
        what: `${what}: the tab size drawn`,
      });
    } else {
      await s.page.reload();
      await s.page.waitForSelector('#boot-splash', { state: 'detached' });
      await s.page.locator('.file-path', { hasText: path }).waitFor();
    }
    await editor(s).locator('.cm-line', { hasText: 'one' }).click();
    await s.page.keyboard.press('End');
    // a completion offered for the word (None, for one) is not what Enter is for here
    await s.page.keyboard.press('Escape');
    await s.page.keyboard.press('Enter');
    await s.page.keyboard.type('two');
    await s.page.keyboard.press('Control+S');
    const want = `one${lineBreak}two`;
    await waitFor(async () => (await bytesOf(path)).toString() === want, { what, timeoutMs: 10_000 }).catch(() => {});
    const got = (await bytesOf(path)).toString();
    if (got !== want) wrong.push(`${what}: ${JSON.stringify(got)}`);
  }
  assert.deepEqual(wrong, []);
});

test('a file of mixed line ends saved with one kind of end left keeps it for the next save', async () => {
  const path = 'bytes/mixed.py';
  await writeFile(join(s.projectDir, path), 'a = 1\r\nb = 2\nc = 3\r\n');
  await openFromTree(s, path);
  // the one line ended by a lone LF goes: every line left ends with CR LF
  await editor(s).locator('.cm-line', { hasText: 'b = 2' }).click();
  await s.page.keyboard.press('Home');
  await s.page.keyboard.press('Shift+ArrowDown');
  await s.page.keyboard.press('Delete');
  await tab(path, true).waitFor();
  await s.page.keyboard.press('Control+S');
  await waitFor(async () => (await bytesOf(path)).toString() === 'a = 1\r\nc = 3\r\n', { what: 'the line taken out saved', timeoutMs: 10_000 });
  await tab(path).waitFor({ timeout: 10_000 });
  await s.page.keyboard.press('Control+End');
  await s.page.keyboard.type('d = 4');
  await tab(path, true).waitFor();
  await s.page.keyboard.press('Control+S');
  await tab(path).waitFor();
  const want = 'a = 1\r\nc = 3\r\nd = 4';
  await waitFor(async () => (await bytesOf(path)).toString() === want, { what: 'the line typed saved', timeoutMs: 10_000 }).catch(async () =>
    assert.equal(JSON.stringify((await bytesOf(path)).toString()), JSON.stringify(want)),
  );
});
