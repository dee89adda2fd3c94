// The Quorvane account from the page (private network): a task write refused
// for want of an account offers "Sign in"; the browser sign-in runs through
// the real server and a fake remote service and ends with the user's name in
// the title bar, the developer menus shown and the task written; "Sign out"
// ends it. With the remote service away the page says so once and the local
// work goes on.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { api, buildLocalRemoteBundle, coveredControls, startFakeService, startStudio, taskDocuments, TOKEN, waitFor } from './harness.mjs';

const shots = process.env.QV_WEB_SHOTS;
const REMOTE = 'http://127.0.0.1:8002';
const fakeClaude = resolve(dirname(fileURLToPath(import.meta.url)), '../../../tests/fixtures/claude/claude');

/** The remote service: the native sign-in's start and exchange, the account, the daemon's token and its task documents. */
async function fakeRemote() {
  const seen = [];
  const docs = new Map();
  const tasks = taskDocuments(docs);
  const service = await startFakeService(8002, (req, text) => {
    const url = new URL(req.url, REMOTE);
    seen.push({ method: req.method, path: url.pathname, auth: req.headers.authorization ?? null, body: text ? JSON.parse(text) : null });
    if (url.pathname === '/api/v1/auth/native/start') {
      const back = `http://localhost:${url.searchParams.get('port')}/api/auth/browser/callback?state=${encodeURIComponent(url.searchParams.get('state'))}&code=code-1`;
      return { status: 302, headers: { location: back }, body: '' };
    }
    if (url.pathname === '/api/v1/auth/native/exchange' && req.method === 'POST') return { body: { user: { id: 'u2' }, token: { id: 't2' }, plaintext: 'account-token-2' } };
    if (url.pathname === '/api/v1/auth/me') {
      if (req.headers.authorization !== 'Bearer account-token-2') return { status: 401, body: { detail: 'who are you?' } };
      return { body: { id: 'u2', username: 'grace', email: 'grace@example.com', is_quorvane_dev: true } };
    }
    if (url.pathname === '/api/v1/auth/tokens' && req.method === 'POST') return { body: { plaintext: 'daemon-account-token' } };
    return tasks(req, text) ?? { status: 404, body: { detail: 'not here' } };
  });
  return { seen, docs, close: service.close };
}

const scratch = await mkdtemp(join(tmpdir(), 'qv-web-bundle-'));
const dist = await buildLocalRemoteBundle(scratch);
after(() => rm(scratch, { recursive: true, force: true }));

async function studioMenu(page) {
  await page.getByRole('menubar').getByRole('menuitem', { name: 'Studio', exact: true }).click();
  const menu = page.getByRole('menu', { name: 'Studio' });
  await menu.getByRole('menuitemcheckbox', { name: 'Code' }).waitFor();
  const dev = (await menu.getByRole('menuitemcheckbox', { name: '3D Editor' }).count()) === 1;
  await page.keyboard.press('Escape');
  return dev;
}

test('signing in from a refused task write ends signed in, shows the developer menus, and the task is written; signing out ends it', async () => {
  const remote = await fakeRemote();
  const s = await startStudio({ services: [remote], project: true, dist, vizede: true, serverEnv: { QUORVANE_API_URL: REMOTE } });
  try {
    await s.page.goto(s.site.origin + '/');
    await s.page.waitForSelector('#boot-splash', { state: 'detached' });
    const bar = s.page.locator('.titlebar');
    await bar.getByRole('button', { name: 'Sign in' }).waitFor();
    assert.equal(await studioMenu(s.page), false);
    if (shots) await s.page.screenshot({ path: join(shots, 'sign-in-signed-out.png') });

    // a task write without an account is refused, and the refusal offers the sign-in
    await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Workspace', exact: true }).click();
    await s.page.getByRole('menu', { name: 'Workspace' }).getByRole('menuitem', { name: 'Task Manager' }).click();
    await s.page.getByRole('button', { name: 'New task' }).click();
    const form = s.page.getByRole('dialog', { name: 'New task' });
    await form.getByLabel('Name').fill('nightly-report');
    await form.getByLabel('Command').fill('echo hi');
    await form.getByRole('button', { name: 'Create task' }).click();
    const refusal = form.getByRole('alert');
    await refusal.getByText('Tasks live on your Quorvane account — sign in once and try again.').waitFor();
    if (shots) await s.page.screenshot({ path: join(shots, 'sign-in-refusal.png') });

    // the wait can be cancelled: the server drops the pending sign-in
    await refusal.getByRole('button', { name: 'Sign in' }).click();
    await refusal.getByText('Finish signing in in your browser…').waitFor();
    if (shots) await s.page.screenshot({ path: join(shots, 'sign-in-waiting.png') });
    await refusal.getByRole('button', { name: 'Cancel' }).click();
    const cancel = await waitFor(() => s.requests.find((r) => r.method() === 'DELETE' && r.url().endsWith('/api/auth/browser')), { what: 'the cancel' });
    assert.equal((await cancel.response()).status(), 204);
    const first = await s.page.evaluate(() => window.__stub.opened[0]);
    assert.match(first, /^http:\/\/(localhost|127\.0\.0\.1):8002\/api\/v1\/auth\/native\/start\?/);
    const expired = await fetch(first);
    assert.equal(expired.status, 400); // the cancelled sign-in's link no longer works

    // signing in for real: the browser (this test) follows the address the page opened
    await refusal.getByRole('button', { name: 'Sign in' }).click();
    await waitFor(() => s.page.evaluate(() => window.__stub.opened.length === 2), { what: 'the second sign-in address' });
    const start = JSON.parse(
      s.requests
        .filter((r) => r.url().endsWith('/api/auth/browser') && r.method() === 'POST')
        .at(-1)
        .postData(),
    );
    assert.equal(start.device_name, 'Quorvane Studio');
    const landing = await fetch(await s.page.evaluate(() => window.__stub.opened[1]));
    assert.equal(landing.status, 200);
    assert.match(await landing.text(), /You're signed in/);
    await bar.getByRole('button', { name: 'grace' }).waitFor();
    assert.deepEqual(remote.seen.find((r) => r.path === '/api/v1/auth/native/exchange').body.code, 'code-1');
    assert.equal((await api(s.server.base, '/api/auth/token')).token, 'account-token-2');

    // the same form now writes the task through the daemon, after the account check gave it a token
    await refusal.getByText('Signed in — try again.').waitFor();
    await form.getByRole('button', { name: 'Create task' }).click();
    await form.waitFor({ state: 'detached' });
    await s.page.getByRole('list', { name: 'Tasks' }).getByRole('listitem', { name: 'nightly-report' }).waitFor();
    assert.equal(remote.docs.get('nightly-report').payload.cmd, 'echo hi');
    const minted = remote.seen.filter((r) => r.path === '/api/v1/auth/tokens');
    assert.equal(minted[0].auth, 'Bearer account-token-2');
    assert.equal(await studioMenu(s.page), true); // without a reload
    if (shots) await s.page.screenshot({ path: join(shots, 'sign-in-signed-in.png') });

    // signing out
    await bar.getByRole('button', { name: 'grace' }).click();
    await s.page.getByRole('menu', { name: 'Account' }).getByText('grace@example.com').waitFor();
    if (shots) await s.page.screenshot({ path: join(shots, 'sign-in-account-menu.png') });
    await s.page.getByRole('menu', { name: 'Account' }).getByRole('menuitem', { name: 'Sign out' }).click();
    await bar.getByRole('button', { name: 'Sign in' }).waitFor();
    await waitFor(async () => (await fetch(`${s.server.base}/api/auth/token`, { headers: { 'x-quorvane-token': TOKEN } })).status === 404, { what: 'the credentials gone' });
    assert.equal(await studioMenu(s.page), false);
  } finally {
    await s.close();
  }
});

test('with the remote service away the page says so in one sentence, and files, search and a Claude Code turn still work', async () => {
  const s = await startStudio({ project: true, dist, serverEnv: { QUORVANE_API_URL: REMOTE, QUORVANE_CLAUDE: fakeClaude, FAKE_CLAUDE_LOG: join(scratch, 'claude.jsonl') } });
  try {
    await api(s.server.base, '/api/ui-state/selected-model', { method: 'PUT', body: JSON.stringify({ provider: 'claude_code', id: 'sonnet' }) });
    await s.page.goto(s.site.origin + '/');
    await s.page.waitForSelector('#boot-splash', { state: 'detached' });
    const bar = s.page.locator('.titlebar');
    await bar.getByRole('status', { name: 'The Quorvane service cannot be reached right now; everything on this machine keeps working.' }).waitFor();
    await bar.getByRole('button', { name: 'Sign in' }).click();
    await bar.getByRole('alert').getByText('The Quorvane service cannot be reached right now; everything on this machine keeps working.').waitFor();
    assert.equal(s.requests.filter((r) => r.method() === 'POST' && r.url().endsWith('/api/auth/browser')).length, 0);
    if (shots) await s.page.screenshot({ path: join(shots, 'sign-in-unreachable.png') });

    // a file opens
    const tree = s.page.getByRole('tree', { name: 'Project files' });
    await tree.getByRole('treeitem', { name: 'README.md' }).click();
    await s.page.locator('[data-testid="code-editor"] .cm-content').getByText('A small project for the page tests.').waitFor();
    // search finds a definition
    await s.page.getByRole('tab', { name: 'Search' }).click();
    await s.page.getByRole('textbox', { name: 'Search the project' }).fill('shout');
    await s.page.locator('.search-hit', { hasText: 'src/util/text.ts' }).first().waitFor();
    // a Claude Code turn runs on this machine
    await s.page.keyboard.press('Control+Shift+A');
    const panel = s.page.getByRole('complementary', { name: 'Agent panel' });
    await panel.getByRole('combobox', { name: 'Model' }).getByText('Claude Code · Sonnet').waitFor({ state: 'attached' });
    // the refusal stays in the title bar and the Info strip takes its own room: nothing lies over a control
    await s.page.getByRole('menubar').getByRole('menuitem', { name: 'View', exact: true }).click();
    await s.page.getByRole('menu', { name: 'View' }).getByRole('menuitemcheckbox', { name: 'Info' }).click();
    await s.page.getByRole('complementary', { name: 'Info' }).waitFor();
    await panel.getByRole('button', { name: 'New conversation' }).waitFor();
    await bar.getByRole('alert').waitFor();
    assert.deepEqual(await coveredControls(s.page, '.titlebar button, .agent-panel > .panel-header button, .info-widget button, .bottom-tabs button'), []);
    if (shots) await s.page.screenshot({ path: join(shots, 'sign-in-unreachable-agent.png') });
    await panel.getByRole('textbox', { name: 'Message' }).fill('say hello');
    await panel.getByRole('button', { name: 'Send' }).click();
    await panel.getByRole('log', { name: 'Conversation' }).getByText('hello world').waitFor();
  } finally {
    await s.close();
  }
});
