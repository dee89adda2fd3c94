// A language server that stops under the editor: the file's header says so,
// the page starts it again (a crash after a long run as often as it takes, a
// server that cannot stay up a few times, then it gives up and says so), and
// a restarted server answers again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, readFile, rm, symlink, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { LONG_WAIT_MS, waitFor } from './harness.mjs';
import { clickWord, editorPlace, jumpByLanguageServer, openCodeStudio, openFromTree, shot } from './code_fixture.mjs';

// A language server's first start reads the whole project; on a crowded machine that can take minutes.
const LANGUAGE_SERVER_WAIT_MS = 400_000;

/**
 * A language-servers folder whose server notes each start in `starts` and
 * then runs `body` (module code that sees `start`, the number of this start,
 * and `real`, the bundled server's script to import).
 */
async function wrappedServers(body) {
  const bundled = join(dirname(process.env.QV_SERVER_BIN), 'language-servers');
  const dir = await mkdtemp(join(tmpdir(), 'qv-lsp-stops-'));
  const cli = join(dir, 'node_modules/typescript-language-server/lib/cli.mjs');
  await mkdir(dirname(cli), { recursive: true });
  await symlink(join(bundled, 'node_modules/typescript'), join(dir, 'node_modules/typescript'));
  const starts = join(dir, 'starts');
  const real = join(bundled, 'node_modules/typescript-language-server/lib/cli.mjs');
  await writeFile(
    cli,
    [
      "import { appendFileSync, readFileSync, existsSync, watch } from 'node:fs';",
      `const starts = ${JSON.stringify(starts)};`,
      `const real = ${JSON.stringify(real)};`,
      "appendFileSync(starts, 'start\\n');",
      "const start = readFileSync(starts, 'utf8').trim().split('\\n').length;",
      body,
    ].join('\n'),
  );
  const count = async () => (await readFile(starts, 'utf8').catch(() => '')).trim().split('\n').filter(Boolean).length;
  return { dir, count, remove: () => rm(dir, { recursive: true, force: true }) };
}

const header = (s) => s.page.locator('.file-header');

// The first start stops with an error once the file `crash` appears beside it; later starts run on.
const CRASH_ON_SIGNAL = [
  "import { dirname } from 'node:path';",
  "const crash = new URL('../../../crash', import.meta.url).pathname;",
  'if (start === 1) watch(dirname(crash), () => existsSync(crash) && process.exit(3));',
  'await import(real);',
].join('\n');

test('a language server that crashes is started again and answers', async () => {
  const servers = await wrappedServers(CRASH_ON_SIGNAL);
  const s = await openCodeStudio({ serverEnv: { QUORVANE_LANGUAGE_SERVERS: servers.dir } });
  try {
    await openFromTree(s, 'src/main.ts');
    await header(s).getByText('language server', { exact: true }).waitFor({ timeout: LANGUAGE_SERVER_WAIT_MS });
    await writeFile(join(servers.dir, 'crash'), '');
    await waitFor(async () => (await servers.count()) === 2, { what: 'the language server started again' });
    await header(s).getByText('language server', { exact: true }).waitFor({ timeout: LANGUAGE_SERVER_WAIT_MS });
    await jumpByLanguageServer(s);
    assert.equal(await servers.count(), 2, 'one restart for one crash');
    await shot(s, 'language-server-restarted');
  } finally {
    await s.close();
    await servers.remove();
  }
});

// Starts up to `silent` answer "initialize" and then nothing, though they run on; later ones are the real server.
const silentFor = (silent) =>
  [
    `if (start <= ${silent}) {`,
    '  let input = Buffer.alloc(0);',
    "  process.stdin.on('data', (chunk) => {",
    '    input = Buffer.concat([input, chunk]);',
    '    for (;;) {',
    "      const end = input.indexOf('\\r\\n\\r\\n');",
    '      if (end < 0) return;',
    '      const length = Number(/Content-Length: *(\\d+)/i.exec(input.subarray(0, end).toString())[1]);',
    '      if (input.length < end + 4 + length) return;',
    '      const message = JSON.parse(input.subarray(end + 4, end + 4 + length).toString());',
    '      input = input.subarray(end + 4 + length);',
    "      if (message.method !== 'initialize') continue;",
    "      const body = JSON.stringify({ jsonrpc: '2.0', id: message.id, result: { capabilities: { textDocumentSync: 1, definitionProvider: true, referencesProvider: true } } });",
    '      process.stdout.write(`Content-Length: ${Buffer.byteLength(body)}\\r\\n\\r\\n${body}`);',
    '    }',
    '  });',
    '} else await import(real);',
  ].join('\n');

test('a language server that runs on but answers nothing is started again once its questions keep going unanswered', async (t) => {
  for (const [name, silent] of [
    ['silent once: started again, the new one answers', 1],
    ['silent at every start: tried a few times, then the header says it stopped', 99],
  ]) {
    await t.test(name, async () => {
      const servers = await wrappedServers(silentFor(silent));
      const s = await openCodeStudio({ serverEnv: { QUORVANE_LANGUAGE_SERVERS: servers.dir } });
      try {
        await openFromTree(s, 'src/main.ts');
        const asked = () => s.requests.filter((r) => r.url().includes('/api/goto-definition')).length;
        for (let start = 1; start <= Math.min(silent, 4); start++) {
          await waitFor(async () => (await servers.count()) === start, { what: `start ${start}` });
          await header(s).getByText('language server', { exact: true }).waitFor({ timeout: LANGUAGE_SERVER_WAIT_MS });
          // each jump waits for the silent server, then the index answers it
          for (let jump = 1; jump <= 3; jump++) {
            if ((await editorPlace(s)).path !== 'src/main.ts') await openFromTree(s, 'src/main.ts');
            const before = asked();
            await clickWord(s, 'console.log(shout(String(add(1, 2))));', 'add', { modifiers: ['Control'] });
            await waitFor(() => asked() > before, { what: `jump ${jump} of start ${start} answered by the index` });
          }
        }
        if (silent === 1) {
          await waitFor(async () => (await servers.count()) === 2, { what: 'the silent language server started again' });
          await header(s).getByText('language server', { exact: true }).waitFor({ timeout: LANGUAGE_SERVER_WAIT_MS });
          await jumpByLanguageServer(s);
          assert.equal(await servers.count(), 2, 'one restart for one silent server');
          return;
        }
        const stopped = header(s).getByText('server stopped', { exact: true });
        await stopped.waitFor({ timeout: LONG_WAIT_MS });
        assert.match(await stopped.getAttribute('title'), /stopped answering/);
        assert.equal(await servers.count(), 4, 'the first start and three more');
        await shot(s, 'language-server-silent');
      } finally {
        await s.close();
        await servers.remove();
      }
    });
  }
});

test('a language server that crashes once it is no longer installed is not started again, and the header says why', async () => {
  const servers = await wrappedServers(CRASH_ON_SIGNAL);
  const s = await openCodeStudio({ serverEnv: { QUORVANE_LANGUAGE_SERVERS: servers.dir } });
  try {
    await openFromTree(s, 'src/main.ts');
    await header(s).getByText('language server', { exact: true }).waitFor({ timeout: LANGUAGE_SERVER_WAIT_MS });
    await rm(join(servers.dir, 'node_modules/typescript-language-server'), { recursive: true });
    await writeFile(join(servers.dir, 'crash'), '');
    const stopped = header(s).getByText('server stopped', { exact: true });
    await stopped.waitFor({ timeout: LONG_WAIT_MS });
    assert.match(await stopped.getAttribute('title'), /not installed/);
    assert.equal(await servers.count(), 1);
  } finally {
    await s.close();
    await servers.remove();
  }
});

test('a language server that cannot stay up is tried a few times, then the header says it stopped', async () => {
  const servers = await wrappedServers('process.exit(3);');
  const s = await openCodeStudio({ serverEnv: { QUORVANE_LANGUAGE_SERVERS: servers.dir } });
  try {
    await openFromTree(s, 'src/main.ts');
    const stopped = header(s).getByText('server stopped', { exact: true });
    // a server that ends at once: no project to read, so the page's ordinary patience will do
    await stopped.waitFor({ timeout: LONG_WAIT_MS });
    assert.match(await stopped.getAttribute('title'), /the language server stopped/);
    // the first start and three more
    assert.equal(await servers.count(), 4);
    assert.equal(await header(s).getByText('language server', { exact: true }).count(), 0);
    await shot(s, 'language-server-stopped');
    // a jump goes to the index at once, not to the stopped server
    const asked = s.page.waitForRequest((r) => r.url().includes('/api/goto-definition'), { timeout: 5000 });
    await clickWord(s, 'console.log(shout(String(add(1, 2))));', 'add', { modifiers: ['Control'] });
    await asked;
    assert.equal(await servers.count(), 4, 'no start after giving up');
  } finally {
    await s.close();
    await servers.remove();
  }
});

// Reads what the page sends and never answers, not even the question that starts it.
const NEVER_STARTS = 'process.stdin.resume();';

test('F2 says at once why nothing is renamed when the language server cannot do it', async (t) => {
  const src = join('src', 'math.ts');
  for (const c of [
    { name: 'a server still starting', body: NEVER_STARTS, header: null, says: /still starting/ },
    { name: 'a server given up after it kept stopping', body: 'process.exit(3);', header: 'server stopped', says: /stopped \(/ },
    { name: 'a server that has started but never answers the rename', body: silentFor(99), header: 'language server', says: /did not answer within 60 seconds/, asks: true },
  ]) {
    await t.test(c.name, async () => {
      const servers = await wrappedServers(c.body);
      const s = await openCodeStudio({ serverEnv: { QUORVANE_LANGUAGE_SERVERS: servers.dir } });
      try {
        await openFromTree(s, 'src/math.ts');
        if (c.header) await header(s).getByText(c.header, { exact: true }).waitFor({ timeout: LANGUAGE_SERVER_WAIT_MS });
        else await waitFor(async () => (await servers.count()) === 1, { what: 'the language server started' });
        await clickWord(s, 'export function add', 'add');
        await s.page.keyboard.press('F2');
        const panel = s.page.locator('.cm-lsp-rename-panel input[name=name]');
        const card = s.page.locator('.card').filter({ hasText: /add was not renamed|Renaming add/ });
        // whatever F2 shows first says something within moments: a card, or the question for the new name
        await Promise.race([card.waitFor({ timeout: 10_000 }), panel.waitFor({ timeout: 10_000 })]);
        if (await panel.isVisible()) {
          assert.ok(c.asks, 'no new name is asked for while the server cannot rename');
          await panel.fill('total');
          await panel.press('Enter');
          await s.page.getByRole('status').filter({ hasText: 'Renaming add to total' }).waitFor({ timeout: 10_000 });
          await shot(s, 'rename-waiting');
        }
        const refused = s.page.locator('.card').filter({ hasText: 'add was not renamed' });
        await refused.getByText(c.says).waitFor({ timeout: c.asks ? LONG_WAIT_MS : 10_000 });
        assert.match(await refused.textContent(), /Nothing was changed/);
        await shot(s, `rename-refused-${c.header ?? 'starting'}`.replace(/ /g, '-'));
        assert.equal(await readFile(join(s.projectDir, src), 'utf8'), 'export function add(a: number, b: number): number {\n  return a + b;\n}\n');
        assert.equal(await s.page.getByRole('tab', { name: 'math.ts unsaved' }).count(), 0, 'the open file unchanged');
      } finally {
        await s.close();
        await servers.remove();
      }
    });
  }
});
