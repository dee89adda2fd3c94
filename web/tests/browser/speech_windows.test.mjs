// A key removed in one window, on the real server, while another window
// shows it still kept: the other window's own remove, on each page that lists
// the keys, ends with the key gone and says nothing went wrong; and once the
// other window is in front it shows the key gone, in who can hear as well.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { startStudio } from './harness.mjs';

const shots = process.env.QV_WEB_SHOTS;
// kept without the vendor's check: no vendor is called here
const FISH = ['speech-keys.json', JSON.stringify([{ provider: 'fish', api_key: 'fish-good-key-1234', saved_at: 1 }])];
const OPENROUTER = ['providers.json', JSON.stringify([{ kind: 'openrouter', api_key: 'sk-or-test-key-0000', base_url: 'https://openrouter.ai/api/v1', connected_at: 1 }])];

async function openSettings(page, section, tab) {
  await page.getByRole('menubar').getByRole('menuitem', { name: 'Application', exact: true }).click();
  await page.getByRole('menu', { name: 'Application' }).getByRole('menuitem', { name: 'Settings' }).click();
  await page.getByRole('tablist', { name: 'Settings sections' }).getByRole('tab', { name: section, exact: true }).click();
  if (tab)
    await page
      .getByRole('tablist', { name: `${section} tabs` })
      .getByRole('tab', { name: tab })
      .click();
}

const modelsRow = (name) => (page) => page.getByRole('tabpanel', { name: 'Models' }).getByRole('group', { name, exact: true });
const speechRow = (page) => page.getByRole('listitem', { name: 'Fish Audio' });

// [what, the kept file, its page, the kept key as the row shows it, its remove button, the row once the key is gone]
const CASES = [
  [
    'a speech key in Studio → Speech',
    FISH,
    ['Studio', 'Speech'],
    (p) => speechRow(p).getByText('key fish-…1234'),
    (p) => p.getByRole('button', { name: 'Remove the key of Fish Audio' }),
    (p) => speechRow(p).getByText('no key', { exact: true }),
  ],
  [
    'a speech key in Models',
    FISH,
    ['Models'],
    (p) => modelsRow('Fish Audio')(p).getByText('fish-…1234'),
    (p) => modelsRow('Fish Audio')(p).getByRole('button', { name: 'Disconnect' }),
    (p) => modelsRow('Fish Audio')(p).getByText('Not connected', { exact: true }),
  ],
  [
    'a provider in Models',
    OPENROUTER,
    ['Models'],
    (p) => modelsRow('OpenRouter')(p).getByText('sk-or…0000'),
    (p) => modelsRow('OpenRouter')(p).getByRole('button', { name: 'Disconnect' }),
    (p) => modelsRow('OpenRouter')(p).getByText('Not connected', { exact: true }),
  ],
];

test('a key another window removed is gone here at this window’s own remove, with no failure said', async () => {
  const s = await startStudio({ project: true });
  const other = await s.context.newPage();
  try {
    const wrong = [];
    for (const [what, [file, text], [section, tab], kept, remove, gone] of CASES) {
      await writeFile(join(s.home, '.quorvane', 'USER', file), text, { mode: 0o600 });
      for (const page of [s.page, other]) {
        await page.goto(s.site.origin + '/');
        await page.waitForSelector('#boot-splash', { state: 'detached' });
        await openSettings(page, section, tab);
        await kept(page).waitFor();
      }
      // the first window removes the key; the other still shows it kept
      await remove(s.page).click();
      await gone(s.page).waitFor();
      assert.equal(await kept(other).count(), 1, `${what}: the other window has not read the list again`);
      await remove(other).click();
      const shown = await gone(other)
        .waitFor({ timeout: 20_000 })
        .then(() => true)
        .catch(() => false);
      const said = (await other.locator('[role=alert]').allInnerTexts()).filter((t) => t.trim());
      if (!shown || said.length) wrong.push(`${what}: ${shown ? 'gone' : 'still shown kept'}, said ${JSON.stringify(said)}`);
      if (shots) await other.screenshot({ path: join(shots, `key-removed-twice-${CASES.findIndex((c) => c[0] === what)}.png`), fullPage: true });
    }
    assert.deepEqual(wrong, []);
  } finally {
    await other.close();
    await s.close();
  }
});

test('a speech key another window removed shows gone here once this window is in front, in who can hear too', async () => {
  const s = await startStudio({ project: true, userFiles: { [FISH[0]]: FISH[1] } });
  const other = await s.context.newPage();
  const hears = (page) => page.getByRole('list', { name: 'Hearing vendors' }).getByRole('listitem').filter({ hasText: 'Fish Audio' });
  try {
    for (const page of [s.page, other]) {
      await page.goto(s.site.origin + '/');
      await page.waitForSelector('#boot-splash', { state: 'detached' });
      await openSettings(page, 'Models');
      await hears(page).getByText('ready').waitFor();
    }
    await modelsRow('Fish Audio')(s.page).getByRole('button', { name: 'Disconnect' }).click();
    await hears(s.page).getByText('needs its speech key').waitFor();
    // the other window comes to the front
    await other.bringToFront();
    await other.evaluate(() => window.dispatchEvent(new Event('focus')));
    const shown = await hears(other)
      .getByText('needs its speech key')
      .waitFor({ timeout: 20_000 })
      .then(() => true)
      .catch(() => false);
    assert.ok(shown, `the other window still says: ${await hears(other).innerText()}`);
    await modelsRow('Fish Audio')(other).getByText('Not connected', { exact: true }).waitFor();
    if (shots) await other.getByRole('region', { name: 'Speech providers' }).screenshot({ path: join(shots, 'hearing-in-front-again.png') });
  } finally {
    await other.close();
    await s.close();
  }
});
