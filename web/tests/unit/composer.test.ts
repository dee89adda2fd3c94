import { test } from 'node:test';
import assert from 'node:assert/strict';
import { canvasToDocument, documentToCanvas, emptyRunView, eventEntry, feedRun, flowId, makeMemoryAgents, preRunCheck } from '../../src/core';

type AnyNode = Parameters<typeof canvasToDocument>[0]['nodes'][number];

const node = (id: string, kind: string, props: Record<string, unknown> = {}, extra: Partial<AnyNode> = {}): AnyNode => ({ id, position: { x: 0, y: 0 }, data: { label: id, kind, props }, ...extra });

test('flow ids from names', () => {
  const cases: [string, string][] = [
    ['Hello World!', 'hello-world'],
    ['  --Draft #2: Review__Bot  ', 'draft-2-review-bot'],
    ['!!!', 'untitled-flow'],
    ['', 'untitled-flow'],
    ['Grüße', 'gr-e'],
  ];
  for (const [name, id] of cases) assert.equal(flowId(name), id, name);
});

test('canvas to document: agent settings, reads, payload cut to the palette, style', () => {
  const palette = [{ title: 'Agents', components: [{ name: 'Agent', nodeType: 'agent', inputMatchComponents: [], outputMatchComponents: [], properties: [{ key: 'systemPrompt', label: 'System', field: 'textarea' }, { key: 'modelId', label: 'Model', field: 'model' }] }] }];
  const nodes = [
    node('img', 'image_input', { images: ['a.png'] }, { type: 'image_input' }),
    node('a1', 'agent', { name: 'Writer', systemPrompt: 'be brief', modelId: 'm1', memoryAgent: 'new', stray: 1 }, { width: 200, height: 90 }),
    node('loop', 'feedback_loop', { maxIterations: 4, extra: 'kept' }),
  ];
  const edges = [{ id: 'e1', source: 'img', target: 'a1', targetHandle: 'images' }];
  const doc = canvasToDocument({ name: 'Hello World!', nodes, edges, palette });
  assert.equal(doc.id, 'hello-world');
  assert.equal(doc.version, '1.0');
  assert.equal(doc.description, '');
  const a1 = doc.nodes[1] as { data: Record<string, unknown>; style?: unknown };
  assert.equal(a1.data.name, 'Writer');
  assert.deepEqual(a1.data.agentConfig, { systemPrompt: 'be brief', modelId: 'm1' }); // "new" is never stored
  assert.deepEqual(a1.data.reads, ['img']);
  assert.deepEqual(a1.data.payload, { systemPrompt: 'be brief', modelId: 'm1' });
  assert.deepEqual(a1.style, { width: 200, height: 90 });
  const loop = doc.nodes[2] as { data: Record<string, unknown> };
  assert.equal(loop.data.maxIterations, 4);
  assert.deepEqual(loop.data.payload, { maxIterations: 4, extra: 'kept' }); // a kind the palette does not describe keeps all
  assert.deepEqual(doc.edges, [{ id: 'e1', source: 'img', target: 'a1', type: 'default', targetHandle: 'images' }]);
});

test('document to canvas: defaults, props merge order, parents first, edge ids and the images handle', () => {
  const canvas = documentToCanvas({
    nodes: [
      { id: 'child', type: 'agent', position: { x: 1, y: 2 }, parentId: 'box', data: { name: 'Kid', parent_pipeline: 'box', agentConfig: { modelId: 'a', systemPrompt: 'x' }, description: 'd', payload: { modelId: 'b' } } },
      { id: 'pic', type: 'image_input', position: { x: 0, y: 0 }, data: { name: 'Pic' } },
      { id: 'box', type: 'group', position: { x: 0, y: 0 }, data: { name: 'Box' }, style: { width: 500 } },
    ],
    edges: [{ source: 'pic', target: 'child' }, { id: 'keep', source: 'box', target: 'pic', targetHandle: 'x' }],
  });
  assert.equal(canvas.id, 'untitled-flow');
  assert.equal(canvas.name, 'Untitled Flow');
  assert.deepEqual(canvas.nodes.map((n) => n.id), ['pic', 'box', 'child']);
  const child = canvas.nodes[2];
  assert.deepEqual(child.data.props, { modelId: 'b', systemPrompt: 'x', description: 'd' });
  assert.equal(child.data.label, 'Kid');
  assert.equal(child.data.parentPipeline, 'box');
  assert.equal(child.type, undefined);
  const box = canvas.nodes[1];
  assert.equal(box.type, 'group');
  assert.equal(box.width, 500);
  assert.equal(box.height, 280);
  assert.deepEqual(canvas.edges[0], { id: 'pic-child-0', source: 'pic', target: 'child', targetHandle: 'images' });
  assert.equal(canvas.edges[1].id, 'keep');
  // a stored order that already has parents first stays as it is
  const kept = documentToCanvas({ nodes: [{ id: 'z', type: 'agent', position: { x: 0, y: 0 }, data: { name: 'z' } }, { id: 'p', type: 'group', position: { x: 0, y: 0 }, data: { name: 'p' } }] });
  assert.deepEqual(kept.nodes.map((n) => n.id), ['z', 'p']);
});

test('pre-run checks, first failure wins', () => {
  const trigger = (message: string) => node('t', 'message_trigger', { message });
  const agent = (props: Record<string, unknown> = {}) => node('a', 'agent', { name: 'Scout', modelId: 'text-only', ...props });
  const wired = [{ id: 'e', source: 't', target: 'a' }];
  const base = { models: { 'text-only': { name: 'Text Only', vision: false }, eyes: { vision: true } }, memoryOn: true, signedIn: true };
  const cases: [string, Parameters<typeof preRunCheck>[0], { text: string; nodeId?: string } | null][] = [
    ['no trigger', { ...base, nodes: [agent()], edges: [] }, { text: 'Add a Message Trigger to start the flow.' }],
    ['blank message', { ...base, nodes: [trigger('  '), agent()], edges: wired }, { text: 'Message Trigger has no message — type one on the trigger.', nodeId: 't' }],
    ['unwired', { ...base, nodes: [trigger('hi'), agent()], edges: [] }, { text: 'Message Trigger is not wired to anything — connect it to an agent.', nodeId: 't' }],
    ['pictures to a blind model', { ...base, nodes: [trigger('hi'), agent(), node('i', 'image_input', { images: ['x.png'] })], edges: [...wired, { id: 'f', source: 'i', target: 'a' }] }, { text: "Text Only can't see images — pick a vision model for this agent.", nodeId: 'a' }],
    ['an empty image input is fine', { ...base, nodes: [trigger('hi'), agent(), node('i', 'image_input', { images: [] })], edges: [...wired, { id: 'f', source: 'i', target: 'a' }] }, null],
    ['memory off', { ...base, memoryOn: false, nodes: [trigger('hi'), agent({ memoryAgent: 'new' })], edges: wired }, { text: 'Scout has long-term memory, but Quorvane Memory is off under Settings → Privacy. Turn it on, or turn its long-term memory off.', nodeId: 'a' }],
    ['signed out', { ...base, signedIn: false, nodes: [trigger('hi'), agent({ memoryAgent: 'rec-1' })], edges: wired }, { text: 'Scout has long-term memory — sign in to Quorvane to reach it.', nodeId: 'a' }],
    ['ready', { ...base, nodes: [trigger('hi'), agent()], edges: wired }, null],
  ];
  for (const [what, input, want] of cases) assert.deepEqual(preRunCheck(input), want, what);
});

test('memory agents: named after agent and flow, a taken name gets a clock suffix, the node holds the id', async () => {
  const made: string[] = [];
  const create = async (name: string, description: string) => {
    made.push(`${name} | ${description}`);
    return made.length === 1 ? { taken: true as const } : { id: 'rec-7' };
  };
  const nodes = await makeMemoryAgents([node('a', 'agent', { name: 'Scout', memoryAgent: 'new' }), node('b', 'agent', { memoryAgent: 'rec-1' })], 'Daily', create, () => 36 ** 5 + 35);
  assert.deepEqual(made, ['Scout · Daily | Long-term memory of Scout in the flow Daily — grown by its runs', 'Scout · Daily-000z | Long-term memory of Scout in the flow Daily — grown by its runs']);
  assert.equal(nodes[0].data.props.memoryAgent, 'rec-7');
  assert.equal(nodes[1].data.props.memoryAgent, 'rec-1');
});

test('events list entries', () => {
  const state = {};
  const cases: [Record<string, unknown>, string | null][] = [
    [{ type: 'RunLane', lane: 'relay' }, null],
    [{ type: 'AgentInit', node_id: 'a', name: 'Scout', provider: 'p', model_id: 'm', input: 'hi', system_prompt: 's' }, 'Scout · relay · p / m'],
    [{ type: 'BeforeLlmCall', node_id: 'a', step: 0 }, 'leg 1 → calling model…'],
    [{ type: 'LlmDelta', node_id: 'a', delta_type: 'message', content: 'Hel' }, 'streaming… · 3 chars'],
    [{ type: 'LlmDelta', node_id: 'a', delta_type: 'message', content: 'lo' }, 'streaming… · 5 chars'],
    [{ type: 'AfterLlmCall', node_id: 'a', step: 1, is_final: true, tool_count: 0, content: 'x', duration_ms: 12, usage: { input_tokens: 3, output_tokens: 4 } }, 'leg 2 · 12ms · final · 3 in / 4 out'],
    [{ type: 'AfterToolCall', tool_name: 'read_file', result: 'Tool error: no', success: false, duration_ms: 5 }, 'read_file · 5ms · failed'],
    [{ type: 'AgentCompleted', reason: 'final_answer', duration_ms: 900, payload: { text: 'ok' } }, 'completed · final_answer · 900ms'],
    [{ type: 'AgentError', error: 'x'.repeat(100) }, 'x'.repeat(79) + '…'],
    [{ type: 'PipelineStepStart', step: 0, node_name: 'Scout' }, 'step 1 · Scout'],
    [{ type: 'PipelineStepDone', step: 2, node_name: 'Scout', duration_ms: 40 }, 'step 3 done · 40ms'],
    [{ type: 'PipelineStepError', step: 0, node_name: 'Scout', error: 'e' }, 'step 1 failed'],
    [{ type: 'FeedbackLoopIteration', iteration: 0, max_iterations: 3 }, 'iteration 1/3'],
    [{ type: 'MemoryUpdated', summary: 's', message_count: 4 }, 'memory · 4 messages'],
    [{ type: 'WaitingForInput', iteration: 1 }, 'waiting for input · iteration 2'],
    [{ type: 'NodeOutput', payload: { text: '' } }, 'node output'],
  ];
  for (const [event, want] of cases) assert.equal(eventEntry(event as never, state), want, String(event.type));
});

test('a run on the output nodes: streamed text, final text, families, the 150 kept, failure', () => {
  const nodes = [node('a', 'agent'), node('out', 'text_output'), node('ev', 'events_output', { showStream: false }), node('other', 'text_output'), node('b', 'agent')];
  const edges = [{ id: '1', source: 'a', target: 'out' }, { id: '2', source: 'a', target: 'ev' }, { id: '3', source: 'b', target: 'other' }];
  let view = emptyRunView();
  const feed = (m: Record<string, unknown>) => (view = feedRun(view, m as never, nodes, edges));
  feed({ type: 'RunLane', lane: 'in-process' });
  feed({ type: 'AgentInit', node_id: 'a', node_type: 'agent', name: 'A', provider: 'p', model_id: 'm', input: 'hi', system_prompt: '' });
  feed({ type: 'LlmDelta', node_id: 'a', node_type: 'agent', delta_type: 'message', content: '<b>Hel' });
  feed({ type: 'LlmDelta', node_id: 'a', node_type: 'agent', delta_type: 'reasoning', content: 'hmm' });
  feed({ type: 'LlmDelta', node_id: 'a', node_type: 'agent', delta_type: 'message', content: 'lo' });
  assert.equal(view.texts.out, '<b>Hello');
  assert.equal(view.texts.other, undefined);
  assert.equal(view.badges.a.text, '8 chars');
  assert.deepEqual(view.events.ev.map((e) => e.text), ['A · in-process · p / m']); // stream family hidden
  feed({ type: 'AgentCompleted', node_id: 'a', node_type: 'agent', name: 'A', reason: 'final_answer', duration_ms: 1250, payload: { text: 'Hello there' } });
  assert.equal(view.texts.out, 'Hello there');
  assert.deepEqual(view.badges.a, { status: 'done', text: '✓ 1.3s' });
  for (let i = 0; i < 200; i++) feed({ type: 'BeforeLlmCall', node_id: 'a', node_type: 'agent', step: i });
  assert.equal(view.events.ev.length, 150);
  assert.equal(view.events.ev[149].text, 'leg 200 → calling model…');
  feed({ type: 'RunResult', status: 'Failed', output: '' });
  assert.equal(view.phase, 'failed');
  assert.equal(view.error, 'Flow run failed');
  const errored = feedRun(emptyRunView(), { type: 'RunError', error: 'LLM error: down' }, nodes, edges);
  assert.equal(errored.error, 'LLM error: down');
});
