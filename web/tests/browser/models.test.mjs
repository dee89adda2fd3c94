// Settings → Models against the real server (private network): a key typed
// for OpenRouter is checked by a loopback OpenRouter and connects it, a wrong
// one shows OpenRouter's refusal; its models reach the agent panel's and the
// task form's pickers with the favourite first; a custom model added in the
// page is listed too and its turn goes to the remote service with its
// endpoint; the models whose turns run on the Quorvane service are marked so
// in every picker, and offline their turns say the service cannot be reached;
// a coding agent is off until switched on, in Settings, the pickers and the
// bridge alike, and one switched off is not run from another window; a Fish Audio key connects and "Speak a test line" plays; with
// Speak on and "every answer" read, a finished answer is said aloud; the
// privacy switches write the account's settings and say what such turns send.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { api, buildLocalRemoteBundle, modelListed, refuseReads, startFakeService, startStudio, TOKEN, waitFor } from './harness.mjs';

const fakeClaude = resolve(dirname(fileURLToPath(import.meta.url)), '../../../tests/fixtures/claude/claude');
const fakeCodex = resolve(dirname(fileURLToPath(import.meta.url)), '../../../tests/fixtures/acp/codex-acp');
const shots = process.env.QV_WEB_SHOTS;
const frame = (event) => `data: ${JSON.stringify(event)}\n\n`;
// what every picker entry of a model whose turns go to the Quorvane service carries
const SERVICE = ' — Quorvane service';
const OFFLINE = "The Quorvane service cannot be reached — this model's turns run there; Claude Code and the ACP agents run on this machine.";

/** OpenRouter on a free loopback port: one good key, two chat models and a picture-only one. */
async function fakeOpenRouter() {
  const seen = [];
  const service = await startFakeService(0, (req) => {
    seen.push({ method: req.method, url: req.url, auth: req.headers.authorization ?? null });
    if (req.headers.authorization !== 'Bearer sk-or-good-key-1234') return { status: 401, body: { error: { message: 'No auth credentials found', code: 401 } } };
    if (req.url === '/api/v1/auth/key') return { body: { data: { label: 'test' } } };
    if (req.url === '/api/v1/models')
      return {
        body: {
          data: [
            { id: 'acme/alpha', name: 'Acme: Alpha', supported_parameters: ['tools'], architecture: { input_modalities: ['text'], output_modalities: ['text'] } },
            { id: 'acme/beta', name: 'Acme: Beta', supported_parameters: ['tools'], architecture: { input_modalities: ['text'], output_modalities: ['text'] } },
            { id: 'acme/painter', name: 'Acme: Painter', architecture: { input_modalities: ['text'], output_modalities: ['image'] } },
          ],
        },
      };
    return { status: 404, body: { error: { message: 'not here' } } };
  });
  return { ...service, seen };
}

const BRIGHT = { _id: 'b'.repeat(32), title: 'Bright narrator', type: 'tts', state: 'trained', languages: ['en'], tags: ['female'] };

/** Fish Audio on a free loopback port: speaks one second of PCM for the good key, and has one voice to find. */
async function fakeFish() {
  const seen = [];
  const service = await startFakeService(0, (req, text) => {
    seen.push({ method: req.method, url: req.url, auth: req.headers.authorization ?? null, body: text });
    if (req.headers.authorization !== 'Bearer fish-good-key-1234') return { status: 401, body: { message: 'Invalid API key', status: 401 } };
    if (req.url === '/v1/tts' && req.method === 'POST') {
      const pcm = Buffer.alloc(24_000 * 2);
      for (let i = 0; i < 24_000; i++) pcm.writeInt16LE(Math.round(Math.sin(i / 10) * 8000), i * 2);
      return { body: pcm, type: 'audio/pcm' };
    }
    const url = new URL(req.url, 'http://x');
    if (url.pathname === '/model') return { body: { items: url.searchParams.get('title') === 'bright' ? [BRIGHT] : [] } };
    if (url.pathname === `/model/${BRIGHT._id}`) return { body: BRIGHT };
    return { status: 404, body: { message: 'not here' } };
  });
  return { ...service, seen };
}

/** The remote service: the account, its settings, and a turn that answers in a stream. */
async function fakeRemote() {
  const seen = [];
  let settings = {};
  let voices = [{ provider: 'fish', voice_id: 'fish-ada', name: 'Ada', language: 'en' }];
  const service = await startFakeService(8002, (req, text) => {
    const body = text ? JSON.parse(text) : null;
    seen.push({ method: req.method, url: req.url, body });
    if (req.url === '/api/v1/auth/me') return { body: { id: 'u1', username: 'ada', email: 'ada@example.com' } };
    if (req.url === '/api/v1/user-settings' && req.method === 'GET') return { body: { settings } };
    if (req.url === '/api/v1/user-settings' && req.method === 'PUT') {
      settings = body.settings;
      return { body: { settings } };
    }
    if (req.url === '/api/v1/speech-voices' && req.method === 'GET') return { body: { voices, seeded: ['fish', 'elevenlabs', 'deepgram'] } };
    if (req.url === '/api/v1/speech-voices' && req.method === 'POST') {
      voices = [...voices, body];
      return { body: { ok: true } };
    }
    const gone = /^\/api\/v1\/speech-voices\/fish\/(.+)$/.exec(req.url);
    if (gone && req.method === 'DELETE') {
      voices = voices.filter((v) => v.voice_id !== decodeURIComponent(gone[1]));
      return { status: 204 };
    }
    if (req.url === '/api/v1/lifecycle/run' && req.method === 'POST')
      return {
        type: 'text/event-stream',
        body:
          frame({ event: 'stream_start', stream_type: 'message' }) +
          frame({ event: 'delta', stream_type: 'message', content: 'Hello from the house model.' }) +
          frame({ event: 'done', model: 'house-1' }) +
          frame({ event: 'run_complete', summary: '' }),
      };
    return { status: 404, body: { detail: 'not here' } };
  });
  return { ...service, seen, settings: () => settings };
}

const scratch = await mkdtemp(join(tmpdir(), 'qv-web-bundle-'));
const dist = await buildLocalRemoteBundle(scratch);
after(() => rm(scratch, { recursive: true, force: true }));

async function openSettings(page, section) {
  await page.getByRole('menubar').getByRole('menuitem', { name: 'Application' }).click();
  await page.getByRole('menu', { name: 'Application' }).getByRole('menuitem', { name: 'Settings' }).click();
  await page.getByRole('tablist', { name: 'Settings sections' }).getByRole('tab', { name: section, exact: true }).click();
  return page.getByRole('tabpanel', { name: section });
}

async function start(extra = {}) {
  const s = await startStudio({ project: true, dist, ...extra });
  try {
    await s.page.goto(s.site.origin + '/');
    await s.page.waitForSelector('#boot-splash', { state: 'detached' });
  } catch (error) {
    await s.close();
    throw error;
  }
  return s;
}

test('a provider key connects through the vendor, its models and a custom model reach every picker, and a custom turn carries its endpoint', async () => {
  const openrouter = await fakeOpenRouter();
  const remote = await fakeRemote();
  const s = await start({ services: [openrouter, remote], accountToken: 'account-token-1', serverEnv: { QUORVANE_PROVIDER_HOST_OPENROUTER: openrouter.url, QUORVANE_CLAUDE: fakeClaude } });
  try {
    const models = await openSettings(s.page, 'Models');
    const row = models.getByRole('group', { name: 'OpenRouter', exact: true });
    await row.getByText('Not connected').waitFor();
    if (shots) await s.page.screenshot({ path: join(shots, 'models-providers.png') });

    // a wrong key: the vendor's refusal at the field, nothing kept
    await row.getByLabel('OpenRouter API key').fill('sk-or-wrong');
    await row.getByRole('button', { name: 'Connect' }).click();
    await row
      .getByRole('alert')
      .getByText(/^OpenRouter rejected the key: /)
      .waitFor();
    assert.ok(openrouter.seen.some((r) => r.url === '/api/v1/auth/key' && r.auth === 'Bearer sk-or-wrong'));
    assert.equal((await api(s.server.base, '/api/providers')).find((p) => p.kind === 'openrouter').connected, false);
    if (shots) await s.page.screenshot({ path: join(shots, 'models-wrong-key.png') });

    // the right key connects; the key itself is never drawn again
    await row.getByLabel('OpenRouter API key').fill('sk-or-good-key-1234');
    await row.getByRole('button', { name: 'Connect' }).click();
    await row.getByText(/^Connected/).waitFor();
    assert.ok(openrouter.seen.some((r) => r.url === '/api/v1/auth/key' && r.auth === 'Bearer sk-or-good-key-1234'));
    assert.equal(await row.getByLabel('OpenRouter API key').inputValue(), '');
    assert.equal(await s.page.getByText('sk-or-good-key-1234').count(), 0);
    // the kept key goes to the clipboard only
    await s.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: s.site.origin });
    await row.getByRole('button', { name: 'Copy key' }).click();
    await row.getByRole('button', { name: 'Key copied' }).waitFor();
    assert.equal(await s.page.evaluate(() => navigator.clipboard.readText()), 'sk-or-good-key-1234');
    assert.equal(await s.page.getByText('sk-or-good-key-1234').count(), 0);

    // its models, and Beta made a favourite
    await row.getByRole('button', { name: /^Models/ }).click();
    const list = row.getByRole('list', { name: 'OpenRouter model list' });
    await list.getByText('Acme: Alpha').waitFor();
    assert.equal(await list.getByText('Acme: Painter').count(), 0); // pictures only: no chat model
    await list.getByRole('button', { name: 'Add Acme: Beta to favourites' }).click();
    await list.getByRole('button', { name: 'Remove Acme: Beta from favourites' }).waitFor();
    assert.deepEqual((await api(s.server.base, '/api/favorite-models')).ids, ['openrouter:acme/beta']);
    if (shots) await s.page.screenshot({ path: join(shots, 'models-connected.png') });

    // the CLI agents group finds the fake Claude Code
    const cli = models.getByRole('region', { name: 'CLI agents' });
    await cli.getByRole('group', { name: 'Claude Code' }).getByText('Found on this machine').waitFor();
    await cli.scrollIntoViewIfNeeded();
    if (shots) await s.page.screenshot({ path: join(shots, 'models-cli-agents.png') });

    // a custom model added in the page
    await models.getByRole('tab', { name: 'Custom Models' }).click();
    await models.getByText('No custom models yet.', { exact: false }).waitFor();
    await models.getByRole('button', { name: 'Add a model' }).click();
    const form = models.getByRole('form', { name: 'New custom model' });
    await form.getByRole('button', { name: 'Add model' }).click();
    await form.getByRole('alert').getByText('Give the model a name.').waitFor();
    await form.getByLabel('Name').fill('House model');
    await form.getByLabel('Base URL').fill('http://127.0.0.1:9/v1');
    await form.getByLabel('Model id').fill('house-1');
    await form.getByLabel('API key').fill('house-key-5678');
    await form.getByLabel('Context window').fill('32000');
    await form.getByRole('button', { name: 'Add model' }).click();
    const custom = models.getByRole('list', { name: 'Custom model list' });
    await custom.getByText('House model').waitFor();
    const stored = await api(s.server.base, '/api/custom-models');
    assert.equal(stored.length, 1);
    assert.equal(stored[0].model_id, 'house-1');
    assert.equal(stored[0].context_window, 32000);
    assert.equal(await s.page.getByText('house-key-5678').count(), 0);
    // the list says a key is kept and how it ends, never the key
    assert.equal(JSON.stringify(stored).includes('house-key-5678'), false);
    assert.equal(stored[0].has_key, true);
    assert.equal(stored[0].key_last4, '5678');
    await custom.getByText('key kept (…5678)', { exact: false }).waitFor();
    if (shots) await s.page.screenshot({ path: join(shots, 'models-custom.png') });

    // the agent panel's picker: the favourite first, then the CLI agent, the provider and the custom model
    await s.page.keyboard.press('Control+Shift+A');
    const panel = s.page.getByRole('complementary', { name: 'Agent panel' });
    const picker = panel.getByRole('combobox', { name: 'Model' });
    await picker.getByText(`House model${SERVICE}`).waitFor({ state: 'attached' });
    await picker.getByText('Claude Code · Sonnet').waitFor({ state: 'attached' });
    const options = await picker.locator('option:not([disabled])').allTextContents();
    assert.equal(options[0], `Acme: Beta (OpenRouter)${SERVICE}`);
    assert.ok(options.includes(`Acme: Alpha${SERVICE}`), options.join(' | '));
    assert.deepEqual(await picker.locator('optgroup').evaluateAll((g) => g.map((x) => x.label)), ['Favourites', 'Claude Code', 'OpenRouter', 'Custom models']);
    // the service's models are marked, the command-line agent's are not
    const byGroup = await picker.locator('optgroup').evaluateAll((g) => g.map((x) => [x.label, [...x.querySelectorAll('option')].map((o) => o.textContent)]));
    for (const [group, entries] of byGroup) {
      for (const entry of entries) assert.equal(entry.endsWith(SERVICE), group !== 'Claude Code', `${group}: ${entry}`);
    }

    // the task form's picker reads the same list, in one-string ids
    await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Workspace', exact: true }).click();
    await s.page.getByRole('menu', { name: 'Workspace' }).getByRole('menuitem', { name: 'Task Manager' }).click();
    await s.page.getByRole('button', { name: 'New task' }).click();
    const taskForm = s.page.getByRole('dialog', { name: 'New task' });
    await taskForm.getByRole('radiogroup', { name: 'Runs' }).getByRole('radio', { name: 'Agent', exact: true }).click();
    const taskModel = taskForm.getByLabel('Agent model');
    await taskModel.locator('option', { hasText: `House model${SERVICE}` }).waitFor({ state: 'attached' });
    assert.equal(await taskModel.locator('option:not([value=""])').first().getAttribute('value'), 'openrouter:acme/beta');
    assert.ok((await taskModel.locator('option', { hasText: 'Claude Code · Sonnet' }).textContent()).endsWith('Sonnet'));
    await taskModel.selectOption({ label: `House model${SERVICE}` });
    assert.equal(await taskModel.inputValue(), stored[0].id);
    await taskForm.getByRole('button', { name: 'Cancel' }).click();

    // a turn on the custom model goes to the remote service with its endpoint, named by its id, without its key
    await picker.selectOption({ label: `House model${SERVICE}` });
    await panel.getByRole('textbox', { name: 'Message' }).fill('Who are you?');
    await panel.getByRole('button', { name: 'Send' }).click();
    await panel.getByRole('log', { name: 'Conversation' }).getByText('Hello from the house model.').waitFor();
    const run = remote.seen.find((r) => r.url === '/api/v1/lifecycle/run');
    assert.equal(run.body.provider, 'openai_compatible');
    assert.equal(run.body.model, stored[0].id);
    assert.deepEqual(run.body.custom_model, { id: stored[0].id, base_url: 'http://127.0.0.1:9/v1', model_id: 'house-1' });
    assert.equal(JSON.stringify(run.body).includes('house-key-5678'), false);
    // the conversation's header names the custom model by its name, not by the studio's id for it
    const head = panel.getByRole('log', { name: 'Conversation' }).locator('.turn-head');
    await head.getByText('House model', { exact: false }).waitFor();
    assert.doesNotMatch(await head.innerText(), new RegExp(`${stored[0].id}|house-1`));
    if (shots) await s.page.screenshot({ path: join(shots, 'models-agent-picker.png') });

    // disconnecting drops the provider's models from the pickers
    await (await openSettings(s.page, 'Models')).getByRole('tab', { name: 'Providers', exact: true }).click();
    await row.getByRole('button', { name: 'Disconnect' }).click();
    await row.getByText('Not connected').waitFor();
    await s.page.keyboard.press('Control+Shift+A');
    await waitFor(async () => (await picker.getByText('Acme: Alpha').count()) === 0, { what: 'the provider models gone from the picker' });

    // editing a custom model with its key field left empty keeps the key; removing it empties the list
    const again = await openSettings(s.page, 'Models');
    await again.getByRole('tab', { name: 'Custom Models' }).click();
    await again.getByRole('button', { name: 'Edit House model' }).click();
    const edit = again.getByRole('form', { name: 'Edit House model' });
    assert.equal(await edit.getByLabel('API key').inputValue(), '');
    await edit.getByLabel('Shown as').fill('House');
    await edit.getByRole('button', { name: 'Save' }).click();
    await again.getByRole('list', { name: 'Custom model list' }).getByRole('listitem', { name: 'House', exact: true }).waitFor();
    const changed = (await api(s.server.base, '/api/custom-models'))[0];
    assert.equal(changed.alias, 'House');
    assert.equal(changed.has_key, true);
    assert.equal(changed.key_last4, '5678');
    await again.getByRole('button', { name: 'Remove House' }).click();
    await again.getByText('No custom models yet.', { exact: false }).waitFor();
    assert.deepEqual(await api(s.server.base, '/api/custom-models'), []);
  } finally {
    await s.close();
  }
});

test('a star clicked while the model list is read again stays set, and two quick stars both stay', async () => {
  const openrouter = await fakeOpenRouter();
  const s = await start({ services: [openrouter], serverEnv: { QUORVANE_PROVIDER_HOST_OPENROUTER: openrouter.url } });
  try {
    const held = () => {
      let open;
      const gate = new Promise((resolve) => (open = resolve));
      return { gate, open };
    };
    // the list's read of the favourites answers what the server had before the stars,
    // and only once they are stored; the first star's write waits until the second is clicked
    const readSeen = held();
    const starsStored = held();
    const secondClicked = held();
    const readAnswered = held();
    const writes = [];
    let reads = 0;
    await s.page.route('**/api/favorite-models', async (route) => {
      const request = route.request();
      if (request.method() === 'GET' && reads++ === 0) {
        const before = await route.fetch();
        readSeen.open();
        await starsStored.gate;
        await route.fulfill({ response: before });
        readAnswered.open();
        return;
      }
      if (request.method() === 'PUT') {
        const n = writes.push(JSON.parse(request.postData()).ids);
        if (n === 1) await secondClicked.gate;
        const answer = await route.fetch();
        await route.fulfill({ response: answer });
        if (n === 2) starsStored.open();
        return;
      }
      return route.continue();
    });
    const models = await openSettings(s.page, 'Models');
    const row = models.getByRole('group', { name: 'OpenRouter', exact: true });
    await row.getByLabel('OpenRouter API key').fill('sk-or-good-key-1234');
    await row.getByRole('button', { name: 'Connect' }).click();
    await row.getByText(/^Connected/).waitFor();
    await readSeen.gate; // the connection reads the whole model list again
    await row.getByRole('button', { name: /^Models/ }).click();
    const list = row.getByRole('list', { name: 'OpenRouter model list' });
    await list.getByRole('button', { name: 'Add Acme: Beta to favourites' }).click();
    await list.getByRole('button', { name: 'Add Acme: Alpha to favourites' }).click();
    secondClicked.open();
    await list.getByRole('button', { name: 'Remove Acme: Alpha from favourites' }).waitFor();
    // each write carries the stars before it
    assert.deepEqual(writes, [['openrouter:acme/beta'], ['openrouter:acme/beta', 'openrouter:acme/alpha']]);
    // the stale read has answered: both stars stay, and a third click starts from them
    await readAnswered.gate;
    await list.getByRole('button', { name: 'Remove Acme: Alpha from favourites' }).click();
    await list.getByRole('button', { name: 'Add Acme: Alpha to favourites' }).waitFor();
    assert.deepEqual(writes.at(-1), ['openrouter:acme/beta']);
    assert.equal(await list.getByRole('button', { name: 'Remove Acme: Beta from favourites' }).count(), 1);
    assert.deepEqual((await api(s.server.base, '/api/favorite-models')).ids, ['openrouter:acme/beta']);
  } finally {
    await s.close();
  }
});

test('a star clicked while the favourites could not be read keeps the stored ones', async () => {
  const openrouter = await fakeOpenRouter();
  const s = await start({ services: [openrouter], serverEnv: { QUORVANE_PROVIDER_HOST_OPENROUTER: openrouter.url } });
  try {
    const unread = await refuseReads(s.page, '**/api/favorite-models', { times: 0 });
    await api(s.server.base, '/api/favorite-models', { method: 'PUT', body: JSON.stringify({ ids: ['openrouter:acme/alpha'] }) });
    const models = await openSettings(s.page, 'Models');
    const row = models.getByRole('group', { name: 'OpenRouter', exact: true });
    await row.getByLabel('OpenRouter API key').fill('sk-or-good-key-1234');
    await row.getByRole('button', { name: 'Connect' }).click();
    await row.getByText(/^Connected/).waitFor();
    await row.getByRole('button', { name: /^Models/ }).click();
    const list = row.getByRole('list', { name: 'OpenRouter model list' });
    await list.getByRole('button', { name: 'Add Acme: Beta to favourites' }).click();
    assert.ok(unread.refused() > 0, 'the favourites were not read');
    await unread.stop();
    await list.getByRole('button', { name: 'Remove Acme: Beta from favourites' }).waitFor();
    await list.getByRole('button', { name: 'Remove Acme: Alpha from favourites' }).waitFor();
    assert.deepEqual((await api(s.server.base, '/api/favorite-models')).ids, ['openrouter:acme/alpha', 'openrouter:acme/beta']);
  } finally {
    await s.close();
  }
});

test("stars given in two windows both stay: each window's star is added to the favourites as stored", async () => {
  const openrouter = await fakeOpenRouter();
  const s = await start({ services: [openrouter], serverEnv: { QUORVANE_PROVIDER_HOST_OPENROUTER: openrouter.url } });
  try {
    const row = (await openSettings(s.page, 'Models')).getByRole('group', { name: 'OpenRouter', exact: true });
    await row.getByLabel('OpenRouter API key').fill('sk-or-good-key-1234');
    await row.getByRole('button', { name: 'Connect' }).click();
    await row.getByText(/^Connected/).waitFor();
    await row.getByRole('button', { name: /^Models/ }).click();
    const one = row.getByRole('list', { name: 'OpenRouter model list' });
    // a second window, its favourites read while there were none
    const page2 = await s.context.newPage();
    await page2.goto(s.site.origin + '/');
    await page2.waitForSelector('#boot-splash', { state: 'detached' });
    await page2.keyboard.press('Control+Shift+A');
    await modelListed(page2.getByRole('complementary', { name: 'Agent panel' }));
    const row2 = (await openSettings(page2, 'Models')).getByRole('group', { name: 'OpenRouter', exact: true });
    await row2.getByRole('button', { name: /^Models/ }).click();
    const two = row2.getByRole('list', { name: 'OpenRouter model list' });
    await two.getByRole('button', { name: 'Add Acme: Beta to favourites' }).waitFor();

    await one.getByRole('button', { name: 'Add Acme: Alpha to favourites' }).click();
    await waitFor(async () => (await api(s.server.base, '/api/favorite-models')).ids?.length === 1, { what: "window one's star stored" });
    await two.getByRole('button', { name: 'Add Acme: Beta to favourites' }).click();
    await two.getByRole('button', { name: 'Remove Acme: Beta from favourites' }).waitFor();
    await waitFor(async () => (await api(s.server.base, '/api/favorite-models')).ids?.includes('openrouter:acme/beta'), { what: "window two's star stored" });
    assert.deepEqual((await api(s.server.base, '/api/favorite-models')).ids, ['openrouter:acme/alpha', 'openrouter:acme/beta']);
    // window two shows both stars once its own is stored
    await two.getByRole('button', { name: 'Remove Acme: Alpha from favourites' }).waitFor();
    if (shots) await page2.screenshot({ path: join(shots, 'models-favourites-second-window.png'), animations: 'disabled' });
    await page2.close();
  } finally {
    await s.close();
  }
});

test('a coding agent with no stored switch is off in Settings, the pickers and the bridge alike; switched on, in all three', async () => {
  const s = await start({ serverEnv: { QUORVANE_CLAUDE: fakeClaude, QUORVANE_CODEX_ACP: fakeCodex } });
  try {
    const bridged = async () => (await fetch(`${s.server.base}/api/bridge/binding?model=${encodeURIComponent('acp:codex/m0')}`, { headers: { 'x-quorvane-token': TOKEN } })).status;
    const models = await openSettings(s.page, 'Models');
    const codex = models.getByRole('region', { name: 'CLI agents' }).getByRole('group', { name: 'Codex' });
    await codex.getByText('Found on this machine').waitFor();
    const use = codex.getByRole('switch', { name: 'Use Codex' });
    await s.page.keyboard.press('Control+Shift+A');
    const picker = s.page.getByRole('complementary', { name: 'Agent panel' }).getByRole('combobox', { name: 'Model' });
    await picker.getByText('Claude Code · Sonnet').waitFor({ state: 'attached' });
    const codexModels = picker.locator('option', { hasText: /^Codex/ });

    // nothing stored: the bridge refuses Codex, and the page says it is off
    assert.equal(await bridged(), 404);
    assert.equal(await use.isChecked(), false);
    assert.equal(await codexModels.count(), 0);
    await codex.scrollIntoViewIfNeeded();
    if (shots) await s.page.screenshot({ path: join(shots, 'models-codex-off.png') });

    await use.click();
    await waitFor(async () => (await bridged()) === 200, { what: 'the bridge taking Codex' });
    await codexModels.first().waitFor({ state: 'attached' });
    assert.equal(await use.isChecked(), true);
    assert.deepEqual((await api(s.server.base, '/api/claude/providers')).providers.find((p) => p.id === 'acp:codex').enabled, true);
    if (shots) await s.page.screenshot({ path: join(shots, 'models-codex-on.png') });
  } finally {
    await s.close();
  }
});

test('a cli-providers.json broken by hand keeps the agents as they were, and CLI agents says where the broken text went', async () => {
  const s = await start({ serverEnv: { QUORVANE_CLAUDE: fakeClaude, QUORVANE_CODEX_ACP: fakeCodex }, userFiles: { 'cli-providers.json': '{"acp:codex":true}' } });
  try {
    let models = await openSettings(s.page, 'Models');
    let codex = models.getByRole('region', { name: 'CLI agents' }).getByRole('group', { name: 'Codex' });
    await codex.getByText('Found on this machine').waitFor();
    assert.equal(await codex.getByRole('switch', { name: 'Use Codex' }).isChecked(), true);

    const broken = '{"acp:codex":tru';
    await writeFile(join(s.home, '.quorvane', 'USER', 'cli-providers.json'), broken);
    // the group read again: another section, then Models once more
    await s.page.getByRole('tablist', { name: 'Settings sections' }).getByRole('tab', { name: 'Privacy', exact: true }).click();
    await models.waitFor({ state: 'detached' });
    models = await openSettings(s.page, 'Models');
    const group = models.getByRole('region', { name: 'CLI agents' });
    await group.getByText('it was kept as cli-providers.json.damaged and the last good switches were written back', { exact: false }).waitFor();
    codex = group.getByRole('group', { name: 'Codex' });
    await codex.getByText('Found on this machine').waitFor();
    assert.equal(await codex.getByRole('switch', { name: 'Use Codex' }).isChecked(), true);
    assert.equal(await readFile(join(s.home, '.quorvane', 'USER', 'cli-providers.json.damaged'), 'utf8'), broken);
    await group.scrollIntoViewIfNeeded();
    if (shots) await s.page.screenshot({ path: join(shots, 'models-cli-switches-damaged.png') });
  } finally {
    await s.close();
  }
});

test('Claude Code switched off in one window is not run by a turn sent from another open beside it', async () => {
  const claudeLog = join(scratch, 'claude-switched-off.jsonl');
  const s = await start({ serverEnv: { QUORVANE_CLAUDE: fakeClaude, FAKE_CLAUDE_LOG: claudeLog } });
  try {
    await api(s.server.base, '/api/ui-state/selected-model', { method: 'PUT', body: JSON.stringify({ provider: 'claude_code', id: 'sonnet' }) });
    // the other window has read the models while Claude Code was on
    const other = await s.context.newPage();
    await other.goto(s.site.origin + '/');
    await other.waitForSelector('#boot-splash', { state: 'detached' });
    await other.keyboard.press('Control+Shift+A');
    const panel = await modelListed(other.getByRole('complementary', { name: 'Agent panel' }));

    const models = await openSettings(s.page, 'Models');
    const claude = models.getByRole('region', { name: 'CLI agents' }).getByRole('group', { name: 'Claude Code' });
    const use = claude.getByRole('switch', { name: 'Use Claude Code' });
    await use.waitFor();
    assert.equal(await use.isChecked(), true);
    await use.click();
    await waitFor(async () => (await api(s.server.base, '/api/claude/providers')).claude_code_enabled === false, { what: 'Claude Code switched off' });

    await panel.getByRole('textbox', { name: 'Message' }).fill('say hello');
    await panel.getByRole('button', { name: 'Send' }).click();
    await panel.getByRole('alert').getByText('claude_code is switched off', { exact: false }).waitFor();
    assert.equal(await panel.getByText('hello world').count(), 0);
    // the agent itself never heard the prompt
    assert.ok(!(await readFile(claudeLog, 'utf8').catch(() => '')).includes('say hello'));
    if (shots) await other.screenshot({ path: join(shots, 'models-claude-off-other-window.png') });
  } finally {
    await s.close();
  }
});

test('a speech key connects through the vendor and "Speak a test line" plays what it streams', async () => {
  const fish = await fakeFish();
  const remote = await fakeRemote();
  const s = await start({
    services: [remote, fish],
    accountToken: 'account-token-1',
    serverEnv: { QUORVANE_PROVIDER_HOST_FISH: fish.url },
    browserArgs: ['--autoplay-policy=no-user-gesture-required'],
  });
  try {
    const models = await openSettings(s.page, 'Models');
    const speech = models.getByRole('region', { name: 'Speech providers' });
    const row = speech.getByRole('group', { name: 'Fish Audio' });
    await row.getByLabel('Fish Audio API key').fill('fish-wrong');
    await row.getByRole('button', { name: 'Connect' }).click();
    await row
      .getByRole('alert')
      .getByText(/^Fish Audio rejected the key: Invalid API key/)
      .waitFor();
    await row.getByLabel('Fish Audio API key').fill('fish-good-key-1234');
    await row.getByRole('button', { name: 'Connect' }).click();
    await row.getByText(/^Connected/).waitFor();
    assert.ok(fish.seen.some((r) => r.url === '/v1/tts' && r.auth === 'Bearer fish-good-key-1234'));
    const spoken = fish.seen.length;
    await row.getByRole('button', { name: 'Speak a test line' }).click();
    await row
      .getByRole('status')
      .getByText(/^Played 1\.0 s\.$/)
      .waitFor();
    assert.equal(fish.seen.length, spoken + 1);
    assert.match(fish.seen.at(-1).body, /Hello from Quorvane Studio/);
    // a voice found in Fish Audio's library is added to the account, then removed
    await row.getByLabel('Find a Fish Audio voice').fill('bright');
    await row.getByRole('button', { name: 'Find' }).click();
    const found = row.getByRole('list', { name: 'Fish Audio voices found' });
    await found.getByText('Bright narrator', { exact: false }).waitFor();
    await found.getByRole('button', { name: 'Add' }).click();
    const added = row.getByRole('list', { name: 'Fish Audio added voices' });
    await added.getByText('Bright narrator', { exact: false }).waitFor();
    assert.ok(remote.seen.some((r) => r.method === 'POST' && r.url === '/api/v1/speech-voices' && r.body.voice_id === BRIGHT._id));
    if (shots) await s.page.screenshot({ path: join(shots, 'models-voices.png') });
    await added.getByRole('button', { name: 'Remove Bright narrator' }).click();
    await waitFor(async () => (await added.getByText('Bright narrator', { exact: false }).count()) === 0, { what: 'the voice removed' });
    assert.ok(remote.seen.some((r) => r.method === 'DELETE' && r.url === `/api/v1/speech-voices/fish/${BRIGHT._id}`));
    // hearing: Fish Audio now has a key
    const hearing = speech.getByRole('list', { name: 'Hearing vendors' });
    await hearing.locator('li.on', { hasText: 'Fish Audio' }).waitFor();
    if (shots) await s.page.screenshot({ path: join(shots, 'models-speech.png'), fullPage: true });
  } finally {
    await s.close();
  }
});

// Speech on: with "every answer" each finished answer of the agent panel is
// said whole; with "what the agent chooses" the page says nothing itself.
const READS = [
  { reads: 'full', prompt: 'first of the day', spoken: true },
  { reads: 'chosen', prompt: 'second of the day', spoken: false },
];

test('with Speak on, "every answer" says each finished answer aloud and "what the agent chooses" leaves it to the agent', async () => {
  const fish = await fakeFish();
  const remote = await fakeRemote();
  const s = await start({
    services: [remote, fish],
    accountToken: 'account-token-1',
    serverEnv: { QUORVANE_PROVIDER_HOST_FISH: fish.url, QUORVANE_CLAUDE: fakeClaude },
    browserArgs: ['--autoplay-policy=no-user-gesture-required'],
  });
  try {
    await api(s.server.base, '/api/speech/keys/fish', { method: 'PUT', body: JSON.stringify({ api_key: 'fish-good-key-1234' }) });
    const tts = () => fish.seen.filter((r) => r.method === 'POST' && r.url === '/v1/tts' && r.body.includes('you said: '));
    const studio = await openSettings(s.page, 'Studio');
    await studio.getByRole('tablist', { name: 'Studio tabs' }).getByRole('tab', { name: 'Speech' }).click();
    await studio.getByRole('switch', { name: 'Speak' }).click();
    await waitFor(async () => (await api(s.server.base, '/api/ui-state/speech.enabled')) === 'true', { what: 'speech switched on' });
    await s.page.keyboard.press('Control+Shift+A');
    const panel = s.page.getByRole('complementary', { name: 'Agent panel' });
    const picker = panel.getByRole('combobox', { name: 'Model' });
    await picker.getByText('Claude Code · Sonnet').waitFor({ state: 'attached' });
    await picker.selectOption({ label: 'Claude Code · Sonnet' });
    const log = panel.getByRole('log', { name: 'Conversation' });
    for (const { reads, prompt, spoken } of READS) {
      await studio.getByLabel('What is read').selectOption(reads);
      await waitFor(async () => (await api(s.server.base, '/api/ui-state/speech.reads')) === reads, { what: `what is read: ${reads}` });
      const asked = s.requests.length;
      await panel.getByRole('textbox', { name: 'Message' }).fill(prompt);
      await panel.getByRole('button', { name: 'Send' }).click();
      await log.getByText(`you said: ${prompt}`).waitFor();
      if (spoken) {
        await waitFor(() => tts().some((r) => r.body.includes(`you said: ${prompt}`)), { what: `"${prompt}" said aloud` });
      } else {
        // said nothing: the page has read what is read once the turn ended, and went no further
        const read = await waitFor(() => s.requests.slice(asked).find((r) => r.method() === 'GET' && r.url().endsWith('/api/ui-state/speech.reads')), { what: `the turn's end under ${reads}` });
        await read.response();
      }
    }
    if (shots) await s.page.screenshot({ path: join(shots, 'speech-every-answer.png') });
    assert.deepEqual(
      tts().map((r) => JSON.parse(r.body).text),
      READS.filter((c) => c.spoken).map((c) => `you said: ${c.prompt}`),
    );
  } finally {
    await s.close();
  }
});

// The provider that speaks is the chosen one while it has a key, else the
// first with one: Settings marks the one that speaks, also once the chosen
// provider's key is removed.
test('Settings marks the provider that speaks: the chosen one, and once its key is removed the first with a key', async () => {
  const s = await start({
    // kept without the vendors' checks: nothing here speaks
    userFiles: {
      'speech-keys.json': JSON.stringify([
        { provider: 'fish', api_key: 'fish-good-key-1234', saved_at: 1 },
        { provider: 'elevenlabs', api_key: 'eleven-good-key-1234', saved_at: 1 },
      ]),
    },
  });
  try {
    await api(s.server.base, '/api/preferences/speech.provider', { method: 'PUT', body: JSON.stringify('elevenlabs') });
    const studio = await openSettings(s.page, 'Studio');
    await studio.getByRole('tablist', { name: 'Studio tabs' }).getByRole('tab', { name: 'Speech' }).click();
    const providers = studio.getByRole('list', { name: 'Speech providers' });
    const speaks = () => providers.getByRole('listitem').filter({ has: s.page.getByText('speaks', { exact: true }) });
    await providers.getByRole('listitem', { name: 'ElevenLabs' }).getByText('speaks', { exact: true }).waitFor();
    assert.equal(await speaks().count(), 1);
    await providers.getByRole('button', { name: 'Remove the key of ElevenLabs' }).click();
    await providers.getByRole('listitem', { name: 'ElevenLabs' }).getByText('no key', { exact: true }).waitFor();
    await providers.getByRole('listitem', { name: 'Fish Audio' }).getByText('speaks', { exact: true }).waitFor();
    assert.equal(await speaks().count(), 1);
    if (shots) await s.page.screenshot({ path: join(shots, 'speech-speaks.png') });
  } finally {
    await s.close();
  }
});

test('Privacy: signed out the switches wait for an account; signed in, turning Memory on writes the account settings', async () => {
  const remote = await fakeRemote();
  try {
    const signedOut = await start();
    try {
      const privacy = await openSettings(signedOut.page, 'Privacy');
      await privacy.getByText('until you sign in, your projects and conversations stay on this machine', { exact: false }).waitFor();
      assert.equal(await privacy.getByRole('switch', { name: 'Quorvane Memory' }).isDisabled(), true);
      assert.equal(await privacy.getByRole('switch', { name: 'Everything stays on this machine' }).isChecked(), true);
      if (shots) await signedOut.page.screenshot({ path: join(shots, 'privacy-signed-out.png') });
    } finally {
      await signedOut.close();
    }
    const s = await start({ accountToken: 'account-token-1' });
    try {
      const privacy = await openSettings(s.page, 'Privacy');
      const memory = privacy.getByRole('switch', { name: 'Quorvane Memory' });
      await waitFor(async () => !(await memory.isDisabled()), { what: 'the switches enabled' });
      await memory.click();
      await waitFor(() => remote.settings().quorvane_memory === true, { what: 'the settings written' });
      assert.deepEqual(remote.settings(), { localOnly: false, quorvane_memory: true, backup: false });
      await waitFor(async () => !(await privacy.getByRole('switch', { name: 'Everything stays on this machine' }).isChecked()), { what: 'local only off' });
      const stored = await s.page.evaluate(() => JSON.parse(localStorage.getItem('quorvane.privacy.v1')));
      assert.deepEqual(stored, { localOnly: false, quorvane_memory: true, backup: false });
      await waitFor(async () => !(await memory.isDisabled()), { what: 'the switch settled' });
      if (shots) await s.page.screenshot({ path: join(shots, 'privacy-signed-in.png') });
      // keeping everything here turns both off again
      await privacy.getByRole('switch', { name: 'Everything stays on this machine' }).click();
      await waitFor(() => remote.settings().quorvane_memory === false, { what: 'memory off' });
      assert.deepEqual(remote.settings(), { localOnly: true, quorvane_memory: false, backup: false });
    } finally {
      await s.close();
    }
  } finally {
    await remote.close();
  }
});

test('offline, a turn of a model that runs on the Quorvane service says so, in the agent panel and the Studio agent; Privacy says what such turns send', async () => {
  // no remote service listens: the account is signed out and its address answers nothing
  const s = await start();
  try {
    const privacy = await openSettings(s.page, 'Privacy');
    const leaves = privacy.getByRole('region', { name: 'What leaves this machine' });
    const said = await leaves.getByText('At each turn of a model that runs on the Quorvane service.', { exact: false }).locator('..').textContent();
    assert.match(
      said,
      /send the message, the earlier turns, your instructions, the names and descriptions of your custom and MCP tools \(and what those tools answer when the model calls them\), the project's folder path and the custom model's endpoint to the service, whatever these switches say; a custom model's key stays on this machine/,
      said,
    );
    if (shots) await s.page.screenshot({ path: join(shots, 'privacy-service-turns.png') });

    const made = await api(s.server.base, '/api/custom-models', {
      method: 'POST',
      body: JSON.stringify({ name: 'House model', base_url: 'http://127.0.0.1:9/v1', model_id: 'house-1', api_key: 'house-key-5678' }),
    });
    await api(s.server.base, '/api/ui-state/selected-model', { method: 'PUT', body: JSON.stringify({ provider: 'openai_compatible', id: made.id }) });
    await s.page.reload();
    await s.page.waitForSelector('#boot-splash', { state: 'detached' });
    await s.page.keyboard.press('Control+Shift+A');
    const panel = s.page.getByRole('complementary', { name: 'Agent panel' });
    await modelListed(panel);
    assert.equal(await panel.getByRole('combobox', { name: 'Model' }).locator('option:checked').textContent(), `House model${SERVICE}`);
    if (shots) {
      // the picker's entries drawn open, as a list, for a look at the marks
      // (a copy of it, drawn as a list box over the page)
      await panel.getByRole('combobox', { name: 'Model' }).evaluate((el) => {
        const open = Object.assign(el.cloneNode(true), { id: 'picker-shot', size: 12 });
        Object.assign(open.style, { position: 'fixed', left: '300px', top: '120px', width: '460px', height: 'auto', zIndex: '2147483647' });
        document.body.append(open);
      });
      await s.page.screenshot({ path: join(shots, 'models-service-mark.png') });
      await s.page.evaluate(() => document.getElementById('picker-shot').remove());
    }
    await panel.getByRole('textbox', { name: 'Message' }).fill('Who are you?');
    await panel.getByRole('button', { name: 'Send' }).click();
    await panel.getByRole('log', { name: 'Conversation' }).getByRole('alert').getByText(OFFLINE, { exact: false }).waitFor();
    if (shots) await s.page.screenshot({ path: join(shots, 'models-service-offline.png') });

    await panel.getByRole('button', { name: 'Studio agent' }).click();
    const studio = panel.getByRole('region', { name: 'Studio agent' });
    await modelListed(studio);
    await studio.getByRole('textbox', { name: 'Message the Studio agent' }).fill('Who are you?');
    await studio.getByRole('button', { name: 'Send to the Studio agent' }).click();
    await studio.getByRole('log', { name: 'Studio agent conversation' }).getByText(OFFLINE, { exact: false }).waitFor();
  } finally {
    await s.close();
  }
});

test('a custom model edited in two windows keeps the changes of both', async () => {
  const s = await start();
  try {
    await api(s.server.base, '/api/custom-models', { method: 'POST', body: JSON.stringify({ name: 'Twin', base_url: 'http://127.0.0.1:9/v1', model_id: 'twin-1', context_window: 8000 }) });
    const page2 = await s.context.newPage();
    await page2.goto(s.site.origin + '/');
    await page2.waitForSelector('#boot-splash', { state: 'detached' });
    // both windows open the form on the model as it is now
    const forms = [];
    for (const page of [s.page, page2]) {
      const models = await openSettings(page, 'Models');
      await models.getByRole('tab', { name: 'Custom Models' }).click();
      await models.getByRole('list', { name: 'Custom model list' }).getByRole('button', { name: 'Edit Twin' }).click();
      forms.push(models.getByRole('form', { name: 'Edit Twin' }));
    }
    const [one, two] = forms;
    await one.getByLabel('Base URL').fill('http://127.0.0.1:9/v2');
    await one.getByRole('button', { name: 'Save', exact: true }).click();
    await one.waitFor({ state: 'detached' });
    await two.getByLabel('Context window').fill('16000');
    await two.getByRole('button', { name: 'Save', exact: true }).click();
    await two.waitFor({ state: 'detached' });
    const [stored] = await api(s.server.base, '/api/custom-models');
    assert.deepEqual([stored.base_url, stored.context_window], ['http://127.0.0.1:9/v2', 16000], 'the later save keeps the field the other window changed');
    await page2.close();
  } finally {
    await s.close();
  }
});
