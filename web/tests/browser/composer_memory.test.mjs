// Whether a flow's agent wears a memory, as the canvas decides it before a run:
// the flow runtime's rule (any value that is not blank), so that a memory the
// desktop will put on is checked against the Memory switch and handed its
// options, and a blank one is neither. The account's service is a fake on
// 8002; the composer commands are answered by a stub that records them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startFakeService, startStudio, waitFor } from './harness.mjs';

const COMPOSER_STUB = `(() => {
  const bridge = window.__QUORVANE_BRIDGE__;
  if (!bridge) return;
  const palette = [
    { title: 'Triggers', components: [{ name: 'Message Trigger', nodeType: 'message_trigger', inputMatchComponents: [], outputMatchComponents: ['agent'], properties: [{ key: 'message', label: 'Message', field: 'textarea' }] }] },
    { title: 'Agents', components: [{ name: 'Agent', nodeType: 'agent', inputMatchComponents: [], outputMatchComponents: [], properties: [{ key: 'systemPrompt', label: 'System Prompt', field: 'textarea' }, { key: 'modelId', label: 'Model', field: 'model' }] }] },
  ];
  const flow = (id, memoryAgent) => ({
    id, name: id, description: '', version: '1.0',
    nodes: [
      { id: 'trigger', type: 'message_trigger', position: { x: 0, y: 80 }, data: { name: 'Message Trigger', description: '', payload: { message: 'Note it' } } },
      { id: 'keeper', type: 'agent', position: { x: 280, y: 60 }, data: { name: 'Keeper', description: '', agentConfig: { modelId: 'local:test', systemPrompt: 'Keep notes.', memoryAgent } } },
    ],
    edges: [{ id: 'e1', source: 'trigger', target: 'keeper', type: 'default' }],
  });
  const stored = { named: flow('named', 'none'), blank: flow('blank', '  ') };
  const log = [];
  window.__composer = { log };
  const original = bridge.core.invoke.bind(bridge.core);
  bridge.core.invoke = async (name, args) => {
    if (!name.startsWith('composer_')) return original(name, args);
    log.push({ name, memory: name === 'composer_start_flow_run' ? (args.memory ?? null) : undefined });
    switch (name) {
      case 'composer_list_components': return JSON.stringify(palette);
      case 'composer_list_flows': return Object.values(stored).map((f) => ({ id: f.id, name: f.name, description: '', updatedAt: '2026-01-01T00:00:00Z', valid: true, error: null }));
      case 'composer_get_flow': if (stored[args.id]) return stored[args.id]; throw 'no flow ' + args.id;
      case 'composer_get_autosave': return null;
      case 'composer_autosave_flow': return null;
      case 'composer_start_flow_run': return 'run-' + log.length;
      default: throw 'the stub has no command ' + name;
    }
  };
})();`;

const MEMORY_ON = { localOnly: false, quorvane_memory: true, backup: false };
const MEMORY_OFF = { localOnly: false, quorvane_memory: false, backup: false };
const REFUSED = 'Keeper has long-term memory, but Quorvane Memory is off under Settings → Privacy. Turn it on, or turn its long-term memory off.';

let settings = MEMORY_ON;
let s;
before(async () => {
  const remote = await startFakeService(8002, (req) => {
    if (req.url === '/api/v1/auth/me') return { body: { id: 'u1', email: 'ada@example.com' } };
    if (req.url === '/api/v1/models') return { body: { models: [] } };
    if (req.url?.startsWith('/api/v1/user-settings')) return { body: { settings } };
    return { status: 404, body: { detail: 'not here' } };
  });
  s = await startStudio({ project: true, accountToken: 'acct-1', services: [remote] });
  await s.context.addInitScript(COMPOSER_STUB);
});
after(async () => {
  await s?.close();
});

const starts = () => s.page.evaluate(() => window.__composer.log.filter((c) => c.name === 'composer_start_flow_run'));

test('a memory named "none" is worn like any other, a blank one is no memory', async () => {
  const cases = [
    { what: '"none" with Memory on is handed the memory options', flow: 'named', switches: MEMORY_ON, memory: { token: 'acct-1', projectPath: s.projectDir } },
    { what: '"none" with Memory off is refused before anything is sent', flow: 'named', switches: MEMORY_OFF, refused: REFUSED },
    { what: 'a blank memory with Memory off runs without memory options', flow: 'blank', switches: MEMORY_OFF, memory: null },
  ];
  for (const c of cases) {
    settings = c.switches;
    await s.page.goto(s.site.origin + '/');
    await s.page.evaluate((v) => localStorage.setItem('quorvane.privacy.v1', JSON.stringify(v)), c.switches);
    await s.page.reload();
    await s.page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
    await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Workspace', exact: true }).click();
    await s.page.getByRole('menu', { name: 'Workspace' }).getByRole('menuitem', { name: 'Agent Composer' }).click();
    const composer = s.page.getByTestId('composer');
    await composer.getByRole('combobox', { name: 'Open a flow' }).selectOption(c.flow);
    await composer.locator('.react-flow__node', { hasText: 'Keeper' }).waitFor();
    await composer.getByRole('button', { name: 'Run' }).click();
    if (c.refused) {
      await composer.locator('.composer-notice').getByText(c.refused).waitFor();
      assert.deepEqual(await starts(), [], c.what);
    } else {
      await waitFor(async () => (await starts()).length === 1, { what: `the run to start: ${c.what}` });
      assert.deepEqual((await starts())[0].memory, c.memory, c.what);
    }
  }
});
