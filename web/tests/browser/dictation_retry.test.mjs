// Dictation into the agent panel's message box, on the real server with a
// loopback Venice that hears: what was said is kept when the vendor refuses
// the clip or its connection drops, and "Try again" sends the same recording
// once more, its transcript landing in the box; a dictation that reaches the
// longest clip the server takes (180 s) ends there and is transcribed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { api, modelListed, startFakeService, startStudio, waitFor } from './harness.mjs';
import { loadPage } from './workspaces.mjs';

const HEARD = 'rename the helper to shout';
const shots = process.env.QV_WEB_SHOTS;
const fakeClaude = resolve(dirname(fileURLToPath(import.meta.url)), '../../../tests/fixtures/claude/claude');

// Each way the vendor fails a clip, every time it is asked until it mends.
const FAILURES = [
  { how: 'the vendor refuses the clip', fail: (res) => res.writeHead(503, { 'content-type': 'application/json' }).end(JSON.stringify({ error: 'busy, try later' })) },
  { how: 'the connection drops', fail: (res, req) => req.socket.destroy() },
];

/** The studio on a project with the loopback Venice connected (and `serverEnv`), a fake microphone allowed, and the agent panel open. */
async function dictating(venice, serverEnv = {}, beforeLoad = async () => {}) {
  const s = await startStudio({
    services: [venice],
    project: true,
    serverEnv: { QUORVANE_PROVIDER_HOST_VENICE: venice.url, ...serverEnv },
    userFiles: { 'providers.json': JSON.stringify([{ kind: 'venice', api_key: 'v-key', base_url: '', connected_at: 1 }]) },
    browserArgs: ['--use-fake-device-for-media-stream'],
  });
  try {
    await s.context.grantPermissions(['microphone'], { origin: s.site.origin });
    await beforeLoad(s);
    await loadPage(s);
    await s.page.keyboard.press('Control+Shift+A');
  } catch (e) {
    await s.close();
    throw e;
  }
  const panel = s.page.getByRole('complementary', { name: 'Agent panel' });
  return { s, panel, box: panel.getByRole('textbox', { name: 'Message' }) };
}

test('a dictation whose transcription fails keeps what was said, and Try again transcribes it', async () => {
  let failing = null;
  const venice = await startFakeService(
    0,
    (req) => (req.url === '/api/v1/audio/transcriptions' ? { body: { text: HEARD } } : { status: 404, body: { error: 'not here' } }),
    (req, res) => {
      if (req.url !== '/api/v1/audio/transcriptions' || !failing) return false;
      failing.asked += 1;
      failing.fail(res, req);
      return true;
    },
  );
  const { s, panel, box } = await dictating(venice);
  try {
    const sent = () => s.requests.filter((r) => /\/api\/hearing\/venice\/transcribe/.test(r.url()));
    for (const [index, { how, fail }] of FAILURES.entries()) {
      await box.fill('');
      failing = { asked: 0, fail };
      const before = sent().length;
      await panel.getByRole('button', { name: 'Dictate' }).click();
      const stop = panel.getByRole('button', { name: /^Stop/ });
      await stop.waitFor();
      await waitFor(async () => parseFloat(await panel.getByLabel('Recorded').textContent()) >= 0.6, { what: 'over half a second recorded' });
      await stop.click();
      await panel.getByRole('alert').waitFor();
      assert.ok(failing.asked > 0, `${how}: the vendor was asked`);
      if (shots && index === 0) await s.page.screenshot({ path: join(shots, 'dictation-try-again.png') });
      // the vendor mends
      failing = null;
      await panel.getByRole('button', { name: 'Try again' }).click();
      await waitFor(async () => (await box.inputValue()) === HEARD, { what: `${how}: the transcript in the box` });
      await panel.getByRole('alert').waitFor({ state: 'detached' });
      assert.equal(await panel.getByRole('button', { name: 'Try again' }).count(), 0, `${how}: nothing is kept once heard`);
      const [first, again] = sent().slice(before);
      assert.ok(first && again, `${how}: the clip went twice`);
      assert.ok(first.postDataBuffer().length >= 0.6 * 16000 * 2, `${how}: the recording went`);
      assert.deepEqual(again.postDataBuffer(), first.postDataBuffer(), `${how}: the same recording went again`);
    }
  } finally {
    await s.close();
  }
});

test('a dictation that reaches 180 s ends there by itself and is transcribed', async () => {
  const venice = await startFakeService(0, (req) => (req.url === '/api/v1/audio/transcriptions' ? { body: { text: HEARD } } : { status: 404, body: { error: 'not here' } }));
  const { s, panel, box } = await dictating(venice);
  try {
    await panel.getByRole('button', { name: 'Dictate' }).click();
    await panel.getByRole('button', { name: /^Stop/ }).waitFor();
    // sound comes as fast as it is made: three minutes of it
    await waitFor(async () => (await box.inputValue()) === HEARD, { what: 'the transcript of the whole clip', timeoutMs: 300_000 });
    assert.equal(await panel.getByRole('alert').count(), 0, 'the server took the clip');
    const sent = s.requests.filter((r) => /\/api\/hearing\/venice\/transcribe/.test(r.url()));
    assert.equal(sent.length, 1);
    assert.equal(sent[0].postDataBuffer().length, 180 * 16000 * 2, 'exactly the longest clip');
  } finally {
    await s.close();
  }
});

test('a dictation lands in the message box of the conversation it was asked for, though another tab is in front by then', async () => {
  // the transcription is held until the test lets it go
  let release = null;
  const venice = await startFakeService(
    0,
    () => ({ status: 404, body: { error: 'not here' } }),
    (req, res) => {
      if (req.url !== '/api/v1/audio/transcriptions') return false;
      release = () => res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify({ text: HEARD }));
      return true;
    },
  );
  const { s, panel, box } = await dictating(venice, { QUORVANE_CLAUDE: fakeClaude }, (s) =>
    api(s.server.base, '/api/ui-state/selected-model', { method: 'PUT', body: JSON.stringify({ provider: 'claude_code', id: 'sonnet' }) }),
  );
  try {
    await modelListed(panel);
    const log = panel.getByRole('log', { name: 'Conversation' });
    for (const prompt of ['first tab', 'second tab']) {
      await panel.getByRole('button', { name: 'New conversation' }).click();
      await box.fill(prompt);
      await panel.getByRole('button', { name: 'Send' }).click();
      await log.getByText(`you said: ${prompt}`).waitFor();
    }
    const tab = (title) => panel.getByRole('tab', { name: title });
    await tab('first tab').click();
    await log.getByText('you said: first tab').waitFor();
    await panel.getByRole('button', { name: 'Dictate' }).click();
    const stop = panel.getByRole('button', { name: /^Stop/ });
    await stop.waitFor();
    await waitFor(async () => parseFloat(await panel.getByLabel('Recorded').textContent()) >= 0.6, { what: 'over half a second recorded' });
    await stop.click();
    await waitFor(() => release, { what: 'the clip at the vendor' });
    // the other tab comes to the front while the clip is transcribed
    await tab('second tab').click();
    await log.getByText('you said: second tab').waitFor();
    release();
    await panel.getByRole('button', { name: 'Dictate', exact: true }).waitFor();
    await tab('first tab').click();
    await log.getByText('you said: first tab').waitFor();
    await waitFor(async () => (await box.inputValue()) === HEARD, { what: "the transcript in the first tab's box" });
    if (shots) await s.page.screenshot({ path: join(shots, 'dictation-own-tab.png') });
    await tab('second tab').click();
    await log.getByText('you said: second tab').waitFor();
    assert.equal(await box.inputValue(), '', 'nothing of it lands in the second tab');
  } finally {
    await s.close();
  }
});
