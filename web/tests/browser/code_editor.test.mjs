// The editor keeps both the user's work and the disk's: a save never goes
// over a newer file, a clean buffer follows the disk, unsaved edits are
// marked and outlive a reload of the page, and undo walks back through the
// typed text across a save, a switch of tabs, a rename and a reload.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { appendFile, readFile, rm, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { api, dropEventStreams, followEventStreams, reloadAsks, waitFor } from './harness.mjs';
import { editor, editorText, holdNextSave, openCodeStudio, openFromTree, shot, tree } from './code_fixture.mjs';

let s;
before(async () => {
  s = await openCodeStudio({
    projectFiles: {
      'app/removed.py': 'removed = 1\n',
      'app/twin.py': 'twin = 1\n',
      'app/graphed.py': 'def drawn():\n    return 1\n',
      'lib/app/twin.py': 'twin = 2\n',
      'app/lone.py': 'lone = 1\n',
      'lib/app/lone.py': 'lone = 2\n',
      'app/offline.py': 'def here():\n    return 1\n',
      'app/raced.py': 'raced = 1\n',
      'notes/plan.txt': 'first plan\n',
      '.gitignore': 'logs/\n',
      'logs/run.txt': 'first run\n',
    },
  });
});
after(async () => {
  await s?.close();
});

const onDisk = (path) => readFile(join(s.projectDir, path), 'utf8');

async function typeAtEnd(text) {
  await editor(s).click();
  await s.page.keyboard.press('Control+End');
  await s.page.keyboard.type(text);
}

test('a save over a file appended on disk asks first, and the appended line survives', async () => {
  // README.md is no indexed language: no watcher event tells the page about it.
  await openFromTree(s, 'README.md');
  await typeAtEnd('mine');
  await s.page.getByRole('tab', { name: 'README.md unsaved' }).waitFor();
  await appendFile(join(s.projectDir, 'README.md'), 'appended outside\n');
  await s.page.keyboard.press('Control+S');
  const bar = s.page.getByRole('alert').filter({ hasText: 'Changed on disk' });
  await bar.waitFor();
  assert.match(await onDisk('README.md'), /appended outside\n$/);
  assert.doesNotMatch(await onDisk('README.md'), /mine/);

  await bar.getByRole('button', { name: 'Compare' }).click();
  const compare = s.page.getByLabel('Disk and buffer compared');
  await compare.locator('.diff-removed', { hasText: 'appended outside' }).waitFor();
  await compare.locator('.diff-added', { hasText: 'mine' }).waitFor();
  await shot(s, 'changed-on-disk');
  // a tab is as wide in the comparison as in the editor above it
  const tabSizes = await s.page.evaluate(() => ['[data-testid="code-editor"] .cm-content', '.disk-compare-lines'].map((at) => getComputedStyle(document.querySelector(at)).tabSize));
  assert.deepEqual(tabSizes, [tabSizes[0], tabSizes[0]], `tab widths of the editor and the comparison: ${tabSizes}`);

  // Keep mine is the user saying so: their text goes over the disk's.
  await bar.getByRole('button', { name: 'Keep mine' }).click();
  await bar.waitFor({ state: 'detached' });
  await waitFor(async () => (await onDisk('README.md')).endsWith('mine'), { what: 'the kept text on disk' });
  await s.page.getByRole('tab', { name: 'README.md unsaved' }).waitFor({ state: 'detached' });
});

test('Reload drops the edit for the disk text; a clean buffer follows the disk by itself', async () => {
  await openFromTree(s, 'src/math.ts');
  // an indexed file: the watcher's event reaches the open buffer
  await writeFile(join(s.projectDir, 'src/math.ts'), 'export function add(a: number, b: number): number {\n  return b + a;\n}\n');
  await editor(s).getByText('return b + a;').waitFor();

  await typeAtEnd('// draft');
  await writeFile(join(s.projectDir, 'src/math.ts'), 'export const two = 2;\n');
  const bar = s.page.getByRole('alert').filter({ hasText: 'Changed on disk' });
  await bar.waitFor();
  await bar.getByRole('button', { name: 'Reload' }).click();
  await bar.waitFor({ state: 'detached' });
  assert.equal(await editorText(s), 'export const two = 2;\n');
});

test('a clean file the index does not hold follows the disk while it is open, with no event or focus to tell it', async () => {
  const newFile = async (folder, name) => {
    await tree(s).getByRole('treeitem', { name: folder, exact: true }).click({ button: 'right' });
    await s.page.getByRole('menu', { name: folder }).getByRole('menuitem', { name: 'New file…' }).click();
    await s.page.getByLabel('Name of the new file').fill(name);
    await s.page.keyboard.press('Enter');
    await s.page.locator('.file-path', { hasText: `${folder}/${name}` }).waitFor();
  };
  // a text file, one in a git-ignored folder, and a hidden one made from the explorer, which the watcher leaves out
  for (const [path, open, outside] of [
    ['notes/plan.txt', () => openFromTree(s, 'notes/plan.txt'), 'second plan\n'],
    ['logs/run.txt', () => openFromTree(s, 'logs/run.txt'), 'second run\n'],
    ['notes/.env', () => newFile('notes', '.env'), 'MODE=second\n'],
  ]) {
    await open();
    await editor(s).click();
    await writeFile(join(s.projectDir, path), outside);
    await editor(s).getByText(outside.trim()).waitFor({ timeout: 15_000 });
    assert.equal(await editorText(s), outside, path);
    assert.equal(await s.page.getByRole('tab', { name: `${path.split('/').pop()} unsaved` }).count(), 0, path);
  }
  await shot(s, 'hidden-file-followed');
});

test('the tab is unsaved exactly while the buffer differs from the disk, also when an undo or typing meets a change on disk', async () => {
  const original = 'def meet():\n    return 1\n';
  const outside = `${original}# mine and theirs`;
  await writeFile(join(s.projectDir, 'app/meet.py'), original);
  await openFromTree(s, 'app/meet.py');
  await typeAtEnd('# mine');
  await s.page.getByRole('tab', { name: 'meet.py unsaved' }).waitFor();
  const bar = s.page.getByRole('alert').filter({ hasText: /^(Changed|Removed) on disk/ });
  await writeFile(join(s.projectDir, 'app/meet.py'), outside);
  await bar.waitFor();
  const state = async () => ({
    text: await editorText(s),
    unsaved: (await s.page.getByRole('tab', { name: 'meet.py unsaved' }).count()) === 1,
    bar: (await bar.count()) === 1,
    disk: await onDisk('app/meet.py').catch(() => null),
  });
  // each step: what is done, then the editor's text, whether the tab says unsaved, whether the bar shows, and the disk's text
  const steps = [
    // undone back to the text it was loaded from: still not the disk's
    [['Control+Z'], original, true, true, outside],
    // a save does not pass for done: it asks again, and the disk keeps its text
    [['Control+S'], original, true, true, outside],
    [['reload'], original, true, true, outside],
    [['close'], original, true, true, outside],
    // typed up to the disk's very text: nothing differs any more
    [['End', 'type:# mine and theirs'], outside, false, false, outside],
    [['Control+Z'], original, true, false, outside],
    [['Control+Y'], outside, false, false, outside],
    // a file removed on disk holds nothing of the buffer's, until it is back as it was
    [['remove'], outside, true, true, null],
    [['restore'], outside, false, false, outside],
  ];
  for (const [keys, text, unsaved, shown, disk] of steps) {
    for (const key of keys) {
      if (key === 'reload') {
        await s.page.reload();
        await s.page.waitForSelector('#boot-splash', { state: 'detached' });
        await s.page.getByRole('tab', { name: /^meet\.py/ }).click();
        await editor(s).getByText('return 1').waitFor();
        await editor(s).click();
        await s.page.keyboard.press('Control+End');
      } else if (key === 'close') {
        // the close asks; the answer no keeps the tab and its text
        const asked = s.page.waitForEvent('dialog').then(async (dialog) => (await dialog.dismiss(), dialog.message()));
        await s.page.getByRole('button', { name: 'Close meet.py' }).click();
        assert.match(await asked, /meet\.py has unsaved changes/);
        await editor(s).click();
        await s.page.keyboard.press('Control+End');
      } else if (key === 'remove') await rm(join(s.projectDir, 'app/meet.py'));
      else if (key === 'restore') await writeFile(join(s.projectDir, 'app/meet.py'), outside);
      else if (key.startsWith('type:')) await s.page.keyboard.type(key.slice(5));
      else await s.page.keyboard.press(key);
    }
    const want = { text, unsaved, bar: shown, disk };
    await waitFor(async () => JSON.stringify(await state()) === JSON.stringify(want), { what: keys.join(' '), timeoutMs: 10_000 }).catch(async () =>
      assert.deepEqual(await state(), want, keys.join(' ')),
    );
    if (keys[0] === 'close') await shot(s, 'undone-past-disk');
  }
});

test('unsaved edits are marked on their tab and come back after the page reloads', async () => {
  await openFromTree(s, 'app/greet.py');
  await typeAtEnd('# kept across a reload');
  await s.page.getByRole('tab', { name: 'greet.py unsaved' }).waitFor();
  await shot(s, 'unsaved-tab');
  await s.page.reload();
  await s.page.waitForSelector('#boot-splash', { state: 'detached' });
  await s.page.getByRole('tab', { name: 'greet.py unsaved' }).click();
  await editor(s).getByText('# kept across a reload').waitFor();
  assert.doesNotMatch(await onDisk('app/greet.py'), /kept across/);
  await s.page.keyboard.press('Control+S');
  await waitFor(async () => (await onDisk('app/greet.py')).endsWith('# kept across a reload'), { what: 'the restored edit saved' });
});

test('a file’s graph tab is no tab of its edits: it closes without asking and leaves them unsaved in the file’s tab', async () => {
  await openFromTree(s, 'app/graphed.py');
  await typeAtEnd('# mine');
  await s.page.getByRole('tab', { name: 'graphed.py unsaved' }).waitFor();
  await tree(s).getByRole('treeitem', { name: 'graphed.py', exact: true }).dblclick();
  const graphTab = s.page.getByRole('tab', { name: /^graphed\.py graph/ });
  await graphTab.waitFor();
  await shot(s, 'graph-tab-of-an-edited-file');
  assert.equal(await graphTab.textContent(), 'graphed.py graph', 'the graph tab bears no unsaved mark');
  const asked = [];
  const answer = (dialog) => {
    asked.push(dialog.message());
    void dialog.accept();
  };
  s.page.on('dialog', answer);
  try {
    await s.page.getByRole('button', { name: 'Close graphed.py graph' }).click();
    await graphTab.waitFor({ state: 'detached' });
  } finally {
    s.page.off('dialog', answer);
  }
  assert.deepEqual(asked, [], 'closing the graph asked nothing');
  await s.page.getByRole('tab', { name: 'graphed.py unsaved' }).click();
  await s.page.locator('.file-header').getByText('Unsaved').waitFor();
  assert.match(await editorText(s), /# mine$/);
  assert.equal(await onDisk('app/graphed.py'), 'def drawn():\n    return 1\n');
  // the edits are still kept for a reload
  await s.page.reload();
  await s.page.waitForSelector('#boot-splash', { state: 'detached' });
  await s.page.getByRole('tab', { name: 'graphed.py unsaved' }).click();
  await editor(s).getByText('# mine').waitFor();
});

test('a file deleted on disk comes back after a reload with its unsaved edits, never as another file of a like name', async () => {
  // each: the file, the text typed into it (none: the tab is clean), and a file elsewhere whose path ends with its own
  const cases = [
    { path: 'app/removed.py', typed: '# typed before the delete' },
    { path: 'app/twin.py', typed: '# typed into the twin', twin: 'lib/app/twin.py' },
    { path: 'app/lone.py', twin: 'lib/app/lone.py' },
  ];
  for (const { path, typed } of cases) {
    await openFromTree(s, path);
    if (typed) {
      await typeAtEnd(typed);
      await s.page.getByRole('tab', { name: `${path.split('/').pop()} unsaved` }).waitFor();
    }
  }
  for (const { path } of cases) await rm(join(s.projectDir, path));
  await s.page.reload();
  await s.page.waitForSelector('#boot-splash', { state: 'detached' });
  for (const { path, typed, twin } of cases) {
    const name = path.split('/').pop();
    await s.page.getByRole('tab', { name: typed ? `${name} unsaved` : name, exact: true }).click();
    await s.page.locator('.file-path', { hasText: path }).waitFor();
    if (!typed) {
      // nothing of the user's to show: the tab says the file is gone, and shows no other file's text
      await s.page.locator('.file-view .empty-note', { hasText: 'not on disk' }).waitFor({ timeout: 15_000 });
      assert.equal(await editorText(s), '', `${path}: no text shown`);
      continue;
    }
    await editor(s).getByText(typed).waitFor({ timeout: 15_000 });
    assert.doesNotMatch(await editorText(s), /= 2/, `${path}: not ${twin}'s text`);
    const bar = s.page.getByRole('alert').filter({ hasText: 'Removed on disk' });
    await bar.waitFor({ timeout: 15_000 });
    await shot(s, `removed-after-reload-${name}`);
    await bar.getByRole('button', { name: 'Keep mine' }).click();
    await bar.waitFor({ state: 'detached' });
    const want = `${name.replace('.py', '')} = 1\n${typed}`;
    await waitFor(async () => (await onDisk(path).catch(() => null)) === want, { what: `${path}: the kept text written again` });
    await s.page.getByRole('tab', { name: `${name} unsaved` }).waitFor({ state: 'detached' });
  }
  assert.equal(await onDisk('lib/app/twin.py'), 'twin = 2\n', 'the file of a like name stays as it was');
});

test('writing a removed file again never goes over one another program made meanwhile', async () => {
  await writeFile(join(s.projectDir, 'app/remade.py'), 'remade = 1\n');
  await openFromTree(s, 'app/remade.py');
  await typeAtEnd('# mine');
  await s.page.getByRole('tab', { name: 'remade.py unsaved' }).waitFor();
  await rm(join(s.projectDir, 'app/remade.py'));
  await s.page.keyboard.press('Control+S');
  const removed = s.page.getByRole('alert').filter({ hasText: 'Removed on disk' });
  await removed.waitFor();
  // another program makes the file between the save's look at the disk and its write
  const theirs = '# made by another program\n';
  const meanwhile = async (route) => {
    if (route.request().method() !== 'PUT') return route.fallback();
    await writeFile(join(s.projectDir, 'app/remade.py'), theirs);
    return route.fallback();
  };
  await s.page.route('**/api/files/raw?**', meanwhile);
  try {
    await removed.getByRole('button', { name: 'Keep mine' }).click();
    // asked as for any file changed on disk: their file stays until the user says otherwise
    const changed = s.page.getByRole('alert').filter({ hasText: 'Changed on disk' });
    await changed.waitFor();
    assert.equal(await removed.count(), 0);
    assert.equal(await onDisk('app/remade.py'), theirs);
    await s.page.getByRole('tab', { name: 'remade.py unsaved' }).waitFor();
    await shot(s, 'remade-on-disk');
    await changed.getByRole('button', { name: 'Keep mine' }).click();
    await changed.waitFor({ state: 'detached' });
    await waitFor(async () => (await onDisk('app/remade.py')) === 'remade = 1\n# mine', { what: 'the kept text over theirs' });
  } finally {
    await s.page.unroute('**/api/files/raw?**', meanwhile);
  }
});

test('unsaved edits made in two windows of the studio are all kept for a reload of either', async () => {
  const typed = { 'one.py': '# typed in this window', 'two.py': '# typed in the other' };
  await writeFile(join(s.projectDir, 'app/one.py'), 'one = 1\n');
  await writeFile(join(s.projectDir, 'app/two.py'), 'two = 2\n');
  const other = await s.context.newPage();
  const second = { ...s, page: other };
  const loaded = async (page) => {
    await page.reload();
    await page.waitForSelector('#boot-splash', { state: 'detached' });
  };
  try {
    await other.goto(s.site.origin + '/');
    await other.waitForSelector('#boot-splash', { state: 'detached' });
    // each window types after the other has loaded: neither has read the other's edit
    for (const [window, name] of [
      [s, 'one.py'],
      [second, 'two.py'],
    ]) {
      await openFromTree(window, `app/${name}`);
      await editor(window).click();
      await window.page.keyboard.press('Control+End');
      await window.page.keyboard.type(typed[name]);
      await window.page.getByRole('tab', { name: `${name} unsaved` }).waitFor();
      // a window stores its drafts a moment after the last key: the reloads
      // below come once each has (a reload of the other window sooner reads
      // what was stored before)
      await waitFor(async () => window.page.evaluate((text) => Object.keys(localStorage).some((k) => (localStorage.getItem(k) ?? '').includes(text)), typed[name]), { what: `${name}'s edits stored` });
    }
    for (const window of [s, second]) {
      await loaded(window.page);
      for (const name of ['one.py', 'two.py']) {
        await window.page.getByRole('tab', { name: `${name} unsaved` }).click();
        await editor(window).getByText(typed[name]).waitFor();
      }
    }
    await shot(second, 'drafts-of-two-windows');
    for (const name of ['one.py', 'two.py']) {
      await other.getByRole('tab', { name: `${name} unsaved` }).click();
      await editor(second).getByText(typed[name]).waitFor();
      await other.keyboard.press('Control+S');
      await waitFor(async () => (await onDisk(`app/${name}`)).endsWith(typed[name]), { what: `${name} saved` });
    }
  } finally {
    await other.close();
  }
});

test('edits of one file in two windows: the window whose stored edits the other took over says so and its reload asks; a save there leaves the other its own', async () => {
  await writeFile(join(s.projectDir, 'app/shared.py'), 'shared = 1\n');
  const other = await s.context.newPage();
  const second = { ...s, page: other };
  try {
    await other.goto(s.site.origin + '/');
    await other.waitForSelector('#boot-splash', { state: 'detached' });
    await openFromTree(s, 'app/shared.py');
    await typeAtEnd('# typed in this window');
    await s.page.getByRole('tab', { name: 'shared.py unsaved' }).waitFor();
    const overtaken = s.page.getByText('The unsaved edits of shared.py in this window are not kept for a reload');
    assert.equal(await overtaken.count(), 0, 'the edits are kept while no other window edits the file');

    // the other window's edits of the same file take the file's place in the stored drafts
    await openFromTree(second, 'app/shared.py');
    await editor(second).click();
    await other.keyboard.press('Control+End');
    await other.keyboard.type('# typed in the other');
    await other.getByRole('tab', { name: 'shared.py unsaved' }).waitFor();
    await openFromTree(second, 'app/greet.py');
    await overtaken.waitFor();
    await shot(s, 'draft-overtaken');
    assert.equal(await reloadAsks(s.page), true, 'a reload asks before it loses the edits kept in memory only');
    await editor(s).getByText('# typed in this window').waitFor();

    // saved here, they are on disk and no longer at risk
    await editor(s).click();
    await s.page.keyboard.press('Control+S');
    await waitFor(async () => (await onDisk('app/shared.py')).endsWith('# typed in this window'), { what: "this window's edits saved" });
    await overtaken.waitFor({ state: 'detached' });
    // the save took the file's stored edits away: the other window's, behind another tab there, go back in
    const stored = () =>
      s.page.evaluate(() => {
        const key = Object.keys(localStorage).find((k) => k.startsWith('quorvane.drafts:'));
        return key ? JSON.parse(localStorage.getItem(key)) : {};
      });
    await waitFor(async () => (await stored())['app/shared.py']?.text.endsWith('# typed in the other'), { what: "the other window's edits kept for its reload" });
    // the other window takes the saved text: nothing of either is left unsaved
    await other.getByRole('tab', { name: 'shared.py unsaved' }).click();
    await editor(second).getByText('# typed in the other').waitFor();
    await editor(second).click();
    await other.keyboard.press('Control+A');
    await other.keyboard.insertText(await onDisk('app/shared.py'));
    await other.getByRole('tab', { name: 'shared.py unsaved' }).waitFor({ state: 'detached' });
  } finally {
    await other.close();
  }
});

test('undo and redo walk the typed text back and forth, across a save and a switch to another tab and back', async () => {
  const original = await onDisk('native/sum.c');
  const one = `${original}// one`;
  const two = `${one} two`;
  const tab = () => s.page.getByRole('tab', { name: /^sum\.c/ });
  await openFromTree(s, 'native/sum.c');
  await typeAtEnd('// one');
  // the cursor moved between the two: they are two steps of the history
  await s.page.keyboard.press('Home');
  await s.page.keyboard.press('End');
  await s.page.keyboard.type(' two');
  await s.page.keyboard.press('Control+Z');
  // each step: the keys, then the editor's text, whether the tab says unsaved, and the disk's text
  const walk = async (steps, where) => {
    for (const [keys, text, unsaved, disk] of steps) {
      for (const key of keys) await s.page.keyboard.press(key);
      const state = async () => ({ text: await editorText(s), unsaved: (await s.page.getByRole('tab', { name: 'sum.c unsaved' }).count()) === 1, disk: await onDisk('native/sum.c') });
      const want = { text, unsaved, disk };
      await waitFor(async () => JSON.stringify(await state()) === JSON.stringify(want), { what: `${where}: ${keys.join(' ')}`, timeoutMs: 10_000 }).catch(async () =>
        assert.deepEqual(await state(), want, `${where}: ${keys.join(' ')}`),
      );
    }
  };
  await walk(
    [
      [[], one, true, original],
      [['Control+Shift+Z'], two, true, original],
      [['Control+Z'], one, true, original],
      [['Control+S'], one, false, one],
      // the save keeps the history: undo goes on to the text before it, redo back to the saved one
      [['Control+Z'], original, true, one],
      [['Control+Y'], one, false, one],
    ],
    'before the switch',
  );
  await openFromTree(s, 'app/main.py');
  await tab().click();
  await editor(s).locator('.cm-line').first().click();
  await shot(s, 'undo-after-switch');
  await walk(
    [
      [['Control+Z'], original, true, one],
      [['Control+Y'], one, false, one],
      [['Control+Y'], two, true, one],
    ],
    'back from another tab',
  );
  await s.page.keyboard.press('Control+S');
  await waitFor(async () => (await onDisk('native/sum.c')) === two, { what: 'the redone text saved' });
  // that save answered (a Ctrl+S while it is under way waits for it, and saves what is typed meanwhile)
  await s.page.getByRole('tab', { name: 'sum.c unsaved' }).waitFor({ state: 'detached' });
  // keys typed on at once after a save are a step of their own: undo comes to the saved text first
  const three = `${two} three`;
  await s.page.keyboard.type(' three');
  await s.page.keyboard.press('Control+S');
  await s.page.keyboard.type(' four');
  await walk(
    [
      [[], `${three} four`, true, three],
      [['Control+Z'], three, false, three],
      [['Control+Z'], two, true, three],
      [['Control+Y'], three, false, three],
    ],
    'typed on after a save',
  );
});

test('a clean file changed on disk while its tab was in the background shows the disk, and undo reaches back across that change', async () => {
  const original = 'def away():\n    return 1\n';
  const saved = `${original}# saved`;
  const outside = `${saved}\n# written outside\n`;
  await writeFile(join(s.projectDir, 'app/away.py'), original);
  await openFromTree(s, 'app/away.py');
  await typeAtEnd('# saved');
  await s.page.keyboard.press('Control+S');
  await waitFor(async () => (await onDisk('app/away.py')) === saved, { what: 'the typed text saved' });
  await s.page.getByRole('tab', { name: 'away.py', exact: true }).waitFor();
  await openFromTree(s, 'app/main.py');
  await writeFile(join(s.projectDir, 'app/away.py'), outside);
  await s.page.getByRole('tab', { name: 'away.py', exact: true }).click();
  await editor(s).getByText('# written outside').waitFor();
  await editor(s).click();
  // as in a buffer in front that followed the disk: the change is one step back, then the typed text
  const state = async () => ({ text: await editorText(s), unsaved: (await s.page.getByRole('tab', { name: 'away.py unsaved' }).count()) === 1 });
  for (const [key, text, unsaved] of [
    [null, outside, false],
    ['Control+Z', saved, true],
    ['Control+Z', original, true],
    ['Control+Y', saved, true],
    ['Control+Y', outside, false],
  ]) {
    if (key) await s.page.keyboard.press(key);
    const want = { text, unsaved };
    await waitFor(async () => JSON.stringify(await state()) === JSON.stringify(want), { what: `after ${key}`, timeoutMs: 10_000 }).catch(async () =>
      assert.deepEqual(await state(), want, `after ${key}`),
    );
  }
  assert.equal(await onDisk('app/away.py'), outside);
});

test('undo reaches back across a rename of the open file', async () => {
  const original = 'def first():\n    return 1\n';
  await writeFile(join(s.projectDir, 'app/before.py'), original);
  const row = (name) => tree(s).getByRole('treeitem', { name, exact: true });
  await openFromTree(s, 'app/before.py');
  await typeAtEnd('# typed');
  await s.page.getByRole('tab', { name: 'before.py unsaved' }).waitFor();
  await row('before.py').click();
  await s.page.keyboard.press('F2');
  await s.page.getByLabel('New name for before.py').fill('after.py');
  await s.page.keyboard.press('Enter');
  await s.page.getByRole('tab', { name: 'after.py unsaved' }).waitFor();
  assert.equal(await onDisk('app/after.py'), original);
  await editor(s).click();
  await s.page.keyboard.press('Control+Z');
  await waitFor(async () => (await editorText(s)) === original, { what: 'the typed text undone after the rename', timeoutMs: 10_000 });
  await s.page.getByRole('tab', { name: 'after.py', exact: true }).waitFor();
  await s.page.keyboard.press('Control+Y');
  await waitFor(async () => (await editorText(s)).endsWith('# typed'), { what: 'the typed text redone', timeoutMs: 10_000 });
  await s.page.keyboard.press('Control+Z');
  await s.page.getByRole('tab', { name: 'after.py', exact: true }).waitFor();
});

test('undo reaches back across a reload of the page, and not onto a file that changed meanwhile', async () => {
  const original = 'def kept():\n    return 1\n';
  await writeFile(join(s.projectDir, 'app/reloaded.py'), original);
  await openFromTree(s, 'app/reloaded.py');
  await typeAtEnd('# typed before the reload');
  await s.page.getByRole('tab', { name: 'reloaded.py unsaved' }).waitFor();
  await s.page.reload();
  await s.page.waitForSelector('#boot-splash', { state: 'detached' });
  await s.page.getByRole('tab', { name: 'reloaded.py unsaved' }).click();
  await editor(s).getByText('# typed before the reload').waitFor();
  await editor(s).click();
  await s.page.keyboard.press('Control+Z');
  await waitFor(async () => (await editorText(s)) === original, { what: 'the typed text undone after the reload', timeoutMs: 10_000 });
  await s.page.getByRole('tab', { name: 'reloaded.py', exact: true }).waitFor();
  await shot(s, 'undo-after-reload');
  await s.page.keyboard.press('Control+Y');
  await waitFor(async () => (await editorText(s)).endsWith('# typed before the reload'), { what: 'the typed text redone', timeoutMs: 10_000 });
  await s.page.keyboard.press('Control+S');
  await waitFor(async () => (await onDisk('app/reloaded.py')).endsWith('# typed before the reload'), { what: 'the redone text saved' });
  // the page has taken the save's answer (a reload before it keeps the edit as unsaved)
  await s.page.getByRole('tab', { name: 'reloaded.py', exact: true }).waitFor();

  // a file replaced on disk while the page was away: its history is not laid onto the new text
  const before = 'def before():\n    return 1\n';
  await writeFile(join(s.projectDir, 'app/replaced.py'), before);
  await openFromTree(s, 'app/replaced.py');
  await typeAtEnd('# saved');
  await s.page.keyboard.press('Control+S');
  await waitFor(async () => (await onDisk('app/replaced.py')).endsWith('# saved'), { what: 'the typed text saved' });
  // the page has taken the save's answer: the tab is clean, the typed text still in its history
  await s.page.getByRole('tab', { name: 'replaced.py', exact: true }).waitFor();
  const studio = s.page.url();
  await s.page.goto('about:blank');
  const replaced = 'def other():\n    return 2\n';
  await writeFile(join(s.projectDir, 'app/replaced.py'), replaced);
  await s.page.goto(studio);
  await s.page.waitForSelector('#boot-splash', { state: 'detached' });
  await s.page.getByRole('tab', { name: 'replaced.py', exact: true }).click();
  await editor(s).getByText('def other').waitFor();
  await editor(s).click();
  await s.page.keyboard.press('Control+Home');
  await s.page.keyboard.press('Control+Z');
  // keys go in order: once the x shows, the undo before it has done what it would
  await s.page.keyboard.type('x');
  await waitFor(async () => (await editorText(s)).startsWith('x'), { what: 'the x typed after the undo', timeoutMs: 10_000 });
  assert.equal(await editorText(s), 'x' + replaced);
});

// The undo histories kept for a reload share the window's session storage
// (5 MB for the page): one too large for it goes alone.
test('undo reaches back across a reload in every file whose history fits the storage, beside one whose history does not', async () => {
  const small = 'def small():\n    return 1\n';
  await writeFile(join(s.projectDir, 'app/small.py'), small);
  // 5.5 MB of text, all replaced by one key: the undo history holds it all
  await writeFile(join(s.projectDir, 'app/huge.txt'), `${'y'.repeat(99)}\n`.repeat(55_000));
  await openFromTree(s, 'app/small.py');
  await typeAtEnd('# typed in the small file');
  await s.page.getByRole('tab', { name: 'small.py unsaved' }).waitFor();
  await openFromTree(s, 'app/huge.txt');
  await editor(s).click();
  await s.page.keyboard.press('Control+A');
  await s.page.keyboard.type('x');
  await s.page.getByRole('tab', { name: 'huge.txt unsaved' }).waitFor();

  // (the huge file's edit is too large to keep: the reload goes without it)
  await s.page.reload();
  await s.page.waitForSelector('#boot-splash', { state: 'detached' });
  await s.page.getByRole('tab', { name: 'small.py unsaved' }).click();
  await editor(s).getByText('# typed in the small file').waitFor();
  await editor(s).click();
  await s.page.keyboard.press('Control+Z');
  await waitFor(async () => (await editorText(s)) === small, { what: 'the typed text undone after the reload', timeoutMs: 10_000 }).catch(async () =>
    assert.equal(await editorText(s), small, 'the typed text undone after the reload'),
  );
  await s.page.getByRole('tab', { name: 'small.py', exact: true }).waitFor();
  await shot(s, 'undo-beside-huge-history');
});

test('a file with Windows line ends keeps them: clean when opened, saved with them, followed when the disk changes', async () => {
  const original = 'a = 1\r\nb = 2\r\n';
  await writeFile(join(s.projectDir, 'app/windows.py'), original);
  await openFromTree(s, 'app/windows.py');
  await s.page.getByRole('tab', { name: 'windows.py', exact: true }).waitFor();
  await editor(s).locator('.cm-line', { hasText: 'b = 2' }).click();
  await s.page.keyboard.press('End');
  await s.page.keyboard.press('Enter');
  await s.page.keyboard.type('c = 3');
  await s.page.getByRole('tab', { name: 'windows.py unsaved' }).waitFor();
  await s.page.keyboard.press('Control+S');
  await waitFor(async () => (await onDisk('app/windows.py')) === 'a = 1\r\nb = 2\r\nc = 3\r\n', { what: 'the file saved with its line ends', timeoutMs: 10_000 }).catch(async () =>
    assert.equal(await onDisk('app/windows.py'), 'a = 1\r\nb = 2\r\nc = 3\r\n'),
  );
  await s.page.getByRole('tab', { name: 'windows.py', exact: true }).waitFor();
  // the disk changed outside, with the same line ends: a clean buffer follows it
  await writeFile(join(s.projectDir, 'app/windows.py'), original);
  await waitFor(async () => (await editorText(s)) === 'a = 1\nb = 2\n', { what: 'the buffer following the disk', timeoutMs: 15_000 });
  assert.equal(await s.page.getByRole('alert').filter({ hasText: 'Changed on disk' }).count(), 0);
});

test('lines pasted into a file with Windows line ends are lines of their own, saved with its line ends', async () => {
  await s.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: s.site.origin });
  const original = 'a = 1\r\nb = 2\r\n';
  await writeFile(join(s.projectDir, 'app/pasted.py'), original);
  await openFromTree(s, 'app/pasted.py');
  await s.page.getByRole('tab', { name: 'pasted.py', exact: true }).waitFor();
  // copied from a page or another program: plain line feeds, and a lone carriage return
  await s.page.evaluate(() => navigator.clipboard.writeText('if a:\n    c = 3\r    d = 4\n'));
  await editor(s).locator('.cm-line', { hasText: 'b = 2' }).click();
  await s.page.keyboard.press('End');
  await s.page.keyboard.press('Enter');
  await s.page.keyboard.press('Control+V');
  await s.page.keyboard.type('e = 5');
  const lines = () => s.page.evaluate(() => [...document.querySelectorAll('[data-testid="code-editor"] .cm-line')].map((l) => l.textContent));
  const want = ['a = 1', 'b = 2', 'if a:', '    c = 3', '    d = 4', 'e = 5', ''];
  await waitFor(async () => JSON.stringify(await lines()) === JSON.stringify(want), { what: 'the pasted lines drawn as lines', timeoutMs: 10_000 }).catch(async () =>
    assert.deepEqual(await lines(), want),
  );
  await shot(s, 'pasted-windows-lines');
  await s.page.keyboard.press('Control+S');
  const saved = 'a = 1\r\nb = 2\r\nif a:\r\n    c = 3\r\n    d = 4\r\ne = 5\r\n';
  await waitFor(async () => (await onDisk('app/pasted.py')) === saved, { what: 'the paste saved with the file’s line ends', timeoutMs: 10_000 }).catch(async () =>
    assert.equal(await onDisk('app/pasted.py'), saved),
  );
  await s.page.getByRole('tab', { name: 'pasted.py', exact: true }).waitFor();
  // undone (the typed line, the paste and the Enter: three steps at most), the buffer is the file's text again
  for (let i = 0; i < 3; i++) await s.page.keyboard.press('Control+Z');
  await waitFor(async () => (await editorText(s)) === 'a = 1\nb = 2\n', { what: 'the paste undone', timeoutMs: 10_000 });
  await s.page.keyboard.press('Control+S');
  await waitFor(async () => (await onDisk('app/pasted.py')) === original, { what: 'the undone text saved', timeoutMs: 10_000 }).catch(async () =>
    assert.equal(await onDisk('app/pasted.py'), original),
  );
});
test('every preset keeps code text readable against the editor’s background', async () => {
  await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Application', exact: true }).click();
  await s.page.getByRole('menu', { name: 'Application' }).getByRole('menuitem', { name: 'Settings' }).click();
  await s.page.getByRole('tab', { name: 'Presets' }).click();
  const presets = s.page.getByRole('radiogroup', { name: 'Presets' });
  const labels = await presets.getByRole('radio').allTextContents();
  assert.ok(
    labels.some((l) => l.includes('Daylight')),
    labels.join(', '),
  );
  for (const name of ['Quorvane Native', 'Graphite', 'Ember', 'Daylight']) {
    await s.page.getByRole('tab', { name: 'Settings' }).click();
    await s.page.getByRole('tab', { name: 'Presets' }).click();
    await presets.getByRole('radio', { name }).click();
    await openFromTree(s, 'app/main.py');
    const worst = await s.page.evaluate(() => {
      // rgb(…)/rgba(…) in 0–255, or color(srgb …) in 0–1 as color-mix() computes
      const rgba = (text) => {
        const n = (text.match(/[\d.]+/g) ?? []).map(Number);
        return text.startsWith('color(srgb') ? [n[0] * 255, n[1] * 255, n[2] * 255, n[3] ?? 1] : n;
      };
      // the colour behind an element: its own or its ancestors', blended down to an opaque one
      const behind = (el) => {
        const layers = [];
        for (let e = el; e; e = e.parentElement) {
          const [r, g, b, a = 1] = rgba(getComputedStyle(e).backgroundColor);
          if (a > 0) layers.push([r, g, b, a]);
          if (a >= 1) break;
        }
        let out = [0, 0, 0];
        for (const [r, g, b, a] of layers.reverse()) out = [r * a + out[0] * (1 - a), g * a + out[1] * (1 - a), b * a + out[2] * (1 - a)];
        return out;
      };
      const lum = ([r, g, b]) => [r, g, b].map((v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4)).reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);
      const ratio = (a, b) => (Math.max(lum(a), lum(b)) + 0.05) / (Math.min(lum(a), lum(b)) + 0.05);
      const bg = behind(document.querySelector('[data-testid="code-editor"] .cm-content'));
      let low = { ratio: Infinity, text: '' };
      for (const el of document.querySelectorAll('[data-testid="code-editor"] .cm-line, [data-testid="code-editor"] .cm-line span')) {
        if (!el.textContent.trim()) continue;
        const r = ratio(rgba(getComputedStyle(el).color), bg);
        if (r < low.ratio) low = { ratio: r, text: el.textContent, color: getComputedStyle(el).color };
      }
      return { ...low, background: `rgb(${bg.map(Math.round).join(', ')})` };
    });
    await shot(s, `preset-${name.toLowerCase().replace(/ /g, '-')}`);
    assert.ok(worst.ratio >= 4.5, `${name}: “${worst.text}” in ${worst.color} is ${worst.ratio.toFixed(2)}:1 on ${worst.background}`);
  }
  await s.page.getByRole('tab', { name: 'Settings' }).click();
  await s.page.getByRole('tab', { name: 'Presets' }).click();
  await presets.getByRole('radio', { name: 'Quorvane Native' }).click();
});

test('a write on disk right after a save shows in the clean buffer by itself', async () => {
  await openFromTree(s, 'app/main.py');
  // the save's answer comes late, as in a large project where the saved file is indexed first
  const late = async (route) => {
    if (route.request().method() !== 'PUT') return route.fallback();
    const answer = await route.fetch();
    await new Promise((resolve) => setTimeout(resolve, 1000));
    await route.fulfill({ response: answer });
  };
  await s.page.route('**/api/file-content/**', late);
  try {
    // how long after the save reached the disk another program writes (a formatter, an agent)
    for (const afterMs of [100, 200, 300, 900]) {
      const mine = `${await editorText(s)}\n# saved ${afterMs}`;
      await typeAtEnd(`\n# saved ${afterMs}`);
      await s.page.keyboard.press('Control+S');
      await waitFor(async () => (await onDisk('app/main.py')) === mine, { what: 'the save on disk' });
      await new Promise((resolve) => setTimeout(resolve, afterMs));
      const theirs = `# written ${afterMs} ms after the save\n`;
      await writeFile(join(s.projectDir, 'app/main.py'), theirs);
      // no focus or visibility event: the watcher's news alone brings it (in about 1.5 s; more on a crowded machine)
      await waitFor(async () => (await editorText(s)) === theirs, { what: `the write ${afterMs} ms after a save shown`, timeoutMs: 8000 });
      assert.equal(await s.page.getByRole('alert').filter({ hasText: 'Changed on disk' }).count(), 0);
      await s.page.getByRole('tab', { name: 'main.py unsaved' }).waitFor({ state: 'detached' });
    }
  } finally {
    await s.page.unroute('**/api/file-content/**', late);
  }
});

test('Ctrl+S again while a save is under way saves the newer text after it, with no disk conflict', async () => {
  const original = 'def twice():\n    return 2\n';
  await writeFile(join(s.projectDir, 'app/twice.py'), original);
  await openFromTree(s, 'app/twice.py');
  // the first save's answer waits until the second Ctrl+S has been pressed
  const hold = await holdNextSave(s);
  try {
    await typeAtEnd('# one');
    await s.page.keyboard.press('Control+S');
    await waitFor(async () => (await onDisk('app/twice.py')) === `${original}# one`, { what: 'the first save on disk' });
    await s.page.keyboard.type(' two');
    // what the page reads of the disk at the second Ctrl+S (it asks at once, in the key's own handling)
    const reads = [];
    const onRequest = (r) => r.method() === 'GET' && r.url().includes('/api/file-content/') && r.url().includes('twice.py') && reads.push(r);
    s.page.on('request', onRequest);
    await s.page.keyboard.press('Control+S');
    await s.page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
    s.page.off('request', onRequest);
    // the first save's answer comes after what that read answered
    for (const read of reads) await read.response();
    hold.release();
    await waitFor(async () => (await onDisk('app/twice.py')) === `${original}# one two`, { what: 'the second save on disk', timeoutMs: 10_000 }).catch(async () =>
      assert.equal(await onDisk('app/twice.py'), `${original}# one two`),
    );
    await s.page.getByRole('tab', { name: 'twice.py', exact: true }).waitFor();
    assert.equal(await s.page.getByRole('alert').filter({ hasText: 'Changed on disk' }).count(), 0);
  } finally {
    await hold.done();
  }
});

test('a write by another program that lands between a save’s look at the disk and its write is kept, and the save asks', async () => {
  await openFromTree(s, 'app/raced.py');
  await typeAtEnd('mine = 2');
  await s.page.getByRole('tab', { name: 'raced.py unsaved' }).waitFor();
  // the save's look at the disk is answered with the file as it was; the other program's write lands right after it
  const theirs = 'raced = 1\ntheirs = 3\n';
  let looked = false;
  const lateWrite = async (route) => {
    if (route.request().method() !== 'GET' || looked) return route.fallback();
    looked = true;
    const response = await route.fetch();
    await writeFile(join(s.projectDir, 'app/raced.py'), theirs);
    await route.fulfill({ response });
  };
  await s.page.route('**/api/file-content/**', lateWrite);
  try {
    await s.page.keyboard.press('Control+S');
    const bar = s.page.getByRole('alert').filter({ hasText: 'Changed on disk' });
    // the save ends asking, or (written over theirs) clean
    await bar
      .or(s.page.getByRole('tab', { name: 'raced.py', exact: true }))
      .first()
      .waitFor();
    assert.ok(looked, 'the save looked at the disk');
    assert.equal(await onDisk('app/raced.py'), theirs, 'their write stays on disk');
    await s.page.getByRole('tab', { name: 'raced.py unsaved' }).waitFor();
    await shot(s, 'save-raced');
    // the user's word writes theirs over it, as at any change on disk
    await bar.getByRole('button', { name: 'Keep mine' }).click();
    await bar.waitFor({ state: 'detached' });
    await waitFor(async () => (await onDisk('app/raced.py')) === 'raced = 1\nmine = 2', { what: 'the kept text on disk' });
    await s.page.getByRole('tab', { name: 'raced.py unsaved' }).waitFor({ state: 'detached' });
  } finally {
    await s.page.unroute('**/api/file-content/**', lateWrite);
  }
});

test('a save whose answer is lost leaves a buffer equal to the disk clean, with no disk conflict', async () => {
  // each: the file, and how the page comes to look at the disk again after the lost answer
  const cases = [
    // an indexed file: the watcher's news of the write
    { path: 'app/answered.py', again: null },
    // files no watcher event names: the user saves again, or reloads the page
    { path: 'answered-notes.md', again: 'Control+S' },
    { path: 'answered-reload.md', again: 'reload' },
  ];
  for (const { path, again } of cases) {
    const original = 'first = 1\n';
    await writeFile(join(s.projectDir, path), original);
    await openFromTree(s, path);
    const name = path.split('/').pop();
    // the write reaches the disk, its answer never reaches the page (a dropped connection);
    // where the user acts next, the page's own looks at the disk fail until then
    let lost = 0;
    let readsFail = false;
    const drop = async (route) => {
      if (route.request().method() === 'GET' && readsFail) return route.abort('connectionreset');
      if (route.request().method() !== 'PUT' || lost++ > 0) return route.fallback();
      await route.fetch();
      readsFail = again !== null;
      await route.abort('connectionreset');
    };
    await s.page.route('**/api/file-content/**', drop);
    try {
      await typeAtEnd('# mine');
      await s.page.keyboard.press('Control+S');
      await s.page.getByText(`${name} was not saved`).waitFor();
      assert.equal(await onDisk(path), `${original}# mine`, `${path}: the write reached the disk`);
      if (again) await s.page.getByRole('tab', { name: `${name} unsaved` }).waitFor();
      readsFail = false;
      if (again === 'reload') {
        await s.page.reload();
        await s.page.waitForSelector('#boot-splash', { state: 'detached' });
        await s.page.getByRole('tab', { name: new RegExp(`^${name}`) }).click();
        await editor(s).getByText('# mine').waitFor();
        await editor(s).click();
      } else if (again) await s.page.keyboard.press(again);
      await s.page.getByRole('tab', { name, exact: true }).waitFor({ timeout: 15_000 });
      assert.equal(await s.page.getByRole('alert').filter({ hasText: 'Changed on disk' }).count(), 0, `${path}: no conflict`);
      assert.equal(await onDisk(path), `${original}# mine`);
      // the buffer's base is the disk's text now: undo makes it differ, and says so
      await s.page.keyboard.press('Control+Z');
      await s.page.getByRole('tab', { name: `${name} unsaved` }).waitFor({ timeout: 10_000 });
      await s.page.keyboard.press('Control+Y');
      await s.page.getByRole('tab', { name, exact: true }).waitFor({ timeout: 10_000 });
    } finally {
      await s.page.unroute('**/api/file-content/**', drop);
    }
  }
});

test('a clean buffer that follows the disk stays where the reader is: the view on its lines, the cursor on its text', async () => {
  // an agent edits a long file the user is reading: a line above the view, one in it, one at the end
  const lines = Array.from({ length: 400 }, (_, i) => `line_${i} = ${i}`);
  const text = (list) => list.join('\n') + '\n';
  await writeFile(join(s.projectDir, 'app/long.py'), text(lines));
  await openFromTree(s, 'app/long.py');
  await editor(s).locator('.cm-line').first().click();
  await s.page.keyboard.press('Control+G');
  await s.page.locator('.cm-goto-line').getByLabel('Line to go to').fill('200');
  await s.page.keyboard.press('Enter');
  // the first line drawn below the view's top edge, and the cursor's line
  const place = () =>
    s.page.evaluate(() => {
      const scroller = document.querySelector('[data-testid="code-editor"] .cm-scroller');
      const edge = scroller.getBoundingClientRect().top;
      const top = [...scroller.querySelectorAll('.cm-line')].find((l) => l.getBoundingClientRect().bottom > edge + 2);
      return { top: top?.textContent, cursor: scroller.querySelector('.cm-activeLine')?.textContent };
    });
  // the view settled round line 200 (the jump centres it): the same place over a few frames
  const frames = () => s.page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(done)))));
  const before = await waitFor(
    async () => {
      const p = await place();
      await frames();
      return p.cursor === 'line_199 = 199' && p.top !== 'line_0 = 0' && JSON.stringify(p) === JSON.stringify(await place()) ? p : null;
    },
    { what: 'the view settled on line 200' },
  );
  const edited = ['# written by an agent', ...lines.slice(0, 205), 'line_205 = "changed"', ...lines.slice(206), 'appended = 1'];
  await writeFile(join(s.projectDir, 'app/long.py'), text(edited));
  // the buffer has taken the disk's text once the changed line (in the view) shows, or the view has gone to the top
  const changed = editor(s).getByText('line_205 = "changed"');
  await waitFor(async () => (await changed.count()) > 0 || ['# written by an agent', 'line_0 = 0'].includes((await place()).top), { what: 'the disk’s text in the buffer' });
  await frames();
  await shot(s, 'disk-followed-in-place');
  assert.deepEqual(await place(), before, 'the view and the cursor where they were');
  assert.equal(await s.page.getByRole('tab', { name: 'long.py unsaved' }).count(), 0);
  // undo takes the disk's change back as one step (the buffer then differs from the disk), the cursor still on its text
  await s.page.keyboard.press('Control+Z');
  await editor(s).getByText('line_205 = 205').waitFor();
  await s.page.getByRole('tab', { name: 'long.py unsaved' }).waitFor();
  assert.equal((await place()).cursor, before.cursor, 'the cursor after undo');
  await s.page.keyboard.press('Control+Shift+Z');
  await changed.waitFor();
  await s.page.getByRole('tab', { name: 'long.py', exact: true }).waitFor();
});

test('edits too large for the browser’s storage are said to be unkept, and the other files’ edits are still kept', async () => {
  const stored = () =>
    s.page.evaluate(() => {
      const key = Object.keys(localStorage).find((k) => k.startsWith('quorvane.drafts:'));
      return key ? JSON.parse(localStorage.getItem(key)) : {};
    });
  await openFromTree(s, 'app/greet.py');
  const greet = await editorText(s);
  await typeAtEnd('\n# first edit');
  await waitFor(async () => (await stored())['app/greet.py']?.text.includes('# first edit'), { what: 'the first edit kept' });

  // six million characters: more than an origin's local storage holds
  await openFromTree(s, 'app/main.py');
  await editor(s).click();
  await s.page.keyboard.press('Control+End');
  await s.page.keyboard.insertText(`# ${'x'.repeat(6_000_000)}`);
  const unkept = s.page.getByText('The unsaved edits of main.py are not kept for a reload');
  await unkept.waitFor();
  await shot(s, 'draft-unkept');

  // the other file's newer edit is still kept
  await openFromTree(s, 'app/greet.py');
  await typeAtEnd(' and a second');
  await waitFor(async () => (await stored())['app/greet.py']?.text.includes('# first edit and a second'), { what: 'the second edit kept' });
  assert.equal((await stored())['app/main.py'], undefined);

  // undone, the large edit is no draft: the warning goes
  await openFromTree(s, 'app/main.py');
  await editor(s).click();
  await s.page.keyboard.press('Control+Z');
  await unkept.waitFor({ state: 'detached' });
  await openFromTree(s, 'app/greet.py');
  await editor(s).click();
  await s.page.keyboard.press('Control+A');
  await s.page.keyboard.insertText(greet);
  await waitFor(async () => (await stored())['app/greet.py'] === undefined, { what: 'the edits gone' });
});

// A draft is stored with the text its file was loaded from: a large file
// cut down to a line is still a large draft, and the one that goes.
test('the edit of a large file cut down to a line is the one unkept, and a small file’s edit is still kept', async () => {
  const stored = () =>
    s.page.evaluate(() => {
      const key = Object.keys(localStorage).find((k) => k.startsWith('quorvane.drafts:'));
      return key ? JSON.parse(localStorage.getItem(key)) : {};
    });
  await writeFile(join(s.projectDir, 'app/tiny.py'), 'def tiny():\n    return 1\n');
  // 5.5 MB: more than half of what an origin's local storage holds (its text twice is more than all)
  await writeFile(join(s.projectDir, 'app/large.txt'), `${'y'.repeat(99)}\n`.repeat(55_000));
  await openFromTree(s, 'app/tiny.py');
  await typeAtEnd('# typed in the tiny file');
  await waitFor(async () => (await stored())['app/tiny.py']?.text.includes('# typed in the tiny file'), { what: 'the tiny edit kept' });
  await openFromTree(s, 'app/large.txt');
  await editor(s).click();
  await s.page.keyboard.press('Control+A');
  await s.page.keyboard.type('x');
  await s.page.getByText('The unsaved edits of large.txt are not kept for a reload').waitFor();
  assert.equal(await s.page.getByText('The unsaved edits of tiny.py are not kept for a reload').count(), 0);
  const now = await stored();
  assert.ok(now['app/tiny.py']?.text.includes('# typed in the tiny file'), 'the tiny edit still kept');
  assert.equal(now['app/large.txt'], undefined);
  await shot(s, 'draft-large-cut-unkept');
  // both undone: no draft is left, nor its warning
  await s.page.keyboard.press('Control+Z');
  await s.page.getByText('The unsaved edits of large.txt are not kept for a reload').waitFor({ state: 'detached' });
  await openFromTree(s, 'app/tiny.py');
  await editor(s).click();
  await s.page.keyboard.press('Control+Z');
  await waitFor(async () => (await stored())['app/tiny.py'] === undefined, { what: 'the tiny edit gone' });
});

test('a clean buffer follows a change on disk made while the server’s event stream was down', async () => {
  // the page's event streams, so that one can be dropped as a network or a server restart drops it
  await followEventStreams(s.page);
  await s.page.reload();
  await s.page.waitForSelector('#boot-splash', { state: 'detached' });
  await openFromTree(s, 'app/offline.py');
  await editor(s).getByText('def here():').waitFor();

  const refuse = (route) => route.abort('connectionrefused');
  await s.page.route('**/api/events*', refuse);
  await dropEventStreams(s.page);
  await writeFile(join(s.projectDir, 'app/offline.py'), 'def written_while_away():\n    return 2\n');
  // the index has taken the change in: its event went out while no stream was open
  await waitFor(async () => (await api(s.server.base, '/api/search?q=written_while_away&limit=5')).symbols?.some((h) => h.name === 'written_while_away'), {
    what: 'the change indexed',
  });
  const reconnected = s.page.waitForResponse((r) => r.url().includes('/api/events'), { timeout: 60_000 });
  await s.page.unroute('**/api/events*', refuse);
  await reconnected;
  await editor(s).getByText('def written_while_away():').waitFor({ timeout: 15_000 });
  assert.equal(await editorText(s), 'def written_while_away():\n    return 2\n');
  await s.page.getByRole('tab', { name: 'offline.py unsaved' }).waitFor({ state: 'detached' });
});

/**
 * Holds the page's first read of `file` once the server answered it, and with `sameText` every
 * later read answered with the same text too (the page may look at the disk more than once
 * before the next write): `fetched` gives the first answer's text, `heldReads()` how many are
 * held, `release()` lets the page have them, `answered()` settles once it has them all, and
 * `stop()` releases them and lets every read through again.
 */
async function holdFirstRead(file, { sameText = false } = {}) {
  let release;
  const gate = new Promise((resolve) => (release = resolve));
  let fetchedText;
  const fetched = new Promise((resolve) => (fetchedText = resolve));
  let first = null;
  const held = [];
  // the read names its project in its query
  const address = (url) => url.pathname === `/api/file-content/${encodeURIComponent(file)}`;
  const hold = async (route) => {
    if (first !== null && !sameText) return route.continue();
    const answer = await route.fetch();
    const text = await answer.text();
    if (first === null) {
      first = text;
      fetchedText(text);
    } else if (text !== first) return route.fulfill({ response: answer });
    const fulfilled = gate.then(() => route.fulfill({ response: answer }));
    held.push(fulfilled);
    await fulfilled;
  };
  await s.page.route(address, hold);
  return {
    fetched,
    heldReads: () => held.length,
    answered: () => Promise.all(held),
    release,
    stop: async () => {
      release();
      await s.page.unroute(address, hold);
    },
  };
}

test('a clean buffer shows the disk’s newest text when two writes’ reads are answered out of order, and undo takes back what it showed', async () => {
  const file = 'app/twice.py';
  const at = (step) => `step = ${step}\n`;
  await writeFile(join(s.projectDir, file), at(0));
  await openFromTree(s, file);
  await editor(s).getByText('step = 0').waitFor();
  // the reads after the first write are answered late, after the second's
  const late = await holdFirstRead(file, { sameText: true });
  try {
    await writeFile(join(s.projectDir, file), at(1));
    assert.equal(JSON.parse(await late.fetched).content, at(1));
    // the page may look again before the second write (a second event of the first write, the
    // window focused): such a look reads the first write's text too, and is held as well
    await s.page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await waitFor(() => late.heldReads() >= 2, { what: 'a second look at the first write held' });
    await writeFile(join(s.projectDir, file), at(2));
    await editor(s).getByText('step = 2').waitFor();
    late.release();
    await late.answered();
  } finally {
    await late.stop();
  }
  // the late answer has been taken in (or not) once the page has run a task after it
  await s.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
  assert.equal(await editorText(s), at(2));
  assert.equal(await s.page.getByRole('tab', { name: 'twice.py unsaved' }).count(), 0);
  // the change it showed is one step back, to the text shown before it
  await editor(s).click();
  await s.page.keyboard.press('Control+Z');
  await editor(s).getByText('step = 0').waitFor();
  assert.equal(await editorText(s), at(0));
  assert.equal(await onDisk(file), at(2));
});

test('a file written on disk while its tab opens shows the newer text, not the one the opening read', async () => {
  const file = 'app/opening.py';
  const at = (step) => `opened = ${step}\n`;
  await writeFile(join(s.projectDir, file), at(1));
  await followEventStreams(s.page);
  await s.page.reload();
  await s.page.waitForSelector('#boot-splash', { state: 'detached' });
  await tree(s).getByRole('treeitem', { name: 'opening.py' }).waitFor();
  // the events of the file, as the page receives them
  await s.page.evaluate((name) => {
    window.__fileEvents = 0;
    for (const stream of window.__qvStreams.filter((e) => e.readyState !== EventSource.CLOSED)) stream.addEventListener('message', (m) => String(m.data).includes(name) && window.__fileEvents++);
  }, file);
  // the tab's opening read is answered only after the file was written again and its event came
  const opening = await holdFirstRead(file);
  try {
    await tree(s).getByRole('treeitem', { name: 'opening.py' }).click();
    assert.equal(JSON.parse(await opening.fetched).content, at(1));
    await writeFile(join(s.projectDir, file), at(2));
    await waitFor(async () => (await s.page.evaluate(() => window.__fileEvents)) > 0, { what: 'the event of the write' });
  } finally {
    opening.release();
  }
  await editor(s).getByText('opened = 2').waitFor({ timeout: 15_000 });
  await opening.stop();
  assert.equal(await editorText(s), at(2));
  assert.equal(await s.page.getByRole('tab', { name: 'opening.py unsaved' }).count(), 0);
});

test('a file whose colouring cannot be loaded (a part of the page a newer build replaced) opens as plain text, not as opening for ever', async () => {
  const page = await s.context.newPage();
  try {
    // the part of the page that holds Python's grammar fails to load
    await page.route('**/assets/chunks/*.js', async (route) => {
      const response = await route.fetch();
      const body = await response.text();
      if (body.includes('pythonLanguage')) await route.abort();
      else await route.fulfill({ response, body });
    });
    await page.goto(s.page.url());
    const other = { ...s, page };
    await openFromTree(other, 'app/graphed.py');
    await page.locator('[data-testid="code-editor"] .cm-line', { hasText: 'def drawn():' }).waitFor();
    assert.equal(await page.getByText('Opening graphed.py…').count(), 0);
    await shot(other, 'grammar-not-loaded');
  } finally {
    await page.close();
  }
});
