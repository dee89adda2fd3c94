// The code workspace's tests share one fixture: the harness's TypeScript
// project with Python and C beside it, an index.html for the live preview,
// and helpers to reach the explorer and the editor as a user does.
import { execFileSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { api, startStudio, waitFor } from './harness.mjs';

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

/**
 * Scrolls the explorer until it draws `item`: it draws only the rows in view,
 * and a long tree unfolded further down leaves a top folder out of them.
 */
async function reveal(s, item) {
  const frames = () => s.page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  // a folder just unfolded draws its rows once they are read: look through the tree until they are
  await waitFor(
    async () => {
      if (await item.count()) return true;
      for (let page = 0; ; page++) {
        const more = await tree(s).evaluate((el, page) => {
          let box = el;
          while (box && box.scrollHeight <= box.clientHeight) box = box.parentElement;
          if (!box) return false;
          box.scrollTop = page * box.clientHeight * 0.8;
          return box.scrollTop + box.clientHeight < box.scrollHeight;
        }, page);
        await frames();
        if (await item.count()) return true;
        if (!more) return false;
      }
    },
    { what: 'the row drawn in the explorer' },
  );
}

/** Opens a file from the explorer, unfolding its folders on the way. */
export async function openFromTree(s, path) {
  const files = s.page.getByRole('tablist', { name: 'Explorer' }).getByRole('tab', { name: 'Files' });
  if ((await files.getAttribute('aria-selected')) !== 'true') await files.click();
  const parts = path.split('/');
  for (let i = 0; i < parts.length - 1; i++) {
    const folder = tree(s).getByRole('treeitem', { name: parts[i], exact: true });
    await reveal(s, folder);
    if ((await folder.getAttribute('aria-expanded')) !== 'true') await folder.click();
  }
  const file = tree(s).getByRole('treeitem', { name: parts.at(-1), exact: true });
  await reveal(s, file);
  await file.click();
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

/**
 * Clicks a word where the editor shows it: the `nth` occurrence of `word` on
 * the first line holding `lineText`, with any modifier keys.
 */
export async function clickWord(s, lineText, word, { modifiers = [], button = 'left' } = {}) {
  // A file just opened draws its text a moment after its header names it: look until the line shows.
  const shown = await s.page
    .waitForFunction(
      ({ lineText, word }) => {
        const line = [...document.querySelectorAll('[data-testid="code-editor"] .cm-line')].find((l) => l.textContent.includes(lineText));
        if (!line) return null;
        const at = line.textContent.indexOf(lineText) + lineText.indexOf(word);
        const walker = document.createTreeWalker(line, NodeFilter.SHOW_TEXT);
        let seen = 0;
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          const len = node.textContent.length;
          if (at < seen + len) {
            const range = document.createRange();
            range.setStart(node, at - seen);
            range.setEnd(node, Math.min(len, at - seen + Math.max(1, Math.floor(word.length / 2))));
            const r = range.getBoundingClientRect();
            return { x: r.right - 1, y: r.top + r.height / 2 };
          }
          seen += len;
        }
        return null;
      },
      { lineText, word },
      { timeout: 15_000 },
    )
    .catch(() => null);
  const box = shown ? await shown.jsonValue() : null;
  if (!box) throw new Error(`the editor shows no line with ${lineText}`);
  await s.page.mouse.move(box.x, box.y);
  for (const m of modifiers) await s.page.keyboard.down(m);
  await s.page.mouse.click(box.x, box.y, { button });
  for (const m of modifiers.reverse()) await s.page.keyboard.up(m);
}

/** The file the editor shows and the line its cursor is on. */
export async function editorPlace(s) {
  return s.page.evaluate(() => {
    const path = document.querySelector('.file-path')?.textContent ?? null;
    const active = document.querySelector('[data-testid="code-editor"] .cm-activeLineGutter');
    return { path, line: active ? Number(active.textContent) : null };
  });
}

/** CPU seconds used so far by every Chromium process this test started (the GPU process included). */
export async function chromiumCpuSeconds() {
  const { readdir, readFile } = await import('node:fs/promises');
  const stats = new Map();
  for (const pid of await readdir('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      const text = await readFile(`/proc/${pid}/stat`, 'utf8');
      // the name is in parentheses and may hold spaces: the fields follow its last ")"
      const close = text.lastIndexOf(')');
      const name = text.slice(text.indexOf('(') + 1, close);
      const fields = text.slice(close + 2).split(' ');
      stats.set(Number(pid), { name, ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) });
    } catch {
      // gone meanwhile
    }
  }
  const ours = new Set([process.pid]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const [pid, st] of stats) if (!ours.has(pid) && ours.has(st.ppid)) (ours.add(pid), (grew = true));
  }
  let ticks = 0;
  const byKind = {};
  for (const pid of ours) {
    const st = stats.get(pid);
    if (!st || !/chrom/i.test(st.name)) continue;
    ticks += st.ticks;
    const cmdline = await readFile(`/proc/${pid}/cmdline`, 'utf8').catch(() => '');
    const kind = cmdline.match(/--type=([\w-]+)/)?.[1] ?? 'browser';
    byKind[kind] = (byKind[kind] ?? 0) + st.ticks / 100;
  }
  chromiumCpuSeconds.byKind = byKind;
  return ticks / 100; // USER_HZ
}

/** Ctrl+click on `add` in src/main.ts until one jump lands on math.ts with no question to the index. */
export async function jumpByLanguageServer(studio) {
  const asked = () => studio.requests.filter((r) => r.url().includes('/api/goto-definition')).length;
  // Until the server has read the file a jump may find nothing, and the page then asks the index.
  await waitFor(
    async () => {
      if ((await editorPlace(studio)).path !== 'src/main.ts') await openFromTree(studio, 'src/main.ts');
      const before = asked();
      await clickWord(studio, 'console.log(shout(String(add(1, 2))));', 'add', { modifiers: ['Control'] });
      await waitFor(async () => (await editorPlace(studio)).path === 'src/math.ts', { what: 'the jump', timeoutMs: 5000 }).catch(() => {});
      return (await editorPlace(studio)).path === 'src/math.ts' && asked() === before;
    },
    { what: 'math.ts opened by the language server alone' },
  );
}

/**
 * Holds the answer of the page's next file save (a PUT of file content) until `release()`;
 * later saves go through. `done()` releases it and takes the hold away.
 */
export async function holdNextSave(s) {
  let release;
  const released = new Promise((resolve) => (release = resolve));
  let held = 0;
  const late = async (route) => {
    if (route.request().method() !== 'PUT' || held++ > 0) return route.fallback();
    const response = await route.fetch();
    await released;
    await route.fulfill({ response });
  };
  await s.page.route('**/api/file-content/**', late);
  return {
    release,
    done: async () => {
      release();
      await s.page.unroute('**/api/file-content/**', late);
    },
  };
}

/**
 * Stores `value` under the open project's UI-state key `key` as an older
 * version left it, which the server's writes now refuse: straight into the
 * project's user_state.db (under WORKSPACE, in the folder named for its
 * path) through sqlite3, waiting out the server's writes. The page reads it
 * at its next load.
 */
export async function storeAsOlderVersion(s, key, value) {
  const { path } = await api(s.server.base, '/api/projects/active');
  const named = path.split('/').filter(Boolean).join('-');
  const found = readdirSync(join(s.home, '.quorvane', 'WORKSPACE')).filter((name) => name === named || new RegExp(`^${named}-[0-9a-f]{8}$`).test(name));
  if (found.length !== 1) throw new Error(`the workspace folder of ${path} was looked for, found ${JSON.stringify(found)}`);
  const quoted = (text) => `'${text.replaceAll("'", "''")}'`;
  const statement = `INSERT INTO ui_state (key, value) VALUES (${quoted(key)}, ${quoted(JSON.stringify(value))}) ON CONFLICT(key) DO UPDATE SET value = excluded.value`;
  execFileSync('sqlite3', ['-cmd', '.timeout 30000', join(s.home, '.quorvane', 'WORKSPACE', found[0], 'index', 'user_state.db'), statement]);
}
