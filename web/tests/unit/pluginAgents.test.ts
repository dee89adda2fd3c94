import { test } from 'node:test';
import assert from 'node:assert/strict';
import { agentOffers, PluginAgentHost, STILL_ANSWERING, type AgentHostDeps } from '../../src/core';

const jsonRes = (status: number, body: unknown) => new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } });
const sseRes = (events: unknown[]) => new Response(events.map((e) => `data: ${JSON.stringify(e)}\n\n`).join(''), { status: 200 });
const settle = async (n = 10) => {
  for (let i = 0; i < n; i++) await new Promise((r) => setImmediate(r));
};
const png = (n: number) => `data:image/png;base64,AAA${n}`;

/**
 * A host with a fake outside world: "demo" declares an agent, "plain" does
 * not. Each door turn's kit request waits until the test lets it go (or the
 * turn is stopped), so a turn can be caught while it answers.
 */
function world(over: Partial<AgentHostDeps> = {}) {
  const kits: { query: string; hands: string[] }[] = [];
  const gates: (() => void)[] = [];
  const events: { pageId: string; payload: Record<string, any> }[] = [];
  const changes: string[][] = [];
  const chats: unknown[] = [];
  let memory = false;
  const deps: AgentHostDeps = {
    declaration: async (pluginId) => (pluginId === 'demo' ? { title: 'Demo', name: 'Helper', identity: null, instructions: 'be brief' } : null),
    memoryOn: () => memory,
    mind: async () => ({ name: 'Helper Mind', agentId: 'm-1', fresh: true, keeps: true }),
    seat: () => ({ runner: { provider: 'claude_code' } }),
    io: {
      remote: (path, body, signal) => {
        if (!path.endsWith('/kit')) return Promise.resolve(jsonRes(200, {}));
        kits.push(body as { query: string; hands: string[] });
        return new Promise((resolve, reject) => {
          gates.push(() => resolve(jsonRes(200, { instruction: 'door says hi', tools: [] })));
          signal.addEventListener('abort', () => reject(new DOMException('stopped', 'AbortError')));
        });
      },
      server: async (path) => (path === '/api/claude/query' ? sseRes([{ event: 'delta', stream_type: 'message', content: 'hello' }]) : jsonRes(200, {})),
    },
    lent: () => [{ name: 'lookup', description: 'finds things', parameters: { type: 'object' }, sight: false }],
    callLent: async (_plugin, name) => ({ output: `ran ${name}`, isError: false, images: [png(1)] }),
    prelude: async () => ({ text: '', images: [] }),
    openChat: (pluginId, text, pictures) => void chats.push({ pluginId, text, pictures }),
    agentsChanged: (open) => void changes.push(open.map((a) => `${a.pluginId}:${a.title}:${a.name}`)),
    ...over,
  };
  const host = new PluginAgentHost(deps);
  for (const [pageId, pluginId, surface] of [['p1', 'demo', 'panel'], ['p2', 'plain', 'panel'], ['bg', 'demo', 'background']] as const) {
    host.pageOpened({ pageId, pluginId, surface, send: (type, payload) => { assert.equal(type, 'host:agent'); events.push({ pageId, payload: payload as Record<string, any> }); } });
  }
  const call = (method: string, params: Record<string, unknown> = {}, pageId = 'p1', pluginId = 'demo') => host.call(method, params, pageId, pluginId);
  return { host, call, kits, gates, events, changes, chats, setMemory: (on: boolean) => (memory = on) };
}

test('agent calls: refusals name what is wrong', async () => {
  const w = world();
  const refusals: [string, Record<string, unknown>, string, string, string | RegExp][] = [
    ['openAgent', {}, 'p2', 'plain', 'plain declares no agent (contributes.agent)'],
    ['openAgent', {}, 'gone', 'demo', 'openAgent works only from a plugin page open in the studio'],
    ['sendAgent', { text: 'hi' }, 'p1', 'demo', 'sendAgent needs the agent open: call openAgent first'],
    ['agentWait', { label: 'render' }, 'p1', 'demo', 'agentWait needs the agent open: call openAgent first'],
    ['sendAgent', { text: '   ' }, 'p1', 'demo', 'sendAgent needs text'],
    ['sendAgent', { text: 'x'.repeat(8001) }, 'p1', 'demo', 'sendAgent takes at most 8000 characters of text'],
    ['sendAgent', { text: 'hi' }, 'gone', 'demo', 'sendAgent works only from a plugin page open in the studio'],
    ['sendAgent', { text: 'hi' }, 'p2', 'demo', 'sendAgent works only from a plugin page open in the studio'],
    ['sendAgent', { text: 'hi' }, 'bg', 'demo', 'sendAgent needs the agent open: call openAgent first'],
    ['openChat', { images: [png(1), png(2), png(3), png(4), png(5)] }, 'p1', 'demo', /^openChat: /],
    ['openChat', { images: ['https://example.com/cat.png'] }, 'p1', 'demo', /^openChat: /],
  ];
  for (const [method, params, pageId, pluginId, want] of refusals) {
    await assert.rejects(w.call(method, params, pageId, pluginId), { message: want }, `${method} ${JSON.stringify(params).slice(0, 60)}`);
  }
  assert.deepEqual(w.changes, []);
  assert.deepEqual(w.chats, []);
});

test('openAgent: memory off answers without the remote service; the open agent joins the hub set', async () => {
  const w = world();
  assert.deepEqual(await w.call('openAgent'), { name: 'Helper', agentId: null, fresh: false, keeps: false });
  assert.deepEqual(w.changes, [['demo:Demo:Helper']]);
  w.setMemory(true);
  assert.deepEqual(await w.call('openAgent'), { name: 'Helper Mind', agentId: 'm-1', fresh: true, keeps: true });
  assert.equal(w.changes.length, 1, 'a second open of an open agent changes nothing');
  w.host.pageClosed('p1');
  assert.deepEqual(w.changes[1], []);
});

test('sendAgent: refused while the agent answers, free again after stopAgent', async () => {
  const w = world();
  await w.call('openAgent');
  const [peer] = w.host.openAgents();
  assert.deepEqual(await w.call('sendAgent', { text: 'first' }), { sent: true });
  await settle();
  assert.equal(w.kits.length, 1);
  await assert.rejects(w.call('sendAgent', { text: 'second' }), { message: STILL_ANSWERING });
  assert.equal(peer.agent.busy(), true);
  assert.deepEqual(await w.call('stopAgent'), { stopped: true });
  await settle();
  assert.deepEqual(w.events.at(-1)?.payload, { type: 'turn.ended', ok: false, stopped: true });
  assert.equal(peer.agent.busy(), false);

  assert.deepEqual(await w.call('sendAgent', { text: 'third' }), { sent: true });
  await settle();
  w.gates.at(-1)!();
  await settle(30);
  const seen = w.events.filter((e) => e.pageId === 'p1').map((e) => e.payload).slice(-4);
  assert.deepEqual(seen, [
    { type: 'line', role: 'user', text: 'third' },
    { type: 'turn.started' },
    { type: 'text', text: 'hello' },
    { type: 'turn.ended', ok: true, text: 'hello' },
  ]);
  assert.ok(w.events.every((e) => e.pageId === 'p1'), 'only the page that opened the agent hears it');
  assert.deepEqual(w.kits.at(-1)!.hands, ['lookup']);
});

test('sendAgent from a wallpaper of the plugin that opened the agent', async () => {
  const w = world();
  await w.call('openAgent', {}, 'bg');
  assert.deepEqual(await w.call('sendAgent', { text: 'from behind the editor' }, 'bg'), { sent: true });
  await settle();
  assert.equal(w.kits.length, 1);
  assert.deepEqual(w.events.find((e) => e.payload.type === 'line'), { pageId: 'bg', payload: { type: 'line', role: 'user', text: 'from behind the editor' } });
});

test('agentWait and agentWake: the label is cut, the result wakes the agent as a studio event', async () => {
  const w = world();
  await w.call('openAgent');
  const { id } = (await w.call('agentWait', { label: 'L'.repeat(300) })) as { id: string };
  assert.equal(w.events.at(-1)?.payload.label.length, 200);
  await assert.rejects(w.call('agentWake', { id: 'wait-999', label: 'render', text: 'ok' }), { message: 'agentWake: nothing waits under the id wait-999' });
  await assert.rejects(w.call('agentWake', { id, label: 'render', text: 'y'.repeat(8001) }), { message: 'agentWake takes at most 8000 characters of text' });
  assert.deepEqual(await w.call('agentWake', { id, label: 'render', text: 'frames written', failed: true, detail: 'disk full' }), { woke: true });
  await settle();
  assert.equal(w.kits.at(-1)!.query, '(Studio, not the user: render failed (disk full):\nframes written)');
  await assert.rejects(w.call('agentWake', { id, label: 'render', text: 'again' }), { message: `agentWake: nothing waits under the id ${id}` });

  // a result that comes while the agent answers wakes it once that turn is over
  const second = (await w.call('agentWait', { label: 'upload' })) as { id: string };
  assert.deepEqual(await w.call('agentWake', { id: second.id, label: 'upload', text: 'sent' }), { woke: true });
  await settle();
  assert.equal(w.kits.length, 1, 'no second turn while the first one answers');
  w.gates.at(-1)!();
  await settle(30);
  assert.equal(w.kits.length, 2);
  assert.equal(w.kits[1].query, '(Studio, not the user: upload is done:\nsent)');
});

test('the open agent on the hub: its lent tools, calls, and a history of user, tool and assistant lines', async () => {
  const w = world();
  await w.call('openAgent');
  const [open] = w.host.openAgents();
  assert.deepEqual(open.agent.lentTools(), [{ name: 'lookup', description: 'finds things', parameters: { type: 'object' } }]);
  assert.deepEqual(await open.agent.callTool('lookup', {}), { ok: true, text: 'ran lookup', pictures: [png(1)] });
  const offers = agentOffers(open.agent);
  const ask = offers.find((o) => o.method === 'ask')!;
  const progress: string[] = [];
  const asked = ask.handler({ text: 'from afar', sender: { name: 'Scout' } }, { from: 'cli:1', signal: new AbortController().signal, progress: (m) => progress.push(m) });
  await settle();
  w.gates.at(-1)!();
  assert.deepEqual(await asked, { text: 'hello', tools: [], pictures: [] });
  assert.deepEqual(progress, ['turn.started', 'turn.ended']);
  const history = (await offers.find((o) => o.method === 'history')!.handler({}, { signal: new AbortController().signal, progress: () => {} })) as { lines: unknown[] };
  assert.deepEqual(history.lines, [{ role: 'user', text: 'from afar', from: 'Scout' }, { role: 'assistant', text: 'hello' }]);
  assert.deepEqual(w.kits.at(-1)!.query, '[from Scout, not the user] from afar');
});

test('openChat hands the text and the pictures, named in order, to the chat', async () => {
  const w = world();
  assert.deepEqual(await w.call('openChat', { text: 'look at these', images: [png(1), png(2)] }), { opened: true });
  assert.deepEqual(w.chats, [{ pluginId: 'demo', text: 'look at these', pictures: [{ name: 'Picture 1', image: png(1) }, { name: 'Picture 2', image: png(2) }] }]);
});

test('every line gets the preludes: sendAgent, a hub ask and a wake', async () => {
  let n = 0;
  const w = world({ prelude: async () => ({ text: `[canvas] ${++n} nodes`, images: [] }) });
  await w.call('openAgent');
  const [open] = w.host.openAgents();
  const head = "(With the line, from the page, not the user's words:)";
  await w.call('sendAgent', { text: 'hi' });
  await settle();
  w.gates.at(-1)!();
  await settle(30);
  const ask = agentOffers(open.agent).find((o) => o.method === 'ask')!;
  const asked = ask.handler({ text: 'from afar', sender: { name: 'Scout' } }, { from: 'cli:1', signal: new AbortController().signal, progress: () => {} });
  await settle();
  w.gates.at(-1)!();
  await asked;
  const { id } = (await w.call('agentWait', { label: 'render' })) as { id: string };
  await w.call('agentWake', { id, label: 'render', text: 'done' });
  await settle();
  assert.deepEqual(w.kits.map((k) => k.query), [
    `hi\n\n${head}\n[canvas] 1 nodes`,
    `[from Scout, not the user] from afar\n\n${head}\n[canvas] 2 nodes`,
    `(Studio, not the user: render is done:\ndone)\n\n${head}\n[canvas] 3 nodes`,
  ]);
});

test('a plugin agent on a custom model: its own name in refusals, no error lines in the history', async () => {
  const w = world({
    seat: () => ({ custom_model: { provider: 'openrouter', id: 'm' } }),
    io: { remote: async () => jsonRes(404, {}), server: async () => jsonRes(200, {}) },
  });
  await w.call('openAgent');
  const [open] = w.host.openAgents();
  await w.call('sendAgent', { text: 'hello?' });
  await settle();
  assert.deepEqual(w.events.at(-1)?.payload, { type: 'turn.ended', ok: false, error: "This Quorvane server doesn't have Helper yet." });
  const history = (await agentOffers(open.agent).find((o) => o.method === 'history')!.handler({}, { signal: new AbortController().signal, progress: () => {} })) as { lines: unknown[] };
  assert.deepEqual(history.lines, [{ role: 'user', text: 'hello?' }]);
});

test("a lent tool's pictures go with its result to the server", async () => {
  const results: Record<string, unknown>[] = [];
  const w = world({
    io: {
      remote: async () => jsonRes(200, { tools: [] }),
      server: async (path, body) => {
        if (path === '/api/claude/tool-result') { results.push(body as Record<string, unknown>); return jsonRes(200, {}); }
        return sseRes([{ event: 'client_tool_call', name: 'lookup', input: {}, call_id: 'c1', channel: 'ch' }]);
      },
    },
  });
  await w.call('openAgent');
  await w.call('sendAgent', { text: 'look it up' });
  await settle(30);
  assert.deepEqual(results, [{ channel: 'ch', call_id: 'c1', output: 'ran lookup', is_error: false, images: [{ mime_type: 'image/png', data: 'AAA1' }] }]);
});
