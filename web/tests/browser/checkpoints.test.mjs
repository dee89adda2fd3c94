// The Checkpoints view after a restore that never finished: the notice names
// the checkpoint being restored and the tree before it, and it stays until a
// restore completes (again, or back to the tree before) or it is dismissed.
// (The kill itself is the server's end-to-end test; here the view starts
// from what such a kill leaves in the checkpoint repository.)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync } from 'node:fs';
import { mkdir, readdir, readFile, rm, stat, writeFile } from 'node:fs/promises';
import { basename, dirname, join } from 'node:path';
import { api, holdProjectTakeUp, makeFixtureProject, refuseReads, waitFor } from './harness.mjs';
import { editor, editorText, openCodeStudio, openFromTree, shot, tree } from './code_fixture.mjs';

let s;
// the questions the page asked, newest last
const asked = [];
before(async () => {
  s = await openCodeStudio();
  s.page.on('dialog', (d) => {
    asked.push(d.message());
    void d.accept();
  });
});
after(async () => {
  await s?.close();
});

async function checkpointRepository() {
  const workspace = join(s.home, '.quorvane', 'WORKSPACE');
  for (const name of await readdir(workspace)) {
    const folder = join(workspace, name, 'checkpoints');
    if (
      await stat(folder).then(
        (st) => st.isDirectory(),
        () => false,
      )
    )
      return folder;
  }
  throw new Error('the project has no checkpoint repository');
}

// What a restore killed part-way leaves behind.
async function leaveRestoreCutShort(restoring, preRestore) {
  const marker = join(await checkpointRepository(), 'restore-in-progress.json');
  await writeFile(marker, JSON.stringify({ restoring, pre_restore: preRestore, started_at: Date.now() }) + '\n', { mode: 0o600 });
}

async function openCheckpoints() {
  await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Project', exact: true }).click();
  await s.page.getByRole('menu', { name: 'Project' }).getByRole('menuitem', { name: 'Checkpoints' }).click();
}

async function reloadPage() {
  await s.page.reload();
  await s.page.waitForSelector('#boot-splash', { state: 'detached' });
  await tree(s).getByRole('treeitem', { name: 'README.md' }).waitFor();
}

const notice = () => s.page.getByRole('alert', { name: 'A restore was cut short' });
const noNotice = async () => assert.deepEqual(await api(s.server.base, '/api/checkpoints/restore-notice'), { restore_cut_short: null });

test('a restore cut short is named until it is restored again, undone or dismissed', async () => {
  const readme = join(s.projectDir, 'README.md');
  const original = await readFile(readme, 'utf8');
  const take = async (body) => (await api(s.server.base, '/api/checkpoints', { method: 'POST', body: JSON.stringify(body) })).checkpoint;
  const target = await take({ label: 'before the refactor' });
  await writeFile(readme, '# Half refactored\n');
  const safety = await take({ label: 'pre-restore', kind: 'pre-restore' });

  // Restore again: the checkpoint that was being restored comes back whole.
  await leaveRestoreCutShort(target.id, safety.id);
  await openCheckpoints();
  await notice()
    .getByText(`The restore of “before the refactor” (${target.id.slice(0, 8)})`)
    .waitFor();
  await notice()
    .getByText(`The tree before the restore is kept as “pre-restore” (${safety.id.slice(0, 8)})`)
    .waitFor();
  await shot(s, 'checkpoints-cut-short');
  await notice().getByRole('button', { name: 'Restore again' }).click();
  await waitFor(async () => (await readFile(readme, 'utf8')) === original, { what: 'README.md as the restored checkpoint holds it' });
  await notice().waitFor({ state: 'detached' });
  await noNotice();

  // The notice outlives a reload; going back to the tree before also ends it.
  // An unsaved edit of a file it rewrites is named in its question, and stays.
  await leaveRestoreCutShort(target.id, safety.id);
  await reloadPage();
  await openFromTree(s, 'README.md');
  await editor(s).click();
  await s.page.keyboard.press('Control+End');
  await s.page.keyboard.type('mine');
  await s.page.getByRole('tab', { name: 'README.md unsaved' }).waitFor();
  await openCheckpoints();
  await notice().waitFor();
  const questions = asked.length;
  await notice().getByRole('button', { name: 'Go back to the tree before' }).click();
  await waitFor(async () => (await readFile(readme, 'utf8')) === '# Half refactored\n', { what: 'README.md as it was before the restore' });
  await notice().waitFor({ state: 'detached' });
  await noNotice();
  assert.equal(asked.length, questions + 1);
  assert.match(asked.at(-1), /“README\.md” has unsaved edits: they stay in its tab, unsaved, over the restored file/);
  await s.page.getByRole('tab', { name: 'README.md unsaved' }).click();
  await s.page.getByRole('alert').filter({ hasText: 'Changed on disk' }).waitFor();
  assert.match(await editorText(s), /mine$/);
  await s.page.getByRole('alert').filter({ hasText: 'Changed on disk' }).getByRole('button', { name: 'Reload' }).click();
  await s.page.getByRole('tab', { name: 'README.md', exact: true }).waitFor();

  // Dismissed, it is gone for good and nothing in the tree changes.
  await leaveRestoreCutShort(target.id, safety.id);
  await reloadPage();
  await openCheckpoints();
  await notice().getByRole('button', { name: 'Dismiss' }).click();
  await notice().waitFor({ state: 'detached' });
  await noNotice();
  assert.equal(await readFile(readme, 'utf8'), '# Half refactored\n');
  await reloadPage();
  await openCheckpoints();
  await s.page.getByRole('button', { name: /before the refactor/ }).waitFor();
  assert.equal(await notice().count(), 0);
});

test('a restore reaches every window: open clean files follow it, unsaved edits stay and say the disk changed', async () => {
  const take = async (body) => (await api(s.server.base, '/api/checkpoints', { method: 'POST', body: JSON.stringify(body) })).checkpoint;
  const onDisk = (path) => readFile(join(s.projectDir, path), 'utf8');
  const before = { greet: await onDisk('app/greet.py'), main: await onDisk('app/main.py') };
  await writeFile(join(s.projectDir, 'app/plan.md'), 'the plan\n');
  const target = await take({ label: 'before the agent' });
  assert.equal(target.label, 'before the agent');
  // the agent's work
  await writeFile(join(s.projectDir, 'app/greet.py'), 'def greet(name):\n    return "agent"\n');
  await writeFile(join(s.projectDir, 'app/main.py'), 'print("agent")\n');
  // two more windows: one with main.py in front, one with the Checkpoints tab
  const other = await s.context.newPage();
  const third = await s.context.newPage();
  const second = { ...s, page: other };
  try {
    for (const page of [other, third]) {
      await page.goto(s.site.origin + '/');
      await page.waitForSelector('#boot-splash', { state: 'detached' });
    }
    await openFromTree(second, 'app/main.py');
    await editor(second).getByText('print("agent")').waitFor();
    await third.getByRole('menubar').getByRole('menuitem', { name: 'Project', exact: true }).click();
    await third.getByRole('menu', { name: 'Project' }).getByRole('menuitem', { name: 'Checkpoints' }).click();
    await third.getByRole('button', { name: /before the agent/ }).waitFor();

    // this window: an unsaved edit of a file the restore rewrites
    await openFromTree(s, 'app/greet.py');
    await editor(s).getByText('"agent"').waitFor();
    await editor(s).click();
    await s.page.keyboard.press('Control+End');
    await s.page.keyboard.type('# mine');
    await s.page.getByRole('tab', { name: 'greet.py unsaved' }).waitFor();
    await openCheckpoints();
    await s.page.getByRole('button', { name: /before the agent/ }).click();
    await s.page.getByRole('region', { name: 'Changes of a restore of before the agent' }).getByText('app/greet.py').waitFor();
    const questions = asked.length;
    await s.page.getByRole('button', { name: /Restore…/ }).click();
    await waitFor(async () => (await onDisk('app/main.py')) === before.main, { what: 'main.py restored' });
    // the question named the edit the restore goes under, and what becomes of it
    assert.equal(asked.length, questions + 1);
    assert.match(asked.at(-1), /“greet\.py” has unsaved edits: they stay in its tab, unsaved, over the restored file/);
    assert.doesNotMatch(asked.at(-1), /main\.py/);

    // the other windows: the open file shows the restored text, the list the restore
    await editor(second).getByText('print(greet("world"))').waitFor();
    await third.getByRole('button', { name: new RegExp(`^restore ${target.id.slice(0, 8)}`) }).waitFor();
    await shot({ ...s, page: third }, 'checkpoints-restored-elsewhere');

    // the edit stays, unsaved, over the restored disk text
    await s.page.getByRole('tab', { name: 'greet.py unsaved' }).click();
    await s.page.getByRole('alert').filter({ hasText: 'Changed on disk' }).waitFor();
    assert.match(await editorText(s), /# mine$/);
    assert.equal(await onDisk('app/greet.py'), before.greet);
  } finally {
    await other.close();
    await third.close();
  }
});

test('older checkpoints than the list first shows stay reachable, a page at a time', async () => {
  const take = async (label) => {
    await writeFile(join(s.projectDir, 'notes.txt'), `${label}\n`);
    return (await api(s.server.base, '/api/checkpoints', { method: 'POST', body: JSON.stringify({ label }) })).checkpoint;
  };
  await take('the oldest way back');
  for (let i = 1; i <= 50; i++) await take(`step ${i}`);
  await reloadPage();
  await openCheckpoints();
  const list = s.page.getByRole('complementary', { name: 'Checkpoints' });
  await list.getByRole('button', { name: /^step 50/ }).waitFor();
  assert.equal(await list.getByRole('button', { name: /^step \d+/ }).count(), 50);
  assert.equal(await list.getByRole('button', { name: /the oldest way back/ }).count(), 0);
  await list.getByRole('button', { name: 'Show older checkpoints' }).click();
  await list.getByRole('button', { name: /the oldest way back/ }).click();
  await s.page.getByRole('region', { name: 'Changes of a restore of the oldest way back' }).waitFor();
  await shot(s, 'checkpoints-older');
});

test('a restore answered while a reindex runs says it restored, from the list and from the notice', async () => {
  // The server's answer to a restore that meets a running reindex: the tree
  // is restored and the checkpoints recorded, its own rebuild is refused.
  // The restore itself goes to the server; only its answer is that one.
  const reindexRunning = { code: 'CONFLICT', error: 'A reindex is already running — follow /api/events for its progress' };
  // (the restore names the project the page shows in its query)
  const restoreRoute = (url) => /^\/api\/checkpoints\/[^/]+\/restore$/.test(url.pathname);
  await s.page.route(restoreRoute, async (route) => {
    await route.fetch();
    await route.fulfill({ status: 409, contentType: 'application/json', body: JSON.stringify(reindexRunning) });
  });
  const readme = join(s.projectDir, 'README.md');
  const take = async (body) => (await api(s.server.base, '/api/checkpoints', { method: 'POST', body: JSON.stringify(body) })).checkpoint;
  // the card a restore ends with (the page was loaded afresh: no earlier card is up)
  const restoreCard = async () => {
    const card = s.page.locator('.card', { hasText: /restored/i });
    await card.waitFor();
    return { title: await card.locator('.card-title').textContent(), text: await card.locator('.card-text').textContent() };
  };
  const indexFollows = 'A reindex was under way: the index follows once it ends.';
  try {
    const original = '# Kept while indexing\n';
    await writeFile(readme, original);
    await take({ label: 'while indexing' });
    await writeFile(readme, '# Changed while indexing\n');
    await reloadPage();
    await openCheckpoints();
    await s.page.getByRole('button', { name: /while indexing/ }).click();
    await s.page.getByRole('button', { name: /Restore…/ }).click();
    assert.deepEqual(await restoreCard(), {
      title: 'Restored “while indexing”',
      text: `The tree before the restore is kept as a checkpoint. ${indexFollows}`,
    });
    assert.equal(await readFile(readme, 'utf8'), original);
    await shot(s, 'checkpoint-restored-during-reindex');

    // the notice of a restore cut short, restored again
    await writeFile(readme, '# Half restored\n');
    const target = await take({ label: 'cut short while indexing' });
    await writeFile(readme, '# Changed again\n');
    const safety = await take({ label: 'pre-restore', kind: 'pre-restore' });
    await leaveRestoreCutShort(target.id, safety.id);
    await reloadPage();
    await openCheckpoints();
    await notice().getByRole('button', { name: 'Restore again' }).click();
    assert.deepEqual(await restoreCard(), { title: 'Restored', text: indexFollows });
    assert.equal(await readFile(readme, 'utf8'), '# Half restored\n');
    await notice().waitFor({ state: 'detached' });
  } finally {
    await s.page.unroute(restoreRoute);
  }
});

test('a restore whose rebuild fails says it restored and that the index was not rebuilt, from the list and from the notice', async () => {
  // The server's own answer: the rebuild's staging database cannot be made (a folder with a file
  // in it stands at its path), the restore is done all the same.
  const staging = join(dirname(await checkpointRepository()), 'index', 'quorvane.db.rebuild');
  const readme = join(s.projectDir, 'README.md');
  const take = async (body) => (await api(s.server.base, '/api/checkpoints', { method: 'POST', body: JSON.stringify(body) })).checkpoint;
  const restoreCard = async () => {
    const card = s.page.locator('.card', { hasText: /restored/i });
    await card.waitFor();
    return { title: await card.locator('.card-title').textContent(), text: await card.locator('.card-text').textContent() };
  };
  const notRebuilt = /^The index was not rebuilt: Database error: .+\. Reindex the project once that is mended\.$/;
  await mkdir(staging, { recursive: true });
  await writeFile(join(staging, 'in the way'), 'x\n');
  try {
    const original = '# Kept while the index could not be rebuilt\n';
    await writeFile(readme, original);
    await take({ label: 'with the index stuck' });
    await writeFile(readme, '# Changed with the index stuck\n');
    await reloadPage();
    await openCheckpoints();
    await s.page.getByRole('button', { name: /with the index stuck/ }).click();
    await s.page.getByRole('button', { name: /Restore…/ }).click();
    const listed = await restoreCard();
    assert.equal(listed.title, 'Restored “with the index stuck”');
    const said = '1 file changed. The tree before the restore is kept as a checkpoint. ';
    assert.ok(listed.text.startsWith(said) && notRebuilt.test(listed.text.slice(said.length)), listed.text);
    assert.equal(await readFile(readme, 'utf8'), original);
    await shot(s, 'checkpoint-restored-index-not-rebuilt');

    // the notice of a restore cut short, restored again
    await writeFile(readme, '# Half restored with the index stuck\n');
    const target = await take({ label: 'cut short with the index stuck' });
    await writeFile(readme, '# Changed again with the index stuck\n');
    const safety = await take({ label: 'pre-restore', kind: 'pre-restore' });
    await leaveRestoreCutShort(target.id, safety.id);
    await reloadPage();
    await openCheckpoints();
    await notice().getByRole('button', { name: 'Restore again' }).click();
    const again = await restoreCard();
    assert.equal(again.title, 'Restored');
    assert.ok(again.text.startsWith('1 file changed. ') && notRebuilt.test(again.text.slice('1 file changed. '.length)), again.text);
    assert.equal(await readFile(readme, 'utf8'), '# Half restored with the index stuck\n');
    await notice().waitFor({ state: 'detached' });
  } finally {
    await rm(staging, { recursive: true, force: true });
  }
  assert.ok((await api(s.server.base, '/api/reindex', { method: 'POST' })).files_indexed > 0, 'a reindex rebuilds the index once the way is clear');
});

// Makes `file` one nothing may write (immutable, where the test may set the
// flag; else read-only in a read-only folder); answers the undo.
function makeUnwritable(file) {
  try {
    execFileSync('chattr', ['+i', file], { stdio: 'ignore' });
    return () => execFileSync('chattr', ['-i', file], { stdio: 'ignore' });
  } catch {
    chmodSync(file, 0o444);
    chmodSync(dirname(file), 0o555);
    return () => {
      chmodSync(dirname(file), 0o755);
      chmodSync(file, 0o644);
    };
  }
}

test('a restore stopped part-way says so at once, with the notice to go on from', async () => {
  const take = async (body) => (await api(s.server.base, '/api/checkpoints', { method: 'POST', body: JSON.stringify(body) })).checkpoint;
  const readme = join(s.projectDir, 'README.md');
  const stuck = join(s.projectDir, 'app/main.py');
  await writeFile(readme, '# Before the stop\n');
  await writeFile(stuck, 'print("before the stop")\n');
  const target = await take({ label: 'before the stop' });
  await writeFile(readme, '# After the stop\n');
  await writeFile(stuck, 'print("after the stop")\n');
  await reloadPage();
  await openCheckpoints();
  await s.page.getByRole('button', { name: /before the stop/ }).click();
  await s.page.getByRole('region', { name: 'Changes of a restore of before the stop' }).getByText('README.md').waitFor();
  assert.equal(await notice().count(), 0);
  const unlock = makeUnwritable(stuck);
  try {
    await s.page.getByRole('button', { name: /Restore…/ }).click();
    const card = s.page.locator('.card', { hasText: 'stopped part-way' });
    await card.waitFor();
    assert.equal(await card.locator('.card-title').textContent(), 'The restore stopped part-way');
    // README.md comes before app/ and was written; main.py was not
    assert.equal(await readFile(readme, 'utf8'), '# Before the stop\n');
    assert.equal(await readFile(stuck, 'utf8'), 'print("after the stop")\n');
    // the notice shows at once, without a reload
    await notice()
      .getByText(`The restore of “before the stop” (${target.id.slice(0, 8)})`)
      .waitFor();
    // what a restore would still change is what the stop left undone
    const changes = s.page.getByRole('region', { name: 'Changes of a restore of before the stop' });
    await changes.getByText('README.md').waitFor({ state: 'detached' });
    await changes.getByText('app/main.py').waitFor();
    await shot(s, 'checkpoints-stopped-part-way');
  } finally {
    unlock();
  }
  await notice().getByRole('button', { name: 'Restore again' }).click();
  await waitFor(async () => (await readFile(stuck, 'utf8')) === 'print("before the stop")\n', { what: 'main.py restored once it can be written' });
  await notice().waitFor({ state: 'detached' });
  await noNotice();
});

test('a restore stopped part-way whose notice cannot be read again says the read failed', async () => {
  const first = s.projectDir;
  const elsewhere = await makeFixtureProject(join(s.home, 'other_project_notice_after'), {});
  const noticePath = (url) => url.pathname === '/api/checkpoints/restore-notice';
  const noticeRead = (q) => q.method() === 'GET' && new URL(q.url()).pathname === '/api/checkpoints/restore-notice';
  // each: how the read of the notice after the failed restore fails, and what undoes it
  const cases = [
    {
      name: 'refused once another window opened another project',
      async fail() {
        let send;
        const sent = new Promise((resolve) => (send = resolve));
        let held = false;
        const late = async (route) => {
          if (!held && noticeRead(route.request())) {
            held = true;
            await sent;
          }
          await route.fallback();
        };
        await s.page.route(noticePath, late);
        const liftTakeUp = await holdProjectTakeUp(s.page, sent);
        const asked = s.page.waitForRequest(noticeRead, { timeout: 60_000 });
        return {
          async afterRestore() {
            await asked;
            await openProject(elsewhere); // as another window does
            const answered = s.page.waitForResponse((a) => noticeRead(a.request()));
            send();
            assert.equal((await answered).status(), 409, 'the read after the restore: refused');
          },
          async undo() {
            send();
            await s.page.unroute(noticePath, late);
            await liftTakeUp();
            await openProject(first);
            await treeShows(first);
          },
        };
      },
    },
    {
      name: 'a dropped connection',
      async fail() {
        const refusal = await refuseReads(s.page, noticePath);
        return {
          async afterRestore() {
            await waitFor(async () => refusal.refused() === 1, { what: 'the read after the restore dropped' });
          },
          undo: () => refusal.stop(),
        };
      },
    },
  ];
  const readme = join(first, 'README.md');
  const stuck = join(first, 'app/main.py');
  for (const [i, c] of cases.entries()) {
    const label = `before stop ${i}`;
    await writeFile(readme, `# Before stop ${i}\n`);
    await writeFile(stuck, `print("before stop ${i}")\n`);
    const target = (await api(s.server.base, '/api/checkpoints', { method: 'POST', body: JSON.stringify({ label }) })).checkpoint;
    await writeFile(readme, `# After stop ${i}\n`);
    await writeFile(stuck, `print("after stop ${i}")\n`);
    await reloadPage();
    await openCheckpoints();
    await s.page.getByRole('button', { name: new RegExp(`^${label}`) }).click();
    await s.page
      .getByRole('region', { name: `Changes of a restore of ${label}` })
      .getByText('README.md')
      .waitFor();
    const unlock = makeUnwritable(stuck);
    const failure = await c.fail();
    try {
      await s.page.getByRole('button', { name: /Restore…/ }).click();
      await failure.afterRestore();
      const card = s.page.locator('.card', { hasText: 'stopped part-way' });
      await card.waitFor();
      assert.equal(await readFile(readme, 'utf8'), `# Before stop ${i}\n`, `${c.name}: README.md was restored`);
      assert.notEqual(await card.locator('.card-title').textContent(), 'The checkpoint was not restored', `${c.name}: a restore that wrote files is not said to be none`);
      assert.match(await card.locator('.card-text').textContent(), /could not be read/, `${c.name}: the card says the notice could not be read`);
      if (i === 0) await shot(s, 'checkpoints-notice-after-restore-unread');
    } finally {
      await failure.undo();
      unlock();
    }
    await api(s.server.base, `/api/checkpoints/${target.id}/restore`, { method: 'POST' });
    await noNotice();
  }
});

test('a project folder removed whole comes back from the Checkpoints view', async () => {
  const readme = join(s.projectDir, 'README.md');
  await writeFile(readme, '# Before it went\n');
  await api(s.server.base, '/api/checkpoints', { method: 'POST', body: JSON.stringify({ label: 'before it went' }) });
  await reloadPage();
  await rm(s.projectDir, { recursive: true, force: true });
  await openCheckpoints();
  await s.page.getByRole('button', { name: /before it went/ }).click();
  const changes = s.page.getByRole('region', { name: 'Changes of a restore of before it went' });
  await changes.getByText('README.md').waitFor();
  await shot(s, 'checkpoints-folder-gone');
  await s.page.getByRole('button', { name: /Restore…/ }).click();
  await waitFor(async () => (await readFile(readme, 'utf8').catch(() => '')) === '# Before it went\n', { what: 'README.md back' });
  await tree(s).getByRole('treeitem', { name: 'README.md' }).waitFor();
});

// The checkpoint repository that holds checkpoint `id`, among every project's.
async function repositoryHolding(id) {
  const workspace = join(s.home, '.quorvane', 'WORKSPACE');
  for (const name of await readdir(workspace)) {
    const folder = join(workspace, name, 'checkpoints');
    try {
      execFileSync('git', ['--git-dir', folder, 'cat-file', '-e', id], { stdio: 'ignore' });
      return folder;
    } catch {
      // not this project's
    }
  }
  throw new Error(`no checkpoint repository holds ${id}`);
}

// A project opened and a checkpoint taken as another window does, and the tree showing a
// project.
const openProject = (path) => api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path }) });
const takeCheckpoint = async (label) => (await api(s.server.base, '/api/checkpoints', { method: 'POST', body: JSON.stringify({ label }) })).checkpoint;
const treeShows = (path) =>
  tree(s)
    .locator('.tree-project', { hasText: basename(path) })
    .waitFor();

test('a take, a restore or a dismissal that reaches the server once another window opened another project changes nothing there', async () => {
  const first = s.projectDir;
  // each: what the user does in the first project's Checkpoints view, and the call it makes
  const cases = [
    {
      name: 'make',
      call: (q) => q.method() === 'POST' && new URL(q.url()).pathname === '/api/checkpoints',
      async act() {
        await s.page.getByRole('textbox', { name: 'Checkpoint label' }).fill('before the move');
        await s.page.getByRole('button', { name: 'Make checkpoint' }).click();
      },
    },
    {
      name: 'restore',
      call: (q) => q.method() === 'POST' && /\/restore$/.test(new URL(q.url()).pathname),
      async act() {
        await s.page.getByRole('button', { name: /^way back 1/ }).click();
        await s.page.getByRole('region', { name: 'Changes of a restore of way back 1' }).getByText('later.txt').waitFor();
        await s.page.getByRole('button', { name: /Restore…/ }).click();
      },
    },
    {
      name: 'dismiss',
      call: (q) => q.method() === 'DELETE' && new URL(q.url()).pathname === '/api/checkpoints/restore-notice',
      async act() {
        await notice().getByRole('button', { name: 'Dismiss' }).click();
      },
    },
  ];
  for (const [i, c] of cases.entries()) {
    // the other project, with a checkpoint and a restore cut short of its own
    const elsewhere = await makeFixtureProject(join(s.home, `other_project_${i}`), { 'theirs.txt': 'theirs\n' });
    await openProject(elsewhere);
    const theirs = await takeCheckpoint('their own');
    await writeFile(join(await repositoryHolding(theirs.id), 'restore-in-progress.json'), JSON.stringify({ restoring: theirs.id, pre_restore: theirs.id, started_at: Date.now() }) + '\n');
    const theirList = await api(s.server.base, '/api/checkpoints');
    await openProject(first);
    await treeShows(first);
    await writeFile(join(first, 'round.txt'), `round ${i}\n`); // a tree no checkpoint holds yet
    const way = await takeCheckpoint(`way back ${i}`);
    await writeFile(join(first, 'later.txt'), 'written since\n');
    await writeFile(join(await repositoryHolding(way.id), 'restore-in-progress.json'), JSON.stringify({ restoring: way.id, pre_restore: way.id, started_at: Date.now() }) + '\n');
    await reloadPage();
    await openCheckpoints();
    await notice().waitFor();

    let send;
    const sent = new Promise((resolve) => (send = resolve));
    const checkpoints = (url) => url.pathname.startsWith('/api/checkpoints');
    const late = async (route) => {
      if (c.call(route.request())) await sent;
      await route.fallback();
    };
    // the page takes up the other project only once the call has gone
    await s.page.route(checkpoints, late);
    const liftTakeUp = await holdProjectTakeUp(s.page, sent);
    try {
      const asked = s.page.waitForRequest(c.call, { timeout: 15_000 });
      await c.act();
      await asked;
      await openProject(elsewhere);
      const answered = s.page.waitForResponse((a) => c.call(a.request()));
      send();
      assert.equal((await answered).status(), 409, `${c.name}: refused`);
      await s.page.locator('.card-text', { hasText: 'is not the open one' }).first().waitFor();
      if (i === 0) await shot(s, 'checkpoints-other-project-refused');
    } finally {
      send();
      await s.page.unroute(checkpoints, late);
      await liftTakeUp();
    }
    await treeShows(elsewhere);
    assert.deepEqual(await api(s.server.base, '/api/checkpoints'), theirList, `${c.name}: no checkpoint taken in the other project`);
    assert.equal((await api(s.server.base, '/api/checkpoints/restore-notice')).restore_cut_short?.restoring, theirs.id, `${c.name}: the other project's notice stays`);
    assert.deepEqual((await readdir(elsewhere)).sort(), ['README.md', 'notes.html', 'src', 'theirs.txt'], `${c.name}: the other project's files as they were`);
    await openProject(first);
    await treeShows(first);
    assert.equal(await readFile(join(first, 'later.txt'), 'utf8'), 'written since\n', `${c.name}: nothing restored in the first project`);
    assert.equal((await api(s.server.base, '/api/checkpoints'))[0].id, way.id, `${c.name}: no checkpoint taken in the first project`);
    await api(s.server.base, '/api/checkpoints/restore-notice', { method: 'DELETE' });
    await rm(join(first, 'later.txt'));
  }
});

test("the list, a checkpoint's changes and the notice read once another window opened another project are not that project's", async () => {
  const first = s.projectDir;
  // the other project, with a checkpoint and a restore cut short of its own
  const elsewhere = await makeFixtureProject(join(s.home, 'other_project_reads'), { 'theirs.txt': 'theirs\n' });
  await openProject(elsewhere);
  const theirs = await takeCheckpoint('their own');
  const theirRepository = await repositoryHolding(theirs.id);
  await writeFile(join(theirRepository, 'restore-in-progress.json'), JSON.stringify({ restoring: theirs.id, pre_restore: theirs.id, started_at: Date.now() }) + '\n');
  await openProject(first);
  await treeShows(first);
  await writeFile(join(first, 'reads.txt'), 'mine\n'); // a tree no checkpoint holds yet
  const way = await takeCheckpoint('way back to mine');
  const mine = await repositoryHolding(way.id);
  // the other project's repository sees this one's objects too: this project's checkpoint has
  // changes of a restore there as well (its own files, deleted)
  await mkdir(join(theirRepository, 'objects', 'info'), { recursive: true });
  await writeFile(join(theirRepository, 'objects', 'info', 'alternates'), join(mine, 'objects') + '\n');
  await writeFile(join(first, 'later-reads.txt'), 'written since\n');
  await writeFile(join(mine, 'restore-in-progress.json'), JSON.stringify({ restoring: way.id, pre_restore: way.id, started_at: Date.now() }) + '\n');
  await reloadPage();
  await openCheckpoints();
  await notice().getByText(`The restore of “way back to mine”`).waitFor();
  await s.page.getByRole('button', { name: /^way back to mine/ }).click();
  const changes = s.page.getByRole('region', { name: 'Changes of a restore of way back to mine' });
  await changes.getByText('later-reads.txt').waitFor();

  const refusal = `The project ${first} is not the open one`;
  const list = s.page.getByRole('complementary', { name: 'Checkpoints' });
  const read = (pathname) => (q) => q.method() === 'GET' && pathname.test(new URL(q.url()).pathname);
  // each: a read the view makes again when the user comes back to the window, and what it shows then
  const cases = [
    {
      name: 'the list',
      call: read(/^\/api\/checkpoints$/),
      async shown() {
        await list.getByText(refusal).waitFor();
        assert.equal(await list.getByRole('button', { name: /^their own/ }).count(), 0, "the list: not the other project's");
      },
    },
    {
      name: "a checkpoint's changes",
      call: read(/^\/api\/checkpoints\/[0-9a-f]{40}\/diff$/),
      async shown() {
        await changes.getByText(refusal).waitFor();
        assert.equal(await changes.getByText('theirs.txt').count(), 0, 'the changes: not those of a restore in the other project');
      },
    },
    {
      name: 'the notice',
      call: read(/^\/api\/checkpoints\/restore-notice$/),
      async shown() {
        assert.equal(await s.page.getByText(theirs.id.slice(0, 8)).count(), 0, "the notice: not the other project's");
        assert.equal(await notice().getByText(`The restore of “way back to mine”`).count(), 1, "the notice: this project's stays shown, not taken for none");
      },
    },
  ];
  let lift;
  const lifted = new Promise((resolve) => (lift = resolve));
  const liftTakeUp = await holdProjectTakeUp(s.page, lifted);
  const since = new Set();
  const note = (q) => since.add(q);
  try {
    await openProject(elsewhere); // as another window does
    s.page.on('request', note);
    const answers = cases.map((c) => s.page.waitForResponse((a) => since.has(a.request()) && c.call(a.request())));
    // back to the window: the view reads its checkpoints again
    await s.page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
    const answered = await Promise.allSettled(answers);
    for (const [i, c] of cases.entries()) assert.equal(answered[i].value?.status(), 409, `${c.name}: refused`);
    for (const c of cases) await c.shown();
    await shot(s, 'checkpoints-other-project-reads');
  } finally {
    s.page.off('request', note);
    lift();
    await liftTakeUp();
  }
  await treeShows(elsewhere);
  await api(s.server.base, '/api/checkpoints/restore-notice', { method: 'DELETE' });
  await openProject(first);
  await treeShows(first);
  await api(s.server.base, '/api/checkpoints/restore-notice', { method: 'DELETE' });
  await rm(join(first, 'later-reads.txt'));
});
