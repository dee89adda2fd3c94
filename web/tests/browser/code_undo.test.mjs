// The way back in the file editor: Ctrl+Z and Ctrl+Shift+Z walk the same
// steps whatever happened to the tab between them (left for another and
// shown again, the page reloaded, its save answered while another tab was
// in front), also when the cursor was left on a line Enter had just
// indented; and the tab says unsaved exactly while it is.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { access, readFile, rm, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { api, makeFixtureProject, waitFor } from './harness.mjs';
import { editor, editorPlace, editorText, holdNextSave, openCodeStudio, openFromTree, shot, tree } from './code_fixture.mjs';

let s;
before(async () => {
  s = await openCodeStudio();
});
after(async () => {
  await s?.close();
});

const unsavedTab = (name) => s.page.getByRole('tab', { name: `${name} unsaved` });
const cleanTab = (name) => s.page.getByRole('tab', { name, exact: true });
const exists = (file) =>
  access(file).then(
    () => true,
    () => false,
  );

/** Waits until the editor holds `want`, and says what it holds when it never does. */
async function showsText(want, what) {
  await waitFor(async () => (await editorText(s)) === want, { what, timeoutMs: 10_000 }).catch(async () => assert.equal(await editorText(s), want, what));
}

const leave = {
  async 'a switch to another tab and back'(name) {
    await openFromTree(s, 'app/main.py');
    await s.page.getByRole('tab', { name: new RegExp(`^${name.replace('.', '\\.')}`) }).click();
  },
  async 'a reload of the page'(name, path, head) {
    // the tab's place is kept a moment after the cursor moved: the reload comes once it is, on the text the tab opens on
    const channel = (await api(s.server.base, '/api/channels')).find((c) => c.target_path === path && c.view_mode === 'code');
    await waitFor(async () => (await api(s.server.base, `/api/channels/${channel.id}/state`))?.editor?.head === head, { what: 'the tab’s place kept' });
    await s.page.reload();
    await s.page.waitForSelector('#boot-splash', { state: 'detached' });
    await s.page.getByRole('tab', { name: new RegExp(`^${name.replace('.', '\\.')}`) }).click();
  },
};

/** Writes `original` at `path`, opens it and presses Enter at the end of its "def f():" line. */
async function enterAfterDef(path, original) {
  await writeFile(join(s.projectDir, path), original);
  await openFromTree(s, path);
  await editor(s).locator('.cm-line', { hasText: 'def f():' }).click();
  await s.page.keyboard.press('End');
  await s.page.keyboard.press('Enter');
}

test('undo and redo survive a tab left with the cursor on a line Enter has just indented', async () => {
  for (const [i, how] of Object.keys(leave).entries()) {
    const path = `app/entered_${i}.py`;
    const name = `entered_${i}.py`;
    const original = 'def f():\n    return 1\n';
    await enterAfterDef(path, original);
    // the new line holds the indentation Enter put there, which a save leaves out
    await unsavedTab(name).waitFor();
    await showsText('def f():\n    \n    return 1\n', `${how}: Enter indents the new line`);
    // the cursor's place on the text as saved: the start of the line Enter made
    await leave[how](name, path, 'def f():\n'.length);
    await editor(s).waitFor();
    await showsText('def f():\n\n    return 1\n', `${how}: the tab shown again, the left indentation gone as when the cursor leaves its line`);
    await editor(s).focus();
    // the cursor on the line Enter made, where typing goes on
    assert.equal((await editorPlace(s)).line, 2, `${how}: the cursor on the new line`);
    await s.page.keyboard.press('Control+Z');
    await showsText(original, `${how}: Enter undone`);
    await cleanTab(name).waitFor();
    await shot(s, `undo-enter-after-${i}`);
    await s.page.keyboard.press('Control+Shift+Z');
    await showsText('def f():\n\n    return 1\n', `${how}: Enter redone`);
    await unsavedTab(name).waitFor();
  }
});

test('Enter undone and redone is Enter still: its indentation is left out of the save, and the tab is clean at the saved text', async () => {
  const original = 'def f():\n    return 1\n';
  const entered = 'def f():\n\n    return 1\n';
  // each: saved before the undo or not
  for (const [i, savedFirst] of [true, false].entries()) {
    const path = `app/redone_${i}.py`;
    const name = `redone_${i}.py`;
    await enterAfterDef(path, original);
    await unsavedTab(name).waitFor();
    if (savedFirst) {
      await s.page.keyboard.press('Control+S');
      await cleanTab(name).waitFor();
    }
    await s.page.keyboard.press('Control+Z');
    await showsText(original, `${name}: Enter undone`);
    await s.page.keyboard.press('Control+Shift+Z');
    await showsText('def f():\n    \n    return 1\n', `${name}: Enter redone, the cursor on its indentation`);
    if (savedFirst) await cleanTab(name).waitFor();
    else {
      await unsavedTab(name).waitFor();
      await s.page.keyboard.press('Control+S');
      await cleanTab(name).waitFor();
    }
    await shot(s, `redone-enter-${i}`);
    assert.equal(await readFile(join(s.projectDir, path), 'utf8'), entered, `${name}: saved without the indentation`);
  }
});

test('a tab left while its save is answered keeps its text, clean, and its way back', async () => {
  const original = 'def answered():\n    return 1\n';
  const saved = `${original}# saved`;
  await writeFile(join(s.projectDir, 'app/answered.py'), original);
  await openFromTree(s, 'app/answered.py');
  // the save's answer waits until another tab is in front
  const hold = await holdNextSave(s);
  try {
    await editor(s).click();
    await s.page.keyboard.press('Control+End');
    await s.page.keyboard.type('# saved');
    await s.page.keyboard.press('Control+S');
    await waitFor(async () => (await readFile(join(s.projectDir, 'app/answered.py'), 'utf8')) === saved, { what: 'the save on disk' });
    await openFromTree(s, 'app/main.py');
    const reply = s.page.waitForResponse((r) => r.request().method() === 'PUT' && r.url().includes('answered.py'));
    hold.release();
    await reply;
    await cleanTab('answered.py').waitFor();
  } finally {
    await hold.done();
  }
  await cleanTab('answered.py').click();
  await editor(s).waitFor();
  await showsText(saved, 'the tab shown again holds the saved text');
  await cleanTab('answered.py').waitFor();
  await shot(s, 'left-while-saving');
  await editor(s).focus();
  await s.page.keyboard.press('Control+Z');
  await showsText(original, 'the typed text undone');
  await unsavedTab('answered.py').waitFor();
});

test('a project opened after another takes none of its undo histories, and each gets its own back', async () => {
  const first = s.projectDir;
  const second = await makeFixtureProject(join(s.home, 'second'), { 'app/shared.py': 'second = 2\n' });
  await writeFile(join(first, 'app/shared.py'), 'first = 1\n');
  const openProject = async (path, name) => {
    await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path }) });
    await tree(s).locator('.tree-project', { hasText: name }).waitFor();
  };
  try {
    // typed in the first project's file and saved: its history holds the typed line
    await openFromTree(s, 'app/shared.py');
    await editor(s).click();
    await s.page.keyboard.press('Control+End');
    await s.page.keyboard.type('# typed in the first');
    await s.page.keyboard.press('Control+S');
    await cleanTab('shared.py').waitFor();
    // the file of the same name in the other project: its own text, and nothing to undo
    await openProject(second, 'second');
    await openFromTree(s, 'app/shared.py');
    await showsText('second = 2\n', 'the second project’s file');
    await editor(s).focus();
    await s.page.keyboard.press('Control+Home');
    await s.page.keyboard.press('Control+Z');
    // keys go in order: once the x shows, the undo before it has done what it would
    await s.page.keyboard.type('x');
    await showsText('xsecond = 2\n', 'no undo step of the first project’s file');
    await s.page.keyboard.press('Control+Z');
    await showsText('second = 2\n', 'the x undone');
    // left with an unsaved edit: it stays the second project's
    await s.page.keyboard.type('# unsaved in the second\n');
    await unsavedTab('shared.py').waitFor();
    await shot(s, 'undo-second-project');
    // back in the first project: its file's text and history are its own still
    await openProject(first, 'fixture');
    await openFromTree(s, 'app/shared.py');
    await showsText('first = 1\n# typed in the first', 'the first project’s file');
    await cleanTab('shared.py').waitFor();
    await shot(s, 'undo-first-project');
    await editor(s).focus();
    await s.page.keyboard.press('Control+Z');
    await showsText('first = 1\n', 'the typed line undone');
    await unsavedTab('shared.py').waitFor();
    await s.page.keyboard.press('Control+Shift+Z');
    await cleanTab('shared.py').waitFor();
  } finally {
    await openProject(first, 'fixture');
  }
});

test('a save answered after another project was opened leaves that project’s edits of a file of the same path as they were', async () => {
  const first = s.projectDir;
  const other = await makeFixtureProject(join(s.home, 'other'), { 'app/both.py': 'other = 2\n' });
  await writeFile(join(first, 'app/both.py'), 'first = 1\n');
  const openProject = async (path, name) => {
    await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path }) });
    await tree(s).locator('.tree-project', { hasText: name }).waitFor();
  };
  const typeAtEnd = async (text) => {
    await editor(s).click();
    await s.page.keyboard.press('Control+End');
    await s.page.keyboard.type(text);
  };
  let hold = null;
  try {
    // the other project's file, left with an unsaved edit
    await openProject(other, 'other');
    await openFromTree(s, 'app/both.py');
    await typeAtEnd('# unsaved in the other');
    await unsavedTab('both.py').waitFor();
    // the first project's file saved, its answer held until the other project is open
    await openProject(first, 'fixture');
    await openFromTree(s, 'app/both.py');
    await typeAtEnd('# saved in the first');
    hold = await holdNextSave(s);
    await s.page.keyboard.press('Control+S');
    await waitFor(async () => (await readFile(join(first, 'app/both.py'), 'utf8')) === 'first = 1\n# saved in the first', { what: 'the save on disk' });
    await openProject(other, 'other');
    const reply = s.page.waitForResponse((r) => r.request().method() === 'PUT' && r.url().includes('both.py'));
    hold.release();
    await reply;
    await openFromTree(s, 'app/both.py');
    await showsText('other = 2\n# unsaved in the other', 'the other project’s edit');
    await unsavedTab('both.py').waitFor();
    // the file's language shows in the same paint as a bar about the disk would
    await s.page.locator('.file-language', { hasText: 'python' }).waitFor();
    await shot(s, 'save-answered-in-other-project');
    assert.equal(await s.page.getByRole('alert').filter({ hasText: 'Changed on disk' }).count(), 0, 'no change on disk is claimed');
    // and the first project's file, back there, is saved
    await openProject(first, 'fixture');
    await openFromTree(s, 'app/both.py');
    await showsText('first = 1\n# saved in the first', 'the first project’s file as saved');
    await cleanTab('both.py').waitFor();
  } finally {
    await hold?.done();
    await openProject(first, 'fixture');
  }
});

/** Opens the project at `path` as another window would, and waits for the explorer to show it by `name`. */
async function openProject(path, name) {
  await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path }) });
  await tree(s).locator('.tree-project', { hasText: name }).waitFor();
}

/** Holds the page's take-up of a project opened elsewhere (its read of the open project) until `release()`. */
async function holdTakeUp() {
  let release;
  const released = new Promise((resolve) => (release = resolve));
  const later = async (route) => {
    await released;
    await route.fallback();
  };
  await s.page.route('**/api/projects/active', later);
  return {
    release,
    done: async () => {
      release();
      await s.page.unroute('**/api/projects/active', later);
    },
  };
}

/** Types `text` at the end of the file in front. */
async function typeAtEnd(text) {
  await editor(s).click();
  await s.page.keyboard.press('Control+End');
  await s.page.keyboard.type(text);
}

test('a project opened in another window while the page looks at its file again leaves that file’s text and way back its own', async () => {
  const first = s.projectDir;
  const elsewhere = await makeFixtureProject(join(s.home, 'elsewhere'), { 'app/looked.py': 'elsewhere = 2\n' });
  await writeFile(join(first, 'app/looked.py'), 'first = 1\n');
  const saved = 'first = 1\n# typed in the first';
  await openFromTree(s, 'app/looked.py');
  await typeAtEnd('# typed in the first');
  await s.page.keyboard.press('Control+S');
  await cleanTab('looked.py').waitFor();
  // The page takes up the project opened elsewhere only once its editor has
  // looked at the disk again, as the window comes to the front: the server
  // has the other project open by then.
  const hold = await holdTakeUp();
  try {
    await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: elsewhere }) });
    const look = s.page.waitForResponse((r) => r.request().method() === 'GET' && r.url().includes('/api/file-content/') && r.url().includes('looked.py'));
    await s.page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await look;
    await showsText(saved, 'the first project’s file as saved, while the page still shows that project');
  } finally {
    await hold.done();
  }
  try {
    await tree(s).locator('.tree-project', { hasText: 'elsewhere' }).waitFor();
    await openProject(first, 'fixture');
    await openFromTree(s, 'app/looked.py');
    await showsText(saved, 'the first project’s file back there');
    await cleanTab('looked.py').waitFor();
    await shot(s, 'undo-after-look-elsewhere');
    await editor(s).focus();
    await s.page.keyboard.press('Control+Z');
    await showsText('first = 1\n', 'the typed line undone');
    await unsavedTab('looked.py').waitFor();
    assert.equal(await readFile(join(elsewhere, 'app/looked.py'), 'utf8'), 'elsewhere = 2\n', 'the other project’s file as it was');
  } finally {
    await openProject(first, 'fixture');
  }
});

test('a save whose write comes once another window opened another project writes nothing there, and keeps its edits', async () => {
  const first = s.projectDir;
  const elsewhere = await makeFixtureProject(join(s.home, 'elsewhere_saved'), { 'app/written.py': 'elsewhere = 2\n' });
  await writeFile(join(first, 'app/written.py'), 'first = 1\n');
  // indexed before it opens: a tab on a file the index does not hold yet looks at the disk as it
  // goes, and such a look would be the one held below in place of the save's
  await waitFor(async () => (await api(s.server.base, `/api/file-content/${encodeURIComponent('app/written.py')}`).catch(() => null))?.language, { what: 'written.py indexed' });
  const typed = 'first = 1\n# typed in the first';
  await openFromTree(s, 'app/written.py');
  await typeAtEnd('# typed in the first');
  await unsavedTab('written.py').waitFor();
  // the save's look at the disk is answered in the first project, and reaches the page once the other is open
  let answer;
  const answered = new Promise((resolve) => (answer = resolve));
  // the first look once the save is asked for
  let armed = false;
  let held = 0;
  const late = async (route) => {
    if (route.request().method() !== 'GET' || !armed || held++ > 0) return route.fallback();
    const response = await route.fetch();
    await answered;
    await route.fulfill({ response });
  };
  await s.page.route('**/api/file-content/**', late);
  const hold = await holdTakeUp();
  try {
    const looked = s.page.waitForRequest((r) => r.method() === 'GET' && r.url().includes('/api/file-content/') && r.url().includes('written.py'));
    armed = true;
    await s.page.keyboard.press('Control+S');
    await looked;
    await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: elsewhere }) });
    const write = s.page.waitForResponse((r) => r.request().method() === 'PUT' && r.url().includes('written.py'));
    answer();
    assert.equal((await write).status(), 409, 'the save refused');
  } finally {
    answer();
    await s.page.unroute('**/api/file-content/**', late);
    await hold.done();
  }
  try {
    await tree(s).locator('.tree-project', { hasText: 'elsewhere_saved' }).waitFor();
    assert.equal(await readFile(join(elsewhere, 'app/written.py'), 'utf8'), 'elsewhere = 2\n', 'the other project’s file as it was');
    await openProject(first, 'fixture');
    await openFromTree(s, 'app/written.py');
    await showsText(typed, 'the first project’s file holds its edits back there');
    await unsavedTab('written.py').waitFor();
    assert.equal(await readFile(join(first, 'app/written.py'), 'utf8'), 'first = 1\n', 'the first project’s file not yet saved');
    await s.page.keyboard.press('Control+S');
    await cleanTab('written.py').waitFor();
    assert.equal(await readFile(join(first, 'app/written.py'), 'utf8'), typed, 'saved in its own project');
  } finally {
    await openProject(first, 'fixture');
  }
});

test('a save that makes its deleted file again, written once another window opened another project, makes nothing there and keeps its edits', async () => {
  const first = s.projectDir;
  const elsewhere = await makeFixtureProject(join(s.home, 'elsewhere_made'));
  const path = 'app/made_again.py';
  await writeFile(join(first, path), 'first = 1\n');
  const typed = 'first = 1\n# typed in the first';
  await openFromTree(s, path);
  await typeAtEnd('# typed in the first');
  await unsavedTab('made_again.py').waitFor();
  await rm(join(first, path));
  // the page tells of the file gone from disk; Keep mine makes it again with the edits
  const keepMine = s.page.getByRole('button', { name: 'Keep mine' });
  await keepMine.waitFor();
  // the save finds no file in the first project, and its write reaches the server once the other is open
  let send;
  const sent = new Promise((resolve) => (send = resolve));
  const raw = (url) => url.pathname === '/api/files/raw';
  const late = async (route) => {
    if (route.request().method() !== 'PUT') return route.fallback();
    await sent;
    await route.fallback();
  };
  await s.page.route(raw, late);
  const hold = await holdTakeUp();
  try {
    const seen = s.page.waitForRequest((r) => r.method() === 'PUT' && r.url().includes('/api/files/raw'), { timeout: 15_000 });
    await keepMine.click();
    await seen;
    await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: elsewhere }) });
    const write = s.page.waitForResponse((r) => r.request().method() === 'PUT' && r.url().includes('/api/files/raw'));
    send();
    assert.equal((await write).status(), 409, 'the write refused');
    await s.page.locator('.card-text', { hasText: 'is not the open one' }).first().waitFor();
  } finally {
    send();
    await s.page.unroute(raw, late);
    await hold.done();
  }
  try {
    await tree(s).locator('.tree-project', { hasText: 'elsewhere_made' }).waitFor();
    assert.equal(await exists(join(elsewhere, path)), false, 'nothing made in the other project');
    await openProject(first, 'fixture');
    await unsavedTab('made_again.py').click();
    await showsText(typed, 'the first project’s file holds its edits back there');
    await keepMine.click();
    await cleanTab('made_again.py').waitFor();
    assert.equal(await readFile(join(first, path), 'utf8'), typed, 'made again in its own project');
    assert.equal(await exists(join(elsewhere, path)), false, 'still nothing in the other project');
  } finally {
    await openProject(first, 'fixture');
  }
});

test('one Ctrl+Z takes back a whole replace-all, a multi-cursor edit and a paste of many lines; Ctrl+Shift+Z and Ctrl+Y bring it back, also after a switch of tabs', async () => {
  await s.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: s.site.origin });
  const original = 'count = 1\nprint(count)\n\n\ndef twice(count):\n    return count * 2\n';
  const pasted = 'first = 1\nsecond = 2\nthird = 3\nfourth = 4\nfifth = 5\n';
  // each: what the user does, and the text it leaves
  const cases = [
    {
      what: 'a replace-all from the find panel',
      async edit() {
        await s.page.keyboard.press('Control+F');
        const panel = s.page.locator('[data-testid="code-editor"] .cm-search');
        await panel.locator('input[name=search]').fill('count');
        await panel.locator('input[name=replace]').fill('total');
        await panel.locator('button[name=replaceAll]').click();
        await panel.locator('button[name=close]').click();
      },
      after: original.replaceAll('count', 'total'),
    },
    {
      what: 'a multi-cursor edit (Ctrl+D on every count, then a word typed)',
      async edit() {
        await editor(s).locator('.cm-line', { hasText: 'count = 1' }).click();
        await s.page.keyboard.press('Home');
        await s.page.keyboard.press('Control+D');
        for (let i = 0; i < 3; i++) await s.page.keyboard.press('Control+D');
        await waitFor(async () => (await s.page.locator('[data-testid="code-editor"] .cm-selectionBackground').count()) >= 4, { what: 'four selections' });
        await s.page.keyboard.insertText('amount');
      },
      after: original.replaceAll('count', 'amount'),
    },
    {
      what: 'a paste of five lines',
      async edit() {
        await s.page.evaluate((text) => navigator.clipboard.writeText(text), pasted);
        await editor(s).locator('.cm-line', { hasText: 'count = 1' }).click();
        await s.page.keyboard.press('Home');
        await s.page.keyboard.press('Control+V');
      },
      after: pasted + original,
    },
  ];
  for (const [i, c] of cases.entries()) {
    const path = `app/undo_whole_${i}.py`;
    const name = `undo_whole_${i}.py`;
    await writeFile(join(s.projectDir, path), original);
    await openFromTree(s, path);
    await showsText(original, `${c.what}: the file opened`);
    await editor(s).focus();
    await c.edit();
    await showsText(c.after, `${c.what}: done`);
    await editor(s).focus();
    // [keys, the text they leave]
    const walk = [
      ['Control+Z', original],
      ['Control+Shift+Z', c.after],
      ['Control+Z', original],
      ['Control+Y', c.after],
    ];
    for (const [keys, want] of walk) {
      await s.page.keyboard.press(keys);
      await showsText(want, `${c.what}: ${keys}`);
    }
    await leave['a switch to another tab and back'](name);
    await editor(s).focus();
    await s.page.keyboard.press('Control+Z');
    await showsText(original, `${c.what}: Ctrl+Z after a switch of tabs`);
    await cleanTab(name).waitFor();
    await s.page.keyboard.press('Control+Y');
    await showsText(c.after, `${c.what}: Ctrl+Y after a switch of tabs`);
    // a tab of another kind in front meanwhile (the project's own tab) leaves the way back as it was
    await s.page.getByRole('tab', { name: 'fixture', exact: true }).click();
    await s.page.getByRole('tab', { name: new RegExp(`^${name.replace('.', '\\.')}`) }).click();
    await editor(s).focus();
    await s.page.keyboard.press('Control+Z');
    await showsText(original, `${c.what}: Ctrl+Z after the project's tab was in front`);
    await s.page.keyboard.press('Control+Shift+Z');
    await showsText(c.after, `${c.what}: Ctrl+Shift+Z after the project's tab was in front`);
    await shot(s, `undo-whole-${i}`);
  }
});
