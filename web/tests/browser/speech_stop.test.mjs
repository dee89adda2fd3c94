// A spoken answer ends when the user is done with it, on the real server with
// a loopback Fish Audio that speaks for as long as it is listened to: with
// every answer read aloud, a finished answer stops being said (and its
// stream is let go) at "Stop speaking" under it, at the conversation's next
// turn, when the conversation is closed, or when Speak is switched off.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { api, modelListed, startFakeService, startStudio, waitFor } from './harness.mjs';
import { loadPage } from './workspaces.mjs';

const fakeClaude = resolve(dirname(fileURLToPath(import.meta.url)), '../../../tests/fixtures/claude/claude');
const shots = process.env.QV_WEB_SHOTS;
// a stream still open this long after the action that ends it was not ended by it
const ENDS_WITHIN_MS = 20_000;

/** Fish Audio that streams a tenth of a second of PCM every tenth of a second until its listener goes. */
async function endlessFish() {
  const streams = [];
  const service = await startFakeService(
    0,
    () => ({ status: 404, body: { message: 'not here' } }),
    (req, res, text) => {
      if (req.url !== '/v1/tts' || req.method !== 'POST') return false;
      const stream = { text: JSON.parse(text).text, open: true };
      streams.push(stream);
      res.writeHead(200, { 'content-type': 'audio/pcm' });
      const piece = Buffer.alloc(2_400 * 2);
      for (let i = 0; i < 2_400; i++) piece.writeInt16LE(Math.round(Math.sin(i / 10) * 4000), i * 2);
      const timer = setInterval(() => res.write(piece), 100);
      res.on('close', () => {
        clearInterval(timer);
        stream.open = false;
      });
      return true;
    },
  );
  return { ...service, streams };
}

// Each way of being done with an answer that is being said.
const ENDINGS = [
  { how: 'closing the conversation', end: async ({ panel, prompt }) => panel.getByRole('button', { name: `Close ${prompt}` }).click() },
  { how: 'Stop speaking under the answer', end: async ({ log }) => log.getByRole('button', { name: 'Stop speaking' }).click() },
  { how: 'the next turn', end: async ({ panel }) => send(panel, 'and another thing'), next: 'you said: and another thing' },
  {
    how: 'switching Speak off',
    end: async ({ s }) => {
      // as another window switches it off
      await api(s.server.base, '/api/preferences/speech.enabled', { method: 'PUT', body: JSON.stringify('false') });
    },
  },
];

async function send(panel, prompt) {
  await panel.getByRole('textbox', { name: 'Message' }).fill(prompt);
  await panel.getByRole('button', { name: 'Send' }).click();
}

test('a finished answer said aloud stops at Stop speaking, the next turn, a closed conversation or Speak switched off', async () => {
  const fish = await endlessFish();
  const s = await startStudio({
    services: [fish],
    project: true,
    browserArgs: ['--autoplay-policy=no-user-gesture-required'],
    serverEnv: { QUORVANE_CLAUDE: fakeClaude, QUORVANE_PROVIDER_HOST_FISH: fish.url },
    // kept without the vendor's check: this Fish only speaks
    userFiles: { 'speech-keys.json': JSON.stringify([{ provider: 'fish', api_key: 'fish-good-key-1234', saved_at: 1 }]) },
  });
  try {
    await api(s.server.base, '/api/ui-state/selected-model', { method: 'PUT', body: JSON.stringify({ provider: 'claude_code', id: 'sonnet' }) });
    await api(s.server.base, '/api/ui-state/speech.reads', { method: 'PUT', body: JSON.stringify('full') });
    await loadPage(s);
    await s.page.keyboard.press('Control+Shift+A');
    const panel = s.page.getByRole('complementary', { name: 'Agent panel' });
    await modelListed(panel);
    for (const [index, { how, end, next }] of ENDINGS.entries()) {
      await api(s.server.base, '/api/preferences/speech.enabled', { method: 'PUT', body: JSON.stringify('true') });
      const prompt = `answer number ${index + 1}`;
      const said = fish.streams.length;
      await panel.getByRole('button', { name: 'New conversation' }).click();
      await send(panel, prompt);
      const log = panel.getByRole('log', { name: 'Conversation' });
      await log.getByText(`you said: ${prompt}`).waitFor();
      const stream = await waitFor(() => fish.streams.slice(said).find((x) => x.text === `you said: ${prompt}` && x.open), { what: `"${prompt}" being said` });
      if (shots && index === 0) await s.page.screenshot({ path: join(shots, 'speech-stop-speaking.png') });
      await end({ s, panel, log, prompt });
      await waitFor(() => !stream.open, { what: `"${prompt}" no longer said after ${how}`, timeoutMs: ENDS_WITHIN_MS });
      if (next) {
        // the next turn's answer is said in its place, and goes with its conversation
        const after = await waitFor(() => fish.streams.find((x) => x.text === next && x.open), { what: 'the next answer said' });
        assert.equal(fish.streams.filter((x) => x.open).length, 1, 'one answer said at a time');
        await panel.getByRole('button', { name: `Close ${prompt}` }).click();
        await waitFor(() => !after.open, { what: 'the next answer no longer said', timeoutMs: ENDS_WITHIN_MS });
      }
      assert.deepEqual(
        fish.streams.filter((x) => x.open).map((x) => x.text),
        [],
        `nothing is said after ${how}`,
      );
    }
  } finally {
    await s.close();
  }
});

// Between a turn's end and its answer being said the page reads whether every
// answer is read aloud: a conversation closed in that moment says nothing.
test('an answer whose conversation is closed as its turn ends is never said', async () => {
  const fish = await endlessFish();
  const s = await startStudio({
    services: [fish],
    project: true,
    browserArgs: ['--autoplay-policy=no-user-gesture-required'],
    serverEnv: { QUORVANE_CLAUDE: fakeClaude, QUORVANE_PROVIDER_HOST_FISH: fish.url },
    userFiles: { 'speech-keys.json': JSON.stringify([{ provider: 'fish', api_key: 'fish-good-key-1234', saved_at: 1 }]) },
  });
  try {
    await api(s.server.base, '/api/ui-state/selected-model', { method: 'PUT', body: JSON.stringify({ provider: 'claude_code', id: 'sonnet' }) });
    await api(s.server.base, '/api/ui-state/speech.reads', { method: 'PUT', body: JSON.stringify('full') });
    await api(s.server.base, '/api/preferences/speech.enabled', { method: 'PUT', body: JSON.stringify('true') });
    await loadPage(s);
    await s.page.keyboard.press('Control+Shift+A');
    const panel = s.page.getByRole('complementary', { name: 'Agent panel' });
    await modelListed(panel);
    const prompt = 'the held answer';
    // the read of what is read aloud, held until the conversation is closed
    const held = [];
    const hold = (route) => held.push(route);
    await s.page.route('**/api/ui-state/speech.reads', hold);
    await panel.getByRole('button', { name: 'New conversation' }).click();
    await send(panel, prompt);
    await panel.getByRole('log', { name: 'Conversation' }).getByText(`you said: ${prompt}`).waitFor();
    await waitFor(() => held.length > 0, { what: 'the finished turn asking whether to say its answer' });
    await panel.getByRole('button', { name: `Close ${prompt}` }).click();
    await Promise.all(held.map((route) => route.continue()));
    await s.page.unroute('**/api/ui-state/speech.reads', hold);
    // a later answer is said: the closed one's would have reached the vendor first
    const later = 'the later answer';
    await panel.getByRole('button', { name: 'New conversation' }).click();
    await send(panel, later);
    const stream = await waitFor(() => fish.streams.find((x) => x.text === `you said: ${later}` && x.open), { what: `"${later}" being said` });
    assert.deepEqual(
      fish.streams.map((x) => x.text),
      [`you said: ${later}`],
      "the closed conversation's answer is not said",
    );
    await panel.getByRole('button', { name: `Close ${later}` }).click();
    await waitFor(() => !stream.open, { what: `"${later}" no longer said`, timeoutMs: ENDS_WITHIN_MS });
  } finally {
    await s.close();
  }
});
