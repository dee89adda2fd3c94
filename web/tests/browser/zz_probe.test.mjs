import { test, before, after } from 'node:test';
import { writeFile, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { editor, editorText, openCodeStudio, openFromTree } from './code_fixture.mjs';

let s;
before(async () => { s = await openCodeStudio({ projectFiles: { 'app/r.py': 'def f():\n    return 1\n' } }); });
after(async () => { await s?.close(); });
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const tabs = () => s.page.evaluate(() => [...document.querySelectorAll('[role=tab]')].map((t) => t.getAttribute('aria-label') ?? t.textContent).join(' | '));

test('probe', async () => {
  await openFromTree(s, 'app/r.py');
  await editor(s).locator('.cm-line', { hasText: 'def f' }).click();
  await s.page.keyboard.press('End');
  await s.page.keyboard.press('Enter');
  await s.page.keyboard.press('Control+S');
  await pause(800);
  console.log('R saved', JSON.stringify(await readFile(join(s.projectDir, 'app/r.py'), 'utf8')), await tabs());
  await s.page.keyboard.press('Control+Z');
  await pause(300);
  console.log('R undo', JSON.stringify(await editorText(s)), await tabs());
  await s.page.keyboard.press('Control+Shift+Z');
  await pause(300);
  console.log('R redo', JSON.stringify(await editorText(s)), await tabs());
  await s.page.keyboard.press('Control+S');
  await pause(800);
  console.log('R saved2', JSON.stringify(await readFile(join(s.projectDir, 'app/r.py'), 'utf8')), await tabs());
});
