// The voice picked for the speech provider in use is the one the studio
// speaks with, on the real server with a loopback Fish Audio: picked on the
// Models page it is stored ("speech.voice"), the next answer said aloud asks
// for it, it is still picked after a reload, and its way back takes the
// preference away so the provider's own default voice speaks again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { api, modelListed, startFakeService, startStudio, waitFor } from './harness.mjs';
import { loadPage } from './workspaces.mjs';

const fakeClaude = resolve(dirname(fileURLToPath(import.meta.url)), '../../../tests/fixtures/claude/claude');
const shots = process.env.QV_WEB_SHOTS;
// two of Fish Audio's starter voices: its default, and another
const ELOWEN = '575cf6bd62dc413d9fa3c50532e956a4';
const MARCUS = '8ef4a238714b45718ce04243307c57a7';

/** Fish Audio that says a tenth of a second of PCM for every line, and keeps what it was asked. */
async function shortFish() {
  const lines = [];
  const service = await startFakeService(0, (req, text) => {
    if (req.url !== '/v1/tts' || req.method !== 'POST') return { status: 404, body: { message: 'not here' } };
    const body = JSON.parse(text);
    lines.push({ text: body.text, voice: body.reference_id });
    return { body: Buffer.alloc(2_400 * 2), type: 'audio/pcm' };
  });
  return { ...service, lines };
}

async function openModels(page) {
  await page.getByRole('menubar').getByRole('menuitem', { name: 'Application', exact: true }).click();
  await page.getByRole('menu', { name: 'Application' }).getByRole('menuitem', { name: 'Settings' }).click();
  await page.getByRole('tablist', { name: 'Settings sections' }).getByRole('tab', { name: 'Models', exact: true }).click();
  return page.getByRole('tabpanel', { name: 'Models' }).getByRole('region', { name: 'Speech providers' }).getByRole('group', { name: 'Fish Audio' });
}

test('the voice picked for the provider in use is the one the studio speaks with, with a way back to its default', async () => {
  const fish = await shortFish();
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
    await api(s.server.base, '/api/preferences/speech.enabled', { method: 'PUT', body: JSON.stringify('true') });
    await loadPage(s);
    const panel = s.page.getByRole('complementary', { name: 'Agent panel' });
    const panelOpen = async () => {
      if (!(await panel.count())) await s.page.keyboard.press('Control+Shift+A');
      await modelListed(panel);
    };
    await panelOpen();
    // an answer said aloud: the voice the page asks for, and the one Fish Audio was asked for
    const answer = async (prompt) => {
      const asked = s.requests.length;
      await panel.getByRole('button', { name: 'New conversation' }).click();
      await panel.getByRole('textbox', { name: 'Message' }).fill(prompt);
      await panel.getByRole('button', { name: 'Send' }).click();
      const line = `you said: ${prompt}`;
      const request = await waitFor(() => s.requests.slice(asked).find((r) => r.method() === 'POST' && r.url().endsWith('/fish/speak') && JSON.parse(r.postData() ?? '{}').text === line), {
        what: `"${prompt}" said aloud`,
      });
      const said = await waitFor(() => fish.lines.find((l) => l.text === line), { what: `"${prompt}" asked of Fish Audio` });
      return { asked: JSON.parse(request.postData()).voice ?? null, said: said.voice };
    };

    let fishRow = await openModels(s.page);
    const picker = () => fishRow.getByLabel('Fish Audio voice', { exact: true });
    const back = () => fishRow.getByRole('button', { name: 'Fish Audio voice: default (Elowen)' });
    assert.equal(await picker().inputValue(), ELOWEN);
    await picker().selectOption(MARCUS);
    if (shots) await fishRow.screenshot({ path: join(shots, 'speech-voice-picked.png') });
    // the studio speaks with the voice picked, kept where every window and the next load read it
    assert.deepEqual(await answer('first of the day'), { asked: MARCUS, said: MARCUS });
    assert.equal(await api(s.server.base, '/api/ui-state/speech.voice'), MARCUS);

    await loadPage(s);
    fishRow = await openModels(s.page);
    assert.equal(await picker().inputValue(), MARCUS, 'still picked after a reload');
    // the page says which voice this is
    await fishRow.getByText('The studio speaks with this voice.').waitFor();
    // offered once the page has read that a voice is stored
    await waitFor(async () => !(await back().isDisabled()), { what: 'the way back offered' });
    await back().click();
    await waitFor(async () => (await picker().inputValue()) === ELOWEN, { what: 'the default voice shown at once' });
    assert.equal(await back().isDisabled(), true, 'nothing left to take back');
    await waitFor(async () => (await api(s.server.base, '/api/ui-state/speech.voice')) === null, { what: 'the voice taken away' });
    await panelOpen();
    assert.deepEqual(await answer('second of the day'), { asked: null, said: ELOWEN });
  } finally {
    await s.close();
  }
});
