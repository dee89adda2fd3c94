// Settings of the agent and the User Monitor against the real server (private
// network: the remote service is a fake on 8002): native tool switches reach
// the next remote turn, a custom tool is saved and tried against a loopback
// service, an MCP server added in the page shows its tools and a call's
// result, an instruction is read back by the server, and the monitor's feed
// gives the menu its count.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { once } from 'node:events';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { api, buildLocalRemoteBundle, connectedOpenRouter, refuseReads, startFakeService, startStudio, waitFor } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const MCP_FIXTURE = resolve(here, '../../../tests/fixtures/mcp/mcp_fixture.py');
const shot = (page, name) => process.env.QV_WEB_SHOTS && page.screenshot({ path: join(process.env.QV_WEB_SHOTS, `${name}.png`), fullPage: true });

const FEED = [
  { id: 11, priority: 40, sender_kind: 'agent', sender_name: 'Scribe', payload: { text: 'Wrote the changelog' }, created_at: '2026-01-02T10:00:00Z' },
  { id: 12, priority: 90, sender_kind: 'agent', sender_name: 'Builder', payload: { text: 'The release build is red' }, created_at: '2026-01-02T11:00:00Z' },
  { id: 13, priority: 75, sender_kind: 'agent', sender_name: 'Tester', payload: { text: 'Two flaky tests' }, created_at: '2026-01-02T12:00:00Z' },
];

/** The remote service: the account, a model, the run stream, the project's registration and the channel network. */
async function fakeRemote() {
  const runs = [];
  const seen = [];
  // the account's privacy switches (none kept: everything stays on this machine)
  const account = { settings: {} };
  const server = createServer((req, res) => {
    const cors = { 'access-control-allow-origin': req.headers.origin ?? '*', 'access-control-allow-headers': 'authorization, content-type, accept', 'access-control-allow-methods': 'GET, POST, PUT' };
    if (req.method === 'OPTIONS') return res.writeHead(204, cors).end();
    let text = '';
    req.on('data', (c) => (text += c));
    req.on('end', () => {
      const url = new URL(req.url, 'http://x');
      seen.push(`${req.method} ${url.pathname}${url.search}`);
      const json = (body, status = 200) => res.writeHead(status, { ...cors, 'content-type': 'application/json' }).end(JSON.stringify(body));
      if (url.pathname === '/api/v1/auth/me') return json({ id: 'u1', email: 'ada@example.com', is_quorvane_dev: true });
      if (url.pathname === '/api/v1/models') return json({ models: [{ id: 'fake-model', provider: 'openrouter', label: 'Fake model' }] });
      if (url.pathname === '/api/v1/projects' && req.method === 'POST') return json({ id: 'proj-1' });
      if (url.pathname === '/api/v1/user-settings' && req.method === 'PUT') account.settings = JSON.parse(text).settings;
      if (url.pathname === '/api/v1/user-settings') return json({ settings: account.settings });
      if (url.pathname === '/api/v1/channels/feed') return json(FEED);
      if (url.pathname === '/api/v1/channels/feed/count') {
        const after = Number(url.searchParams.get('after_id') ?? 0);
        const min = Number(url.searchParams.get('min_priority') ?? 0);
        return json({ count: FEED.filter((m) => m.id > after && m.priority >= min).length });
      }
      if (url.pathname === '/api/v1/channels/inbox/summary') return json({ unread: 3, urgent: 2 });
      if (url.pathname === '/api/v1/lifecycle/run' && req.method === 'POST') {
        runs.push(JSON.parse(text));
        res.writeHead(200, { ...cors, 'content-type': 'text/event-stream' });
        return res.end(
          `data: ${JSON.stringify({ event: 'stream_start', stream_type: 'message' })}\n\ndata: ${JSON.stringify({ event: 'delta', stream_type: 'message', content: 'done' })}\n\ndata: ${JSON.stringify({ event: 'run_complete', summary: '' })}\n\n`,
        );
      }
      json({ detail: 'not here' }, 404);
    });
  });
  server.listen(8002, '127.0.0.1');
  await once(server, 'listening');
  return { runs, seen, account, close: () => new Promise((r) => (server.closeAllConnections(), server.close(() => r()))) };
}

let s;
let remote;
let scratch;
before(async () => {
  scratch = await mkdtemp(join(tmpdir(), 'qv-web-bundle-'));
  const dist = await buildLocalRemoteBundle(scratch);
  remote = await fakeRemote();
  s = await startStudio({ project: true, dist, accountToken: 'account-token-1', userFiles: connectedOpenRouter([{ id: 'fake-model', name: 'Fake model' }]) });
  await s.page.goto(s.site.origin + '/');
  await s.page.waitForSelector('#boot-splash', { state: 'detached' });
});
after(async () => {
  await s?.close();
  await remote?.close();
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

async function openSettings(section, tab, page = s.page) {
  await page.getByRole('menubar').getByRole('menuitem', { name: 'Application', exact: true }).click();
  await page.getByRole('menu', { name: 'Application' }).getByRole('menuitem', { name: 'Settings' }).click();
  await page.getByRole('tablist', { name: 'Settings sections' }).getByRole('tab', { name: section, exact: true }).click();
  if (tab)
    await page
      .getByRole('tablist', { name: `${section} tabs` })
      .getByRole('tab', { name: tab })
      .click();
  return page.getByRole('tabpanel', { name: section });
}

test('a native tool switched off is saved whole, kept after a reload, and left out of the next remote turn', async () => {
  let page = await openSettings('Tools', 'Native Tools');
  const tools = page.getByRole('list', { name: 'Native tools' });
  await tools.getByRole('listitem', { name: 'create_file', exact: true }).waitFor();
  await tools.getByRole('switch', { name: 'Offer create_file', exact: true }).click();
  await tools.getByRole('switch', { name: 'Offer run_command' }).click();
  await tools.getByRole('checkbox', { name: 'Remember calls of read_file', exact: true }).check();
  await page.getByText('Saved ✓').waitFor();
  await waitFor(async () => (await api(s.server.base, '/api/agent-tools/native')).remembered.length === 1, { what: 'the switches saved' });
  assert.deepEqual(await api(s.server.base, '/api/agent-tools/native'), { disabled: ['create_file', 'run_command'], remembered: ['read_file'] });
  await shot(s.page, 'settings-native-tools');

  await s.page.reload();
  await s.page.waitForSelector('#boot-splash', { state: 'detached' });
  page = await openSettings('Tools', 'Native Tools');
  assert.equal(await page.getByRole('switch', { name: 'Offer create_file', exact: true }).isChecked(), false);
  assert.equal(await page.getByRole('switch', { name: 'Offer read_file', exact: true }).isChecked(), true);

  await api(s.server.base, '/api/ui-state/selected-model', { method: 'PUT', body: JSON.stringify({ provider: 'openrouter', id: 'fake-model' }) });
  await s.page.reload();
  await s.page.waitForSelector('#boot-splash', { state: 'detached' });
  await s.page.keyboard.press('Control+Shift+A');
  const panel = s.page.getByRole('complementary', { name: 'Agent panel' });
  await panel.getByRole('combobox', { name: 'Model' }).getByText('Fake model').waitFor({ state: 'attached' });
  await panel.getByRole('textbox', { name: 'Message' }).fill('Tidy the README');
  await panel.getByRole('button', { name: 'Send' }).click();
  await waitFor(() => remote.runs.length > 0, { what: 'the remote turn' });
  assert.deepEqual(remote.runs[0].native_tools_disabled, ['create_file', 'run_command']);
  // the page's own run_command is switched off with the native one
  assert.deepEqual(
    remote.runs[0].ide_tools.map((t) => t.name),
    [],
  );
  await s.page.keyboard.press('Control+Shift+A');
});

test('a remote turn leaves out the switched-off tools though the first read of the switches failed', async () => {
  // the switches and the model stand as the test before left them
  const first = await refuseReads(s.page, '**/api/agent-tools/native');
  await s.page.reload();
  await s.page.waitForSelector('#boot-splash', { state: 'detached' });
  await waitFor(() => first.refused() === 1, { what: 'the refused read' });
  await first.stop();
  const before = remote.runs.length;
  await s.page.keyboard.press('Control+Shift+A');
  const panel = s.page.getByRole('complementary', { name: 'Agent panel' });
  await panel.getByRole('combobox', { name: 'Model' }).getByText('Fake model').waitFor({ state: 'attached' });
  await panel.getByRole('textbox', { name: 'Message' }).fill('Tidy the README again');
  await panel.getByRole('button', { name: 'Send' }).click();
  await waitFor(() => remote.runs.length > before, { what: 'the remote turn' });
  assert.deepEqual(remote.runs[before].native_tools_disabled, ['create_file', 'run_command']);
  assert.deepEqual(
    remote.runs[before].ide_tools.map((t) => t.name),
    [],
  );
  await s.page.keyboard.press('Control+Shift+A');

  // switches that cannot be read at all: the turn does not leave
  const every = await refuseReads(s.page, '**/api/agent-tools/native', { times: 0 });
  try {
    await s.page.reload();
    await s.page.waitForSelector('#boot-splash', { state: 'detached' });
    const sent = remote.runs.length;
    await s.page.keyboard.press('Control+Shift+A');
    await panel.getByRole('combobox', { name: 'Model' }).getByText('Fake model').waitFor({ state: 'attached' });
    await panel.getByRole('textbox', { name: 'Message' }).fill('Tidy it once more');
    await panel.getByRole('button', { name: 'Send' }).click();
    await panel.getByText('The native tool switches could not be read', { exact: false }).waitFor({ timeout: 40_000 });
    assert.equal(remote.runs.length, sent, 'no turn left');
    await shot(s.page, 'agent-switches-unread');
    await s.page.keyboard.press('Control+Shift+A');
  } finally {
    await every.stop();
  }
});

test("native tool switches flipped in two windows keep both windows' changes, and each window's next turn carries them", async () => {
  // the switches and the model stand as the tests before left them: create_file and run_command off
  const kept = await api(s.server.base, '/api/agent-tools/native');
  assert.deepEqual(kept.disabled, ['create_file', 'run_command']);
  const page2 = await s.context.newPage();
  try {
    await page2.goto(s.site.origin + '/');
    await page2.waitForSelector('#boot-splash', { state: 'detached' });
    const one = (await openSettings('Tools', 'Native Tools')).getByRole('list', { name: 'Native tools' });
    const two = (await openSettings('Tools', 'Native Tools', page2)).getByRole('list', { name: 'Native tools' });
    await one.getByRole('listitem', { name: 'read_file', exact: true }).waitFor();
    await two.getByRole('listitem', { name: 'read_file', exact: true }).waitFor();

    // each window switches one tool while the other shows the lists as they were
    await one.getByRole('switch', { name: 'Offer read_file', exact: true }).click();
    await waitFor(async () => (await api(s.server.base, '/api/agent-tools/native')).disabled.includes('read_file'), { what: "window one's switch saved" });
    await two.getByRole('switch', { name: 'Offer create_file', exact: true }).click();
    await waitFor(async () => !(await api(s.server.base, '/api/agent-tools/native')).disabled.includes('create_file'), { what: "window two's switch saved" });
    assert.deepEqual(await api(s.server.base, '/api/agent-tools/native'), { disabled: ['read_file', 'run_command'], remembered: ['read_file'] });
    await waitFor(async () => !(await two.getByRole('switch', { name: 'Offer read_file', exact: true }).isChecked()), { what: "window two showing window one's switch" });
    await shot(page2, 'settings-native-tools-second-window');

    // window one's next remote turn offers create_file again: it was switched on in window two
    await s.page.keyboard.press('Control+Shift+A');
    const panel = s.page.getByRole('complementary', { name: 'Agent panel' });
    await panel.getByRole('combobox', { name: 'Model' }).getByText('Fake model').waitFor({ state: 'attached' });
    const before = remote.runs.length;
    await panel.getByRole('textbox', { name: 'Message' }).fill('Write the notes');
    await panel.getByRole('button', { name: 'Send' }).click();
    await waitFor(() => remote.runs.length > before, { what: 'the remote turn' });
    assert.deepEqual(remote.runs[before].native_tools_disabled, ['read_file', 'run_command']);
    await s.page.keyboard.press('Control+Shift+A');
  } finally {
    await page2.close();
    await api(s.server.base, '/api/agent-tools/native', { method: 'PUT', body: JSON.stringify(kept) });
  }
});

test('switches clicked while an earlier one is still being saved stay as clicked until their own save answers', async () => {
  const kept = await api(s.server.base, '/api/agent-tools/native');
  const tools = (await openSettings('Tools', 'Native Tools')).getByRole('list', { name: 'Native tools' });
  await tools.getByRole('listitem', { name: 'read_file', exact: true }).waitFor();
  const held = [];
  const hold = (route) => (route.request().method() === 'PUT' ? void held.push(route) : route.continue());
  await s.page.route('**/api/agent-tools/native', hold);
  try {
    const offer = tools.getByRole('switch', { name: 'Offer read_file', exact: true });
    const remember = tools.getByRole('checkbox', { name: 'Remember calls of create_file', exact: true });
    const wasOffered = await offer.isChecked();
    await offer.click();
    await waitFor(() => held.length === 1, { what: 'the first save sent' });
    await remember.click();
    assert.equal(await remember.isChecked(), true, 'the second click shows at once');
    // the first save answers while the second waits its turn: the second click still shows
    await held[0].continue();
    await waitFor(() => held.length === 2, { what: 'the second save sent' });
    assert.equal(await remember.isChecked(), true, 'the first answer does not take the second click back');
    assert.equal(await offer.isChecked(), !wasOffered);
    await held[1].continue();
    await waitFor(async () => (await api(s.server.base, '/api/agent-tools/native')).remembered.includes('create_file'), { what: 'both saved' });
    const saved = await api(s.server.base, '/api/agent-tools/native');
    assert.equal(saved.disabled.includes('read_file'), wasOffered);
    assert.equal(await remember.isChecked(), true);
    assert.equal(await offer.isChecked(), !wasOffered);
  } finally {
    await s.page.unroute('**/api/agent-tools/native', hold);
    for (const route of held) await route.continue().catch(() => undefined);
    await api(s.server.base, '/api/agent-tools/native', { method: 'PUT', body: JSON.stringify(kept) });
  }
});

test('Privacy switched in another window holds here at once: the next remote turn carries no project', async () => {
  remote.account.settings = { localOnly: false, quorvane_memory: true, backup: false };
  const page2 = await s.context.newPage();
  try {
    // both windows load with memory on: the project is registered and turns name it
    await s.page.reload();
    await s.page.waitForSelector('#boot-splash', { state: 'detached' });
    await page2.goto(s.site.origin + '/');
    await page2.waitForSelector('#boot-splash', { state: 'detached' });
    const one = await openSettings('Privacy');
    const local = one.getByRole('switch', { name: 'Everything stays on this machine' });
    await waitFor(async () => !(await local.isChecked()) && !(await local.isDisabled()), { what: "window one's switches read" });
    const two = await openSettings('Privacy', undefined, page2);
    const localTwo = two.getByRole('switch', { name: 'Everything stays on this machine' });
    await waitFor(async () => !(await localTwo.isChecked()) && !(await localTwo.isDisabled()), { what: "window two's switches read" });

    // window two keeps everything on this machine again
    await localTwo.click();
    await waitFor(() => remote.account.settings.localOnly === true, { what: 'the switch kept on the account' });
    await waitFor(() => local.isChecked(), { what: 'window one showing it' });
    await s.page.bringToFront();
    if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'privacy-second-window.png'), animations: 'disabled' });

    await s.page.keyboard.press('Control+Shift+A');
    const panel = s.page.getByRole('complementary', { name: 'Agent panel' });
    await panel.getByRole('combobox', { name: 'Model' }).getByText('Fake model').waitFor({ state: 'attached' });
    const before = remote.runs.length;
    await panel.getByRole('textbox', { name: 'Message' }).fill('What changed?');
    await panel.getByRole('button', { name: 'Send' }).click();
    await waitFor(() => remote.runs.length > before, { what: 'the remote turn' });
    assert.equal(remote.runs[before].project_id, null, 'no project named while everything stays on this machine');
    await s.page.keyboard.press('Control+Shift+A');
  } finally {
    await page2.close();
    remote.account.settings = {};
  }
});

test('a custom tool is refused at its field, saved, listed by the server, and tried against a loopback service', async () => {
  const service = await startFakeService(0, (req) => ({ body: { forecast: `sunny in ${decodeURIComponent(req.url.split('/').pop())}` } }));
  try {
    const page = await openSettings('Tools', 'Custom Tools');
    await page.getByText('No custom tools yet.', { exact: false }).waitFor();
    await page.getByRole('button', { name: 'New tool' }).click();
    const form = page.getByRole('form', { name: 'New custom tool' });
    await form.getByLabel('Tool name').fill('weather');
    await form.getByLabel('Tool description').fill('The weather in a city');
    await form.getByRole('button', { name: 'Add a parameter' }).click();
    await form.getByLabel('Parameter name').fill('city');
    await form.getByLabel('Required').check();
    await form.getByLabel('URL').fill('ftp://nowhere');
    await form.getByRole('button', { name: 'Save' }).click();
    // the server's sentence at the field it names
    const urlField = form.locator('.form-field', { has: s.page.getByLabel('URL') });
    await urlField.getByRole('alert').getByText('url must start with http:// or https://').waitFor();
    await shot(s.page, 'settings-custom-tool-refused');

    await form.getByLabel('URL').fill(`${service.url}/weather/{{city}}`);
    await form.getByRole('button', { name: 'Save' }).click();
    await page.getByText('Saved weather ✓').waitFor();
    const listed = await api(s.server.base, '/api/custom-tools');
    assert.deepEqual(
      listed.tools.map((t) => [t.name, t.scope, t.kind, t.url]),
      [['weather', 'user', 'http', `${service.url}/weather/{{city}}`]],
    );
    await page.getByRole('list', { name: 'Custom tools' }).getByRole('listitem', { name: 'weather' }).waitFor();

    const tryPanel = page.getByRole('region', { name: 'Try the tool' });
    await tryPanel.getByRole('button', { name: 'Try', exact: true }).click();
    await tryPanel.getByRole('alert').getByText("missing required parameter 'city'").waitFor();
    await tryPanel.getByLabel('Argument city').fill('Lyon');
    await tryPanel.getByRole('button', { name: 'Try', exact: true }).click();
    await tryPanel.getByLabel('Tool result').getByText('sunny in Lyon', { exact: false }).waitFor();
    await shot(s.page, 'settings-custom-tool-try');
  } finally {
    await service.close();
  }
});

test('an MCP server added in the page shows its tools and a call with text, a picture and structured content', async () => {
  const page = await openSettings('MCP Servers');
  await page.getByText('No MCP servers yet.', { exact: false }).waitFor();
  await page.getByRole('button', { name: 'Add a server' }).click();
  const form = page.getByRole('form', { name: 'New MCP server' });
  await form.getByLabel('Server name').fill('Bad Name');
  await form.getByLabel('Command').fill('python3');
  await form.getByRole('button', { name: 'Save' }).click();
  await form.getByRole('alert').first().waitFor();
  await form.getByLabel('Server name').fill('fixture');
  await form.getByLabel('Arguments').fill(MCP_FIXTURE);
  await form.getByLabel('Environment').fill('MCP_FIXTURE_RICH=1');
  await form.getByRole('button', { name: 'Save' }).click();
  const saved = await waitFor(
    async () => {
      const list = await api(s.server.base, '/api/mcp-servers');
      return list.fixture && list;
    },
    { what: 'the server saved' },
  );
  assert.deepEqual(saved.fixture, { type: 'stdio', command: 'python3', args: [MCP_FIXTURE], env: { MCP_FIXTURE_RICH: '1' } });
  const row = page.getByRole('list', { name: 'MCP servers' }).getByRole('listitem', { name: 'fixture' });
  await row.getByText('connected').waitFor();
  const tools = page.getByRole('list', { name: 'MCP tools' });
  await tools.getByRole('listitem', { name: 'mcp__fixture__echo' }).waitFor();
  await tools.getByRole('button', { name: 'Try mcp__fixture__echo' }).click();
  const call = page.getByRole('region', { name: 'Call mcp__fixture__echo' });
  await call.getByLabel('Argument a').fill('7');
  await call.getByRole('button', { name: 'Call' }).click();
  const result = call.getByLabel('Call result');
  await result.getByText('"arguments": {"a": 7}', { exact: false }).waitFor();
  await result.getByRole('img', { name: 'Picture 1 of the result' }).waitFor();
  await result.getByText('"echoed"', { exact: false }).waitFor();
  // a tool that reports an error says so
  await tools.getByRole('button', { name: 'Try mcp__fixture__add' }).click();
  const add = page.getByRole('region', { name: 'Call mcp__fixture__add' });
  await add.getByRole('button', { name: 'Call' }).click();
  await add.getByText('The tool reported an error.').waitFor();
  await shot(s.page, 'settings-mcp');
});

test("a server's refusal of megabytes shows on its card cut to a readable sentence", async () => {
  const kept = await api(s.server.base, '/api/mcp-servers');
  const loud = { type: 'stdio', command: 'python3', args: [MCP_FIXTURE], env: { MCP_FIXTURE_LONG_REFUSAL: '1' } };
  await api(s.server.base, '/api/mcp-servers', { method: 'PUT', body: JSON.stringify({ ...kept, loud }) });
  try {
    // the list as the server now holds it
    await s.page.reload();
    await s.page.waitForSelector('#boot-splash', { state: 'detached' });
    const page = await openSettings('MCP Servers');
    const row = page.getByRole('list', { name: 'MCP servers' }).getByRole('listitem', { name: 'loud' });
    await row.getByText('initialize failed: Mcp error: -32000: no: xxx', { exact: false }).waitFor();
    const text = await row.innerText();
    assert.ok(text.length < 5000, `the card holds ${text.length} characters`);
    assert.match(text, /x… \(7998023 more characters\)/);
    // one long word of it breaks inside the card instead of running past its edge
    const overflow = await row.locator('.form-refusal').evaluate((el) => el.scrollWidth - el.clientWidth);
    assert.ok(overflow <= 0, `the refusal runs ${overflow} px past the card`);
    await shot(s.page, 'settings-mcp-long-refusal');
  } finally {
    await api(s.server.base, '/api/mcp-servers', { method: 'PUT', body: JSON.stringify(kept) });
  }
});

test("MCP servers switched in two windows: each window's switch stays, neither brings back what the other changed", async () => {
  // the fixture server stands as the test before left it; a second, switched off, beside it
  const kept = await api(s.server.base, '/api/mcp-servers');
  const spare = { type: 'stdio', command: 'python3', args: [MCP_FIXTURE], enabled: false };
  await api(s.server.base, '/api/mcp-servers', { method: 'PUT', body: JSON.stringify({ ...kept, spare }) });
  const page2 = await s.context.newPage();
  try {
    await s.page.reload();
    await s.page.waitForSelector('#boot-splash', { state: 'detached' });
    const one = (await openSettings('MCP Servers')).getByRole('list', { name: 'MCP servers' });
    await page2.goto(s.site.origin + '/');
    await page2.waitForSelector('#boot-splash', { state: 'detached' });
    const two = (await openSettings('MCP Servers', undefined, page2)).getByRole('list', { name: 'MCP servers' });
    await one.getByRole('listitem', { name: 'spare' }).waitFor();
    await two.getByRole('listitem', { name: 'spare' }).waitFor();

    await one.getByRole('switch', { name: 'Enable fixture' }).click();
    await waitFor(async () => (await api(s.server.base, '/api/mcp-servers')).fixture?.enabled === false, { what: "window one's switch saved" });
    await two.getByRole('switch', { name: 'Enable spare' }).click();
    await waitFor(async () => (await api(s.server.base, '/api/mcp-servers')).spare?.enabled !== false, { what: "window two's switch saved" });
    const list = await api(s.server.base, '/api/mcp-servers');
    assert.equal(list.fixture.enabled, false, 'the server switched off in window one stays off');
    await waitFor(async () => !(await two.getByRole('switch', { name: 'Enable fixture' }).isChecked()), { what: "window two showing window one's switch" });
    if (process.env.QV_WEB_SHOTS) await page2.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'settings-mcp-second-window.png'), animations: 'disabled' });
  } finally {
    await page2.close();
    await api(s.server.base, '/api/mcp-servers', { method: 'PUT', body: JSON.stringify(kept) });
  }
});

test('a tool tried in Settings ends at the server when Stop is pressed and when its panel goes', async () => {
  const kept = await api(s.server.base, '/api/mcp-servers');
  const log = join(scratch, 'held-calls.log');
  const fx = { type: 'stdio', command: 'python3', args: [MCP_FIXTURE], env: { MCP_FIXTURE_LOG: log, MCP_FIXTURE_LIST_HOLD: '1' } };
  await api(s.server.base, '/api/mcp-servers', { method: 'PUT', body: JSON.stringify({ fx }) });
  const events = async (kind) =>
    (await readFile(log, 'utf8').catch(() => ''))
      .split('\n')
      .filter(Boolean)
      .map((line) => JSON.parse(line))
      .filter((line) => line.event === kind);
  try {
    await s.page.reload();
    await s.page.waitForSelector('#boot-splash', { state: 'detached' });
    const page = await openSettings('MCP Servers');
    const tools = page.getByRole('list', { name: 'MCP tools' });
    await tools.getByRole('button', { name: 'Try mcp__fx__hold' }).click();
    const call = page.getByRole('region', { name: 'Call mcp__fx__hold' });
    await call.getByRole('button', { name: 'Call' }).click();
    await waitFor(async () => (await events('held')).length === 1, { what: 'the call held at the server' });
    await call.getByRole('button', { name: 'Stop' }).click();
    await call.getByRole('alert').filter({ hasText: 'Stopped.' }).waitFor();
    await shot(s.page, 'settings-mcp-call-stopped');
    const [first] = await waitFor(
      async () => {
        const cancelled = await events('cancelled');
        return cancelled.length === 1 && cancelled;
      },
      { what: 'the stopped call cancelled at the server' },
    );
    assert.deepEqual(first.params, { requestId: (await events('held'))[0].id, reason: 'abandoned by the caller' });

    // a call whose panel is replaced by another tool's goes with it
    await call.getByRole('button', { name: 'Call' }).click();
    await waitFor(async () => (await events('held')).length === 2, { what: 'the second call held' });
    await tools.getByRole('button', { name: 'Try mcp__fx__echo' }).click();
    await page.getByRole('region', { name: 'Call mcp__fx__echo' }).waitFor();
    await waitFor(async () => (await events('cancelled')).length === 2, { what: 'the left call cancelled at the server' });
  } finally {
    await api(s.server.base, '/api/mcp-servers', { method: 'PUT', body: JSON.stringify(kept) });
  }
});

test('an MCP server switched off in the page says so, shows it off and its program ends', async () => {
  const kept = await api(s.server.base, '/api/mcp-servers');
  const farewell = join(scratch, 'switched-farewell.txt');
  const fx = { type: 'stdio', command: 'python3', args: [MCP_FIXTURE], env: { MCP_FIXTURE_FAREWELL: farewell } };
  await api(s.server.base, '/api/mcp-servers', { method: 'PUT', body: JSON.stringify({ fx }) });
  try {
    await s.page.reload();
    await s.page.waitForSelector('#boot-splash', { state: 'detached' });
    const page = await openSettings('MCP Servers');
    const row = page.getByRole('list', { name: 'MCP servers' }).getByRole('listitem', { name: 'fx', exact: true });
    await row.getByText('connected').waitFor();
    await row.getByRole('switch', { name: 'Enable fx' }).click();
    await page.getByRole('status').filter({ hasText: 'fx switched off' }).waitFor();
    await row.getByText('disabled', { exact: true }).waitFor();
    await waitFor(async () => (await readFile(farewell, 'utf8').catch(() => '')) === 'saved on end of input\n', { what: "the server's own end" });
    await shot(s.page, 'settings-mcp-switched-off');
  } finally {
    await api(s.server.base, '/api/mcp-servers', { method: 'PUT', body: JSON.stringify(kept) });
  }
});

test('a server list damaged by hand shows as set aside, with where its servers went, until a list takes its place', async () => {
  const kept = await api(s.server.base, '/api/mcp-servers');
  const file = join(s.home, '.quorvane', 'USER', 'mcp-servers.json');
  await writeFile(file, '{"fx": {"type": "stdio",');
  try {
    await s.page.reload();
    await s.page.waitForSelector('#boot-splash', { state: 'detached' });
    const page = await openSettings('MCP Servers');
    const note = page.getByRole('alert').filter({ hasText: 'set aside as ~/.quorvane/USER/mcp-servers.json.damaged' });
    await note.waitFor();
    await page.getByText('No MCP servers yet.', { exact: false }).waitFor();
    await shot(s.page, 'settings-mcp-set-aside');
    assert.equal(await readFile(`${file}.damaged`, 'utf8'), '{"fx": {"type": "stdio",');
    // a list saved since takes its place: the note goes
    await api(s.server.base, '/api/mcp-servers', { method: 'PUT', body: JSON.stringify({ off: { type: 'stdio', command: 'python3', args: [MCP_FIXTURE], enabled: false } }) });
    await s.page.reload();
    await s.page.waitForSelector('#boot-splash', { state: 'detached' });
    const again = await openSettings('MCP Servers');
    await again.getByRole('list', { name: 'MCP servers' }).getByRole('listitem', { name: 'off', exact: true }).waitFor();
    assert.equal(await again.getByRole('alert').filter({ hasText: 'set aside' }).count(), 0);
  } finally {
    await api(s.server.base, '/api/mcp-servers', { method: 'PUT', body: JSON.stringify(kept) });
    await rm(`${file}.damaged`, { force: true });
  }
});

test('an MCP entry switched and edited in the page keeps the members the page does not show', async () => {
  const kept = await api(s.server.base, '/api/mcp-servers');
  // as copied from another MCP client's settings: members of its own beside ours
  const hand = { type: 'stdio', command: 'python3', args: [MCP_FIXTURE], enabled: false, alwaysAllow: ['echo'], note: 'kept by hand' };
  await api(s.server.base, '/api/mcp-servers', { method: 'PUT', body: JSON.stringify({ ...kept, hand }) });
  const stored = async () => (await api(s.server.base, '/api/mcp-servers')).hand;
  try {
    await s.page.reload();
    await s.page.waitForSelector('#boot-splash', { state: 'detached' });
    const servers = (await openSettings('MCP Servers')).getByRole('list', { name: 'MCP servers' });
    await servers.getByRole('switch', { name: 'Enable hand' }).click();
    await waitFor(async () => (await stored())?.enabled !== false, { what: 'the switch saved' });
    const { enabled: _off, ...on } = hand;
    assert.deepEqual(await stored(), on, 'the switch kept every other member');

    await servers.getByRole('button', { name: 'Edit hand' }).click();
    const form = s.page.getByRole('form', { name: 'Edit hand' });
    await form.getByLabel('Environment').fill('A=1');
    await form.getByRole('button', { name: 'Save' }).click();
    await waitFor(async () => (await stored())?.env?.A === '1', { what: 'the edit saved' });
    assert.deepEqual(await stored(), { ...on, env: { A: '1' } }, 'the edit kept the members it does not show');
  } finally {
    await api(s.server.base, '/api/mcp-servers', { method: 'PUT', body: JSON.stringify(kept) });
  }
});

test('an MCP entry keeps values over several lines, empty or with spaces around them through a switch and an edit of another field', async () => {
  const kept = await api(s.server.base, '/api/mcp-servers');
  // a program given a script with -c, an empty argument and a key of several lines, as written by hand
  const odd = {
    type: 'stdio',
    command: 'python3',
    args: ['-c', 'import sys\nsys.exit(3)', '', ' padded '],
    env: { PRIVATE_KEY: '-----BEGIN KEY-----\nMIIabc\n-----END KEY-----', PAD: '  spaced  ' },
    enabled: false,
  };
  await api(s.server.base, '/api/mcp-servers', { method: 'PUT', body: JSON.stringify({ ...kept, odd }) });
  // as the file holds it: the list's answer has the key masked
  const stored = async () => JSON.parse(await readFile(join(s.home, '.quorvane', 'USER', 'mcp-servers.json'), 'utf8')).odd;
  try {
    await s.page.reload();
    await s.page.waitForSelector('#boot-splash', { state: 'detached' });
    const servers = (await openSettings('MCP Servers')).getByRole('list', { name: 'MCP servers' });
    await servers.getByRole('switch', { name: 'Enable odd' }).click();
    await waitFor(async () => (await stored())?.enabled !== false, { what: 'the switch saved' });
    const { enabled: _off, ...on } = odd;
    assert.deepEqual(await stored(), on, 'the switch changed nothing else');

    await servers.getByRole('button', { name: 'Edit odd' }).click();
    const form = s.page.getByRole('form', { name: 'Edit odd' });
    await form.getByLabel('Command').fill('python3.11');
    assert.match(await form.getByLabel('Environment').inputValue(), /^PRIVATE_KEY=-----\u2026----$/m, 'the key is shown masked');
    assert.doesNotMatch(await s.page.innerText('body'), /MIIabc/, 'no key on the page');
    await shot(s.page, 'settings-mcp-edit-odd');
    await form.getByRole('button', { name: 'Save' }).click();
    await waitFor(async () => (await stored())?.command === 'python3.11', { what: 'the edit saved' });
    assert.deepEqual(await stored(), { ...on, command: 'python3.11' }, 'the edit changed only the command');

    // another window changes the environment while this one's form is open on the arguments
    await servers.getByRole('button', { name: 'Edit odd' }).click();
    const again = s.page.getByRole('form', { name: 'Edit odd' });
    await again.getByLabel('Arguments').waitFor();
    const elsewhere = { ...(await stored()), env: { TOKEN: 'set-in-another-window' } };
    await api(s.server.base, '/api/mcp-servers', { method: 'PUT', body: JSON.stringify({ ...(await api(s.server.base, '/api/mcp-servers')), odd: elsewhere }) });
    await again.getByLabel('Arguments').fill('-V');
    await again.getByRole('button', { name: 'Save' }).click();
    await waitFor(async () => (await stored())?.args?.[0] === '-V', { what: 'the second edit saved' });
    assert.deepEqual(await stored(), { ...elsewhere, args: ['-V'] }, "the other window's environment stays");
  } finally {
    await api(s.server.base, '/api/mcp-servers', { method: 'PUT', body: JSON.stringify(kept) });
  }
});

test('an MCP entry with a mistyped environment or header line is refused at that field, nothing saved', async () => {
  const kept = await api(s.server.base, '/api/mcp-servers');
  const page = await openSettings('MCP Servers');
  for (const [type, field, text, words] of [
    ['stdio', 'Environment', 'GOOD=1\nsk-live-pasted-alone', /Environment line 2 needs NAME=value/],
    ['stdio', 'Environment', '=no-name', /Environment line 1 needs NAME=value/],
    ['http', 'Headers', 'Authorization Bearer abc', /Headers line 1 needs “Name: value”/],
  ]) {
    await page.getByRole('button', { name: 'Add a server' }).click();
    const form = page.getByRole('form', { name: 'New MCP server' });
    await form.getByLabel('Server name').fill('typo');
    await form.getByLabel('Transport').selectOption(type);
    if (type === 'stdio') await form.getByLabel('Command').fill('python3');
    else await form.getByLabel('URL').fill('http://127.0.0.1:9/mcp');
    await form.getByLabel(field).fill(text);
    await form.getByRole('button', { name: 'Save' }).click();
    const alert = form.getByRole('alert').first();
    await alert.waitFor();
    assert.match(await alert.innerText(), words);
    assert.doesNotMatch(await alert.innerText(), /sk-live|abc/, 'the line itself is not shown back');
    assert.deepEqual(await api(s.server.base, '/api/mcp-servers'), kept, `${field}: nothing saved`);
    await form.getByRole('button', { name: 'Cancel' }).click();
  }
});

test("an MCP server's card shows its address or its command line with the keys in them masked", async () => {
  const kept = await api(s.server.base, '/api/mcp-servers');
  const entries = {
    queried: ['http://127.0.0.1:9/mcp?api_key=sk-live-query-1&team=t-secret-2#frag-secret-3', 'http://127.0.0.1:9/mcp?api_key=[key]&team=[key]#[key]'],
    userpart: ['https://ada:pw-secret-4@127.0.0.1:9/v1/mcp', 'https://[key]@127.0.0.1:9/v1/mcp'],
    plain: ['http://127.0.0.1:9/mcp', 'http://127.0.0.1:9/mcp'],
    // a key in the path comes masked in the list's answer, as the server reads it
    pathkey: ['http://127.0.0.1:9/mcp/sk-ak-4f9Qx7LmN2pR8sT1/sse', 'http://127.0.0.1:9/mcp/sk-ak\u20268sT1/sse'],
  };
  // a hosted server that refuses the key of its address and quotes it back
  const refusing = createServer((req, res) => res.writeHead(401, { 'content-type': 'text/plain' }).end(`unknown key ${req.url.split('/')[2]}, revoked`));
  refusing.listen(0, '127.0.0.1');
  await once(refusing, 'listening');
  const refusingAt = `http://127.0.0.1:${refusing.address().port}`;
  entries.refused = [`${refusingAt}/k/sk-ak-7Hw2Pq9Xz4Lm6Rt3/mcp`, `${refusingAt}/k/sk-ak\u20266Rt3/mcp`];
  const secrets = /sk-live-query-1|t-secret-2|frag-secret-3|pw-secret-4|4f9Qx7LmN2pR8sT1|k9Zr2LqT7vXw4NpB|51HbQe8Rw3Zy6UoA|7Hw2Pq9Xz4Lm6Rt3|8Jq3Wv5Xn1Tz7Kc2/;
  const list = Object.fromEntries(Object.entries(entries).map(([name, [url]]) => [name, { type: 'http', url }]));
  // a program started with its key among its arguments
  list.argkey = { type: 'stdio', command: 'npx', args: ['-y', '@acme/mcp-server', '--key', 'k9Zr2LqT7vXw4NpB', '--token=tk-51HbQe8Rw3Zy6UoA', '--port=8080'], enabled: false };
  entries.argkey = [null, 'npx -y @acme/mcp-server --key k9Zr2\u20264NpB --token=tk-51\u20266UoA --port=8080'];
  // and one whose whole command line was pasted as its command
  list.pasted = { type: 'stdio', command: 'npx -y @acme/mcp-server --api-key=sk-pasted-8Jq3Wv5Xn1Tz7Kc2', enabled: false };
  entries.pasted = [null, 'npx -y @acme/mcp-server --api-key=sk-pa\u20267Kc2'];
  await api(s.server.base, '/api/mcp-servers', { method: 'PUT', body: JSON.stringify({ ...kept, ...list }) });
  try {
    await s.page.reload();
    await s.page.waitForSelector('#boot-splash', { state: 'detached' });
    const page = await openSettings('MCP Servers');
    const servers = page.getByRole('list', { name: 'MCP servers' });
    for (const [name, [, shown]] of Object.entries(entries)) {
      const row = servers.getByRole('listitem', { name, exact: true });
      // the card is settled once the server's answer about it came back
      await row.getByText('connecting…').waitFor({ state: 'detached' });
      assert.equal(await row.locator('code').innerText(), shown, name);
    }
    // its refusal on the card carries the key as the address does
    const refusal = servers.getByRole('listitem', { name: 'refused', exact: true }).locator('.form-refusal');
    assert.equal(await refusal.innerText(), 'initialize failed: HTTP status 401: unknown key [key], revoked');
    await shot(s.page, 'settings-mcp-masked');
    await refusal.scrollIntoViewIfNeeded();
    await shot(s.page, 'settings-mcp-refusal-masked');
    assert.doesNotMatch(await page.innerText(), secrets, 'no key on the page');
    // the edit form's address holds the key masked; a save of it unchanged keeps the key
    await servers.getByRole('button', { name: 'Edit pathkey' }).click();
    const form = page.getByRole('form', { name: 'Edit pathkey' });
    assert.equal(await form.getByLabel('URL').inputValue(), entries.pathkey[1]);
    await form.getByLabel('URL').scrollIntoViewIfNeeded();
    await shot(s.page, 'settings-mcp-edit-pathkey');
    await form.getByRole('button', { name: 'Save' }).click();
    await form.waitFor({ state: 'detached' });
    // so do the program's arguments
    await servers.getByRole('button', { name: 'Edit argkey' }).click();
    const program = page.getByRole('form', { name: 'Edit argkey' });
    assert.equal(await program.getByLabel('Arguments').inputValue(), '-y\n@acme/mcp-server\n--key\nk9Zr2\u20264NpB\n--token=tk-51\u20266UoA\n--port=8080');
    await program.getByRole('button', { name: 'Save' }).click();
    await program.waitFor({ state: 'detached' });
    const file = JSON.parse(await readFile(join(s.home, '.quorvane', 'USER', 'mcp-servers.json'), 'utf8'));
    assert.equal(file.pathkey.url, entries.pathkey[0], 'the key kept');
    assert.deepEqual(file.argkey, list.argkey, 'the arguments kept');
    assert.doesNotMatch(s.server.stderr(), secrets, 'no key in the log');
  } finally {
    await api(s.server.base, '/api/mcp-servers', { method: 'PUT', body: JSON.stringify(kept) });
    refusing.closeAllConnections();
    refusing.close();
  }
});

test('instructions and commands saved in the page are read back by the server, front matter included', async () => {
  const page = await openSettings('Instructions');
  const global = page.getByRole('region', { name: 'Global instruction' });
  await global.getByLabel('Global instruction text').fill('Answer in British English.');
  await global.getByRole('button', { name: 'Save' }).click();
  await global.getByText('Saved ✓').waitFor();
  assert.equal((await api(s.server.base, '/api/instructions?scope=user')).content, 'Answer in British English.');

  await page.getByRole('button', { name: 'New instruction' }).click();
  const form = page.getByRole('form', { name: 'New instruction' });
  await form.getByLabel('instruction name').fill('style');
  await form.getByLabel('Type').selectOption('manual');
  await form.getByLabel('instruction description').fill('House style');
  await form.getByLabel('instruction text').fill('Short sentences.');
  await form.getByRole('button', { name: 'Save' }).click();
  await page.getByRole('list', { name: 'Project instructions' }).getByRole('listitem', { name: 'style' }).waitFor();
  const list = await api(s.server.base, '/api/instructions/list');
  assert.deepEqual(
    list.project.map((i) => [i.name, i.type, i.description, i.body.trim()]),
    [['style', 'manual', 'House style', 'Short sentences.']],
  );

  await page.getByRole('button', { name: 'New command' }).click();
  const command = page.getByRole('form', { name: 'New command' });
  await command.getByLabel('command name').fill('bad/name');
  await command.getByLabel('command text').fill('Review the diff.');
  await command.getByRole('button', { name: 'Save' }).click();
  await command.getByRole('alert').getByText("illegal character: '/'", { exact: false }).waitFor();
  await command.getByLabel('command name').fill('review');
  await command.getByRole('button', { name: 'Save' }).click();
  await page.getByRole('list', { name: 'Slash commands' }).getByRole('listitem', { name: 'review' }).waitFor();
  const commands = await api(s.server.base, '/api/commands');
  assert.deepEqual(
    commands.commands.map((c) => [c.name, c.scope, c.body.trim()]),
    [['review', 'user', 'Review the diff.']],
  );
  await shot(s.page, 'settings-instructions');
});

test('a command, instruction, custom tool or MCP server another window deleted leaves its list when this window deletes or saves it', async () => {
  await api(s.server.base, '/api/commands', { method: 'POST', body: JSON.stringify({ scope: 'user', name: 'stale', description: '', body: 'Old text.' }) });
  await api(s.server.base, '/api/instructions', { method: 'POST', body: JSON.stringify({ name: 'gone', description: '', body: 'Old rule.', type: 'auto' }) });
  // the lists are read when the section opens
  await openSettings('Tools');
  const page = await openSettings('Instructions');
  const commands = page.getByRole('list', { name: 'Slash commands' });
  const instructions = page.getByRole('list', { name: 'Project instructions' });
  await commands.getByRole('listitem', { name: 'stale' }).waitFor();
  await instructions.getByRole('listitem', { name: 'gone' }).waitFor();
  // another window deletes the command
  await api(s.server.base, '/api/commands/user/stale', { method: 'DELETE' });

  // deleting here what is gone already: done, and the row goes
  await commands.getByRole('button', { name: 'Delete stale' }).click();
  await page.getByRole('status').getByText('stale was already deleted', { exact: false }).waitFor();
  await commands.getByRole('listitem', { name: 'stale' }).waitFor({ state: 'detached' });

  // saving an edit of what another window deleted meanwhile: the refusal says so, and the row goes
  await instructions.getByRole('button', { name: 'Edit gone' }).click();
  const form = page.getByRole('form', { name: 'Edit gone' });
  await api(s.server.base, '/api/instructions/gone', { method: 'DELETE' });
  await form.getByLabel('instruction text').fill('New rule.');
  await form.getByRole('button', { name: 'Save' }).click();
  await form.getByRole('alert').getByText("instruction 'gone' not found", { exact: false }).waitFor();
  await instructions.getByRole('listitem', { name: 'gone' }).waitFor({ state: 'detached' });
  assert.deepEqual(
    (await api(s.server.base, '/api/instructions/list')).project.map((i) => i.name),
    ['style'],
  );
  await shot(s.page, 'settings-instructions-deleted-elsewhere');

  // the same for a custom tool
  const tool = { name: 'lookup', description: 'Looks a word up', kind: 'http', method: 'GET', url: 'http://127.0.0.1:9/w' };
  await api(s.server.base, '/api/custom-tools', { method: 'POST', body: JSON.stringify(tool) });
  const tools = await openSettings('Tools', 'Custom Tools');
  const listed = tools.getByRole('list', { name: 'Custom tools' });
  await listed.getByRole('listitem', { name: 'lookup' }).waitFor();
  await api(s.server.base, '/api/custom-tools/user/lookup', { method: 'DELETE' });
  await listed.getByRole('button', { name: 'Delete lookup' }).click();
  await tools.getByRole('status').getByText('lookup was already deleted', { exact: false }).waitFor();
  await listed.getByRole('listitem', { name: 'lookup' }).waitFor({ state: 'detached' });
  await shot(s.page, 'settings-tools-deleted-elsewhere');

  // an MCP server's edit or switch, saved after another window removed the server: refused, not brought back
  const kept = await api(s.server.base, '/api/mcp-servers');
  const mcpCases = [
    { what: 'a switch', open: async (mcpPage) => mcpPage, save: async (mcpPage) => mcpPage.getByRole('switch', { name: 'Enable gone' }).click(), close: async () => {} },
    {
      what: 'an edit',
      open: async (mcpPage) => {
        await mcpPage.getByRole('list', { name: 'MCP servers' }).getByRole('button', { name: 'Edit gone' }).click();
        const form = mcpPage.getByRole('form', { name: 'Edit gone' });
        await form.getByLabel('Arguments').waitFor();
        return form;
      },
      save: async (form) => (await form.getByLabel('Arguments').fill('-V'), await form.getByRole('button', { name: 'Save' }).click()),
      close: async (form) => form.getByRole('button', { name: 'Cancel' }).click(),
    },
  ];
  try {
    for (const c of mcpCases) {
      await api(s.server.base, '/api/mcp-servers', { method: 'PUT', body: JSON.stringify({ ...kept, gone: { type: 'stdio', command: 'python3', args: [MCP_FIXTURE], enabled: false } }) });
      // the list is read when the section opens
      await openSettings('Tools');
      const mcpPage = await openSettings('MCP Servers');
      const servers = mcpPage.getByRole('list', { name: 'MCP servers' });
      await servers.getByRole('listitem', { name: 'gone' }).waitFor();
      const where = await c.open(mcpPage);
      await api(s.server.base, '/api/mcp-servers', { method: 'PUT', body: JSON.stringify(kept) });
      await c.save(where);
      const shown = where.getByRole('alert').getByText('gone was removed in the meantime', { exact: false });
      await waitFor(async () => (await shown.count()) > 0 || 'gone' in (await api(s.server.base, '/api/mcp-servers')), { what: `${c.what}'s save answered` });
      assert.deepEqual(await api(s.server.base, '/api/mcp-servers'), kept, `${c.what} does not bring back the server the other window removed`);
      await shown.waitFor();
      await servers.getByRole('listitem', { name: 'gone' }).waitFor({ state: 'detached' });
      await shot(s.page, `settings-mcp-removed-elsewhere-${c.what.split(' ')[1]}`);
      await c.close(where);
    }
  } finally {
    await api(s.server.base, '/api/mcp-servers', { method: 'PUT', body: JSON.stringify(kept) });
  }
});

test('the User Monitor lists the feed most urgent first and the menu counts what is new above priority 70', async () => {
  await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Workspace', exact: true }).click();
  const menu = s.page.getByRole('menu', { name: 'Workspace' });
  await menu.getByRole('menuitem', { name: 'User Monitor — 2 new above priority 70' }).click();
  const feed = s.page.getByRole('list', { name: 'Feed' });
  await feed.getByRole('listitem').first().waitFor();
  const order = await feed.getByRole('listitem').evaluateAll((items) => items.map((i) => i.getAttribute('aria-label')));
  assert.deepEqual(order, ['Message 12', 'Message 13', 'Message 11']);
  await s.page.getByLabel('Inbox summary').getByText('unread: 3', { exact: false }).waitFor();
  assert.ok(remote.seen.some((r) => r.startsWith('GET /api/v1/channels/inbox/summary')));
  await shot(s.page, 'user-monitor');
  // once looked at, nothing is new
  await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Workspace', exact: true }).click();
  await s.page.getByRole('menu', { name: 'Workspace' }).getByRole('menuitem', { name: 'User Monitor', exact: true }).waitFor();
  await s.page.keyboard.press('Escape');
});

// One custom tool edited in two windows at once: each window's save changes
// what was changed there, and leaves what the other window saved meanwhile
// in the fields it did not touch.
test('a custom tool edited in two windows keeps the changes of both', async () => {
  const tool = { name: 'twofold', description: 'as read', kind: 'http', method: 'GET', url: 'http://127.0.0.1:9/one' };
  await api(s.server.base, '/api/custom-tools', { method: 'POST', body: JSON.stringify(tool) });
  // two windows of their own: the earlier cases leave this page's editor open on another tool
  const [page1, page2] = [await s.context.newPage(), await s.context.newPage()];
  try {
    for (const page of [page1, page2]) {
      await page.goto(s.site.origin + '/');
      await page.waitForSelector('#boot-splash', { state: 'detached' });
    }
    const edit = async (page) => {
      const tools = await openSettings('Tools', 'Custom Tools', page);
      await tools.getByRole('list', { name: 'Custom tools' }).getByRole('button', { name: 'Edit twofold' }).click();
      return [tools, tools.getByRole('form', { name: 'Edit twofold' })];
    };
    // both windows open the editor on the tool as it is now
    const [tools1, one] = await edit(page1);
    const [tools2, two] = await edit(page2);
    await one.getByLabel('URL').fill('http://127.0.0.1:9/two');
    await one.getByRole('button', { name: 'Save', exact: true }).click();
    await tools1.getByText('Saved twofold ✓').waitFor();
    await two.getByLabel('Tool description').fill('from two');
    await two.getByRole('button', { name: 'Save', exact: true }).click();
    await tools2.getByText('Saved twofold ✓').waitFor();
    const stored = (await api(s.server.base, '/api/custom-tools')).tools.find((t) => t.name === 'twofold');
    assert.deepEqual([stored.description, stored.url], ['from two', 'http://127.0.0.1:9/two'], 'the later save keeps the field the other window changed');
  } finally {
    await page1.close();
    await page2.close();
    await api(s.server.base, '/api/custom-tools/user/twofold', { method: 'DELETE' });
  }
});

// An edit whose write reaches the server only after another window saved the
// same entry (this window read it before that save): the other window's save
// stays, and this window is told its save was refused. This window's write is
// held until the other window has saved, so the two meet so every run.
test('an edit written after another window saved the same entry meanwhile keeps that save, and says so', async () => {
  const post = (path, body) => api(s.server.base, path, { method: 'POST', body: JSON.stringify(body) });
  const settingsForm = (section, tab, list, name) => async (page) => {
    const panel = await openSettings(section, tab, page);
    await panel
      .getByRole('list', { name: list })
      .getByRole('button', { name: `Edit ${name}` })
      .click();
    return panel.getByRole('form', { name: `Edit ${name}` });
  };
  const cases = [
    {
      what: 'a custom tool',
      make: () => post('/api/custom-tools', { name: 'meeting', description: 'as read', kind: 'http', method: 'GET', url: 'http://127.0.0.1:9/one' }),
      open: settingsForm('Tools', 'Custom Tools', 'Custom tools', 'meeting'),
      write: (r) => r.method() === 'PUT' && new URL(r.url()).pathname === '/api/custom-tools/user/meeting',
      mine: ['URL', 'http://127.0.0.1:9/mine'],
      theirs: ['Tool description', 'from the other window'],
      stored: async () => (await api(s.server.base, '/api/custom-tools')).tools.find((t) => t.name === 'meeting'),
      fields: (t) => [t.url, t.description],
      gone: () => api(s.server.base, '/api/custom-tools/user/meeting', { method: 'DELETE' }),
    },
    {
      what: 'a custom model',
      make: () => post('/api/custom-models', { name: 'Meeting model', base_url: 'http://127.0.0.1:9/v1', model_id: 'meet-1', api_key: 'meeting-key-5678' }),
      open: settingsForm('Models', 'Custom Models', 'Custom model list', 'Meeting model'),
      write: (r) => r.method() === 'PUT' && new URL(r.url()).pathname.startsWith('/api/custom-models/'),
      mine: ['Model id', 'meet-mine'],
      theirs: ['Shown as', 'From the other window'],
      stored: async () => (await api(s.server.base, '/api/custom-models')).find((m) => m.name === 'Meeting model'),
      fields: (m) => [m.model_id, m.alias],
      gone: async () => {
        for (const m of await api(s.server.base, '/api/custom-models')) if (m.name === 'Meeting model') await api(s.server.base, `/api/custom-models/${m.id}`, { method: 'DELETE' });
      },
    },
    {
      what: 'a saved script',
      make: () => post('/api/scripts/saved', { title: 'Meeting', command: 'true', description: 'as read' }),
      open: async (page) => {
        await page.getByRole('menubar').getByRole('menuitem', { name: 'Workspace', exact: true }).click();
        await page.getByRole('menu', { name: 'Workspace' }).getByRole('menuitem', { name: 'Scripts', exact: true }).click();
        const saved = page.getByRole('region', { name: 'Saved scripts' });
        await saved.getByRole('listitem', { name: 'Meeting' }).getByRole('button', { name: 'Edit Meeting' }).click();
        return saved.getByRole('form', { name: 'Edit Meeting' });
      },
      write: (r) => r.method() === 'POST' && new URL(r.url()).pathname === '/api/scripts/saved',
      mine: ['Script command', 'echo mine'],
      theirs: ['Script description', 'from the other window'],
      stored: async () => (await api(s.server.base, '/api/scripts/saved')).scripts.find((x) => x.title === 'Meeting'),
      fields: (x) => [x.command, x.description],
      gone: async () => {
        for (const x of (await api(s.server.base, '/api/scripts/saved')).scripts) if (x.title === 'Meeting') await api(s.server.base, `/api/scripts/saved/${x.id}`, { method: 'DELETE' });
      },
    },
    {
      what: 'an MCP server',
      make: async () => {
        const servers = await api(s.server.base, '/api/mcp-servers');
        await api(s.server.base, '/api/mcp-servers', { method: 'PUT', body: JSON.stringify({ ...servers, meeting: { type: 'stdio', command: 'python3', args: ['one'], enabled: false } }) });
      },
      open: settingsForm('MCP Servers', undefined, 'MCP servers', 'meeting'),
      write: (r) => r.method() === 'PUT' && new URL(r.url()).pathname === '/api/mcp-servers',
      mine: ['Arguments', 'mine'],
      theirs: ['Command', 'python3.11'],
      stored: async () => (await api(s.server.base, '/api/mcp-servers')).meeting,
      fields: (m) => [m.args.join('\n'), m.command],
      gone: async () => {
        const { meeting: _gone, ...servers } = await api(s.server.base, '/api/mcp-servers');
        await api(s.server.base, '/api/mcp-servers', { method: 'PUT', body: JSON.stringify(servers) });
      },
    },
  ];
  const wrong = [];
  for (const c of cases) {
    await c.make();
    const [mine, theirs] = [await s.context.newPage(), await s.context.newPage()];
    try {
      for (const page of [mine, theirs]) {
        await page.goto(s.site.origin + '/');
        await page.waitForSelector('#boot-splash', { state: 'detached' });
      }
      const [form, other] = [await c.open(mine), await c.open(theirs)];
      const before = c.fields(await c.stored());
      // this window's write waits at the door until the other window has saved
      let reached, release;
      const atTheDoor = new Promise((resolve) => (reached = resolve));
      const released = new Promise((resolve) => (release = resolve));
      await mine.route('**/api/**', async (route) => {
        if (!c.write(route.request())) return route.fallback();
        reached();
        await released;
        await route.continue();
      });
      await form.getByLabel(c.mine[0], { exact: true }).fill(c.mine[1]);
      await form.getByRole('button', { name: 'Save', exact: true }).click();
      await Promise.race([atTheDoor, new Promise((_, reject) => setTimeout(() => reject(new Error(`${c.what}: this window's save never reached the server`)), 30_000))]);
      await other.getByLabel(c.theirs[0], { exact: true }).fill(c.theirs[1]);
      await other.getByRole('button', { name: 'Save', exact: true }).click();
      await waitFor(async () => c.fields(await c.stored())[1] === c.theirs[1], { what: `${c.what}: the other window's save stored` });
      const answered = mine.waitForResponse((r) => c.write(r.request()));
      release();
      await answered;
      const after = c.fields(await c.stored());
      if (after[1] !== c.theirs[1]) wrong.push(`${c.what}: the other window's save was lost (${JSON.stringify(after)})`);
      if (after[0] !== before[0]) wrong.push(`${c.what}: written over the other window's save (${JSON.stringify(after)})`);
      const told = form.getByText('was changed since it was loaded', { exact: false });
      await told.waitFor({ timeout: 10_000 }).catch(() => wrong.push(`${c.what}: this window was not told its save was refused`));
      await shot(mine, `stale-save-${c.what.replaceAll(' ', '-')}`);
    } finally {
      await mine.close();
      await theirs.close();
      await c.gone();
    }
  }
  assert.deepEqual(wrong, []);
});

// The same for an instruction and a slash command, edited in one editor of theirs.
test('an instruction or a slash command edited in two windows keeps the changes of both', async () => {
  const cases = [
    {
      noun: 'instruction',
      list: 'Project instructions',
      make: ['/api/instructions', { name: 'both', description: 'as read', body: 'Old rule.', type: 'auto' }],
      stored: async () => (await api(s.server.base, '/api/instructions/list')).project.find((i) => i.name === 'both'),
      gone: '/api/instructions/both',
    },
    {
      noun: 'command',
      list: 'Slash commands',
      make: ['/api/commands', { scope: 'user', name: 'both', description: 'as read', body: 'Old prompt.' }],
      stored: async () => (await api(s.server.base, '/api/commands')).commands.find((c) => c.name === 'both'),
      gone: '/api/commands/user/both',
    },
  ];
  for (const { noun, list, make, stored, gone } of cases) {
    await api(s.server.base, make[0], { method: 'POST', body: JSON.stringify(make[1]) });
    const pages = [await s.context.newPage(), await s.context.newPage()];
    try {
      const editors = [];
      for (const page of pages) {
        await page.goto(s.site.origin + '/');
        await page.waitForSelector('#boot-splash', { state: 'detached' });
        const section = await openSettings('Instructions', null, page);
        await section.getByRole('list', { name: list }).getByRole('button', { name: 'Edit both' }).click();
        editors.push([section, section.getByRole('form', { name: 'Edit both' })]);
      }
      const [[section1, one], [section2, two]] = editors;
      await one.getByLabel(`${noun} text`).fill('New text from one.');
      await one.getByRole('button', { name: 'Save', exact: true }).click();
      await section1.getByText('Saved both ✓').waitFor();
      await two.getByLabel(`${noun} description`).fill('from two');
      await two.getByRole('button', { name: 'Save', exact: true }).click();
      await section2.getByText('Saved both ✓').waitFor();
      const now = await stored();
      assert.deepEqual([now.description, now.body.trim()], ['from two', 'New text from one.'], `${noun}: the later save keeps the field the other window changed`);
    } finally {
      for (const page of pages) await page.close();
      await api(s.server.base, gone, { method: 'DELETE' });
    }
  }
});

// The global instruction is one text, so two windows' edits of it cannot both
// be kept: an edit begun before another window saved it is refused and this
// window told, the other window's text stays; a second Save, made knowing,
// writes this window's text.
test('a global instruction saved in another window since this one began its edit is not written over unsaid', async () => {
  const read = async () => (await api(s.server.base, '/api/instructions?scope=user')).content;
  await api(s.server.base, '/api/instructions?scope=user', { method: 'PUT', body: JSON.stringify({ content: 'As read.' }) });
  const pages = [await s.context.newPage(), await s.context.newPage()];
  try {
    const globals = [];
    for (const page of pages) {
      await page.goto(s.site.origin + '/');
      await page.waitForSelector('#boot-splash', { state: 'detached' });
      const global = (await openSettings('Instructions', null, page)).getByRole('region', { name: 'Global instruction' });
      await waitFor(async () => (await global.getByLabel('Global instruction text').inputValue()) === 'As read.', { what: 'the instruction read' });
      globals.push(global);
    }
    const [mine, theirs] = globals;
    await mine.getByLabel('Global instruction text').fill('Mine.');
    await theirs.getByLabel('Global instruction text').fill('Theirs.');
    await theirs.getByRole('button', { name: 'Save' }).click();
    await theirs.getByText('Saved ✓').waitFor();
    await mine.getByRole('button', { name: 'Save' }).click();
    await mine.getByText('was changed since it was loaded', { exact: false }).waitFor();
    assert.equal(await read(), 'Theirs.', "the other window's save stays");
    assert.equal(await mine.getByLabel('Global instruction text').inputValue(), 'Mine.', 'the edit stays in its field');
    await shot(pages[0], 'global-instruction-refused');
    await mine.getByRole('button', { name: 'Save' }).click();
    await mine.getByText('Saved ✓').waitFor();
    assert.equal(await read(), 'Mine.');
  } finally {
    for (const page of pages) await page.close();
    await api(s.server.base, '/api/instructions?scope=user', { method: 'PUT', body: JSON.stringify({ content: '' }) });
  }
});
