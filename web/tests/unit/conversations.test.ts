import { test } from 'node:test';
import assert from 'node:assert/strict';
import { emptyConversation, fileEdit, fromMessages, fromStored, lineDiff, mergeStored, savedBody, savedRecord, SaveLine, SubAgentRecorder, toMessages, turnHistory } from '../../src/core';

const T = 1767225600000;

test('a conversation saved and read back keeps every message, tool call and run mark, under ids of its own', () => {
  const items = [
    { kind: 'user', id: 'u1', text: 'fix it', at: T },
    { kind: 'run', id: 'r1', phase: 'start', runId: 'sess-1', model: 'sonnet', at: T },
    { kind: 'assistant', id: 'a1', text: 'Looking.', reasoning: 'think first', streaming: false, at: T + 1 },
    { kind: 'tool', id: 'toolu_1', name: 'Edit', input: '{"file_path":"a.ts","old_string":"a","new_string":"b"}', output: 'edited', isError: false, state: 'done', at: T + 2 },
    { kind: 'tool', id: 'toolu_2', name: 'Bash', input: '{"command":"ls"}', output: '', isError: false, state: 'aborted', at: T + 3 },
    { kind: 'notice', id: 'n1', level: 'warning', title: 'API retry', text: 'attempt 1 of 10', at: T + 4 },
    { kind: 'error', id: 'e1', text: 'Please sign in', code: 'auth_required', signIn: true, at: T + 5 },
    { kind: 'run', id: 'r2', phase: 'end', usage: { input: 10, output: 5, cacheRead: 3, cacheCreate: 2, cost: 0.01, contextWindow: 200000 }, at: T + 6 },
  ] as const;
  const messages = toMessages('c1', items as never, T + 9);
  assert.deepEqual(
    messages.map((m) => [m.kind, m.id]),
    [
      ['user_prompt', 'u1'],
      ['run_start', 'r1'],
      ['assistant_turn', 'a1'],
      ['tool_call', 'c1:toolu_1'],
      ['tool_call', 'c1:toolu_2'],
      ['system_notice', 'n1'],
      ['system_notice', 'e1'],
      ['run_end', 'r2'],
    ],
  );
  const edit = messages[3];
  assert.equal(edit.toolId, 'toolu_1');
  assert.deepEqual(edit.input, { file_path: 'a.ts', old_string: 'a', new_string: 'b' });
  assert.equal(edit.status, 'done');
  assert.equal(messages[4].status, 'error'); // stopped before it finished
  assert.ok(messages.every((m) => typeof m.timestamp === 'number'));

  const back = fromMessages('c1', JSON.parse(JSON.stringify(messages)));
  assert.deepEqual(
    back.map((i) => [i.kind, i.id]),
    [
      ['user', 'u1'],
      ['run', 'r1'],
      ['assistant', 'a1'],
      ['tool', 'toolu_1'],
      ['tool', 'toolu_2'],
      ['notice', 'n1'],
      ['error', 'e1'],
      ['run', 'r2'],
    ],
  );
  const tool = back[3] as { input: string; output: string; state: string };
  assert.deepEqual(JSON.parse(tool.input), { file_path: 'a.ts', old_string: 'a', new_string: 'b' });
  assert.equal(tool.output, 'edited');
  assert.equal((back[6] as { code?: string }).code, 'auth_required');
  assert.equal((back[2] as { reasoning: string }).reasoning, 'think first');
});

test('the saved record: title, times as text, model and session id; a stored one opens with its session to resume', () => {
  const c = {
    ...emptyConversation('c1', ' Fix it ', T),
    items: [{ kind: 'user', id: 'u1', text: 'fix it', at: T }],
    model: 'sonnet',
    provider: 'claude_code',
    cliConversationId: 'sess-1',
  };
  const record = savedRecord(c as never, T + 5);
  assert.equal(record.title, 'Fix it');
  assert.equal(record.created_at, String(T));
  assert.equal(record.updated_at, String(T + 5));
  assert.equal(record.platform, 'code');
  assert.equal(record.cli_conversation_id, 'sess-1');
  assert.deepEqual(record.model_selection, { provider: 'claude_code', id: 'sonnet' });
  const reopened = fromStored({
    id: 'c1',
    title: 'Fix it',
    created_at: String(T),
    updated_at: String(T + 5),
    messages: record.messages,
    cli_conversation_id: 'sess-1',
    model_selection: record.model_selection,
    session_number: 3,
  });
  assert.equal(reopened.cliConversationId, 'sess-1');
  assert.equal(reopened.sessionNumber, 3);
  assert.equal(reopened.provider, 'claude_code');
  assert.equal(reopened.items.length, 1);
  // an imported session (an importer's tool call still running at the end) reads as stopped, its provider Claude Code
  const imported = fromStored({
    id: 's',
    title: 't',
    source: 'claude_code_import',
    messages: [{ id: 'tu1', kind: 'tool_call', toolId: 'tu1', name: 'Edit', input: { value: 'raw' }, status: 'running', timestamp: T }],
  });
  assert.equal(imported.provider, 'claude_code');
  assert.deepEqual(
    imported.items.map((i) => [i.kind, (i as { state?: string }).state, (i as { input?: string }).input]),
    [['tool', 'aborted', 'raw']],
  );
});

test('a save while a turn runs ends with the cut-short mark; the one at its end has none; closed questions say why', () => {
  const base = { id: 'c1', title: 't', steerChannel: null, queued: [], suggestion: null, usage: null, outputTokens: null, agents: null, rateLimit: null, model: 'sonnet', createdAt: T };
  const items = [
    { kind: 'user', id: 'u1', text: 'go', at: T },
    { kind: 'permission', id: 'p1', channel: 'ch', requestId: 'r1', name: 'Bash', permissionClass: 'shell', input: '{}', answer: null, closed: 'stopped', at: T + 1 },
  ];
  const cases = [
    { busy: true, last: ['system_notice', 'warning', 'This turn was cut short — the agent may have done more than is shown'] },
    { busy: false, last: ['system_notice', 'info', 'Bash asked for shell permission: stopped before an answer'] },
  ];
  for (const c of cases) {
    const { messages } = savedRecord({ ...base, items, busy: c.busy } as never, T + 5);
    const last = messages[messages.length - 1] as unknown as { kind: string; level: string; text: string };
    assert.deepEqual([last.kind, last.level, last.text], c.last, JSON.stringify(c));
    // the mark reads back as a notice of the conversation
    const back = fromMessages('c1', messages);
    assert.equal(back.length, messages.length);
  }

  // a turn whose run's end came on the stream is whole, though the page still waits for the
  // stream to close (a window closed in between); a sub-agent still running keeps it going
  const user = { kind: 'user', id: 'u2', text: 'go', at: T };
  const start = { kind: 'run', id: 'r1', phase: 'start', runId: 's1', model: 'sonnet', at: T + 1 };
  const answer = { kind: 'assistant', id: 'a1', text: 'done', streaming: false, at: T + 2 };
  const end = { kind: 'run', id: 'r2', phase: 'end', usage: null, at: T + 3 };
  const agent = (state: string) => ({ kind: 'tool', id: 't1', toolId: 'toolu_1', name: 'Agent', input: '{}', state: 'done', agent: state, at: T + 2 });
  const turns = [
    { what: 'run under way', items: [user, start, answer], marked: true },
    { what: 'run ended', items: [user, start, answer, end], marked: false },
    { what: 'background agent running after the run ended', items: [user, start, agent('running'), answer, end], marked: true },
    { what: 'background agent ended, its run ended', items: [user, start, agent('ended'), answer, end], marked: false },
    { what: 'an earlier run ended, this prompt sent', items: [user, start, answer, end, { ...user, id: 'u3' }], marked: true },
  ];
  for (const turn of turns) {
    const { messages } = savedRecord({ ...base, items: turn.items, busy: true } as never, T + 5);
    assert.equal(
      messages.some((m) => (m as { text?: string }).text === 'This turn was cut short — the agent may have done more than is shown'),
      turn.marked,
      turn.what,
    );
  }
});

test('earlier turns for a provider without a session: user lines and answers, merged by role, nothing else', () => {
  const history = turnHistory([
    { kind: 'user', id: '1', text: 'one' },
    { kind: 'assistant', id: '2', text: 'first', reasoning: '', streaming: false },
    { kind: 'tool', id: '3', name: 'x', input: '', output: '', isError: false, state: 'done' },
    { kind: 'assistant', id: '4', text: 'second', reasoning: '', streaming: false },
    { kind: 'assistant', id: '5', text: '  ', reasoning: 'only thought', streaming: false },
    { kind: 'user', id: '6', text: 'two' },
  ] as never);
  assert.deepEqual(history, [
    { role: 'user', content: 'one' },
    { role: 'assistant', content: 'first\n\nsecond' },
    { role: 'user', content: 'two' },
  ]);
});

test('line diffs of edits', () => {
  const cases: [string, string, string][] = [
    ['a\nb\nc\n', 'a\nB\nc\n', ' a|-b|+B| c'],
    ['', 'x\ny', '+x|+y'],
    ['x\ny', '', '-x|-y'],
    ['a\nb', 'a\nb', ' a| b'],
    ['a\nx\nb\ny', 'a\nb\nz', ' a|-x| b|-y|+z'],
  ];
  for (const [before, after, want] of cases) {
    assert.equal(
      lineDiff(before, after)
        .map((l) => l.op + l.text)
        .join('|'),
      want,
      `${JSON.stringify(before)} → ${JSON.stringify(after)}`,
    );
  }
  const edit = fileEdit({ file_path: 'src/a.ts', old_string: 'let a = 1;\n', new_string: 'let a = 2;\nlet b = 3;\n' });
  assert.equal(edit?.path, 'src/a.ts');
  assert.deepEqual([edit?.added, edit?.removed], [2, 1]);
  assert.equal(fileEdit({ file_path: 'new.txt', content: 'one\ntwo\n' })?.added, 2);
  assert.equal(
    fileEdit({
      file_path: 'm.ts',
      edits: [
        { old_string: 'a', new_string: 'b' },
        { old_string: 'c', new_string: 'd' },
      ],
    })?.removed,
    2,
  );
  assert.equal(fileEdit({ command: 'ls' }), null);
  assert.equal(fileEdit({ file_path: 'a.ts' }), null); // a read names a file and changes nothing
});

test('the sub-agent recorder names what it still follows as live, and closes an agent whose end never came as failed', async () => {
  const posts: string[] = [];
  const bodies = new Map<string, unknown>();
  let n = 0;
  const r = new SubAgentRecorder(
    'c1',
    'claude_code',
    async (path, body) => void (posts.push(path), bodies.set(path, body)),
    () => {},
    () => `task-${++n}`,
  );
  assert.deepEqual(r.liveIds(), []);
  r.handle('run_start', { type: 'run_start', run_id: 'x' });
  assert.deepEqual(r.liveIds(), []); // a task without agents is not written, so not live either
  r.handle('agent_step', { event: 'agent_step', agent_id: 'a1', step: 'start', task: 'Look' });
  r.handle('agent_step', { event: 'agent_step', agent_id: 'a2', step: 'start', task: 'Test' });
  assert.deepEqual(r.liveIds(), ['task-1', 'a1', 'a2']);
  r.handle('agent_step', { event: 'agent_step', agent_id: 'a1', step: 'end', text: 'done' });
  assert.deepEqual(r.liveIds(), ['task-1', 'a2']);
  await r.closeTask();
  assert.deepEqual(r.liveIds(), []);
  assert.ok(posts.includes('/api/agents/tasks/task-1/close'));
  assert.deepEqual(
    posts.filter((p) => p.endsWith('/close')),
    ['/api/agents/spawns/a1/close', '/api/agents/spawns/a2/close', '/api/agents/tasks/task-1/close'],
  );
  const closed = (id: string) => bodies.get(`/api/agents/spawns/${id}/close`) as { status: string; report: string };
  assert.deepEqual([closed('a1').status, closed('a2').status, closed('a2').report], ['done', 'failed', 'The turn ended before this agent finished.']);
});

test('a save refused as stale merges by message id: its own changes stay, the other window’s come in where they were', () => {
  const user = (id: string, text: string) => ({ kind: 'user', id, text, at: T });
  const answer = (id: string, text: string) => ({ kind: 'assistant', id, text, reasoning: '', streaming: false, at: T });
  const said = (id: string, kind: string, text: string) => ({ id, kind, text, timestamp: T });
  // This window read revision 3 …
  const read = fromStored({
    id: 'c1',
    title: 't',
    created_at: String(T),
    updated_at: String(T),
    revision: 3,
    messages: [
      said('u0', 'user_prompt', 'first'),
      said('a0', 'assistant_turn', 'one, so'),
      said('x0', 'user_prompt', 'removed here'),
      said('gone-there', 'user_prompt', 'they removed it'),
      said('e0', 'user_prompt', 'edited here'),
    ],
  });
  assert.deepEqual(read.stored?.ids, ['u0', 'a0', 'x0', 'gone-there', 'e0']);
  // … then removed x0, changed e0, and added a tool call and a turn of its own.
  const mine = {
    ...read,
    items: [
      ...read.items.filter((i) => i.id !== 'x0').map((i) => (i.id === 'e0' ? { ...i, text: 'edited here, mine' } : i)),
      { kind: 'tool', id: 'toolu_9', name: 'Bash', input: '{}', output: 'ok', isError: false, state: 'done', at: T },
      user('u1', 'mine'),
      answer('a1', 'mine too'),
      answer('empty', ''),
    ],
  };
  // The other window meanwhile saved u2 a2 after a0, ran a0 on to its end, removed "gone-there" and changed e0 too.
  const theirs = {
    id: 'c1',
    title: 't',
    revision: 5,
    session_number: 4,
    messages: [
      said('u0', 'user_prompt', 'first'),
      said('a0', 'assistant_turn', 'one, so it ends'),
      said('u2', 'user_prompt', 'theirs'),
      said('a2', 'assistant_turn', 'theirs too'),
      said('x0', 'user_prompt', 'removed here'),
      said('e0', 'user_prompt', 'edited there'),
      { id: 'c1:toolu_7', kind: 'tool_call', toolId: 'toolu_7', name: 'Read', status: 'done', output: 'x', timestamp: T },
    ],
  };
  const merged = mergeStored(mine as never, theirs);
  assert.deepEqual(
    merged.items.map((i) => i.id),
    ['u0', 'a0', 'u2', 'a2', 'e0', 'toolu_7', 'toolu_9', 'u1', 'a1', 'empty'],
  );
  const text = (id: string) => (merged.items.find((i) => i.id === id) as { text: string }).text;
  assert.equal(text('a0'), 'one, so it ends', 'unchanged here: the copy the other window ran on comes in');
  assert.equal(text('e0'), 'edited here, mine', 'changed here: this window’s copy stands');
  assert.deepEqual(merged.stored?.ids, ['u0', 'a0', 'u2', 'a2', 'x0', 'e0', 'c1:toolu_7']);
  assert.equal(merged.stored?.revision, 5);
  assert.equal(merged.sessionNumber, 4);
  const record = savedRecord(merged, T);
  assert.equal(record.revision, 5, 'the next save names the revision merged in');
  assert.deepEqual(
    record.messages.map((m) => m.id),
    ['u0', 'a0', 'u2', 'a2', 'e0', 'c1:toolu_7', 'c1:toolu_9', 'u1', 'a1'],
  );
  // Merged again against the same revision, nothing moves: the merge is its own base.
  assert.deepEqual(
    mergeStored(merged, theirs).items.map((i) => i.id),
    merged.items.map((i) => i.id),
  );
  // Nothing stored any more (removed from another window): every item of this window stays, at revision 0.
  const alone = mergeStored(mine as never, null);
  // nothing stored: no session either, which a copy stored later by another window may bring
  assert.deepEqual(alone.stored, { revision: 0, ids: [], sums: {}, session: null });
  assert.deepEqual(
    alone.items.map((i) => i.id),
    mine.items.map((i) => i.id),
  );
});

test("a merge takes the stored last turn's figures unless this window ran that turn or runs one now", () => {
  const said = (id: string, kind: string, text: string) => ({ id, kind, text, timestamp: T });
  const usage = (input: number) => ({ inputTokens: input, outputTokens: 1, cacheReadInputTokens: 0, cacheCreationInputTokens: 0, costUsd: null, contextWindow: null });
  const stored = (revision: number, messages: unknown[], input: number | null) => ({
    id: 'c1',
    title: 't',
    created_at: String(T),
    updated_at: String(T),
    revision,
    messages,
    ...(input === null ? {} : { usage: usage(input) }),
  });
  const first = [said('u0', 'user_prompt', 'first'), said('a0', 'assistant_turn', 'one')];
  const read = fromStored(stored(2, first, 10));
  const mine = { ...read, usage: { ...read.usage!, input: 20 } };
  const cases = [
    // what this window holds, what the store holds now, the input tokens the line under it then tells
    { name: 'another window ran a newer turn', mine, theirs: stored(3, [...first, said('u1', 'user_prompt', 'theirs')], 30), input: 30 },
    {
      name: "another window's turn goes on (its figures so far)",
      mine: { ...mine, items: [...mine.items, ...fromMessages('c1', [said('u1', 'user_prompt', 'theirs')])] },
      theirs: stored(3, [...first, said('u1', 'user_prompt', 'theirs')], 40),
      input: 40,
    },
    { name: 'the same last turn, read from the store', mine, theirs: stored(3, first, 50), input: 50 },
    { name: 'the last turn ran here', mine: { ...mine, usageHere: true }, theirs: stored(3, first, 60), input: 20 },
    { name: 'a turn runs here', mine: { ...mine, busy: true }, theirs: stored(3, [...first, said('u1', 'user_prompt', 'theirs')], 70), input: 20 },
    { name: 'a newer turn of another window after one ran here', mine: { ...mine, usageHere: true }, theirs: stored(3, [...first, said('u1', 'user_prompt', 'theirs')], 80), input: 80 },
  ];
  for (const c of cases) assert.equal(mergeStored(c.mine as never, c.theirs).usage?.input, c.input, c.name);
  // a stored conversation without figures tells none
  assert.equal(mergeStored(mine as never, stored(3, [...first, said('u1', 'user_prompt', 'theirs')], null)).usage, null);
});

test("a save's body made from kept forms is the whole record, byte for byte in meaning, as each item changes", async () => {
  const base = { id: 'c1', title: 'Fix ✓ “it”', createdAt: T, stored: { revision: 4, ids: [], sums: {} }, model: 'sonnet', provider: 'claude_code', cliConversationId: 'sess-1' };
  const user = { kind: 'user', id: 'u1', text: 'fix it — now 🙂', at: T };
  const tool = { kind: 'tool', id: 'toolu_1', name: 'Bash', input: '{"command":"ls"}', output: 'a\nb', isError: false, state: 'running', at: T + 1 };
  const timeless = { kind: 'notice', id: 'n1', level: 'info', title: '', text: 'no time of its own' };
  const answer = { kind: 'assistant', id: 'a1', text: 'Done.', reasoning: '', streaming: false, at: T + 2 };
  const cases = [
    { name: 'a running turn (cut mark at the end)', items: [user, tool], busy: true },
    { name: 'the same tool, now done (a new item)', items: [user, { ...tool, state: 'done' }], busy: true },
    { name: 'an item with no time takes the save time', items: [user, timeless, answer], busy: false },
    { name: 'an empty answer is left out', items: [user, { ...answer, id: 'a2', text: '' }], busy: false },
    { name: 'no items', items: [], busy: false },
  ];
  for (const c of cases) {
    for (const conversationId of ['c1', 'c2']) {
      const conversation = { ...base, id: conversationId, items: c.items, busy: c.busy } as never;
      const { body, revision, ids } = savedBody(conversation, T + 9);
      const whole = savedRecord(conversation, T + 9);
      const sent = JSON.parse(await body.text());
      assert.deepEqual(sent, whole, `${c.name} (${conversationId})`);
      assert.equal(body.type, 'application/json');
      assert.equal(revision, 4);
      assert.deepEqual(
        ids,
        whole.messages.map((m) => m.id),
        c.name,
      );
    }
  }
});

test('saves go one at a time: asks while one is under way fold into the one waiting, each settles when a save that covers it ends', async () => {
  const cases = [
    { name: 'three asks during one save: one more save, the newest', during: ['b', 'c', 'd'], saved: ['a', 'd'] },
    { name: 'none during: one save', during: [], saved: ['a'] },
    { name: 'a failing save lets the waiting one go', during: ['b'], saved: ['a', 'b'], failFirst: true },
  ];
  for (const c of cases) {
    const saved: string[] = [];
    let inFlight = 0;
    let most = 0;
    let release: () => void = () => {};
    const line = new SaveLine<string>(async (ask) => {
      inFlight += 1;
      most = Math.max(most, inFlight);
      saved.push(ask);
      if (saved.length === 1) await new Promise<void>((r) => (release = r));
      inFlight -= 1;
      if (c.failFirst && saved.length === 1) throw new Error('refused');
    });
    const settled: string[] = [];
    const first = line.ask('a').then(
      () => settled.push('a'),
      (error: Error) => settled.push(`a: ${error.message}`),
    );
    const later = c.during.map((ask) => line.ask(ask).then(() => settled.push(ask)));
    // the line falls idle only once the waiting save is done too, failed or not
    let idleAfter: string[] | null = null;
    const idle = line.settled().then(() => (idleAfter = [...saved]));
    await Promise.resolve();
    assert.deepEqual(settled, [], c.name);
    release();
    await Promise.all([first, ...later, idle]);
    assert.deepEqual(saved, c.saved, c.name);
    assert.equal(most, 1, c.name);
    assert.deepEqual(settled, [c.failFirst ? 'a: refused' : 'a', ...c.during], c.name);
    assert.deepEqual(idleAfter, c.saved, c.name);
    await line.settled(); // idle: at once
  }
  // the fold is the caller's: here a flag asked once stays
  const seen: { keep: boolean }[] = [];
  let open: () => void = () => {};
  const line = new SaveLine<{ keep: boolean }>(
    async (ask) => {
      seen.push(ask);
      if (seen.length === 1) await new Promise<void>((r) => (open = r));
    },
    (waiting, newer) => ({ keep: waiting.keep || newer.keep }),
  );
  const all = [line.ask({ keep: false }), line.ask({ keep: true }), line.ask({ keep: false })];
  await Promise.resolve();
  open();
  await Promise.all(all);
  assert.deepEqual(seen, [{ keep: false }, { keep: true }]);
});

test("a turn takes the user's instructions and slash commands as they are stored", async () => {
  const { applyUserTexts } = await import('../../src/core');
  const project = [
    { name: 'style', description: '', body: '  Use tabs.\n', type: 'auto' },
    { name: 'release', description: 'steps', body: 'Bump the version first.', type: 'manual' },
    { name: 'quiet', description: '', body: '   ', type: 'auto' },
  ] as const;
  const commands = [
    { name: 'review', description: '', body: 'Review $ARGUMENTS for bugs.', scope: 'user' },
    { name: 'review', description: '', body: 'Review $ARGUMENTS closely.', scope: 'workspace' },
    { name: 'plan', description: '', body: 'Write a plan.\n', scope: 'user' },
  ] as const;
  const texts = { global: ' Answer in English. ', project: [...project], commands: [...commands] };
  const cases: [string, string, string | null][] = [
    ['fix it', 'fix it', 'Answer in English.\n\nUse tabs.'],
    // the workspace's command shadows the user's of the same name
    ['/review src/a.ts', 'Review src/a.ts closely.', 'Answer in English.\n\nUse tabs.'],
    ['/plan', 'Write a plan.', 'Answer in English.\n\nUse tabs.'],
    ['/plan\nfor the parser', 'Write a plan.\n\nfor the parser', 'Answer in English.\n\nUse tabs.'],
    // a manual instruction is read when asked for by name
    ['/release now', '/release now', 'Answer in English.\n\nUse tabs.\n\nBump the version first.'],
    // an auto instruction's name is no command; unknown names and paths stay as typed
    ['/style', '/style', 'Answer in English.\n\nUse tabs.'],
    ['/nothing here', '/nothing here', 'Answer in English.\n\nUse tabs.'],
    ['/usr/bin/env is odd', '/usr/bin/env is odd', 'Answer in English.\n\nUse tabs.'],
    ['/reviewer', '/reviewer', 'Answer in English.\n\nUse tabs.'],
  ];
  for (const [text, message, instructions] of cases) assert.deepEqual(applyUserTexts(text, texts), { message, instructions }, text);
  assert.deepEqual(applyUserTexts('hi', { global: '\n', project: [], commands: [] }), { message: 'hi', instructions: null });
});
