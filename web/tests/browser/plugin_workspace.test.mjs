// A plugin granted workspace:write saves files into the open project, but
// never a dot entry: .git/hooks, .git/config, .env and the project API's
// .quorvane-api folder are what git, the shell or the server would run or
// read as settings, outside the plugin's sandbox.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, readFile, stat, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { startStudio, api, waitFor, pluginProbePage } from './harness.mjs';

const INSIDE = { polling: 100 };

let s;
let frame;
before(async () => {
  s = await startStudio({ project: true });
  const folder = join(s.home, 'writer-plugin');
  await mkdir(folder, { recursive: true });
  await writeFile(join(folder, 'index.html'), pluginProbePage('writer'));
  await writeFile(
    join(folder, 'plugin.json'),
    JSON.stringify({ id: 'writer', name: 'Writer', entry: 'index.html', permissions: ['workspace:write'], contributes: { surfaces: [{ id: 'main', name: 'Writer Page' }] } }),
  );
  await api(s.server.base, '/api/plugins/install', { method: 'POST', body: JSON.stringify({ path: folder }) });
  await s.page.goto(s.site.origin + '/');
  await s.page.waitForSelector('#boot-splash', { state: 'detached' });
  await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Workspace', exact: true }).click();
  await s.page.getByRole('menu', { name: 'Workspace' }).getByRole('menuitem', { name: 'Writer Page' }).click();
  frame = await waitFor(() => s.page.frames().find((f) => f.url().includes('/plugin/writer/')), { what: 'the plugin frame' });
  await frame.waitForFunction(() => window.received?.length >= 1, null, INSIDE);
});
after(async () => {
  await s?.close();
});

const rpc = (method, params = {}) => frame.evaluate(([m, p]) => window.rpc(m, p), [method, params]);
const exists = (path) =>
  stat(join(s.projectDir, path)).then(
    () => true,
    () => false,
  );

test('saveToWorkspace writes a plain path of the project and refuses every dot entry', async () => {
  const saved = await rpc('saveToWorkspace', { path: './notes/from-plugin.md', content: 'hello' });
  assert.equal(saved.ok, true, JSON.stringify(saved));
  assert.equal(await readFile(join(s.projectDir, 'notes', 'from-plugin.md'), 'utf8'), 'hello');
  for (const path of ['.git/hooks/pre-commit', '.git/config', '.env', '.quorvane-api/endpoints/x.js', 'src/.npmrc', './.envrc', 'a\\.git\\hooks\\post-checkout']) {
    const answer = await rpc('saveToWorkspace', { path, content: '#!/bin/sh\ntouch /tmp/ran\n' });
    assert.equal(answer.ok, false, `${path}: ${JSON.stringify(answer)}`);
    assert.match(answer.error, /not a path/, path);
    assert.equal(await exists(path.replace(/\\/g, '/')), false, path);
  }
});
