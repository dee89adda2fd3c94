// The Agent Composer against a bridge stub whose composer commands answer
// from memory: saving, autosave, a run shown on its output node, and the plain
// browser, where nothing is sent.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startStudio, waitFor } from './harness.mjs';

// Runs after the harness's stub: composer commands are answered here, every
// call is recorded with its arguments, and the run's channel is kept so the
// test can speak on it.
const COMPOSER_STUB = `(() => {
  const bridge = window.__QUORVANE_BRIDGE__;
  if (!bridge) return;
  const palette = [
    { title: 'Triggers', components: [{ name: 'Message Trigger', nodeType: 'message_trigger', inputMatchComponents: [], outputMatchComponents: ['agent'], properties: [{ key: 'message', label: 'Message', field: 'textarea' }] }] },
    { title: 'Agents', components: [{ name: 'Agent', nodeType: 'agent', inputMatchComponents: [], outputMatchComponents: [], properties: [{ key: 'systemPrompt', label: 'System Prompt', field: 'textarea' }, { key: 'modelId', label: 'Model', field: 'model' }, { key: 'maxSteps', label: 'Max Steps', field: 'number', default: 50 }] }] },
    { title: 'Outputs', components: [{ name: 'Text Output', nodeType: 'text_output', inputMatchComponents: ['agent'], outputMatchComponents: [], properties: [] }] },
  ];
  const stored = {
    greeter: {
      id: 'greeter', name: 'Greeter', description: '', version: '1.0',
      nodes: [
        { id: 'trigger', type: 'message_trigger', position: { x: 0, y: 80 }, data: { name: 'Message Trigger', description: '', payload: { message: 'Say hello' } } },
        { id: 'writer', type: 'agent', position: { x: 280, y: 60 }, data: { name: 'Writer', description: '', agentConfig: { modelId: 'local:test', systemPrompt: 'Greet.' } } },
        { id: 'out', type: 'text_output', position: { x: 560, y: 0 }, data: { name: 'Text Output', description: '' } },
      ],
      edges: [{ id: 'e1', source: 'trigger', target: 'writer', type: 'default' }, { id: 'e2', source: 'writer', target: 'out', type: 'default' }],
    },
  };
  const log = [];
  window.__composer = { log, channel: null, stored };
  const original = bridge.core.invoke.bind(bridge.core);
  bridge.core.invoke = async (name, args) => {
    if (!name.startsWith('composer_')) return original(name, args);
    window.__stub.calls.push(name);
    log.push({ name, args: args && name !== 'composer_start_flow_run' ? JSON.parse(JSON.stringify(args)) : args, at: performance.now() });
    switch (name) {
      case 'composer_list_components': return JSON.stringify(palette);
      case 'composer_list_flows': return Object.values(stored).map((f) => ({ id: f.id, name: f.name, description: '', updatedAt: '2026-01-01T00:00:00Z', valid: true, error: null }));
      case 'composer_get_flow': if (stored[args.id]) return stored[args.id]; throw 'no flow ' + args.id;
      case 'composer_save_flow': stored[args.id] = args.definition; return null;
      case 'composer_get_autosave': return null;
      case 'composer_autosave_flow': return null;
      case 'composer_start_flow_run': window.__composer.channel = args.onEvent; return window.__composer.hold ?? 'run-1';
      case 'composer_stop_flow_run': return null;
      default: throw 'the stub has no command ' + name;
    }
  };
})();`;

async function openComposer(page) {
  await page.getByRole('menubar').getByRole('menuitem', { name: 'Workspace', exact: true }).click();
  await page.getByRole('menu', { name: 'Workspace' }).getByRole('menuitem', { name: 'Agent Composer' }).click();
}

let s;
before(async () => {
  s = await startStudio({ project: true });
  await s.context.addInitScript(COMPOSER_STUB);
  await s.page.goto(s.site.origin + '/');
  await s.page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
});
after(async () => {
  await s?.close();
});

const calls = (name) => s.page.evaluate((n) => window.__composer.log.filter((c) => c.name === n), name);

test('a flow is opened, saved under the id of its name, and autosaved once after an edit', async () => {
  await openComposer(s.page);
  const composer = s.page.getByTestId('composer');
  await composer.getByRole('button', { name: 'Message Trigger' }).waitFor();
  await composer.getByText('An empty flow').waitFor();
  await composer.getByRole('combobox', { name: 'Open a flow' }).selectOption('greeter');
  await composer.locator('.react-flow__node', { hasText: 'Writer' }).waitFor();

  // Opening the flow was itself a change; wait for that write, then edit.
  // Each step below is one change, so that a slow machine pausing between
  // steps cannot split the edit into two writes.
  await waitFor(async () => (await calls('composer_autosave_flow')).length >= 1, { what: 'the autosave of the opened flow' });
  const before = (await calls('composer_autosave_flow')).length;
  await composer.locator('.react-flow__node', { hasText: 'Message Trigger' }).click();
  const editedAt = await s.page.evaluate(() => performance.now());
  await composer.getByRole('textbox', { name: 'Message' }).fill('Say hello!');
  await waitFor(async () => (await calls('composer_autosave_flow')).length > before, { what: 'the autosave after the edit' });
  const after = await calls('composer_autosave_flow');
  const written = after.slice(before);
  assert.equal(written.length, 1);
  assert.ok(written[0].at - editedAt >= 750, `written ${Math.round(written[0].at - editedAt)} ms after the edit`);
  const trigger = written[0].args.definition.nodes.find((n) => n.id === 'trigger');
  assert.equal(trigger.data.payload.message, 'Say hello!');
  // nothing more while the canvas is still
  await s.page.waitForTimeout(1200);
  assert.equal((await calls('composer_autosave_flow')).length, before + 1);

  await composer.getByRole('textbox', { name: 'Flow name' }).fill('Hello World!');
  await composer.getByRole('button', { name: 'Save' }).click();
  await composer.getByRole('button', { name: 'saved' }).waitFor();
  const [saved] = await calls('composer_save_flow');
  assert.equal(saved.args.id, 'hello-world');
  assert.equal(saved.args.definition.id, 'hello-world');
  assert.equal(saved.args.definition.name, 'Hello World!');
  assert.deepEqual(
    saved.args.definition.nodes.map((n) => n.id),
    ['trigger', 'writer', 'out'],
  );
  assert.equal(saved.args.definition.nodes.find((n) => n.id === 'trigger').data.payload.message, 'Say hello!');
  await composer.getByRole('button', { name: 'Save' }).waitFor();
});

test('a flow whose name gives the file name of another flow is not saved over it; a long name is saved under a shortened one', async () => {
  const composer = s.page.getByTestId('composer');
  const name = composer.getByRole('textbox', { name: 'Flow name' });
  const savedMark = composer.getByRole('button', { name: 'saved', exact: true });
  // the first test's save mark goes first, so that each wait below sees this test's own save
  await savedMark.waitFor({ state: 'detached' });
  const savesBefore = (await calls('composer_save_flow')).length;
  // the flow open is "Hello World!"; "Greeter." would be kept as greeter, the file of "Greeter"
  await name.fill('Greeter.');
  await composer.getByRole('button', { name: 'Save', exact: true }).click();
  await composer.getByRole('alert').getByText('A flow named “Greeter” is kept under the same file name', { exact: false }).waitFor();
  assert.equal((await calls('composer_save_flow')).length, savesBefore);
  await composer.getByRole('combobox', { name: 'Open a flow' }).selectOption('greeter');
  await composer.getByRole('alert').waitFor({ state: 'detached' });
  // the flow opened from that file may be renamed within it
  await name.fill('greeter');
  await composer.getByRole('button', { name: 'Save', exact: true }).click();
  await savedMark.waitFor();
  assert.equal((await calls('composer_save_flow')).at(-1).args.id, 'greeter');

  const long = 'A flow with a name long enough to pass the sixty-four characters a file name may have';
  await name.fill(long);
  await savedMark.waitFor({ state: 'detached' });
  await composer.getByRole('button', { name: 'Save', exact: true }).click();
  await savedMark.waitFor();
  const saved = (await calls('composer_save_flow')).at(-1);
  assert.equal(saved.args.id, 'a-flow-with-a-name-long-enough-to-pass-the-sixty-four-characters');
  assert.equal(saved.args.definition.name, long);
  // the next tests run the flow the first one saved
  await composer.getByRole('combobox', { name: 'Open a flow' }).selectOption('hello-world');
  await name.and(s.page.locator('[value="Hello World!"]')).waitFor();
});

test('a run streams its text onto the text output node', async () => {
  const composer = s.page.getByTestId('composer');
  await composer.getByRole('button', { name: 'Run' }).click();
  await waitFor(() => s.page.evaluate(() => !!window.__composer.channel), { what: 'the run to start' });
  const [start] = await calls('composer_start_flow_run');
  assert.equal(start.args.input, 'Say hello!');
  assert.deepEqual(start.args.bridged, {});
  assert.equal(start.args.workspaceRoot, s.projectDir);
  await s.page.evaluate(() => {
    const send = (m) => window.__composer.channel.onmessage(JSON.stringify(m));
    send({ type: 'RunLane', lane: 'in-process' });
    send({ type: 'AgentInit', node_id: 'writer', node_type: 'agent', name: 'Writer', provider: 'local', model_id: 'test', input: 'Say hello!', system_prompt: 'Greet.', can_stop_feedback: false });
    send({ type: 'LlmDelta', node_id: 'writer', node_type: 'agent', delta_type: 'message', content: 'Hel' });
    send({ type: 'LlmDelta', node_id: 'writer', node_type: 'agent', delta_type: 'message', content: 'lo' });
  });
  const output = composer.getByTestId('text-output');
  await output.getByText('Hello', { exact: true }).waitFor();
  await s.page.evaluate(() => {
    const send = (m) => window.__composer.channel.onmessage(JSON.stringify(m));
    send({ type: 'AgentCompleted', node_id: 'writer', node_type: 'agent', name: 'Writer', reason: 'final_answer', duration_ms: 1500, payload: { text: 'Hello' } });
    send({ type: 'RunResult', status: 'Completed', output: 'Hello' });
    // after the run is closed, the channel is not heard
    send({ type: 'LlmDelta', node_id: 'writer', node_type: 'agent', delta_type: 'message', content: ' late' });
  });
  await composer.getByRole('status').filter({ hasText: 'Run finished' }).waitFor();
  await composer.locator('.composer-badge', { hasText: '✓ 1.5s' }).waitFor();
  assert.equal(await output.textContent(), 'Hello');
  await s.page.screenshot({ path: process.env.QV_COMPOSER_SHOT ?? '/dev/null' }).catch(() => {});
});

test('a run that streams megabytes keeps the end of its text on the output node, and the page keeps answering', async () => {
  const composer = s.page.getByTestId('composer');
  await s.page.evaluate(() => (window.__composer.channel = null));
  await composer.getByRole('button', { name: 'Run' }).click();
  await waitFor(() => s.page.evaluate(() => !!window.__composer.channel), { what: 'the second run to start' });
  const output = composer.getByTestId('text-output');
  // the earlier run's text goes first
  await waitFor(async () => (await output.textContent()) !== 'Hello', { what: 'the earlier text to be cleared' });
  await s.page.evaluate(() => {
    const send = (m) => window.__composer.channel.onmessage(JSON.stringify(m));
    send({ type: 'RunLane', lane: 'in-process' });
    send({ type: 'AgentInit', node_id: 'writer', node_type: 'agent', name: 'Writer', provider: 'local', model_id: 'test', input: 'Say hello!', system_prompt: 'Greet.', can_stop_feedback: false });
    const piece = 'x'.repeat(16 * 1024);
    for (let i = 0; i < 256; i++) send({ type: 'LlmDelta', node_id: 'writer', node_type: 'agent', delta_type: 'message', content: piece });
    send({ type: 'LlmDelta', node_id: 'writer', node_type: 'agent', delta_type: 'message', content: 'THE END.' });
  });
  await waitFor(async () => (await output.textContent()).endsWith('THE END.'), { what: 'the end of the streamed text' });
  const streamed = await output.textContent();
  assert.ok(streamed.length <= 100_000, `the node holds ${streamed.length} characters`);
  assert.ok(streamed.startsWith('…x'), streamed.slice(0, 10));
  await s.page.evaluate(() => {
    const send = (m) => window.__composer.channel.onmessage(JSON.stringify(m));
    const text = 'y'.repeat(4 * 1024 * 1024) + 'DONE.';
    send({ type: 'AgentCompleted', node_id: 'writer', node_type: 'agent', name: 'Writer', reason: 'final_answer', duration_ms: 1500, payload: { text } });
    send({ type: 'RunResult', status: 'Completed', output: text });
  });
  await waitFor(async () => (await output.textContent()).endsWith('yDONE.'), { what: 'the final answer' });
  const final = await output.textContent();
  assert.ok(final.length <= 100_000, `the node holds ${final.length} characters`);
  await s.page.screenshot({ path: process.env.QV_COMPOSER_HUGE_SHOT ?? '/dev/null' }).catch(() => {});
  await composer.getByRole('status').filter({ hasText: 'Run finished' }).waitFor();
});

test('with a long flow name listed and a run finished, the toolbar still fits, Run included', async () => {
  const composer = s.page.getByTestId('composer');
  await composer.getByRole('status').filter({ hasText: 'Run finished' }).waitFor();
  // the long flow name is the second test's
  const toolbar = await composer.locator('.composer-toolbar').evaluate((bar) => ({ scroll: bar.scrollWidth, width: bar.clientWidth }));
  assert.ok(toolbar.scroll <= toolbar.width, `the toolbar is ${toolbar.scroll} px wide in ${toolbar.width} px`);
  await s.page.screenshot({ path: process.env.QV_COMPOSER_TOOLBAR_SHOT ?? '/dev/null' }).catch(() => {});
});

test('Stop pressed before the desktop has named the run stops it once it is named', async () => {
  const composer = s.page.getByTestId('composer');
  await composer.getByRole('status').filter({ hasText: 'Run finished' }).waitFor();
  const stopsBefore = (await calls('composer_stop_flow_run')).length;
  const startsBefore = (await calls('composer_start_flow_run')).length;
  // the desktop answers this start only when the test lets it
  await s.page.evaluate(() => {
    window.__composer.channel = null;
    window.__composer.hold = new Promise((resolve) => (window.__composer.name = resolve));
  });
  await composer.getByRole('button', { name: 'Run' }).click();
  await waitFor(async () => (await calls('composer_start_flow_run')).length > startsBefore, { what: 'the start to be sent' });
  await composer.getByRole('status').filter({ hasText: 'Starting…' }).waitFor();
  await composer.getByRole('button', { name: 'Stop', exact: true }).click();
  await composer.getByRole('status').filter({ hasText: 'Stopped' }).waitFor();
  await s.page.screenshot({ path: process.env.QV_COMPOSER_STOP_SHOT ?? '/dev/null' }).catch(() => {});
  assert.equal((await calls('composer_stop_flow_run')).length, stopsBefore, 'nothing is named before the id is known');

  await s.page.evaluate(() => {
    window.__composer.hold = undefined;
    window.__composer.name('run-2');
  });
  await waitFor(async () => (await calls('composer_stop_flow_run')).length > stopsBefore, { what: 'the stop of the named run' });
  assert.deepEqual(
    (await calls('composer_stop_flow_run')).slice(stopsBefore).map((c) => c.args),
    [{ runId: 'run-2' }],
  );
  // what the stopped run still says is not heard
  await s.page.evaluate(() => window.__composer.channel.onmessage(JSON.stringify({ type: 'RunResult', status: 'Completed', output: 'late' })));
  await composer.getByRole('button', { name: 'Run' }).waitFor();
  assert.equal(await composer.getByRole('status').textContent(), 'Stopped');
  assert.equal(
    await composer
      .getByTestId('text-output')
      .textContent()
      .then((t) => t.includes('late')),
    false,
  );
});

test('a run without a Message Trigger is refused before anything is sent', async () => {
  const composer = s.page.getByTestId('composer');
  const runs = (await calls('composer_start_flow_run')).length;
  await composer.locator('.react-flow__node', { hasText: 'Message Trigger' }).click();
  await s.page.keyboard.press('Delete');
  await composer.locator('.react-flow__node', { hasText: 'Message Trigger' }).waitFor({ state: 'detached' });
  await composer.getByRole('button', { name: 'Run' }).click();
  await composer.getByRole('alert').filter({ hasText: 'Add a Message Trigger to start the flow.' }).waitFor();
  assert.equal((await calls('composer_start_flow_run')).length, runs);
});

test('a save over a flow that another window saved since it was opened asks first, and keeps that version when declined', async () => {
  const composer = s.page.getByTestId('composer');
  const name = composer.getByRole('textbox', { name: 'Flow name' });
  const savedMark = composer.getByRole('button', { name: 'saved', exact: true });
  await savedMark.waitFor({ state: 'detached' });
  await composer.getByRole('combobox', { name: 'Open a flow' }).selectOption('greeter');
  await name.and(s.page.locator('[value="greeter"]')).waitFor();
  // another window adds a node to the same flow and saves it
  await s.page.evaluate(() => {
    const other = structuredClone(window.__composer.stored.greeter);
    other.nodes.push({ id: 'reviewer', type: 'agent', position: { x: 280, y: 260 }, data: { name: 'Reviewer', description: '', agentConfig: { modelId: 'local:test' } } });
    window.__composer.stored.greeter = other;
  });
  const savesBefore = (await calls('composer_save_flow')).length;
  const asked = [];
  const answer = (accept) => s.page.once('dialog', (dialog) => void (asked.push(dialog.message()), accept ? dialog.accept() : dialog.dismiss()));
  answer(false);
  await composer.getByRole('button', { name: 'Save', exact: true }).click();
  await composer.getByRole('alert').filter({ hasText: 'Nothing was saved' }).waitFor();
  assert.equal((await calls('composer_save_flow')).length, savesBefore);
  assert.match(asked[0] ?? '', /saved in another window since this canvas opened it/);
  const kept = await s.page.evaluate(() => window.__composer.stored.greeter.nodes.map((n) => n.id));
  assert.ok(kept.includes('reviewer'), "the other window's node is kept");
  await s.page.screenshot({ path: process.env.QV_COMPOSER_CONFLICT_SHOT ?? '/dev/null' }).catch(() => {});

  // asked again and told to replace it, this canvas is saved; a save after that asks nothing
  answer(true);
  await composer.getByRole('button', { name: 'Save', exact: true }).click();
  await savedMark.waitFor();
  assert.equal(asked.length, 2);
  assert.equal((await calls('composer_save_flow')).length, savesBefore + 1);
  await savedMark.waitFor({ state: 'detached' });
  await composer.getByRole('button', { name: 'Save', exact: true }).click();
  await savedMark.waitFor();
  assert.equal(asked.length, 2);
  assert.equal((await calls('composer_save_flow')).length, savesBefore + 2);
});

test('closing the composer while a flow runs stops the run', async () => {
  const composer = s.page.getByTestId('composer');
  const stopsBefore = (await calls('composer_stop_flow_run')).length;
  await s.page.evaluate(() => {
    window.__composer.channel = null;
    window.__composer.hold = 'run-3';
  });
  await composer.getByRole('button', { name: 'Run' }).click();
  await waitFor(() => s.page.evaluate(() => !!window.__composer.channel), { what: 'the run to start' });
  await s.page.evaluate(() => {
    const send = (m) => window.__composer.channel.onmessage(JSON.stringify(m));
    send({ type: 'RunLane', lane: 'in-process' });
    send({ type: 'AgentInit', node_id: 'writer', node_type: 'agent', name: 'Writer', provider: 'local', model_id: 'test', input: 'Say hello!', system_prompt: 'Greet.', can_stop_feedback: false });
  });
  await composer.getByRole('status').filter({ hasText: 'Running…' }).waitFor();
  await s.page.getByRole('button', { name: 'Close Agent Composer' }).click();
  await composer.waitFor({ state: 'detached' });
  await waitFor(async () => (await calls('composer_stop_flow_run')).length > stopsBefore, { what: 'the stop of the closed run' });
  assert.deepEqual(
    (await calls('composer_stop_flow_run')).slice(stopsBefore).map((c) => c.args),
    [{ runId: 'run-3' }],
  );
  await s.page.evaluate(() => (window.__composer.hold = undefined));
});

test('in a plain browser the composer says it needs the desktop app and sends nothing', async () => {
  const plain = await startStudio({ bridge: false });
  try {
    await plain.page.goto(plain.site.origin + '/');
    await plain.page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
    await openComposer(plain.page);
    await plain.page.getByText('The Agent Composer runs flows in the Quorvane desktop app; open it there.').waitFor();
    assert.equal(await plain.page.locator('.react-flow').count(), 0);
    const sent = await plain.page.evaluate(() => window.__stub.calls.filter((c) => c.startsWith('composer_')));
    assert.deepEqual(sent, []);
  } finally {
    await plain.close();
  }
});
