// Conversations at their corners (private network: the remote service's fake
// on 8002 signs the user in). Claude Code turns run through the real runner
// and the fake `claude`; the server's own records and the agent's process are
// checked after each workflow.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { api, buildLocalRemoteBundle, modelListed, startRegisteredRemote, startStudio, waitFor } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const fakeClaude = resolve(here, '../../../tests/fixtures/claude/claude');
const shots = process.env.QV_WEB_SHOTS;
const shot = (page, name) => (shots ? page.screenshot({ path: join(shots, `conversation-corners-${name}.png`) }) : null);

const scratch = await mkdtemp(join(tmpdir(), 'qv-web-corners-'));
const dist = await buildLocalRemoteBundle(join(scratch, 'bundle'));
after(() => rm(scratch, { recursive: true, force: true }));

const claudeModel = (base) => api(base, '/api/ui-state/selected-model', { method: 'PUT', body: JSON.stringify({ provider: 'claude_code', id: 'sonnet' }) });

async function openPanel(page, origin) {
  await page.goto(origin + '/');
  await page.waitForSelector('#boot-splash', { state: 'detached' });
  const panel = page.getByRole('complementary', { name: 'Agent panel' });
  if (!(await panel.count())) await page.keyboard.press('Control+Shift+A');
  return modelListed(panel);
}

const logLines = async (file) =>
  (await readFile(file, 'utf8').catch(() => ''))
    .split('\n')
    .filter(Boolean)
    .map((l) => JSON.parse(l));
const turnStarts = async (file) => (await logLines(file)).filter((l) => l.argv?.includes('--include-partial-messages'));
const alive = (pid) => {
  try {
    return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
};

/** Resolves once every request the page has made so far to `path` has been answered or has failed. */
const settled = (requests, path) => Promise.all(requests.filter((r) => new URL(r.url()).pathname === path).map((r) => r.response().catch(() => null)));

test('a conversation deleted while its turn runs stays deleted: the agent ends and no save of the turn brings it back', async () => {
  const remote = await startRegisteredRemote();
  const log = join(scratch, 'claude-delete-running.jsonl');
  const s = await startStudio({ project: true, dist, accountToken: 'account-token-1', serverEnv: { QUORVANE_CLAUDE: fakeClaude, FAKE_CLAUDE_LOG: log } });
  try {
    await claudeModel(s.server.base);
    const panel = await openPanel(s.page, s.site.origin);
    // a long turn whose steps are saved as they come
    await panel.getByRole('textbox', { name: 'Message' }).fill('steps 400 every 40');
    await panel.getByRole('button', { name: 'Send' }).click();
    const [agent] = await waitFor(() => turnStarts(log).then((l) => (l.length ? l : null)), { what: 'the agent started' });
    const stored = await waitFor(
      async () => {
        const [c] = await api(s.server.base, '/api/conversations');
        return c && (await api(s.server.base, `/api/conversations/${c.id}`)).messages.filter((m) => m.kind === 'tool_call').length >= 3 ? c : null;
      },
      { what: 'the running turn saved with its first steps' },
    );
    const path = `/api/conversations/${stored.id}`;

    await panel.getByRole('button', { name: 'Earlier conversations' }).click();
    await panel.getByRole('button', { name: 'Delete steps 400 every 40' }).click();
    await panel.getByRole('alertdialog', { name: 'Delete steps 400 every 40' }).getByRole('button', { name: 'Delete' }).click();
    await panel.getByText('No conversations in this project yet.', { exact: false }).waitFor();
    await waitFor(() => !alive(agent.pid), { what: 'the agent of the deleted conversation gone' });

    // Every save the page made of it has been answered by now: none of them wrote it again.
    await settled(s.requests, path);
    await settled(s.requests, path);
    assert.deepEqual(await api(s.server.base, '/api/conversations'), []);
    const deleted = s.requests.findIndex((r) => r.method() === 'DELETE' && new URL(r.url()).pathname === path);
    assert.ok(deleted >= 0);
    assert.deepEqual(
      s.requests
        .slice(deleted + 1)
        .filter((r) => r.method() === 'PUT' && new URL(r.url()).pathname === path)
        .map((r) => r.method()),
      [],
      'no save of the deleted conversation after its delete',
    );
    // a reload finds nothing of it either
    const again = await openPanel(s.page, s.site.origin);
    await again.getByRole('button', { name: 'Earlier conversations' }).click();
    await again.getByText('No conversations in this project yet.', { exact: false }).waitFor();
    assert.deepEqual(await api(s.server.base, '/api/conversations'), []);
    await shot(s.page, 'deleted-running');
  } finally {
    await s.close();
    await remote.close();
  }
});
