// Steering lines sent while a turn runs (private network: the remote service's
// fake on 8002 answers the remote model's turns): what the agent takes, what
// comes back into the composer and what goes as the next turn.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { join, resolve } from 'node:path';
import { api, connectedOpenRouter, startRegisteredRemote, startStudio, waitFor } from './harness.mjs';
import { here, fakeClaude, shot, scratch, dist, openPanel, settled, frame, startTurnService } from './conversation_fixture.mjs';

/** With the remote model picked, sends "a long job", waits for `shown` of its turn and queues `line` as steering, sent to the server. */
async function steeringQueued(s, shown, line) {
  await api(s.server.base, '/api/ui-state/selected-model', { method: 'PUT', body: JSON.stringify({ provider: 'openrouter', id: 'fake-model' }) });
  const panel = await openPanel(s.page, s.site.origin);
  const log = panel.getByRole('log', { name: 'Conversation' });
  const box = panel.getByRole('textbox', { name: 'Message' });
  await box.fill('a long job');
  await panel.getByRole('button', { name: 'Send' }).click();
  await log.getByText(shown).waitFor();
  await box.fill(line);
  await panel.getByRole('button', { name: 'Send' }).click();
  await panel.getByText('1 queued', { exact: false }).waitFor();
  await settled(s.requests, '/api/claude/steer');
  return { panel, log, box };
}

test('steering the agent never took goes back into the composer at Stop: it is not sent later as a turn of its own', async () => {
  // the first run names a steering channel the studio's server does not hold (so nothing steered is
  // delivered: it waits in the queue) and works on until stopped; every later run answers at once
  const { remote, runs } = await startTurnService((res, body, seen) => {
    if (seen.length === 1) {
      res.write(
        frame({ type: 'run_start', run_id: 'run-1', steer_channel: 'remote-steer-1' }) +
          frame({ event: 'stream_start', stream_type: 'message' }) +
          frame({ event: 'delta', stream_type: 'message', content: 'working on it' }),
      );
      return;
    }
    res.end(
      frame({ event: 'stream_start', stream_type: 'message' }) + frame({ event: 'delta', stream_type: 'message', content: `answered ${body.message}` }) + frame({ event: 'run_complete', summary: '' }),
    );
  });
  const s = await startStudio({ services: [remote], project: true, dist, userFiles: connectedOpenRouter([{ id: 'fake-model', name: 'Fake model' }]) });
  try {
    const { panel, log, box } = await steeringQueued(s, 'working on it', 'do it the other way');

    await panel.getByRole('button', { name: 'Stop', exact: true }).click();
    await log.getByText('You stopped this turn.').waitFor();
    await waitFor(async () => (await box.inputValue()) === 'do it the other way', { what: 'the steering back in the composer' });
    assert.equal(await log.locator('.turn-user', { hasText: 'do it the other way' }).count(), 0);
    await shot(s.page, 'steer-after-stop');

    // the next line goes, and nothing after it
    await box.fill('something else');
    await panel.getByRole('button', { name: 'Send' }).click();
    await log.getByText('answered something else').waitFor();
    const idle = async () => (await panel.getByRole('button', { name: 'Stop', exact: true }).count()) === 0 && (await log.locator('[aria-busy="true"]').count()) === 0;
    await waitFor(async () => runs.length > 2 || (await idle()), { what: 'the turn "something else" ending' });
    assert.deepEqual(
      runs.map((r) => r.message),
      ['a long job', 'something else'],
    );
    const [summary] = await api(s.server.base, '/api/conversations');
    const prompts = async () => (await api(s.server.base, `/api/conversations/${summary.id}`)).messages.filter((m) => m.kind === 'user_prompt').map((m) => m.text);
    await waitFor(async () => (await prompts()).includes('something else'), { what: 'the last turn saved' });
    assert.deepEqual(await prompts(), ['a long job', 'something else']);
  } finally {
    await s.close();
  }
});

test('steering the agent could not take goes as the next turn once the turn ends, shown and kept once', async () => {
  // the first run names a steering channel the studio's server does not hold and ends when told
  let first = null;
  const { remote, runs } = await startTurnService((res, body, seen) => {
    const head = frame({ event: 'stream_start', stream_type: 'message' }) + frame({ event: 'delta', stream_type: 'message', content: `on ${body.message}` });
    if (seen.length === 1) {
      res.write(frame({ type: 'run_start', run_id: 'run-1', steer_channel: 'remote-steer-1' }) + head);
      first = res;
      return;
    }
    res.end(head + frame({ event: 'run_complete', summary: '' }));
  });
  const s = await startStudio({ services: [remote], project: true, dist, userFiles: connectedOpenRouter([{ id: 'fake-model', name: 'Fake model' }]) });
  try {
    const { panel, log, box } = await steeringQueued(s, 'on a long job', 'and then this');
    first.end(frame({ event: 'run_complete', summary: '' }));
    await log.getByText('on and then this').waitFor();
    assert.deepEqual(
      runs.map((r) => r.message),
      ['a long job', 'and then this'],
    );
    await waitFor(async () => (await panel.getByRole('button', { name: 'Stop', exact: true }).count()) === 0, { what: 'the queued turn ending' });
    assert.deepEqual(await log.locator('.turn-user').allInnerTexts(), ['a long job', 'and then this']);
    await shot(s.page, 'steer-as-next-turn');
    const [summary] = await api(s.server.base, '/api/conversations');
    const prompts = async () => (await api(s.server.base, `/api/conversations/${summary.id}`)).messages.filter((m) => m.kind === 'user_prompt').map((m) => m.text);
    await waitFor(async () => (await api(s.server.base, `/api/conversations/${summary.id}`)).messages.some((m) => m.kind === 'assistant_turn' && m.text === 'on and then this'), {
      what: 'the queued turn saved',
    });
    assert.deepEqual(await prompts(), ['a long job', 'and then this']);
  } finally {
    await s.close();
  }
});

test('a steering line counts as sent once the agent takes it: Claude Code takes it, an ACP agent that cannot gets it back at Stop', async () => {
  const fakeCodex = resolve(here, '../../../tests/fixtures/acp/codex-acp');
  for (const { name, provider, model, prompt, taken } of [
    { name: 'claude', provider: 'claude_code', model: 'sonnet', prompt: 'steps 400 every 40', taken: true },
    { name: 'acp', provider: 'acp:codex', model: 'm0', prompt: 'please hang', taken: false },
  ]) {
    const remote = await startRegisteredRemote();
    const acpLog = join(scratch, `codex-steer-${name}.jsonl`);
    const s = await startStudio({
      services: [remote],
      project: true,
      dist,
      accountToken: 'account-token-1',
      serverEnv: { QUORVANE_CLAUDE: fakeClaude, FAKE_CLAUDE_LOG: join(scratch, `claude-steer-${name}.jsonl`), QUORVANE_CODEX_ACP: fakeCodex, FAKE_ACP_LOG: acpLog },
    });
    try {
      await api(s.server.base, '/api/claude/providers/enabled?provider=acp%3Acodex', { method: 'POST', body: JSON.stringify({ enabled: true }) });
      await api(s.server.base, '/api/ui-state/selected-model', { method: 'PUT', body: JSON.stringify({ provider, id: model }) });
      const panel = await openPanel(s.page, s.site.origin);
      const log = panel.getByRole('log', { name: 'Conversation' });
      const box = panel.getByRole('textbox', { name: 'Message' });
      await box.fill(prompt);
      await panel.getByRole('button', { name: 'Send' }).click();
      await panel.getByPlaceholder('Steer the agent while it works…').waitFor();
      await box.fill('go this way');
      await panel.getByRole('button', { name: 'Send' }).click();
      await log.locator('.turn-user', { hasText: 'go this way' }).waitFor();
      // The line shows as the page sends it: the request may come a moment later.
      await waitFor(() => s.requests.some((r) => new URL(r.url()).pathname === '/api/claude/steer'), { what: 'the steering sent' });
      await settled(s.requests, '/api/claude/steer');
      const steered = s.requests.filter((r) => new URL(r.url()).pathname === '/api/claude/steer');
      assert.equal(steered.length, 1, name);
      assert.equal((await (await steered[0].response()).json()).delivered, true, name);
      if (taken) {
        // Taken once the agent has read it (its own log says so): the queue's mark is gone
        // only then; before it is drawn, its absence proves nothing.
        const claudeLog = join(scratch, `claude-steer-${name}.jsonl`);
        await waitFor(async () => (await readFile(claudeLog, 'utf8').catch(() => '')).includes('go this way'), { what: 'the steering read by the agent' });
        await waitFor(async () => (await panel.getByText('1 queued', { exact: false }).count()) === 0, { what: 'the steering taken by the agent' });
      } else assert.equal(await panel.getByText('1 queued', { exact: false }).count(), 1, 'delivered, not taken: still queued');

      await panel.getByRole('button', { name: 'Stop', exact: true }).click();
      await log.getByText('You stopped this turn.').waitFor();
      await shot(s.page, `steer-${name}`);
      if (taken) {
        assert.equal(await box.inputValue(), '', name);
        // the list draws only the rows in view, and a long turn has scrolled the line away: the kept conversation holds it, once
        const [summary] = await api(s.server.base, '/api/conversations');
        const kept = async () => (await api(s.server.base, `/api/conversations/${summary.id}`)).messages.filter((m) => m.kind === 'user_prompt' && m.text === 'go this way').length;
        await waitFor(async () => (await kept()) > 0, { what: 'the taken steering kept' });
        assert.equal(await kept(), 1, name);
      } else {
        await waitFor(async () => (await box.inputValue()) === 'go this way', { what: 'the untaken steering back in the composer' });
        assert.equal(await log.locator('.turn-user', { hasText: 'go this way' }).count(), 0, name);
      }
    } finally {
      await s.close();
    }
  }
});
