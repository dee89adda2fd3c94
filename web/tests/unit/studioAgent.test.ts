import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  agentOffers,
  checkView,
  doorPrompt,
  foldBars,
  foldShare,
  viewLayout,
  HubBackoff,
  HubPeer,
  isHubMessage,
  localTimeText,
  memoryTurns,
  MemoryLedgers,
  messageId,
  PICTURE_EARLIER,
  peerAddress,
  shapeMessages,
  type AgentEntry,
  type HubSocket,
} from '../../src/core';

const png = (n: number) => `data:image/png;base64,AAA${n}`;

test('message shaping: the last 16 entries, the user first, pictures bounded', () => {
  const twenty: AgentEntry[] = Array.from({ length: 20 }, (_, i) => ({ role: i % 2 ? 'assistant' : 'user', text: `line ${i}` }));
  const lines = shapeMessages(twenty);
  // entries 4..19 are kept; entry 4 is a user line, so nothing leads with the assistant
  assert.equal(lines[0].text, 'line 4');
  assert.equal(lines.length, 16);
  const odd = shapeMessages(twenty.slice(1)); // 19 entries: 3..18 kept, 3 is an assistant line
  assert.equal(odd[0].role, 'user');
  assert.equal(odd[0].text, 'line 4');

  const ten = shapeMessages([{ role: 'user', text: 'look', images: Array.from({ length: 10 }, (_, i) => png(i)) }]);
  assert.deepEqual(ten[0].images, [png(6), png(7), png(8), png(9)]);
  assert.equal(ten[0].text, `look\n\n${PICTURE_EARLIER}`);

  // 8 in all, newest line first
  const many = shapeMessages([
    { role: 'user', text: '', images: [png(1), png(2), png(3)] },
    { role: 'assistant', text: 'ok' },
    { role: 'user', text: 'a', images: [png(4), png(5), png(6)] },
    { role: 'assistant', text: 'ok' },
    { role: 'user', text: 'b', images: [png(7), png(8), png(9)] },
  ]);
  assert.deepEqual(many.map((l) => l.images.length), [2, 0, 3, 0, 3]);
  assert.equal(many[0].text, PICTURE_EARLIER);
});

test('message shaping: markers, context and merged roles', () => {
  const lines = shapeMessages([
    { role: 'assistant', text: 'hello there' },
    { role: 'user', text: 'first', context: { text: 'old context' } },
    { role: 'user', text: 'x', error: true },
    { role: 'assistant', text: '', action: { tool: 'read_theme', text: 'read' } },
    { role: 'assistant', text: '', action: { tool: 'propose_theme', text: 'shown', input: { name: 'Dusk', intent: 'drop me' } } },
    { role: 'user', text: 'the theme changed', event: true },
    { role: 'user', text: 'hi', from: 'Scout' },
    { role: 'user', text: '  second  ', images: [png(1)], context: { text: 'selected code', images: [png(0)] } },
  ]);
  assert.deepEqual(lines, [
    { role: 'user', text: 'first', images: [] },
    { role: 'assistant', text: '(The concept card I showed: {"name":"Dusk"})', images: [] },
    {
      role: 'user',
      text: "(Studio, not the user: the theme changed)\n\n[from Scout, not the user] hi\n\nsecond\n\n(With the line, from the page, not the user's words:)\nselected code",
      images: [png(0), png(1)],
    },
  ]);
  assert.equal(shapeMessages([{ role: 'user', text: 'y'.repeat(13000) }])[0].text.length, 12000);
});

test('the door prompt and local time', () => {
  assert.equal(doorPrompt([{ role: 'user', text: '', images: [png(1)] }]), '(the user sent a picture)');
  assert.equal(
    doorPrompt([
      { role: 'user', text: 'a', images: [] },
      { role: 'assistant', text: 'b', images: [] },
      { role: 'user', text: 'c', images: [] },
    ]),
    '<conversation_so_far>\nUSER: a\n\nYOU: b\n</conversation_so_far>\n\nc',
  );
  const text = localTimeText(new Date(2026, 0, 2, 3, 4, 5));
  assert.match(text, /^2026-01-02T03:04:05[+-]\d\d:\d\d$/);
});

test('view cards: what to fix, and folding bars', () => {
  const bars = { type: 'bars', items: [{ label: 'a', value: 1 }] };
  assert.deepEqual(checkView({ title: 'ok', blocks: [bars] }), []);
  assert.notDeepEqual(checkView({ blocks: Array(9).fill(bars) }), []);
  const wrong: [unknown, RegExp][] = [
    [{ blocks: [] }, /1 to 8/],
    [{ blocks: [{ type: 'pie' }] }, /type must be/],
    [{ blocks: [{ type: 'stats', items: Array(7).fill({ label: 'x', value: 1 }) }] }, /at most 6/],
    [{ blocks: [{ type: 'meter', label: 'm', value: 1 }] }, /max/],
    [{ blocks: [{ type: 'heatmap', xLabels: ['a'], yLabels: ['y'], values: [[1, 2]] }] }, /one number per x label/],
    [{ blocks: [{ type: 'table', columns: [{ key: 'k', label: 'K', format: 'money' }], rows: [] }] }, /format must be/],
    [{ blocks: [bars], notes: ['1', '2', '3', '4', '5'] }, /at most 4 notes/],
    [{ blocks: [{ type: 'stats', items: [{ label: 'x', value: 1, trend: [1, 'up'] }] }] }, /trend must be a list of numbers/],
    [{ blocks: [{ type: 'bars', items: [{ label: 'x', value: 1, badge: { warnAt: 1 } }] }] }, /badge needs a label/],
    [{ blocks: [{ type: 'timeseries', x: { key: 'd' }, series: [{ key: 'a', label: 'A' }], rows: [], stacked: true }] }, /stacked goes with mark "column"/],
  ];
  for (const [args, want] of wrong) assert.match(checkView(args).join('\n'), want, JSON.stringify(args));

  const twelve = Array.from({ length: 12 }, (_, i) => ({ label: `l${i}`, value: i + 1 }));
  const folded = foldBars(twelve);
  assert.equal(folded.length, 9);
  assert.deepEqual(folded[8], { label: 'Other', value: 1 + 2 + 3 + 4 });
  assert.equal(foldBars(twelve, 20).length, 12);

  // colours go to labels in the order the card paints them; folded labels get none
  const card = viewLayout({
    blocks: [
      { type: 'share', items: twelve.slice(0, 8) },
      { type: 'timeseries', x: { key: 'day' }, series: [{ key: 'a', label: 'l0' }, { key: 'b', label: 'new' }], rows: [] },
      { type: 'table', columns: [{ key: 'k', label: 'K' }], rows: Array(13).fill({ k: 1 }) },
    ],
  });
  assert.deepEqual([...card.colours.map.keys()], ['l7', 'l6', 'l5', 'l4', 'l3', 'l2', 'l0', 'new']);
  assert.deepEqual(card.cut, ['blocks[0]: 2 smallest items folded into "Other"', 'blocks[2]: 3 rows beyond the limit of 10 not shown']);
  assert.deepEqual(foldShare(twelve.slice(0, 6)).map((i) => i.label), ['l5', 'l4', 'l3', 'l2', 'l1', 'l0']);
});

test('hub: addresses, back-off, envelopes and ids', () => {
  const cases: [string, string][] = [['My Plugin!', 'agent:my-plugin'], ['--', 'agent:plugin'], ['a.b_c-d', 'agent:a.b_c-d'], ['Ünïcode  Tool', 'agent:n-code-tool']];
  for (const [id, want] of cases) assert.equal(peerAddress(id), want);
  const b = new HubBackoff();
  assert.deepEqual([b.next(), b.next(), b.next(), b.next(), b.next(), b.next(), b.next()], [500, 1000, 2000, 4000, 8000, 15000, 15000]);
  b.reset();
  assert.equal(b.next(), 500);
  assert.equal(isHubMessage({ v: 1, kind: 'request' }), true);
  assert.equal(isHubMessage({ v: 2, kind: 'request' }), false);
  assert.equal(isHubMessage({ v: 1, kind: 'shout' }), false);
  assert.match(messageId('r'), /^r-[0-9a-z]+-[0-9a-z]+-[0-9a-z]{4}$/);
  assert.notEqual(messageId('a'), messageId('a'));
});

class FakeSocket implements HubSocket {
  readyState = 0;
  sent: Record<string, unknown>[] = [];
  closed: [number?, string?] | null = null;
  onopen: ((ev: unknown) => void) | null = null;
  onclose: ((ev: unknown) => void) | null = null;
  onerror: ((ev: unknown) => void) | null = null;
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  send(data: string) { this.sent.push(JSON.parse(data)); }
  close(code?: number, reason?: string) { this.closed = [code, reason]; this.readyState = 3; }
  openNow() { this.readyState = 1; this.onopen?.({}); }
  deliver(m: unknown) { this.onmessage?.({ data: JSON.stringify(m) }); }
  drop() { this.readyState = 3; this.onclose?.({}); }
}

const settle = () => new Promise((r) => setImmediate(r));

interface Agent {
  lent: { name: string; description: string; parameters: unknown }[];
  turns: { text: string; from: string }[];
}

function fixture(refuse?: () => never) {
  const sockets: FakeSocket[] = [];
  const timers: { fn: () => void; ms: number }[] = [];
  const agent: Agent = { lent: [{ name: 'lookup', description: 'finds', parameters: {} }], turns: [] };
  const peer = new HubPeer({
    url: 'ws://hub',
    address: peerAddress('Demo'),
    about: 'Demo, Demo\'s agent',
    open: async () => { refuse?.(); const s = new FakeSocket(); sockets.push(s); return s; },
    offers: agentOffers({
      busy: () => false,
      lentTools: () => agent.lent,
      callTool: async (name) => ({ ok: true, text: `ran ${name}` }),
      runTurn: async (line, signal, hooks) => {
        agent.turns.push(line);
        hooks.toolStarted('lookup', {});
        hooks.toolEnded('lookup', { ok: true, text: 'z'.repeat(5000) });
        if (line.text === 'wait') await new Promise((_, reject) => signal.addEventListener('abort', () => reject(new Error('aborted'))));
        return 'done';
      },
      history: () => [
        { role: 'user', text: 'q', from: 'x' },
        { role: 'user', text: 'studio note', event: true },
        { role: 'tool', text: 't', tool: 'lookup', ok: true, detail: 'd'.repeat(3000) },
      ],
    }),
    setTimer: (fn, ms) => { timers.push({ fn, ms }); return timers.length - 1; },
    clearTimer: () => undefined,
  });
  return { peer, sockets, timers, agent };
}

async function joined() {
  const f = fixture();
  f.peer.start();
  await settle();
  const s = f.sockets[0];
  s.openNow();
  const hello = s.sent[0];
  assert.equal(hello.method, 'hello');
  assert.equal(hello.to, 'hub');
  s.deliver({ v: 1, kind: 'response', id: 'x', re: hello.id, ok: true, payload: { address: 'agent:demo' } });
  await settle();
  assert.equal(f.peer.state, 'online');
  return { ...f, s };
}

test('hub peer: answers only what it offers and only version 1', async () => {
  const { s, agent } = await joined();
  const before = s.sent.length;
  s.deliver({ v: 2, id: 'q0', kind: 'request', from: 'cli:1', method: 'tools' });
  s.deliver({ v: 1, id: 'q0', kind: 'whisper', from: 'cli:1', method: 'tools' });
  await settle();
  assert.equal(s.sent.length, before);
  const answers = async (id: string, method: string, payload?: unknown) => {
    s.deliver({ v: 1, id, kind: 'request', from: 'cli:1', to: 'agent:demo', method, payload });
    for (let i = 0; i < 5; i++) await settle();
    return s.sent.find((m) => m.kind === 'response' && m.re === id) as { ok: boolean; payload?: any; error?: { code: string; message: string } };
  };
  assert.deepEqual((await answers('q1', 'dance')).error, { code: 'no_method', message: 'agent:demo does not offer dance' });
  assert.deepEqual((await answers('q2', 'tools')).payload, [{ name: 'lookup', description: 'finds', parameters: {} }]);
  assert.deepEqual((await answers('q3', 'ask', {})).error, { code: 'bad_request', message: 'ask needs { text } or { images }' });
  assert.equal((await answers('q4', 'call', { name: 'secret' })).error?.code, 'bad_request');
  assert.deepEqual((await answers('q5', 'call', { name: 'lookup', input: {} })).payload, { ok: true, text: 'ran lookup', pictures: [] });
  const ask = await answers('q6', 'ask', { text: 'hi', sender: { name: 'n'.repeat(80) } });
  assert.equal(ask.payload.text, 'done');
  assert.equal(agent.turns.at(-1)!.from, 'n'.repeat(60));
  const ended = s.sent.find((m) => m.re === 'q6' && m.method === 'tool.ended') as { payload: { text: string } };
  assert.equal(ended.payload.text.length, 4000);
  const history = await answers('q7', 'history', { last: 5 });
  assert.equal(history.payload.lines.length, 2);
  assert.equal(history.payload.lines[1].detail.length, 2000);
  // cancelling an ask stops the turn and answers cancelled
  s.deliver({ v: 1, id: 'q8', kind: 'request', from: 'cli:1', method: 'ask', payload: { text: 'wait' } });
  await settle();
  s.deliver({ v: 1, kind: 'cancel', re: 'q8' });
  for (let i = 0; i < 5; i++) await settle();
  const cancelled = s.sent.find((m) => m.re === 'q8' && m.kind === 'response') as { error: { code: string; message: string } };
  assert.deepEqual(cancelled.error, { code: 'cancelled', message: 'stopped, as asked' });
});

test('hub peer: requests, failures and retries', async () => {
  const { peer, s, sockets, timers } = await joined();
  const pending = peer.request('cli:1', 'ping', { a: 1 });
  const req = s.sent[s.sent.length - 1];
  s.deliver({ v: 1, kind: 'response', id: 'z', re: req.id, ok: false });
  await assert.rejects(pending, /refused without a reason/);
  const open = peer.request('cli:1', 'ping');
  const ctrl = new AbortController();
  ctrl.abort();
  await assert.rejects(peer.request('cli:1', 'ping', undefined, { signal: ctrl.signal }), /cancelled before it was sent/);
  s.drop();
  await assert.rejects(open, /the connection to the hub closed/);
  await assert.rejects(peer.request('cli:1', 'ping'), /not connected to the hub/);
  assert.equal(peer.state, 'waiting');
  // each failed try waits twice as long, at most 15 s
  for (let i = 0; i < 6; i++) {
    timers[timers.length - 1].fn();
    await settle();
    sockets[sockets.length - 1].drop();
    await settle();
  }
  assert.deepEqual(timers.map((t) => t.ms).filter((ms) => ms !== 10000), [500, 1000, 2000, 4000, 8000, 15000, 15000]);
  peer.release();
  assert.equal(peer.state, 'released');
});

test('hub peer: a join that fails says why and waits to try again', async () => {
  const cases: [string, (f: ReturnType<typeof fixture>) => void, string][] = [
    ['no socket (the ticket failed)', () => undefined, 'could not reach the hub at ws://hub'],
    ['closed before hello was answered', (f) => { f.sockets[0].openNow(); f.sockets[0].drop(); }, 'could not reach the hub at ws://hub'],
    ['hello not answered in time', (f) => { f.sockets[0].openNow(); f.timers.find((t) => t.ms === 10000)!.fn(); }, 'the hub at ws://hub did not answer in 10000 ms'],
  ];
  for (const [what, happen, message] of cases) {
    let tries = 0;
    const f = fixture(what.startsWith('no socket') ? () => { tries++; throw new Error('ticket refused'); } : undefined);
    f.peer.start();
    await settle();
    happen(f);
    await settle();
    assert.equal(f.peer.state, 'waiting', what);
    assert.deepEqual([f.peer.lastFailure?.code, f.peer.lastFailure?.message], ['disconnected', message], what);
    assert.equal(f.timers.at(-1)!.ms, 500, what);
    if (what.startsWith('no socket')) {
      f.timers.at(-1)!.fn();
      await settle();
      assert.deepEqual([tries, f.timers.at(-1)!.ms], [2, 1000], 'the retry stays');
    }
    f.peer.release();
  }
});

test('memory pass: held lines come again, memory off keeps up', async () => {
  const convo: AgentEntry[] = [
    { role: 'user', text: 'a' },
    { role: 'assistant', text: 'b' },
    { role: 'assistant', text: '', action: { tool: 'recall_memory', text: 'x' } },
    { role: 'assistant', text: '', action: { tool: 'open_place', text: 'opened', detail: 'tasks' } },
    { role: 'user', text: 'pics', images: [png(1), png(2)] },
  ];
  assert.deepEqual(memoryTurns(convo, 0).turns, [
    { role: 'user', text: 'a' },
    { role: 'assistant', text: 'b\n\n→ open_place: opened — tasks' },
    { role: 'user', text: 'pics (sent 2 pictures)' },
  ]);
  assert.equal(memoryTurns(convo, 5).fresh, 0);
  // fresh lines are counted as they go out, merged: five entries are three lines here
  assert.equal(memoryTurns(convo, 0).fresh, 3);
  assert.equal(memoryTurns(convo, 4).turns[0].context, true);

  const sent: { turns: unknown; may_hold: boolean; conversation_id: string }[] = [];
  let hold = true;
  let memoryOn = true;
  const ledgers = new MemoryLedgers({
    memoryOn: () => memoryOn,
    seat: async () => ({ custom_model: null }),
    sleep: async (body) => { sent.push(body); return { held: hold }; },
    newId: (() => { let n = 0; return () => `c${++n}`; })(),
  });
  assert.equal(await ledgers.pass('home', convo), 'held');
  assert.equal(await ledgers.pass('home', convo), 'held');
  assert.deepEqual(sent[1].turns, sent[0].turns);
  assert.equal(sent[0].may_hold, true);
  hold = false;
  assert.equal(await ledgers.pass('home', convo), 'sent');
  assert.equal(ledgers.ledger('home').passed, 5);
  memoryOn = false;
  const longer = [...convo, { role: 'user' as const, text: 'more' }];
  assert.equal(await ledgers.pass('home', longer), 'skipped');
  assert.equal(ledgers.ledger('home').passed, 6);
  assert.equal(sent.length, 3);
  memoryOn = true;
  await ledgers.restart('home', [...longer, { role: 'assistant', text: 'new' }]);
  assert.equal(sent[3].may_hold, false);
  assert.equal(sent[3].conversation_id, 'c1');
  assert.equal(ledgers.ledger('home').id, 'c2');
});

test('memory pass: may_hold counts the fresh lines as they go out, merged', async () => {
  const sent: { may_hold: boolean }[] = [];
  const ledgers = new MemoryLedgers({ memoryOn: () => true, seat: async () => ({ custom_model: null }), sleep: async (body) => { sent.push(body); return {}; } });
  const tools = Array.from({ length: 12 }, (_, i): AgentEntry => ({ role: 'assistant', text: '', action: { tool: 'change_setting', text: `changed ${i}` } }));
  const cases: [string, AgentEntry[], boolean][] = [
    // one ask, twelve tools and the reply: fourteen entries, but two lines
    ['a busy turn', [{ role: 'user', text: 'tidy up' }, ...tools, { role: 'assistant', text: 'done' }], true],
    ['eleven lines', Array.from({ length: 11 }, (_, i) => ({ role: i % 2 ? 'assistant' : 'user', text: `l${i}` })), true],
    ['twelve lines', Array.from({ length: 12 }, (_, i) => ({ role: i % 2 ? 'assistant' : 'user', text: `l${i}` })), false],
  ];
  for (const [what, convo, mayHold] of cases) {
    await ledgers.pass(what, convo);
    assert.equal(sent.at(-1)!.may_hold, mayHold, what);
  }
});

test('memory pass: a pass still queued when a new conversation opens belongs to the old one', async () => {
  const sent: { turns: unknown; conversation_id: string }[] = [];
  let release!: () => void;
  const gate = new Promise<void>((r) => (release = r));
  const ledgers = new MemoryLedgers({
    memoryOn: () => true,
    seat: async () => ({ custom_model: null }),
    sleep: async (body) => { sent.push(body); if (sent.length === 1) await gate; return {}; },
    newId: (() => { let n = 0; return () => `c${++n}`; })(),
  });
  const old: AgentEntry[] = [{ role: 'user', text: 'a' }, { role: 'assistant', text: 'b' }];
  const first = ledgers.pass('home', old.slice(0, 1)); // in flight
  const queued = ledgers.pass('home', old); // waits behind it
  const forced = ledgers.restart('home', old);
  release();
  await Promise.all([first, queued, forced]);
  // the queued pass sent the old conversation's last line; the forced one found nothing new
  assert.deepEqual(sent.map((b) => b.conversation_id), ['c1', 'c1']);
  // the new conversation starts from nothing: its first lines are not taken as passed
  assert.deepEqual(ledgers.ledger('home'), { id: 'c2', passed: 0 });
  await ledgers.pass('home', [{ role: 'user', text: 'fresh' }]);
  assert.deepEqual(sent[2], { turns: [{ role: 'user', text: 'fresh' }], custom_model: null, may_hold: true, conversation_id: 'c2' });
});

import { runDoorTurn, runCustomTurn, seatFor, settingValue, studioRefusal, STUDIO_AGENT } from '../../src/core';

const jsonRes = (status: number, body: unknown) => new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } });
const sseRes = (events: unknown[]) => new Response(events.map((e) => `data: ${JSON.stringify(e)}\n\n`).join(''), { status: 200 });

test('door turn: tools route door first, undeclared tools fail, refusals are worded', async () => {
  const posted: { where: string; path: string; body: any }[] = [];
  const pageRan: string[] = [];
  const tool = (name: string) => ({ name, description: name, input_schema: {}, run: async () => { pageRan.push(name); return { output: { ok: name }, summary: `ran ${name}` }; } });
  const calls = [
    { event: 'client_tool_call', name: 'open_place', input: { place: 'tasks' }, call_id: 'c1', channel: 'ch' },
    { event: 'client_tool_call', name: 'read_theme', input: {}, call_id: 'c2', channel: 'ch' },
    { event: 'client_tool_call', name: 'format_disk', input: {}, call_id: 'c3', channel: 'ch' },
    { event: 'client_tool_call', name: 'chain', input: { steps: [{ tool: 'read_theme', input: {} }] }, call_id: 'c4', channel: 'ch' },
    { event: 'delta', stream_type: 'message', content: 'done' },
  ];
  const io = {
    remote: async (path: string, body: unknown) => {
      posted.push({ where: 'remote', path, body });
      if (path.endsWith('/kit')) return jsonRes(200, { instruction: 'be kind', tools: [{ name: 'open_place', description: 'door', input_schema: {} }], steps: { name: 'chain', description: 'steps', input_schema: {} } });
      return jsonRes(200, { output: 'door ran it', summary: 'Door opened tasks' });
    },
    server: async (path: string, body: unknown) => {
      posted.push({ where: 'server', path, body });
      return path === '/api/claude/query' ? sseRes(calls) : jsonRes(200, {});
    },
  };
  const shown: string[] = [];
  let text = '';
  await runDoorTurn({
    door: { path: '/api/v1/studio-agent', kit: 'studio' },
    seat: { provider: 'claude_code', model: 'sonnet' },
    lines: [{ role: 'user', text: 'a', images: [] }, { role: 'assistant', text: 'b', images: [] }, { role: 'user', text: 'c', images: [png(1)] }],
    pageTools: [tool('open_place'), tool('read_theme')],
    io,
    view: { text: (d) => (text += d), tool: (name, summary) => shown.push(`${name}: ${summary}`) },
    signal: new AbortController().signal,
  });
  assert.equal(text, 'done');
  const kit = posted[0].body;
  assert.deepEqual([kit.query, kit.first_turn, kit.hands], ['c', false, ['open_place', 'read_theme']]);
  const query = posted.find((p) => p.path === '/api/claude/query')!.body;
  assert.equal(query.provider, undefined);
  assert.deepEqual(query.client_tools.map((t: { name: string }) => t.name), ['open_place', 'read_theme', 'chain']);
  assert.deepEqual(query.images, [{ mime_type: 'image/png', data: 'AAA1' }]);
  assert.equal(query.system_prompt, 'be kind');
  // open_place went to the door; read_theme ran twice in the page (directly and in the chain)
  assert.deepEqual(posted.filter((p) => p.path.endsWith('/call')).map((p) => p.body), [{ name: 'open_place', input: { place: 'tasks' } }]);
  assert.deepEqual(pageRan, ['read_theme', 'read_theme']);
  const results = posted.filter((p) => p.path === '/api/claude/tool-result').map((p) => p.body);
  assert.deepEqual(results.map((r) => [r.call_id, r.is_error]), [['c1', false], ['c2', false], ['c3', true], ['c4', false]]);
  assert.match(results[2].output, /^format_disk failed: /);
  assert.deepEqual(shown, ['open_place: Door opened tasks', 'read_theme: ran read_theme', 'format_disk: format_disk: not available', 'read_theme: ran read_theme']);

  const refusing = { remote: async () => jsonRes(200, {}), server: async () => jsonRes(503, {}) };
  const base = { door: { path: '/d', kit: null }, lines: [{ role: 'user' as const, text: 'x', images: [] }], pageTools: [], view: { text: () => {}, tool: () => {} }, signal: new AbortController().signal };
  await assert.rejects(runDoorTurn({ ...base, seat: { provider: 'claude_code' }, io: refusing }), { message: "Claude Code couldn't start the turn (503)." });
  const failing = { remote: async () => jsonRes(200, {}), server: async () => sseRes([{ event: 'error' }]) };
  await assert.rejects(runDoorTurn({ ...base, seat: { provider: 'acp:gem', label: 'Gem' }, io: failing }), { message: 'Gem failed.' });
  const afterError: string[] = [];
  const late = { remote: async () => jsonRes(200, {}), server: async (path: string) => (path === '/api/claude/query' ? sseRes([{ event: 'error', message: 'boom' }, { event: 'client_tool_call', name: 'read_theme', input: {}, call_id: 'c9', channel: 'ch' }]) : jsonRes(200, {})) };
  await assert.rejects(runDoorTurn({ ...base, pageTools: [{ name: 'read_theme', description: '', input_schema: {}, run: async () => { afterError.push('ran'); return { output: '', summary: '' }; } }], seat: { provider: 'claude_code' }, io: late }), { message: 'boom' });
  assert.deepEqual(afterError, []);
  const refusals: [number, unknown, string][] = [
    [401, {}, 'Signed out. Sign in and ask again.'],
    [404, {}, "This Quorvane server doesn't have the Studio agent yet."],
    [429, { detail: 'slow down' }, 'slow down'],
    [500, {}, "The Studio agent's server answered 500."],
  ];
  for (const [status, body, want] of refusals) {
    // the Studio agent's door refusing its kit reads the same as its own turn route refusing
    const kitRefused = { remote: async () => jsonRes(status, body), server: async () => jsonRes(200, {}) };
    await assert.rejects(runDoorTurn({ ...base, door: { path: '/api/v1/studio-agent', kit: 'studio', refusal: studioRefusal }, seat: { provider: 'claude_code' }, io: kitRefused }), { message: want });
    await assert.rejects(runCustomTurn({ path: '/api/v1/studio-agent', customModel: null, lines: base.lines, pageTools: [], view: base.view, signal: base.signal, io: { remote: async () => jsonRes(status, body), server: async () => jsonRes(200, {}) } }), { message: want });
  }

  // a custom-model turn: the page runs the page tools that start, not the ones the service ran itself
  const remote: { path: string; body: any }[] = [];
  const ran: unknown[] = [];
  await runCustomTurn({
    path: '/api/v1/studio-agent',
    customModel: { provider: 'openai', id: 'm' },
    lines: base.lines,
    pageTools: [{ name: 'read_theme', description: '', input_schema: {}, run: async (input) => { ran.push(input); return { output: 'dark', summary: 'Read the theme' }; } }],
    view: base.view,
    signal: base.signal,
    io: {
      remote: async (path, body) => {
        remote.push({ path, body });
        return path.endsWith('/turn')
          ? sseRes([
              { stream_type: 'tool', event: 'tool_start', tool_id: 't1', name: 'read_theme', ran_on: 'server', input: { a: 1 } },
              { stream_type: 'tool', event: 'tool_start', tool_id: 't2', name: 'read_theme', input: { b: 2 } },
            ])
          : jsonRes(200, {});
      },
      server: async () => jsonRes(200, {}),
    },
  });
  assert.deepEqual(ran, [{ b: 2 }]);
  assert.deepEqual(remote.slice(1), [{ path: '/api/v1/studio-agent/tool_result', body: { tool_id: 't2', output: 'dark', is_error: false } }]);
  assert.deepEqual(Object.keys(remote[0].body), ['messages', 'custom_model', 'local_time', 'client_tools']);
});

test('custom-model turns: every refusal names the agent being run', async () => {
  const helper = { name: 'Helper' };
  const base = { customModel: { provider: 'openai', id: 'm' }, lines: [{ role: 'user' as const, text: 'x', images: [] }], pageTools: [], view: { text: () => {}, tool: () => {} }, signal: new AbortController().signal };
  const refused = (status: number, body: unknown = {}) => async () => jsonRes(status, body);
  const unreachable = (reason: unknown) => async () => { throw reason; };
  const failing = (event: unknown) => async () => sseRes([event]);
  const cases: [string, () => Promise<Response>, string, string][] = [
    ['401', refused(401), 'Signed out. Sign in and ask again.', 'Signed out. Sign in and ask again.'],
    ['404', refused(404), "This Quorvane server doesn't have the Studio agent yet.", "This Quorvane server doesn't have Helper yet."],
    ['500', refused(500), "The Studio agent's server answered 500.", "Helper's server answered 500."],
    ['a detail', refused(429, { detail: 'slow down' }), 'slow down', 'slow down'],
    ['an error event', failing({ event: 'error' }), 'The Studio agent failed.', 'Helper failed.'],
    ['a reason', unreachable(new TypeError('fetch failed')), "Couldn't reach the Studio agent: fetch failed", "Couldn't reach Helper: fetch failed"],
    ['no reason', unreachable(new Error('')), "Couldn't reach the Studio agent.", "Couldn't reach Helper."],
  ];
  for (const [what, remote, studio, plugin] of cases) {
    const io = { remote, server: async () => jsonRes(200, {}) };
    await assert.rejects(runCustomTurn({ ...base, path: '/api/v1/studio-agent', io }), { message: studio }, `studio: ${what}`);
    await assert.rejects(runCustomTurn({ ...base, path: '/api/v1/plugs/demo', io, agent: helper }), { message: plugin }, `plugin: ${what}`);
  }
  // a door turn's server that cannot be reached names the agent too
  const down = { remote: async () => jsonRes(200, {}), server: async () => { throw new TypeError('fetch failed'); } };
  await assert.rejects(runDoorTurn({ ...base, door: { path: '/d', kit: null }, seat: { provider: 'claude_code' }, io: down, agent: STUDIO_AGENT }), { message: "Couldn't reach the Studio agent: fetch failed" });
  // a stop stays a stop, not a failure to reach
  const stop = new AbortController();
  stop.abort();
  await assert.rejects(runCustomTurn({ ...base, path: '/p', signal: stop.signal, io: { remote: async () => { throw new DOMException('stopped', 'AbortError'); }, server: async () => jsonRes(200, {}) } }), { name: 'AbortError' });
});

test('custom-model turns: a page tool the page did not declare is answered as an error', async () => {
  const remote: { path: string; body: any }[] = [];
  const shown: string[] = [];
  await runCustomTurn({
    path: '/api/v1/studio-agent',
    customModel: null,
    lines: [{ role: 'user', text: 'x', images: [] }],
    pageTools: [],
    view: { text: () => {}, tool: (name, summary, isError) => shown.push(`${name} ${summary} ${isError}`) },
    signal: new AbortController().signal,
    io: {
      remote: async (path, body) => {
        remote.push({ path, body });
        return path.endsWith('/turn') ? sseRes([{ stream_type: 'tool', event: 'tool_start', tool_id: 't1', name: 'format_disk', input: {} }]) : jsonRes(200, {});
      },
      server: async () => jsonRes(200, {}),
    },
  });
  assert.deepEqual(remote.slice(1), [{ path: '/api/v1/studio-agent/tool_result', body: { tool_id: 't1', output: 'format_disk failed: this tool was not declared for the turn', is_error: true } }]);
  assert.deepEqual(shown, ['format_disk format_disk: not available true']);
});

test('propose_theme stops the turn for the user: later page tools are refused, the stream ends the turn', async () => {
  const proposed: unknown[] = [];
  const ran: string[] = [];
  const host = { proposeTheme: (input: unknown) => proposed.push(input), readTheme: () => { ran.push('read_theme'); return {}; } } as unknown as PageHost;
  const tools = pageTools(host);
  const concept = { name: 'Dusk', mood: 'calm', palette: ['#101010', '#202020', '#303030', '#404040'].map((hex, i) => ({ role: `r${i}`, hex })) };
  const waits = /^read_theme was not run: propose_theme put a card in front of the user, and their answer comes next\. End the turn now and wait for it\.$/;

  // door turn: the chain after the card and a direct call both wait; the door's own tool still runs
  const results: any[] = [];
  const doorCalls: string[] = [];
  let text = '';
  await runDoorTurn({
    door: { path: '/api/v1/studio-agent', kit: 'studio' },
    seat: { provider: 'claude_code' },
    lines: [{ role: 'user', text: 'a dusky theme', images: [] }],
    pageTools: tools,
    view: { text: (d) => (text += d), tool: () => {} },
    signal: new AbortController().signal,
    io: {
      remote: async (path, body: any) => {
        if (path.endsWith('/kit')) return jsonRes(200, { tools: [{ name: 'door_notes', description: '', input_schema: {} }], steps: { name: 'chain', description: '', input_schema: {} } });
        doorCalls.push(body.name);
        return jsonRes(200, { output: 'noted' });
      },
      server: async (path, body) => {
        if (path === '/api/claude/tool-result') { results.push(body); return jsonRes(200, {}); }
        return sseRes([
          { event: 'client_tool_call', name: 'propose_theme', input: concept, call_id: 'c1', channel: 'ch' },
          { event: 'client_tool_call', name: 'read_theme', input: {}, call_id: 'c2', channel: 'ch' },
          { event: 'client_tool_call', name: 'chain', input: { steps: [{ tool: 'read_theme', input: {} }] }, call_id: 'c3', channel: 'ch' },
          { event: 'client_tool_call', name: 'door_notes', input: {}, call_id: 'c4', channel: 'ch' },
          { event: 'delta', stream_type: 'message', content: 'What do you think?' },
        ]);
      },
    },
  });
  assert.equal(proposed.length, 1);
  assert.deepEqual(ran, []);
  assert.deepEqual(results.map((r) => [r.call_id, r.is_error]), [['c1', false], ['c2', true], ['c3', true], ['c4', false]]);
  assert.match(results[1].output, waits);
  assert.match(JSON.parse(results[2].output)[0].output, waits);
  assert.deepEqual(doorCalls, ['door_notes']);
  assert.equal(text, 'What do you think?');

  // custom-model turn: the same wait, answered on the door's tool_result
  const posted: any[] = [];
  await runCustomTurn({
    path: '/api/v1/studio-agent',
    customModel: null,
    lines: [{ role: 'user', text: 'a dusky theme', images: [] }],
    pageTools: tools,
    view: { text: () => {}, tool: () => {} },
    signal: new AbortController().signal,
    io: {
      remote: async (path, body) => {
        if (path.endsWith('/tool_result')) { posted.push(body); return jsonRes(200, {}); }
        return sseRes([
          { event: 'tool_start', tool_id: 't1', name: 'propose_theme', input: concept },
          { event: 'tool_start', tool_id: 't2', name: 'read_theme', input: {} },
        ]);
      },
      server: async () => jsonRes(200, {}),
    },
  });
  assert.deepEqual(posted.map((p) => [p.tool_id, p.is_error]), [['t1', false], ['t2', true]]);
  assert.match(posted[1].output, waits);
  assert.deepEqual(ran, []);
  // a concept the tool refused asks nothing, so the turn goes on
  const wrong = await tools.find((t) => t.name === 'propose_theme')!.run({ name: 'x', mood: 'y', palette: [] }, new AbortController().signal);
  assert.deepEqual([wrong.isError, wrong.waitForUser], [true, undefined]);
});

test('seating a model: who asks, and why it cannot', () => {
  const list = [
    { provider: 'claude_code', id: 'sonnet', label: 'Claude Code · Sonnet' },
    { provider: 'acp:gem', id: 'g1', label: 'Gem' },
    { provider: 'openrouter', id: 'chat', label: 'Chat only', tools: false },
    { provider: 'openrouter', id: 'agentic', label: 'Agentic', tools: true },
    { provider: 'sdk', id: 'unknown', label: 'Unknown' },
  ];
  const ready = { status: 'ready' as const, list };
  const tools = { tools: true };
  const cases: [string, unknown, { status: 'ready' | 'loading' | 'failed' | 'idle'; list: typeof list }, object, unknown][] = [
    ['none picked', null, ready, tools, 'The Studio agent needs a model: pick one in the model picker.'],
    ['still loading', { provider: 'openrouter', id: 'late' }, { status: 'loading', list }, tools, 'The Studio agent is waiting for the model list: "late" is still loading. Try again in a moment.'],
    ['not listed', { provider: 'openrouter', id: 'gone' }, ready, tools, 'The Studio agent can\'t run on "gone": it is not in the model list right now. Pick another model.'],
    ['no tools', { provider: 'openrouter', id: 'chat' }, ready, tools, 'The Studio agent needs a model that can use tools, and "Chat only" can\'t. Pick another model.'],
    ['no tools, none needed', { provider: 'openrouter', id: 'chat' }, ready, {}, { custom_model: { provider: 'openrouter', id: 'chat' } }],
    ['tools', { provider: 'openrouter', id: 'agentic' }, ready, tools, { custom_model: { provider: 'openrouter', id: 'agentic' } }],
    ['the list says nothing of tools', { provider: 'sdk', id: 'unknown' }, ready, tools, { custom_model: { provider: 'sdk', id: 'unknown' } }],
    ['claude code', { provider: 'claude_code', id: 'sonnet' }, ready, tools, { runner: { provider: 'claude_code', label: 'Claude Code', model: 'sonnet' } }],
    ['acp', { provider: 'acp:gem', id: 'g1' }, ready, tools, { runner: { provider: 'acp:gem', label: 'Gem', model: 'g1' } }],
  ];
  for (const [what, choice, models, needs, want] of cases) assert.deepEqual(seatFor(STUDIO_AGENT.name, choice as never, models, needs), want, what);
  assert.equal(seatFor("The Studio agent's memory", null, ready), "The Studio agent's memory needs a model: pick one in the model picker.");
});

test('settings the agent may change', () => {
  const s = (over: object) => ({ key: 'k', name: 'K', place: 'p', about: '', value: null, takes: 'text' as const, ...over });
  const cases: [object, string, unknown][] = [
    [{ takes: 'boolean' }, 'true', true],
    [{ takes: 'boolean' }, 'yes', null],
    [{ takes: 'number', min: 1, max: 10 }, '7', 7],
    [{ takes: 'number', min: 1, max: 10 }, '11', null],
    [{ takes: 'number' }, '1.5', null],
    [{ takes: 'color' }, '#AABBCC', '#aabbcc'],
    [{ takes: 'color' }, 'red', null],
    [{ takes: 'choice', choices: [{ id: 'a', name: 'A', origin: '' }] }, 'a', 'a'],
    [{ takes: 'choice', choices: [{ id: 'a', name: 'A', origin: '' }] }, 'b', null],
    [{ takes: 'boolean', locked: true }, 'true', null],
  ];
  for (const [over, raw, want] of cases) {
    const r = settingValue(s(over), raw);
    assert.deepEqual('value' in r ? r.value : null, want, `${JSON.stringify(over)} ${raw}`);
  }
  assert.match(JSON.stringify(settingValue(s({ takes: 'boolean', locked: true }), 'true')), /privacy setting/);
});

import { pageTools, type PageHost } from '../../src/core';

test('page tools: delete waits for the yes, decisions block changes, privacy is locked', async () => {
  const done: string[] = [];
  const asked: { act: () => Promise<void> }[] = [];
  const host = {
    openPlace: (p: string) => done.push(`open ${p}`),
    settings: async () => [{ key: 'privacy.memory', name: 'Memory', place: 'Privacy', about: '', value: false, takes: 'boolean' as const, locked: true }],
    writeSetting: async (k: string) => { done.push(`write ${k}`); },
    tasks: async () => [
      { id: 'nightly', name: 'Nightly', doc: { id: 'nightly', kind: 'shell' }, awaitingDecision: false },
      { id: 'proposed', name: 'Proposed', doc: { id: 'proposed' }, awaitingDecision: true },
      { id: 'backup-a', name: 'Backup', doc: { id: 'backup-a', kind: 'shell' }, awaitingDecision: false },
      { id: 'backup-b', name: 'Backup', doc: { id: 'backup-b', kind: 'shell' }, awaitingDecision: false },
    ],
    saveTask: async (d: Record<string, unknown>) => { done.push(`save ${d.id}`); },
    changeTask: async (id: string) => { done.push(`change ${id}`); },
    deleteTask: async (id: string) => { done.push(`delete ${id}`); },
    runTask: async (id: string) => { done.push(`run ${id}`); },
    askUser: (card: { act: () => Promise<void> }) => asked.push(card),
    taskRuns: async (id: string, limit: number) => (id === 'nightly' ? [{ id: 'r9', status: 'failed', limit }] : Promise.reject(new Error('offline'))),
  } as unknown as PageHost;
  const tools = new Map(pageTools(host).map((t) => [t.name, t]));
  assert.equal(tools.size, 13);
  const run = (name: string, input: unknown) => tools.get(name)!.run(input, new AbortController().signal);

  const listed = (await run('list_tasks', {})).output as { id: string; last_run: unknown }[];
  assert.deepEqual(listed.map((t) => [t.id, t.last_run]), [['nightly', { id: 'r9', status: 'failed', limit: 1 }], ['proposed', null], ['backup-a', null], ['backup-b', null]]);
  // a name two tasks share changes neither
  const twice = await run('change_task', { task: 'backup', change: 'disable' });
  assert.deepEqual([twice.isError, twice.output], [true, '2 tasks are named "backup"; ask again by id: backup-a, backup-b']);

  const del = await run('change_task', { task: 'Nightly', change: 'delete' });
  assert.equal(del.isError, undefined);
  assert.deepEqual(done, []);
  await asked[0].act();
  assert.deepEqual(done, ['delete nightly']);
  assert.equal((await run('change_task', { task: 'proposed', change: 'disable' })).isError, true);
  assert.match(JSON.stringify((await run('change_setting', { key: 'privacy.memory', value: 'true' })).output), /privacy setting/);
  assert.equal((await run('open_place', { place: 'nowhere' })).isError, true);
  await run('open_place', { place: 'settings.privacy' });
  assert.deepEqual(done, ['delete nightly', 'open settings.privacy']);
  assert.equal((await run('propose_theme', { name: 'n', mood: 'm', palette: [{ role: 'bg', hex: '#000000' }] })).isError, true);
});

import { themeEdits } from '../../src/core';

test('apply_theme edits: colours, the nine code colours and the two fonts become custom properties; wrong ones are listed', () => {
  const good = themeEdits({
    colors: { '--theme-accent': '#ff8800' },
    syntax: { keyword: '#c0ffee', '--code-variable': '#123456' },
    fonts: { ui: 'Inter, sans-serif', code: "'Fira Code', monospace" },
  });
  assert.deepEqual(good, {
    vars: { '--theme-accent': '#ff8800', '--code-keyword': '#c0ffee', '--code-variable': '#123456', '--font-ui': 'Inter, sans-serif', '--font-mono': "'Fira Code', monospace" },
    fix: [],
  });
  const wrong: [Record<string, unknown>, RegExp][] = [
    [{ colors: { accent: '#fff' } }, /colors keys are CSS variables/],
    [{ syntax: { sparkle: '#fff' } }, /syntax keys are the code colours keyword, string, number, comment, function, type, property, punctuation, variable/],
    [{ syntax: { string: 'red; } body { display: none' } }, /^syntax\.string: a plain CSS value/],
    [{ fonts: { headline: 'Serif' } }, /fonts keys are ui and code/],
    [{ fonts: { code: 'url(https://evil.example/font.woff)' } }, /^fonts\.code: /],
    [{ fonts: { ui: '' } }, /^fonts\.ui: /],
  ];
  for (const [input, want] of wrong) {
    const { fix } = themeEdits(input);
    assert.equal(fix.length, 1, JSON.stringify(input));
    assert.match(fix[0], want);
  }
});

import { taskFromFields } from '../../src/core';

test('task tools: an edit keeps what it does not name, a new task answers every reason, API bodies go where the daemon reads them', () => {
  const stored = {
    schema_version: 1,
    id: 'digest',
    name: 'digest',
    kind: 'agent',
    payload: { prompt: 'sum up', model: 'sonnet', permission: 'bypassPermissions', memory_agent: 'ag-1' },
    execution: { workdir: '/work/p', env: { A: '1' }, timeout_secs: 1800, overlap: 'queue' },
    scope: { project: '/work/p', requires_project_loaded: true },
    triggers: [{ type: 'cron', expr: '30 9 * * 1-5', tz: 'utc' }, { type: 'event', topic: 'file:save' }],
    enabled: false,
    origin: { created_by: 'studio', created_at: '2026-01-01T00:00:00Z' },
  };
  const edit = (fields: Record<string, unknown>) => {
    const r = taskFromFields(fields, stored, '/work/other');
    assert.ok('doc' in r, JSON.stringify(r));
    return r.doc as Record<string, any>;
  };
  const prompt = edit({ prompt: 'sum up the week' });
  assert.deepEqual(prompt.payload, { prompt: 'sum up the week', model: 'sonnet', permission: 'bypassPermissions', memory_agent: 'ag-1' });
  assert.deepEqual(prompt.execution, { workdir: '/work/p', env: { A: '1' }, timeout_secs: 1800, overlap: 'queue' });
  assert.deepEqual(prompt.scope, stored.scope);
  assert.deepEqual(prompt.triggers, stored.triggers);
  assert.equal(prompt.enabled, false);
  const triggers: [Record<string, unknown>, unknown[]][] = [
    [{ schedule: 'none' }, [{ type: 'event', topic: 'file:save' }]],
    [{ timezone: 'local' }, [{ type: 'cron', expr: '30 9 * * 1-5' }, { type: 'event', topic: 'file:save' }]],
    [{ schedule: '0 7 * * *' }, [{ type: 'cron', expr: '0 7 * * *', tz: 'utc' }, { type: 'event', topic: 'file:save' }]],
  ];
  for (const [fields, want] of triggers) assert.deepEqual(edit(fields).triggers, want, JSON.stringify(fields));
  assert.equal(edit({ timeout_minutes: 5 }).execution.timeout_secs, 300);

  const bad = taskFromFields({ name: 'my task', kind: 'agent', schedule: '0 9 * *', timeout_minutes: -1 }, null, '/work/p');
  assert.deepEqual('reasons' in bad && bad.reasons, [
    'Name can use letters, digits, dots, dashes and underscores.',
    'The task needs a prompt.',
    'Pick a model for the agent.',
    'Cron needs 5 fields (minute hour day month weekday).',
    'timeout_minutes must be a number above 0',
  ]);

  const api = taskFromFields({ name: 'ping', kind: 'api', url: 'https://example.test/hook', method: 'post', body: '{"a":1}' }, null, null);
  assert.ok('doc' in api);
  assert.deepEqual([api.doc.kind, api.doc.payload, api.doc.scope, api.doc.enabled], ['api', { url: 'https://example.test/hook', method: 'POST', value: '{"a":1}' }, {}, true]);
  const get = taskFromFields({ name: 'ping', kind: 'api', url: 'https://example.test/hook' }, null, null);
  assert.deepEqual('doc' in get && get.doc.payload, { url: 'https://example.test/hook', method: 'GET' });
  const wrong = taskFromFields({ name: 'ping', kind: 'api', url: 'ftp://x', method: 'GET', body: 'nope' }, null, null);
  assert.deepEqual('reasons' in wrong && wrong.reasons, ['an API task needs an http:// or https:// url', 'a body goes only with POST, PUT or PATCH', 'body must be JSON text']);
});
