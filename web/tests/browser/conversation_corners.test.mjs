// Conversations at their corners (private network: the remote service's fake
// on 8002 signs the user in). Claude Code turns run through the real runner
// and the fake `claude`; the server's own records and the agent's process are
// checked after each workflow.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, readFile, realpath } from 'node:fs/promises';
import { join, resolve } from 'node:path';
import { api, makeFixtureProject, connectedOpenRouter, startRegisteredRemote, startStudio, waitFor } from './harness.mjs';
import { here, CUT_SHORT, fakeClaude, shot, scratch, dist, openPanel, logLines, turnStarts, alive, settled, withLongTurn, frame, startTurnService } from './conversation_fixture.mjs';

test('a conversation deleted while its turn runs stays deleted: the agent ends and no save of the turn brings it back', async () => {
  // a long turn whose steps are saved as they come
  await withLongTurn('delete-running', async (s, panel, agent) => {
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
  });
});

test('an answer that streams on while another project opens is kept whole with its own project, and nothing of it lands in the other; the next turn of its tab runs there too, with its agents', async () => {
  const log = join(scratch, 'claude-project-switch.jsonl');
  await withLongTurn(
    'project-switch',
    async (s, panel) => {
      const inFirst = (path) => `${path}${path.includes('?') ? '&' : '?'}project=${encodeURIComponent(s.projectDir)}`;
      const [{ id }] = await waitFor(
        async () => {
          const list = await api(s.server.base, '/api/conversations');
          return list.length === 1 && (await api(s.server.base, `/api/conversations/${list[0].id}`)).messages.some((m) => m.kind === 'tool_call') ? list : null;
        },
        { what: 'the running turn saved with its first steps' },
      );
      // Another project opens (from a script, as from another window) while the answer streams.
      const second = await makeFixtureProject(join(s.home, 'second'));
      await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: second }) });
      await s.page.getByRole('tree', { name: 'Project files' }).locator('.tree-project', { hasText: 'second' }).waitFor();
      await panel.getByRole('log', { name: 'Conversation' }).getByText('took 120 steps').waitFor();
      await panel.getByRole('button', { name: 'Send' }).waitFor();
      await settled(s.requests, `/api/conversations/${id}`);

      const stored = await waitFor(
        async () => {
          const c = await api(s.server.base, inFirst(`/api/conversations/${id}`));
          // A step save sent before the turn's end holds its last text too, with the mark of a turn
          // under way: the save at the end, which comes after it, takes the mark away.
          const whole = c.messages.some((m) => m.kind === 'assistant_turn' && m.text.includes('took 120 steps'));
          return whole && !c.messages.some((m) => m.text === CUT_SHORT) ? c : null;
        },
        { what: 'the whole turn stored with the project it began in, not marked cut short' },
      );
      assert.equal(stored.messages.filter((m) => m.kind === 'tool_call').length, 120);
      assert.deepEqual(await api(s.server.base, '/api/conversations'), [], 'nothing of it in the project opened meanwhile');

      // The tab's next turn, sent with the second project open: its agent works in the first
      // project's folder, and the record of its sub-agent is filed with the conversation.
      // (The model picked is the open project's: it is picked there too.)
      const picker = panel.getByRole('combobox', { name: 'Model' });
      await picker.selectOption((await picker.locator('option', { hasText: 'Sonnet' }).first().getAttribute('value')) ?? '');
      await panel.getByRole('textbox', { name: 'Message' }).fill('run agent');
      await panel.getByRole('button', { name: 'Send' }).click();
      await panel.getByRole('log', { name: 'Conversation' }).getByText('the agent found made.txt').waitFor();
      await panel.getByRole('button', { name: 'Send' }).waitFor();
      const starts = await turnStarts(log);
      assert.equal(starts.length, 2);
      assert.equal(starts[1].cwd, s.projectDir, 'the turn runs in its own project');
      const agents = await waitFor(
        async () => {
          const list = await api(s.server.base, inFirst(`/api/conversations/${id}/agents`));
          return list.length ? list : null;
        },
        { what: "the sub-agent's record filed with the conversation's project" },
      );
      assert.equal(agents.length, 1);
      assert.deepEqual(await api(s.server.base, `/api/conversations/${id}/agents`), [], 'no record of it in the project opened meanwhile');
      await shot(s.page, 'project-switch');
    },
    'steps 120 every 40',
  );
});

test("a remote model's answer that breaks off keeps what it said, says it was cut, and the next turn goes", async () => {
  // How each turn's stream goes, by its message: the model says a little, then…
  const cases = [
    // …its provider fails: an error and the run's end
    {
      message: 'fails midway',
      ends: (res) => res.end(frame({ event: 'error', message: 'The provider failed: overloaded' }) + frame({ event: 'run_complete', summary: '' })),
      shows: 'The provider failed: overloaded',
    },
    // …the stream just ends, without the run's end
    { message: 'ends midway', ends: (res) => res.end(), shows: CUT_SHORT },
    // …the connection breaks (the browser's words for it come first)
    { message: 'breaks midway', ends: (res) => res.destroy(), shows: CUT_SHORT, kept: ['error: network error', `warning: ${CUT_SHORT}`] },
  ];
  const { remote, runs } = await startTurnService((res, body) => {
    const turn = cases.find((c) => c.message === body.message);
    res.write(frame({ event: 'stream_start', stream_type: 'message' }) + frame({ event: 'delta', stream_type: 'message', content: `partial answer to ${body.message}` }));
    // a turn that breaks off does so once the page shows what it said
    if (turn) turn.res = res;
    else res.end(frame({ event: 'delta', stream_type: 'message', content: ' and the whole of it' }) + frame({ event: 'run_complete', summary: '' }));
  });
  const s = await startStudio({ services: [remote], project: true, dist, userFiles: connectedOpenRouter([{ id: 'fake-model', name: 'Fake model' }]) });
  try {
    await api(s.server.base, '/api/ui-state/selected-model', { method: 'PUT', body: JSON.stringify({ provider: 'openrouter', id: 'fake-model' }) });
    const panel = await openPanel(s.page, s.site.origin);
    const log = panel.getByRole('log', { name: 'Conversation' });
    const idle = (what) => waitFor(async () => (await panel.getByRole('button', { name: 'Stop', exact: true }).count()) === 0 && (await log.locator('[aria-busy="true"]').count()) === 0, { what });
    for (const c of cases) {
      await panel.getByRole('textbox', { name: 'Message' }).fill(c.message);
      await panel.getByRole('button', { name: 'Send' }).click();
      await log.getByText(`partial answer to ${c.message}`).waitFor();
      c.ends(c.res);
      await log.getByText(c.shows).last().waitFor();
      await idle(`the turn "${c.message}" ending`);
      await shot(s.page, c.message.replaceAll(' ', '-'));
    }
    // the next turn goes, with what the broken ones said in its history
    await panel.getByRole('textbox', { name: 'Message' }).fill('once more');
    await panel.getByRole('button', { name: 'Send' }).click();
    await log.getByText('partial answer to once more and the whole of it').waitFor();
    await idle('the last turn ending');
    const last = runs.at(-1);
    for (const c of cases)
      assert.ok(
        last.history.some((h) => h.role === 'assistant' && h.content.includes(`partial answer to ${c.message}`)),
        JSON.stringify(last.history),
      );

    // kept: every partial answer, each with what cut it, and the last turn whole with no mark
    const [summary] = await api(s.server.base, '/api/conversations');
    const stored = await waitFor(
      async () => {
        const c = await api(s.server.base, `/api/conversations/${summary.id}`);
        return c.messages.some((m) => m.kind === 'assistant_turn' && m.text.endsWith('the whole of it')) ? c : null;
      },
      { what: 'the last turn saved' },
    );
    const told = (m) => (m.kind === 'assistant_turn' ? `said: ${m.text}` : m.kind === 'system_notice' ? `${m.level}: ${m.text}` : m.kind === 'user_prompt' ? `asked: ${m.text}` : null);
    assert.deepEqual(
      stored.messages.map(told).filter((x) => x !== null && !x.startsWith('asked')),
      [
        'said: partial answer to fails midway',
        'error: The provider failed: overloaded',
        'said: partial answer to ends midway',
        `warning: ${CUT_SHORT}`,
        'said: partial answer to breaks midway',
        ...cases[2].kept,
        'said: partial answer to once more and the whole of it',
      ],
    );
  } finally {
    await s.close();
  }
});

test("Stop ends the command a remote model's turn is running in the page, and so does a new turn", async () => {
  const pids = join(scratch, 'stop-commands');
  await mkdir(pids, { recursive: true });
  const { remote, runs } = await startTurnService((res, body, seen) => {
    // the model runs a long command through the page and waits for its result
    const n = seen.length;
    const command = `echo $$ > ${join(pids, String(n))}; exec sleep 600`;
    res.write(frame({ event: 'stream_start', stream_type: 'message' }) + frame({ event: 'client_tool_call', name: 'run_command', call_id: `call-${n}`, channel: `ch-${n}`, input: { command } }));
  });
  const s = await startStudio({ services: [remote], project: true, dist, userFiles: connectedOpenRouter([{ id: 'fake-model', name: 'Fake model' }]) });
  try {
    await api(s.server.base, '/api/ui-state/selected-model', { method: 'PUT', body: JSON.stringify({ provider: 'openrouter', id: 'fake-model' }) });
    const panel = await openPanel(s.page, s.site.origin);
    const started = (n) => waitFor(async () => Number((await readFile(join(pids, String(n)), 'utf8').catch(() => '')).trim()) || null, { what: `command ${n} started` });
    const line = async (text) => {
      await panel.getByRole('textbox', { name: 'Message' }).fill(text);
      await panel.getByRole('button', { name: 'Send' }).click();
    };
    const stop = () => panel.getByRole('button', { name: 'Stop', exact: true }).click();
    // each turn's command, and what ends that turn: a stop, or another line sent while it works
    const turns = [
      ['build it', stop],
      ['build it again', () => line('something else')],
      [null, stop],
    ];
    for (const [i, [text, end]] of turns.entries()) {
      if (text) await line(text);
      // each command runs once it is allowed
      await panel.getByRole('group', { name: 'Permission for run_command' }).nth(i).getByRole('button', { name: 'Allow' }).click();
      const pid = await started(i + 1);
      assert.ok(alive(pid));
      await end();
      await waitFor(() => !alive(pid), { what: `command ${i + 1} ended with its turn`, timeoutMs: 20_000 });
    }
    assert.deepEqual(
      runs.map((r) => r.message),
      ['build it', 'build it again', 'something else'],
    );
    await shot(s.page, 'stopped-command');
  } finally {
    await s.close();
  }
});

test("a remote model's command runs in the page only once the user allows it", async () => {
  const marker = join(scratch, 'asked-command');
  const { remote } = await startTurnService((res, body, seen) => {
    // the model asks the page to run a command that leaves a mark, and waits for its result
    const n = seen.length;
    res.write(
      frame({ event: 'stream_start', stream_type: 'message' }) +
        frame({ event: 'client_tool_call', name: 'run_command', call_id: `call-${n}`, channel: `ch-${n}`, input: { command: `echo ran-${n} >> ${marker}` } }),
    );
  });
  const s = await startStudio({ services: [remote], project: true, dist, userFiles: connectedOpenRouter([{ id: 'fake-model', name: 'Fake model' }]) });
  try {
    await api(s.server.base, '/api/ui-state/selected-model', { method: 'PUT', body: JSON.stringify({ provider: 'openrouter', id: 'fake-model' }) });
    const panel = await openPanel(s.page, s.site.origin);
    const result = (n) =>
      waitFor(
        () => {
          const posted = s.requests.filter((r) => r.url().endsWith('/api/claude/tool-result')).map((r) => JSON.parse(r.postData()));
          return posted.find((b) => b.call_id === `call-${n}`) ?? null;
        },
        { what: `the result of command ${n}` },
      );
    const cards = panel.getByRole('group', { name: 'Permission for run_command' });
    for (const [n, answer] of [
      [1, 'Deny'],
      [2, 'Allow'],
    ]) {
      await panel.getByRole('textbox', { name: 'Message' }).fill(`run it ${n}`);
      await panel.getByRole('button', { name: 'Send' }).click();
      // the card shows the command, whole, and nothing has run while it waits
      const card = cards.nth(n - 1);
      await card.getByText(`$ echo ran-${n} >> ${marker}`).waitFor();
      assert.equal(await readFile(marker, 'utf8').catch(() => ''), '');
      if (n === 1) await shot(s.page, 'command-question');
      await card.getByRole('button', { name: answer }).click();
      const posted = await result(n);
      if (answer === 'Deny') {
        assert.deepEqual({ output: posted.output, is_error: posted.is_error }, { output: 'run_command was not run: the user denied it', is_error: true });
        await card.getByText('Denied').waitFor();
      } else {
        assert.equal(posted.is_error, false, posted.output);
        assert.equal(JSON.parse(posted.output).exit_code, 0, posted.output);
      }
    }
    // only the allowed command ran
    assert.equal(await readFile(marker, 'utf8'), 'ran-2\n');
  } finally {
    await s.close();
  }
});

test('a conversation begun before another project opens runs and is kept in the project it was begun in', async () => {
  const { remote, runs } = await startTurnService((res) =>
    res.end(
      frame({ event: 'stream_start', stream_type: 'message' }) + frame({ event: 'delta', stream_type: 'message', content: 'answered where begun' }) + frame({ event: 'run_complete', summary: '' }),
    ),
  );
  // a remote model's turn names its folder to the service; Claude Code's runs in it
  const cases = [
    { model: 'Fake model', answer: 'answered where begun', folder: async () => runs.at(-1)?.workspace_root },
    { model: 'Sonnet', answer: 'you said: where am I', folder: async (log) => (await turnStarts(log)).at(-1)?.cwd },
  ];
  try {
    for (const c of cases) {
      const log = join(scratch, `claude-begun-in-${c.model.replace(' ', '-')}.jsonl`);
      const s = await startStudio({
        project: true,
        dist,
        userFiles: connectedOpenRouter([{ id: 'fake-model', name: 'Fake model' }]),
        serverEnv: { QUORVANE_CLAUDE: fakeClaude, FAKE_CLAUDE_LOG: log },
      });
      try {
        const inFirst = (path) => `${path}?project=${encodeURIComponent(s.projectDir)}`;
        const panel = await openPanel(s.page, s.site.origin);
        // a new conversation, begun with the first project open and not yet written in
        await panel.getByRole('button', { name: 'New conversation' }).click();
        await panel.getByRole('tab', { name: 'New conversation' }).waitFor();
        const second = await makeFixtureProject(join(s.home, 'second'));
        await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: second }) });
        await s.page.getByRole('tree', { name: 'Project files' }).locator('.tree-project', { hasText: 'second' }).waitFor();

        const picker = panel.getByRole('combobox', { name: 'Model' });
        await picker.selectOption((await picker.locator('option', { hasText: c.model }).first().getAttribute('value')) ?? '');
        await panel.getByRole('textbox', { name: 'Message' }).fill('where am I');
        await panel.getByRole('button', { name: 'Send' }).click();
        await panel.getByRole('log', { name: 'Conversation' }).getByText(c.answer).waitFor();
        await panel.getByRole('button', { name: 'Stop', exact: true }).waitFor({ state: 'detached' });
        await shot(s.page, `begun-in-${c.model.replace(' ', '-')}`);

        assert.equal(await c.folder(log), s.projectDir, `${c.model}: the turn works in the conversation's project`);
        const [summary] = await waitFor(
          async () => {
            const list = await api(s.server.base, inFirst('/api/conversations'));
            return list.length === 1 ? list : null;
          },
          { what: `${c.model}: the conversation kept with the project it was begun in` },
        );
        await waitFor(async () => (await api(s.server.base, inFirst(`/api/conversations/${summary.id}`))).messages.some((m) => m.kind === 'assistant_turn' && m.text === c.answer), {
          what: `${c.model}: its answer kept there`,
        });
        assert.deepEqual(await api(s.server.base, '/api/conversations'), [], `${c.model}: nothing of it in the project opened meanwhile`);
      } finally {
        await s.close();
      }
    }
  } finally {
    await remote.close();
  }
});

test("a remote model's command of a conversation begun before another project opens runs in the conversation's project", async () => {
  // each line's turn asks the page to run a command, and ends once its result is posted
  const asked = {
    'where am I': { command: 'pwd' },
    'in src': { command: 'pwd', cwd: 'src' },
    'in the other': { command: 'pwd', cwd: null },
  };
  const open = new Map();
  const { remote } = await startTurnService((res, body, seen) => {
    open.set(body.message, res);
    res.write(
      frame({ event: 'stream_start', stream_type: 'message' }) +
        frame({ event: 'client_tool_call', name: 'run_command', call_id: `call-${seen.length}`, channel: `ch-${seen.length}`, input: asked[body.message] }),
    );
  });
  const s = await startStudio({ services: [remote], project: true, dist, userFiles: connectedOpenRouter([{ id: 'fake-model', name: 'Fake model' }]) });
  try {
    await api(s.server.base, '/api/ui-state/selected-model', { method: 'PUT', body: JSON.stringify({ provider: 'openrouter', id: 'fake-model' }) });
    const first = await realpath(s.projectDir);
    const panel = await openPanel(s.page, s.site.origin);
    await panel.getByRole('button', { name: 'New conversation' }).click();
    await panel.getByRole('tab', { name: 'New conversation' }).waitFor();
    const second = await realpath(await makeFixtureProject(join(s.home, 'second')));
    asked['in the other'].cwd = join(second, 'src');
    await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: second }) });
    await s.page.getByRole('tree', { name: 'Project files' }).locator('.tree-project', { hasText: 'second' }).waitFor();
    // (the model picked is the open project's: it is picked there too)
    const picker = panel.getByRole('combobox', { name: 'Model' });
    await picker.selectOption((await picker.locator('option', { hasText: 'Fake model' }).first().getAttribute('value')) ?? '');

    const cards = panel.getByRole('group', { name: 'Permission for run_command' });
    // what each command answers: the folder it ran in, or why it did not run
    const cases = [
      { message: 'where am I', folder: first, shown: first },
      { message: 'in src', folder: join(first, 'src'), shown: 'src' },
      { message: 'in the other', refused: /^run_command failed: run_command: cwd escapes workspace root/, shown: join(second, 'src') },
    ];
    for (const [i, c] of cases.entries()) {
      await panel.getByRole('textbox', { name: 'Message' }).fill(c.message);
      await panel.getByRole('button', { name: 'Send' }).click();
      const card = cards.nth(i);
      // the card names the folder the command runs in
      await card.getByText(c.shown, { exact: true }).waitFor();
      if (i === 0) await shot(s.page, 'command-in-its-project');
      await card.getByRole('button', { name: 'Allow' }).click();
      const posted = await waitFor(
        () =>
          s.requests
            .filter((r) => r.url().endsWith('/api/claude/tool-result'))
            .map((r) => JSON.parse(r.postData()))
            .find((b) => b.call_id === `call-${i + 1}`) ?? null,
        {
          what: `the result of "${c.message}"`,
        },
      );
      if (c.refused) {
        assert.equal(posted.is_error, true, posted.output);
        assert.match(posted.output, c.refused);
      } else {
        assert.equal(posted.is_error, false, posted.output);
        assert.equal(JSON.parse(posted.output).stdout.trim(), c.folder, c.message);
      }
      open.get(c.message).end(frame({ event: 'run_complete', summary: '' }));
      await panel.getByRole('button', { name: 'Stop', exact: true }).waitFor({ state: 'detached' });
    }
  } finally {
    await s.close();
  }
});

test("a conversation begun before another project opens goes with its own project's instructions and slash commands", async () => {
  const { remote, runs } = await startTurnService((res, body) =>
    res.end(
      frame({ event: 'stream_start', stream_type: 'message' }) + frame({ event: 'delta', stream_type: 'message', content: `answered ${body.message}` }) + frame({ event: 'run_complete', summary: '' }),
    ),
  );
  const s = await startStudio({ services: [remote], project: true, dist, userFiles: connectedOpenRouter([{ id: 'fake-model', name: 'Fake model' }]) });
  try {
    await api(s.server.base, '/api/ui-state/selected-model', { method: 'PUT', body: JSON.stringify({ provider: 'openrouter', id: 'fake-model' }) });
    // each project keeps an instruction that goes with every turn and a slash command, by the same names
    const keep = async (which) => {
      await api(s.server.base, '/api/instructions', { method: 'POST', body: JSON.stringify({ name: 'house', description: '', body: `the ${which} project's rules`, type: 'auto' }) });
      await api(s.server.base, '/api/commands', { method: 'POST', body: JSON.stringify({ scope: 'workspace', name: 'greet', description: '', body: `greetings from the ${which}, $ARGUMENTS` }) });
    };
    await keep('first');
    const panel = await openPanel(s.page, s.site.origin);
    await panel.getByRole('button', { name: 'New conversation' }).click();
    await panel.getByRole('tab', { name: 'New conversation' }).waitFor();
    const second = await makeFixtureProject(join(s.home, 'second'));
    await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: second }) });
    await s.page.getByRole('tree', { name: 'Project files' }).locator('.tree-project', { hasText: 'second' }).waitFor();
    await keep('second');
    const picker = panel.getByRole('combobox', { name: 'Model' });
    await picker.selectOption((await picker.locator('option', { hasText: 'Fake model' }).first().getAttribute('value')) ?? '');

    for (const [i, { line, message }] of [
      { line: 'hello there', message: 'hello there' },
      { line: '/greet Ada', message: 'greetings from the first, Ada' },
    ].entries()) {
      await panel.getByRole('textbox', { name: 'Message' }).fill(line);
      await panel.getByRole('button', { name: 'Send' }).click();
      await panel.getByRole('log', { name: 'Conversation' }).getByText(`answered ${message}`).waitFor();
      await panel.getByRole('button', { name: 'Stop', exact: true }).waitFor({ state: 'detached' });
      assert.equal(runs.length, i + 1);
      assert.equal(runs[i].message, message, line);
      assert.match(runs[i].instructions ?? '', /the first project's rules/, line);
      assert.doesNotMatch(runs[i].instructions ?? '', /second/, line);
    }
  } finally {
    await s.close();
  }
});

test("a conversation begun before another project opens calls its own project's custom tools", async () => {
  // the model calls the project's tool "where", and the turn ends once its result is posted
  const { remote, runs } = await startTurnService((res) =>
    res.write(frame({ event: 'stream_start', stream_type: 'message' }) + frame({ event: 'client_tool_call', name: 'where', call_id: 'call-where', channel: 'ch-where', input: {} })),
  );
  const s = await startStudio({ services: [remote], project: true, dist, userFiles: connectedOpenRouter([{ id: 'fake-model', name: 'Fake model' }]) });
  try {
    await api(s.server.base, '/api/ui-state/selected-model', { method: 'PUT', body: JSON.stringify({ provider: 'openrouter', id: 'fake-model' }) });
    // each project keeps a tool of that name
    const keep = (which) =>
      api(s.server.base, '/api/custom-tools', {
        method: 'POST',
        body: JSON.stringify({ name: 'where', description: `the ${which} project's tool`, params: [], permission: 'none', scope: 'workspace', kind: 'bash', script: `echo ran-${which}-tool` }),
      });
    await keep('first');
    const panel = await openPanel(s.page, s.site.origin);
    await panel.getByRole('button', { name: 'New conversation' }).click();
    await panel.getByRole('tab', { name: 'New conversation' }).waitFor();
    const second = await makeFixtureProject(join(s.home, 'second'));
    await api(s.server.base, '/api/projects/open', { method: 'POST', body: JSON.stringify({ path: second }) });
    await s.page.getByRole('tree', { name: 'Project files' }).locator('.tree-project', { hasText: 'second' }).waitFor();
    await keep('second');
    const picker = panel.getByRole('combobox', { name: 'Model' });
    await picker.selectOption((await picker.locator('option', { hasText: 'Fake model' }).first().getAttribute('value')) ?? '');

    await panel.getByRole('textbox', { name: 'Message' }).fill('where is it');
    await panel.getByRole('button', { name: 'Send' }).click();
    const posted = await waitFor(() => s.requests.filter((r) => r.url().endsWith('/api/claude/tool-result')).map((r) => JSON.parse(r.postData()))[0] ?? null, { what: "the tool's result" });
    assert.deepEqual(
      runs[0].custom_tools.map((t) => t.description),
      ["the first project's tool"],
    );
    assert.equal(posted.is_error, false, posted.output);
    assert.equal(JSON.parse(posted.output).stdout.trim(), 'ran-first-tool');
  } finally {
    await s.close();
  }
});

test("a conversation moved from Codex to Claude Code and back goes on: no agent is handed the other's session", async () => {
  const remote = await startRegisteredRemote();
  const fakeCodex = resolve(here, '../../../tests/fixtures/acp/codex-acp');
  const claudeLog = join(scratch, 'claude-switch.jsonl');
  const s = await startStudio({
    services: [remote],
    project: true,
    dist,
    accountToken: 'account-token-1',
    serverEnv: { QUORVANE_CLAUDE: fakeClaude, FAKE_CLAUDE_LOG: claudeLog, QUORVANE_CODEX_ACP: fakeCodex, FAKE_ACP_LOG: join(scratch, 'codex-switch.jsonl') },
  });
  try {
    await api(s.server.base, '/api/claude/providers/enabled?provider=acp%3Acodex', { method: 'POST', body: JSON.stringify({ enabled: true }) });
    const pick = (provider, id) => api(s.server.base, '/api/ui-state/selected-model', { method: 'PUT', body: JSON.stringify({ provider, id }) });
    const log = () => s.page.getByRole('complementary', { name: 'Agent panel' }).getByRole('log', { name: 'Conversation' });
    /** Picks the model (the picker reads it as the page loads), reopens the conversation and says a line. */
    const turn = async (provider, id, text, answer) => {
      await pick(provider, id);
      const panel = await openPanel(s.page, s.site.origin);
      await panel.getByRole('textbox', { name: 'Message' }).fill(text);
      await panel.getByRole('button', { name: 'Send' }).click();
      await log().getByText(answer).last().waitFor();
      await waitFor(async () => (await panel.getByRole('button', { name: 'Stop', exact: true }).count()) === 0, { what: `the turn "${text}" ending` });
    };
    await turn('acp:codex', 'm0', 'say hello', 'hello from codex m0');
    await waitFor(async () => ((await api(s.server.base, '/api/ui-state/chat-open-tabs')) ?? []).length === 1, { what: 'the open tab kept' });
    await turn('claude_code', 'sonnet', 'now in claude', 'you said: now in claude');
    await turn('acp:codex', 'm0', 'back in codex', 'you said: back in codex');
    await turn('claude_code', 'sonnet', 'claude once more', 'you said: claude once more');
    assert.equal(await log().getByRole('alert').count(), 0, await log().innerText());
    // Claude Code was never handed Codex's session (the one session a conversation keeps is its last agent's)
    const starts = (await logLines(claudeLog)).filter((l) => l.argv?.includes('--include-partial-messages'));
    assert.equal(starts.length, 2);
    for (const { argv } of starts) assert.ok(!argv.some((a, i) => a.startsWith('--resume') && !/fake-session-1/.test(a === '--resume' ? argv[i + 1] : a)), argv.join(' '));
    await shot(s.page, 'switched-agents');
  } finally {
    await s.close();
  }
});

test('a tab closed while its turn runs ends the agent and keeps the turn marked as stopped', async () => {
  await withLongTurn('close-running', async (s, panel, agent) => {
    await panel.getByRole('log', { name: 'Conversation' }).getByRole('button', { name: /Bash/ }).first().waitFor();
    await panel.getByRole('button', { name: 'Close steps 400 every 40' }).click();
    await waitFor(() => !alive(agent.pid), { what: 'the agent of the closed tab gone' });
    const [summary] = await api(s.server.base, '/api/conversations');
    const stored = await waitFor(
      async () => {
        const c = await api(s.server.base, `/api/conversations/${summary.id}`);
        return c.messages.some((m) => m.kind === 'system_notice' && m.text === 'You stopped this turn.') ? c : null;
      },
      { what: 'the closed turn saved as stopped', timeoutMs: 20_000 },
    );
    assert.ok(stored.messages.some((m) => m.kind === 'tool_call'));
    assert.ok(!stored.messages.some((m) => m.kind === 'tool_call' && m.status === 'running'), 'no tool call left running');
    // opened again from the list, it reads as stopped
    await panel.getByRole('button', { name: 'Earlier conversations' }).click();
    await panel
      .getByRole('button', { name: /steps 400 every 40/ })
      .first()
      .click();
    await panel.getByRole('log', { name: 'Conversation' }).getByText('You stopped this turn.').waitFor();
    await shot(s.page, 'closed-running');
  });
});
