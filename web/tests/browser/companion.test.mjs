// The Companion's conversations (private network: the remote service's fake
// on 8002 signs in a developer account, who has the Companion). Claude Code
// turns run through the real runner and the fake `claude`; what the server
// keeps is read back from it after each step.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { api, buildLocalRemoteBundle, modelListed, startRegisteredRemote, startStudio, waitFor } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const fakeClaude = resolve(here, '../../../tests/fixtures/claude/claude');
const shots = process.env.QV_WEB_SHOTS;

const scratch = await mkdtemp(join(tmpdir(), 'qv-web-companion-'));
const dist = await buildLocalRemoteBundle(join(scratch, 'bundle'));
after(() => rm(scratch, { recursive: true, force: true }));

async function openCompanion(page) {
  // the developer workspaces appear once the account record is in
  await page.getByRole('menubar').getByRole('menuitem', { name: 'Studio', exact: true }).click();
  await page.getByRole('menu', { name: 'Studio' }).getByRole('menuitem', { name: 'Companion' }).click();
  const section = page.locator('section.workspace[aria-label="Companion"]');
  await section.waitFor();
  return modelListed(section.getByRole('complementary', { name: 'Agent panel' }));
}

/** Sends a line and waits until the turn has ended. */
async function say(panel, text) {
  await panel.getByRole('textbox', { name: 'Message' }).fill(text);
  await panel.getByRole('button', { name: 'Send' }).click();
  await panel.getByRole('log', { name: 'Conversation' }).locator('.turn-user', { hasText: text }).last().waitFor();
  await waitFor(async () => (await panel.getByRole('button', { name: 'Stop', exact: true }).count()) === 0 && (await panel.locator('[aria-busy="true"]').count()) === 0, {
    what: `the turn "${text}" ending`,
  });
}

const queries = (s) => s.requests.filter((r) => r.url().endsWith('/api/claude/query')).map((r) => JSON.parse(r.postData()));
const companionList = (base) => api(base, '/api/conversations?place=companion');

test("a conversation begun in the Companion is the companion's: its turns go as companion turns, it is kept in the companion's folder, and it comes back", async () => {
  const remote = await startRegisteredRemote();
  const s = await startStudio({
    services: [remote],
    project: true,
    dist,
    accountToken: 'account-token-1',
    serverEnv: { QUORVANE_CLAUDE: fakeClaude, FAKE_CLAUDE_LOG: join(scratch, 'claude-companion.jsonl') },
  });
  try {
    await api(s.server.base, '/api/ui-state/selected-model', { method: 'PUT', body: JSON.stringify({ provider: 'claude_code', id: 'sonnet' }) });
    await s.page.goto(s.site.origin + '/');
    await s.page.waitForSelector('#boot-splash', { state: 'detached' });
    let panel = await openCompanion(s.page);
    await say(panel, 'hello companion');
    await say(panel, 'and again');

    // both turns went as the companion's, not the project's
    assert.deepEqual(
      queries(s).map((q) => [q.prompt, q.place]),
      [
        ['hello companion', 'companion'],
        ['and again', 'companion'],
      ],
    );
    const [kept] = await waitFor(
      async () => {
        const list = await companionList(s.server.base);
        return list.length === 1 && list[0].turn_count === 2 ? list : null;
      },
      { what: "the conversation kept in the companion's folder" },
    );
    assert.equal(kept.platform, 'companion');
    assert.deepEqual(await api(s.server.base, '/api/conversations'), [], 'nothing filed in the project');
    const stored = await api(s.server.base, `/api/conversations/${kept.id}?place=companion`);
    assert.deepEqual(
      stored.messages.filter((m) => m.kind === 'user_prompt').map((m) => m.text),
      ['hello companion', 'and again'],
    );

    // a reload reopens it; its earlier conversations are the companion's
    await waitFor(async () => JSON.stringify(await api(s.server.base, '/api/ui-state/chat-open-tabs')) === JSON.stringify([kept.id]), { what: 'the open tab kept' });
    await s.page.reload();
    await s.page.waitForSelector('#boot-splash', { state: 'detached' });
    panel = await openCompanion(s.page);
    await panel.getByRole('tab', { name: 'hello companion', selected: true }).waitFor();
    await panel.getByRole('log', { name: 'Conversation' }).getByText('you said: and again').waitFor();
    await say(panel, 'third line');
    assert.equal(queries(s).at(-1).place, 'companion');
    await waitFor(async () => (await companionList(s.server.base))[0]?.turn_count === 3, { what: 'the third turn kept' });
    await panel.getByRole('button', { name: 'Earlier conversations' }).click();
    await panel.getByRole('list', { name: 'Conversations' }).locator('.history-open', { hasText: 'hello companion' }).waitFor();
    if (shots) await s.page.screenshot({ path: join(shots, 'companion-earlier.png') });

    // closed and opened again from the list, it reads the companion's copy
    await panel.getByRole('button', { name: 'Earlier conversations' }).click();
    await panel.getByRole('button', { name: 'Close hello companion' }).click();
    await panel.getByRole('button', { name: 'Earlier conversations' }).click();
    await panel.getByRole('list', { name: 'Conversations' }).locator('.history-open', { hasText: 'hello companion' }).click();
    await panel.getByRole('log', { name: 'Conversation' }).getByText('you said: third line').waitFor();
    if (shots) await s.page.screenshot({ path: join(shots, 'companion-conversation.png') });

    // a conversation begun in the code workspace stays the project's
    await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Studio', exact: true }).click();
    await s.page.getByRole('menu', { name: 'Studio' }).getByRole('menuitemcheckbox', { name: 'Code' }).click();
    await s.page.keyboard.press('Control+Shift+A');
    const code = await modelListed(s.page.locator('section.workspace[aria-label="Code"]').getByRole('complementary', { name: 'Agent panel' }));
    await code.getByRole('button', { name: 'New conversation' }).click();
    await say(code, 'a project line');
    assert.equal(queries(s).at(-1).place, undefined);
    await waitFor(async () => (await api(s.server.base, '/api/conversations')).length === 1, { what: 'the project conversation kept' });
    assert.equal((await companionList(s.server.base)).length, 1);
  } finally {
    await s.close();
  }
});

test("a sub-agent started in a companion conversation is recorded in the companion's folder, not in the open project", async () => {
  const remote = await startRegisteredRemote();
  const s = await startStudio({
    services: [remote],
    project: true,
    dist,
    accountToken: 'account-token-1',
    serverEnv: { QUORVANE_CLAUDE: fakeClaude, FAKE_CLAUDE_LOG: join(scratch, 'claude-companion-agent.jsonl') },
  });
  try {
    await api(s.server.base, '/api/ui-state/selected-model', { method: 'PUT', body: JSON.stringify({ provider: 'claude_code', id: 'sonnet' }) });
    await s.page.goto(s.site.origin + '/');
    await s.page.waitForSelector('#boot-splash', { state: 'detached' });
    const panel = await openCompanion(s.page);
    await say(panel, 'run agent');
    await panel.getByRole('log', { name: 'Conversation' }).getByText('the agent found made.txt').waitFor();
    const [kept] = await waitFor(async () => ((await companionList(s.server.base)).length === 1 ? companionList(s.server.base) : null), { what: 'the conversation kept' });
    const tasks = await waitFor(
      async () => {
        const t = await api(s.server.base, `/api/conversations/${kept.id}/agent-tasks?place=companion`);
        return t.length === 1 && t[0].status === 'done' ? t : null;
      },
      { what: "the task closed in the companion's folder" },
    );
    assert.equal(tasks[0].agents_total, 1);
    const [spawn] = await api(s.server.base, `/api/conversations/${kept.id}/agents?place=companion`);
    assert.equal(spawn.spawn_id, 'toolu_task');
    assert.equal(spawn.status, 'done');
    const steps = (await api(s.server.base, '/api/agents/spawns/toolu_task?place=companion')).events.map((e) => e.event_type);
    assert.deepEqual(steps, ['text', 'tool', 'tool_end', 'text']);
    // nothing of it in the open project
    assert.deepEqual(await api(s.server.base, `/api/conversations/${kept.id}/agent-tasks`), []);
    await assert.rejects(api(s.server.base, '/api/agents/spawns/toolu_task'), /404/);

    // the companion's panel shows the agent's steps from there
    await panel.getByRole('button', { name: 'Agents tasks' }).click();
    const surface = s.page.locator('.trail-surface');
    await surface.getByText('1 task · 1 agent').waitFor();
    await surface.getByRole('button', { name: /Look around/ }).click();
    await surface.getByRole('list', { name: 'Steps of Look around' }).getByText('Tool: Bash — ls').waitFor();
    if (shots) await s.page.screenshot({ path: join(shots, 'companion-agent-trail.png') });
  } finally {
    await s.close();
  }
});
