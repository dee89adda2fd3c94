import { test, before, after } from 'node:test';
import { writeFile, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { editor, editorText, openCodeStudio, openFromTree } from './code_fixture.mjs';

let s;
before(async () => { s = await openCodeStudio(); });
after(async () => { await s?.close(); });
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const tabs = () => s.page.evaluate(() => [...document.querySelectorAll('[role=tab]')].map((t) => t.getAttribute('aria-label') ?? t.textContent).join(' | '));

test('probe', async () => {
  // S1 multi-cursor via Ctrl+D
  await writeFile(join(s.projectDir, 'app/multi.py'), 'a = value\nb = value\nc = value\n');
  await openFromTree(s, 'app/multi.py');
  await editor(s).locator('.cm-line', { hasText: 'a = value' }).dblclick({ position: { x: 60, y: 5 } });
  await s.page.keyboard.press('Control+d');
  await s.page.keyboard.press('Control+d');
  await s.page.keyboard.type('zz');
  await pause(300);
  console.log('S1 typed', JSON.stringify(await editorText(s)));
  await openFromTree(s, 'app/main.py');
  await s.page.getByRole('tab', { name: /^multi\.py/ }).click();
  await editor(s).waitFor();
  await editor(s).focus();
  await s.page.keyboard.press('Control+Z');
  await pause(300);
  console.log('S1 undo', JSON.stringify(await editorText(s)), await tabs());
  await s.page.keyboard.press('Control+Shift+Z');
  await pause(300);
  console.log('S1 redo', JSON.stringify(await editorText(s)));

  // S5 Tab / Shift+Tab over mixed lines
  await writeFile(join(s.projectDir, 'app/mixed.py'), 'def f():\n    a = 1\n\tb = 2\n  c = 3\n');
  await openFromTree(s, 'app/mixed.py');
  await editor(s).locator('.cm-line', { hasText: 'def f' }).click();
  await s.page.keyboard.press('Control+Home');
  await s.page.keyboard.press('Shift+Control+End');
  await s.page.keyboard.press('Tab');
  await pause(200);
  console.log('S5 tab', JSON.stringify(await editorText(s)));
  await s.page.keyboard.press('Shift+Tab');
  await pause(200);
  console.log('S5 shift-tab', JSON.stringify(await editorText(s)));
  await s.page.keyboard.press('Shift+Tab');
  await pause(200);
  console.log('S5 shift-tab2', JSON.stringify(await editorText(s)));
  await s.page.keyboard.press('Control+Z');
  await s.page.keyboard.press('Control+Z');
  await s.page.keyboard.press('Control+Z');
  await pause(200);
  console.log('S5 undo3', JSON.stringify(await editorText(s)), await tabs());

  // S10 Replace all, reload, undo
  await writeFile(join(s.projectDir, 'app/repl.py'), 'x = 1\ny = x\nz = x\n');
  await openFromTree(s, 'app/repl.py');
  await editor(s).click();
  await s.page.keyboard.press('Control+h').catch(() => {});
  await s.page.keyboard.press('Control+f');
  await s.page.locator('.cm-search input[name=search]').fill('x');
  const rep = s.page.locator('.cm-search input[name=replace]');
  console.log('replace field', await rep.count());
  if (await rep.count()) {
    await rep.fill('w');
    await s.page.locator('.cm-search button[name=replaceAll]').click();
    await pause(300);
    console.log('S10 replaced', JSON.stringify(await editorText(s)));
    await s.page.keyboard.press('Escape');
    await s.page.reload();
    await s.page.waitForSelector('#boot-splash', { state: 'detached' });
    await s.page.getByRole('tab', { name: /^repl\.py/ }).click();
    await editor(s).waitFor();
    await editor(s).focus();
    await s.page.keyboard.press('Control+Z');
    await pause(300);
    console.log('S10 undo after reload', JSON.stringify(await editorText(s)), await tabs());
  }
  // S3 conflict reload then undo / redo
  await writeFile(join(s.projectDir, 'app/conf.py'), 'one = 1\n');
  await openFromTree(s, 'app/conf.py');
  await editor(s).click();
  await s.page.keyboard.press('Control+End');
  await s.page.keyboard.type('mine = 2');
  await pause(400);
  await writeFile(join(s.projectDir, 'app/conf.py'), 'one = 1\ntheirs = 3\n');
  await s.page.getByRole('button', { name: 'Reload' }).click();
  await pause(400);
  console.log('S3 reloaded', JSON.stringify(await editorText(s)), await tabs());
  await editor(s).focus();
  await s.page.keyboard.press('Control+Z');
  await pause(300);
  console.log('S3 undo', JSON.stringify(await editorText(s)), await tabs(), await s.page.locator('[role=alert]').allTextContents());
  await s.page.keyboard.press('Control+Shift+Z');
  await pause(300);
  console.log('S3 redo', JSON.stringify(await editorText(s)), await tabs());
  await s.page.keyboard.press('Control+Z');
  await s.page.keyboard.press('Control+Z');
  await pause(300);
  console.log('S3 undo2', JSON.stringify(await editorText(s)), await tabs());
  await s.page.keyboard.press('Control+S');
  await pause(800);
  console.log('S3 saved', JSON.stringify(await readFile(join(s.projectDir, 'app/conf.py'), 'utf8')), await s.page.locator('[role=alert]').allTextContents());
});
