// The code workspace's tests share one fixture: the harness's TypeScript
// project with Python and C beside it, an index.html for the live preview,
// and helpers to reach the explorer and the editor as a user does.
import { join } from 'node:path';
import { startStudio } from './harness.mjs';

export const CODE_FILES = {
  'app/greet.py': 'def greet(name):\n    return f"Hello, {name}"\n\n\nSECRET_KEY = "not-a-secret"\n',
  'app/main.py': 'from greet import greet\n\n\ndef run():\n    # the session interface starts here\n    print(greet("world"))\n',
  'native/sum.c': '#include <stdio.h>\n\nint sum(int a, int b) {\n    return a + b;\n}\n\nint main(void) {\n    printf("%d\\n", sum(2, 3));\n    return 0;\n}\n',
  'index.html': '<!doctype html>\n<title>Fixture page</title>\n<h1>Served by the live preview</h1>\n',
};

/** The studio on the fixture, the page loaded and the explorer showing the tree. */
export async function openCodeStudio(options = {}) {
  const s = await startStudio({ project: true, ...options, projectFiles: { ...CODE_FILES, ...(options.projectFiles ?? {}) } });
  await s.page.goto(s.site.origin + '/');
  await s.page.waitForSelector('#boot-splash', { state: 'detached' });
  await tree(s).getByRole('treeitem', { name: 'README.md' }).waitFor();
  return s;
}

export const tree = (s) => s.page.getByRole('tree', { name: 'Project files' });
export const editor = (s) => s.page.locator('[data-testid="code-editor"] .cm-content');

/** Opens a file from the explorer, unfolding its folders on the way. */
export async function openFromTree(s, path) {
  const parts = path.split('/');
  for (let i = 0; i < parts.length - 1; i++) {
    const folder = tree(s).getByRole('treeitem', { name: parts[i], exact: true });
    if ((await folder.getAttribute('aria-expanded')) !== 'true') await folder.click();
  }
  await tree(s).getByRole('treeitem', { name: parts.at(-1), exact: true }).click();
  await s.page.locator('.file-path', { hasText: path }).waitFor();
  await editor(s).waitFor();
}

/** The editor's whole text as CodeMirror holds it. */
export async function editorText(s) {
  return s.page.evaluate(() => {
    const lines = [...document.querySelectorAll('[data-testid="code-editor"] .cm-line')];
    return lines.map((l) => l.textContent).join('\n');
  });
}

export async function shot(s, name) {
  if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, `code-${name}.png`) });
}
