// Theme files on the Presets page: import into the custom themes, choose the
// imported theme (painted and cached for the next start), and export it; and
// in every built-in preset the faint text is readable where it is shown.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { api, refuseReads, startStudio, waitFor } from './harness.mjs';
import { paintedContrast } from './contrast.mjs';

let s;
before(async () => {
  s = await startStudio({ project: true });
  await s.page.goto(s.site.origin + '/');
  await s.page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
  await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Application', exact: true }).click();
  await s.page.getByRole('menu', { name: 'Application' }).getByRole('menuitem', { name: 'Settings' }).click();
  await s.page.getByRole('tab', { name: 'Presets' }).click();
  await s.page.getByRole('radiogroup', { name: 'Presets' }).waitFor();
});
after(async () => {
  await s?.close();
});

test('in every preset the faint text reads at 4.5:1 or more: inactive panel tabs, group headings, shortcut hints (also on a highlighted entry)', async () => {
  const measured = [];
  const presets = await s.page
    .getByRole('radiogroup', { name: 'Presets' })
    .getByRole('radio')
    .evaluateAll((radios) => radios.map((r) => r.getAttribute('aria-label')));
  assert.deepEqual(presets, ['Quorvane Native', 'Graphite', 'Ember', 'Daylight']);
  for (const preset of presets) {
    await s.page.getByRole('radio', { name: preset }).click();
    await waitFor(async () => (await s.page.getByRole('radio', { name: preset }).getAttribute('aria-checked')) === 'true', { what: `${preset} chosen` });
    const tab = s.page.getByRole('tablist', { name: 'Bottom panel' }).getByRole('tab', { selected: false }).first();
    measured.push([preset, 'inactive panel tab', await tab.evaluate(paintedContrast)]);
    const view = s.page.getByRole('menubar').getByRole('menuitem', { name: 'View', exact: true });
    await view.focus();
    await s.page.keyboard.press('ArrowDown');
    const menu = s.page.getByRole('menu', { name: 'View' });
    measured.push([preset, 'group heading', await menu.locator('.menu-group').first().evaluate(paintedContrast)]);
    // the first entry has the focus, highlighted; the second shows its hint on the menu's own ground
    measured.push([preset, 'hint on the highlighted entry', await menu.locator('.menu-entry:focus .menu-shortcut').evaluate(paintedContrast)]);
    measured.push([preset, 'shortcut hint', await menu.locator('.menu-entry:not(:focus) .menu-shortcut').first().evaluate(paintedContrast)]);
    if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, `theme-faint-${preset.toLowerCase().replace(/ /g, '-')}.png`) });
    await s.page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
  }
  const low = measured.filter(([, , ratio]) => ratio < 4.5).map(([preset, what, ratio]) => `${preset}: ${what} ${ratio.toFixed(2)}:1`);
  assert.deepEqual(low, []);
  await s.page.getByRole('radio', { name: 'Quorvane Native' }).click();
});

const file = (name, value) => ({ name, mimeType: 'application/json', buffer: Buffer.from(typeof value === 'string' ? value : JSON.stringify(value)) });

/** The Settings tab's section `name`, brought to the front. */
async function section(name) {
  await s.page.getByRole('tab', { name: 'Settings' }).click();
  await s.page.getByRole('tablist', { name: 'Settings sections' }).getByRole('tab', { name, exact: true }).click();
  return s.page.getByRole('tabpanel', { name });
}

/** The font family the page draws a `font-family: css` through. */
function drawn(css) {
  return s.page.evaluate((css) => {
    const probe = document.createElement('div');
    probe.style.fontFamily = css;
    document.body.append(probe);
    const family = getComputedStyle(probe).fontFamily;
    probe.remove();
    return family;
  }, css);
}

/** The theme Presets' Export theme button writes, as the file's JSON. */
async function exportTheme() {
  const before = (await s.page.evaluate(() => window.__stub.saved)).length;
  await (await section('Presets')).getByRole('button', { name: 'Export theme' }).click();
  const saved = await waitFor(
    async () => {
      const all = await s.page.evaluate(() => window.__stub.saved);
      return all.length > before && all[all.length - 1];
    },
    { what: 'the theme exported' },
  );
  return JSON.parse(Buffer.from(saved.bytesB64, 'base64').toString('utf8'));
}

test('a theme file is imported, chosen, painted and cached; a bad one is refused', async () => {
  const input = s.page.getByLabel('Theme file');
  await input.setInputFiles(file('bad.json', { format: 'quorvane-theme', version: 2, vars: { '--theme-accent': '#fff' } }));
  await s.page.getByRole('alert').getByText("That file isn't a valid theme").first().waitFor();

  const sea = {
    format: 'quorvane-theme',
    version: 2,
    label: 'Deep Sea',
    vars: { '--theme-bg': '#0b1b2b', '--theme-surface': '#0b1b2b', '--theme-accent': '#4fd1c5', '--x': '</style><script>window.__hit=1</script>' },
    sectionCss: { explorer: '</style><script>window.__hit=2</script>' },
    windowOpacity: 0.1,
  };
  await input.setInputFiles(file('deep-sea.quorvane-theme.json', sea));
  await s.page.getByRole('status').getByText('Imported "Deep Sea" ✓').first().waitFor();
  const prefs = await api(s.server.base, '/api/preferences');
  const stored = prefs['theme.custom'];
  assert.equal(stored.length, 1);
  assert.equal(stored[0].label, 'Deep Sea');
  assert.equal(stored[0].windowOpacity, 0.3);
  assert.deepEqual(stored[0].sectionCss, sea.sectionCss);

  await s.page.getByRole('radio', { name: 'Deep Sea' }).click();
  await waitFor(() => s.page.evaluate(() => document.documentElement.style.getPropertyValue('--theme-accent') === '#4fd1c5'), { what: 'the theme painted' });
  const cache = JSON.parse(await s.page.evaluate(() => localStorage.getItem('quorvane.theme.cache')));
  assert.equal(cache['--theme-bg'], '#0b1b2b');
  assert.equal(cache['--window-opacity-pct'], '30%'); // the theme's translucency came along
  // painted at once; the preferences are written behind it
  const after = await waitFor(
    async () => {
      const prefs = await api(s.server.base, '/api/preferences');
      return prefs['theme.preset'] === stored[0].id && prefs;
    },
    { what: 'the chosen theme saved' },
  );
  assert.equal(after['window.opacity'], 0.3);
  // imported values are data: nothing of them ran
  assert.equal(await s.page.evaluate(() => window.__hit), undefined);
  if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'theme.png') });
});

test('the active theme exports as a two-space quorvane-theme file named from its label', async () => {
  await s.page.getByRole('button', { name: 'Export theme' }).click();
  await s.page.getByText('Saved to Downloads ✓').first().waitFor();
  const saved = await s.page.evaluate(() => window.__stub.saved);
  assert.equal(saved.length, 1);
  assert.equal(saved[0].filename, 'deep-sea.quorvane-theme.json');
  const text = Buffer.from(saved[0].bytesB64, 'base64').toString('utf8');
  assert.ok(text.startsWith('{\n  "format": "quorvane-theme",\n  "version": 2,'), text.slice(0, 80));
  const theme = JSON.parse(text);
  assert.equal(theme.label, 'Deep Sea');
  assert.equal(theme.vars['--theme-accent'], '#4fd1c5');
  assert.equal(theme.windowOpacity, 0.3);
  assert.deepEqual(theme.sectionCss, { explorer: '</style><script>window.__hit=2</script>' });
  await s.page.getByRole('button', { name: 'Save card' }).click();
  await s.page.getByText('Card saved to Downloads ✓').first().waitFor();
  const card = (await s.page.evaluate(() => window.__stub.saved))[1];
  assert.equal(card.filename, 'deep-sea.quorvane-card.png');
  assert.equal(Buffer.from(card.bytesB64, 'base64').subarray(1, 4).toString(), 'PNG');
});

test('a theme imported while the preferences cannot be read leaves the stored custom themes whole', async () => {
  const stored = (await api(s.server.base, '/api/preferences'))['theme.custom'];
  assert.ok(Array.isArray(stored) && stored.length > 0, 'a custom theme is stored');
  const every = await refuseReads(s.page, (url) => url.pathname === '/api/preferences', { times: 0 });
  try {
    await s.page.reload();
    await s.page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
    await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Application', exact: true }).click();
    await s.page.getByRole('menu', { name: 'Application' }).getByRole('menuitem', { name: 'Settings' }).click();
    await s.page.getByRole('tab', { name: 'Presets' }).click();
    const sky = { format: 'quorvane-theme', version: 2, label: 'Sky', vars: { '--theme-bg': '#0b1b2b', '--theme-surface': '#0b1b2b', '--theme-accent': '#3399ff' } };
    await s.page.getByLabel('Theme file').setInputFiles(file('sky.quorvane-theme.json', sky));
    await s.page.getByRole('alert').getByText('The settings are not read yet', { exact: false }).first().waitFor();
    if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'theme-unread.png') });
    assert.deepEqual((await api(s.server.base, '/api/preferences'))['theme.custom'], stored);
  } finally {
    await every.stop();
  }
  // once they can be read, the page takes them up and the import goes in beside the others
  await s.page.reload();
  await s.page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
  await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Application', exact: true }).click();
  await s.page.getByRole('menu', { name: 'Application' }).getByRole('menuitem', { name: 'Settings' }).click();
  await s.page.getByRole('tab', { name: 'Presets' }).click();
  await s.page.getByRole('radio', { name: 'Deep Sea' }).waitFor();
});

test('Typography and Glass show the fonts and the depth a chosen theme paints, not the defaults', async () => {
  // a theme exported after its fonts and depth were picked: they travel among its tokens
  const harbour = {
    format: 'quorvane-theme',
    version: 2,
    label: 'Harbour',
    vars: {
      '--theme-bg': '#10161c',
      '--theme-surface': '#10161c',
      '--theme-accent': '#e0a040',
      '--font-ui': "'Manrope Variable', 'Manrope', system-ui, sans-serif",
      '--font-mono': "'Fira Code Variable', 'Fira Code', ui-monospace, monospace",
      '--glass-depth': '12px',
    },
  };
  await section('Presets');
  await s.page.getByLabel('Theme file').setInputFiles(file('harbour.quorvane-theme.json', harbour));
  await s.page.getByRole('status').getByText('Imported "Harbour" ✓').first().waitFor();
  await s.page.getByRole('radio', { name: 'Harbour' }).click();
  await waitFor(() => s.page.evaluate(() => getComputedStyle(document.body).fontFamily.includes('Manrope')), { what: 'the theme’s interface font drawn' });
  // [section, control, what it shows]
  const cases = [
    ['Typography', 'Interface font', 'Theme’s font (Manrope)'],
    ['Typography', 'Code font', 'Theme’s font (Fira Code)'],
    ['Glass', 'Depth', '12'],
  ];
  const wrong = [];
  for (const [name, control, want] of cases) {
    const seen = await (await section(name)).getByLabel(control, { exact: true }).evaluate((el) => (el.tagName === 'SELECT' ? el.selectedOptions[0]?.textContent : el.value));
    if (seen !== want) wrong.push(`${name} → ${control}: ${seen}, not ${want}`);
  }
  await section('Typography');
  if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'typography-theme-fonts.png') });
  assert.deepEqual(wrong, []);
});

test('Typography and Glass show the sizes and the opacity drawn when a script stored ones the page does not take', async () => {
  // as a script may store them: a text size past what is drawn, an opacity under the least one
  await api(s.server.base, '/api/preferences', { method: 'PUT', body: JSON.stringify({ 'ui-font-size': 40, 'window.opacity': 0.1 }) });
  await waitFor(() => s.page.evaluate(() => document.documentElement.style.getPropertyValue('--window-opacity-pct') === '30%'), { what: 'the least opacity drawn' });
  // [section, the row, what it says, what is drawn]
  const cases = [
    ['Typography', 'Interface text', '13 px', () => s.page.evaluate(() => getComputedStyle(document.body).fontSize)],
    ['Glass', 'Window opacity', '30 %', () => s.page.evaluate(() => document.documentElement.style.getPropertyValue('--window-opacity-pct').replace('%', ' %'))],
  ];
  const wrong = [];
  try {
    for (const [name, row, says, drawn] of cases) {
      const text = await (await section(name)).locator('.pref-row', { hasText: row }).locator('.pref-description').innerText();
      const painted = await drawn();
      if (!text.startsWith(says) || !painted.startsWith(says.replace(' px', 'px'))) wrong.push(`${name} → ${row}: says ${JSON.stringify(text)}, drawn ${painted}`);
    }
    await section('Glass');
    if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'glass-stored-out-of-range.png') });
    assert.deepEqual(wrong, []);
  } finally {
    await api(s.server.base, '/api/preferences/ui-font-size', { method: 'DELETE' });
    await api(s.server.base, '/api/preferences/window.opacity', { method: 'DELETE' });
  }
});

test('the code font picked in Typography outlives choosing a theme and a reload; an export names the font and syntax colours in force', async () => {
  const backToSettings = async () => {
    await s.page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
    await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Application', exact: true }).click();
    await s.page.getByRole('menu', { name: 'Application' }).getByRole('menuitem', { name: 'Settings' }).click();
  };
  // the font the file editor's text is drawn in, as its stylesheet resolves it
  const editorDraws = () => drawn('var(--editor-font, var(--font-mono))');
  const exported = async () => {
    const theme = await exportTheme();
    return { label: theme.label, editorFont: theme.editorFont, syntaxTheme: theme.syntaxTheme, mono: theme.vars['--font-mono'] ?? null };
  };
  const choose = async (label) => {
    await (await section('Presets')).getByRole('radio', { name: label }).click();
    await waitFor(async () => (await api(s.server.base, '/api/preferences'))['theme.preset'] === `custom-${label.toLowerCase()}`, { what: `${label} saved as the theme` });
  };
  const inkwell = {
    format: 'quorvane-theme',
    version: 2,
    label: 'Inkwell',
    vars: { '--theme-bg': '#141018', '--theme-surface': '#141018', '--theme-accent': '#b48ead' },
    editorFont: 'Source Code Pro',
    syntaxTheme: 'ink',
  };
  const chalk = { format: 'quorvane-theme', version: 2, label: 'Chalk', vars: { '--theme-bg': '#202020', '--theme-surface': '#202020', '--theme-accent': '#dddddd' } };
  for (const theme of [inkwell, chalk]) {
    await (await section('Presets')).getByLabel('Theme file').setInputFiles(file(`${theme.label}.quorvane-theme.json`, theme));
    await s.page.getByRole('status').getByText(`Imported "${theme.label}" ✓`).first().waitFor();
  }
  const pickedMono = "'Cascadia Code Variable', 'Cascadia Code', ui-monospace, monospace";
  const wrong = [];
  const expect = (step, seen, want) => {
    if (JSON.stringify(seen) !== JSON.stringify(want)) wrong.push(`${step}: ${JSON.stringify(seen)}, not ${JSON.stringify(want)}`);
  };
  // [step, what the user does, the export, what the editor draws, the font Typography shows, the stored pick]
  const steps = [
    [
      'Inkwell, nothing picked',
      () => choose('Inkwell'),
      { label: 'Inkwell', editorFont: 'Source Code Pro', syntaxTheme: 'ink', mono: null },
      'Source Code Pro',
      'Theme’s font (Source Code Pro)',
      null,
    ],
    [
      'then Chalk, which carries no editor look',
      () => choose('Chalk'),
      { label: 'Chalk', editorFont: 'JetBrains Mono', syntaxTheme: 'quorvane', mono: null },
      'JetBrains Mono',
      'Theme’s font (JetBrains Mono)',
      null,
    ],
    [
      'Cascadia Code picked',
      async () => {
        await (await section('Typography')).getByLabel('Code font', { exact: true }).selectOption('Cascadia Code');
        await waitFor(async () => (await api(s.server.base, '/api/ui-state/editor-font-family')) === 'Cascadia Code', { what: 'the code font saved' });
      },
      { label: 'Chalk', editorFont: 'Cascadia Code', syntaxTheme: 'quorvane', mono: pickedMono },
      'Cascadia Code',
      'Cascadia Code',
      'Cascadia Code',
    ],
    [
      'then Inkwell, with a font of its own',
      () => choose('Inkwell'),
      { label: 'Inkwell', editorFont: 'Cascadia Code', syntaxTheme: 'ink', mono: pickedMono },
      'Cascadia Code',
      'Cascadia Code',
      'Cascadia Code',
    ],
    [
      'and a reload',
      async () => {
        await s.page.reload();
        await backToSettings();
      },
      { label: 'Inkwell', editorFont: 'Cascadia Code', syntaxTheme: 'ink', mono: pickedMono },
      'Cascadia Code',
      'Cascadia Code',
      'Cascadia Code',
    ],
  ];
  try {
    for (const [step, act, theme, draws, shows, stored] of steps) {
      await act();
      await waitFor(async () => (await editorDraws()).includes(draws), { what: `${step}: the editor drawing ${draws}` }).catch(async () =>
        wrong.push(`${step}: the editor draws ${await editorDraws()}, not ${draws}`),
      );
      expect(`${step}: Typography shows`, await (await section('Typography')).getByLabel('Code font', { exact: true }).evaluate((select) => select.selectedOptions[0]?.textContent), shows);
      expect(`${step}: the stored pick`, await api(s.server.base, '/api/ui-state/editor-font-family').catch(() => null), stored);
      expect(`${step}: the export`, await exported(), theme);
    }
    await section('Typography');
    if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'typography-picked-font.png') });
    assert.deepEqual(wrong, []);
  } finally {
    await api(s.server.base, '/api/ui-state/editor-font-family', { method: 'DELETE' }).catch(() => {});
  }
});

test('Typography names a theme’s font the studio does not bundle, and a bundled one picked over it is drawn', async () => {
  await api(s.server.base, '/api/preferences/theme.overrides', { method: 'DELETE' });
  const foundry = {
    format: 'quorvane-theme',
    version: 2,
    label: 'Foundry',
    vars: { '--theme-bg': '#1a1612', '--theme-surface': '#1a1612', '--theme-accent': '#d08770', '--font-ui': "'Atkinson Hyperlegible', system-ui, sans-serif" },
    editorFont: 'Iosevka',
  };
  await (await section('Presets')).getByLabel('Theme file').setInputFiles(file('foundry.quorvane-theme.json', foundry));
  await s.page.getByRole('status').getByText('Imported "Foundry" ✓').first().waitFor();
  await s.page.getByRole('radio', { name: 'Foundry' }).click();
  await waitFor(async () => (await drawn('var(--editor-font, var(--font-mono))')).includes('Iosevka'), { what: 'the theme’s editor font drawn' });
  // [control, the theme's font it names, a bundled one then picked, the font-family the pick is drawn through]
  const cases = [
    ['Interface font', 'Atkinson Hyperlegible', 'Inter', 'var(--font-ui)'],
    ['Code font', 'Iosevka', 'JetBrains Mono', 'var(--editor-font, var(--font-mono))'],
  ];
  const wrong = [];
  try {
    for (const [control, theirs, picked, css] of cases) {
      const select = (await section('Typography')).getByLabel(control, { exact: true });
      const shown = await select.evaluate((el) => el.selectedOptions[0]?.textContent);
      if (shown !== `Theme’s font (${theirs})`) wrong.push(`${control} shows ${shown}, not the theme’s ${theirs}`);
      await select.selectOption(picked);
      await waitFor(async () => (await drawn(css)).startsWith(`"${picked} Variable"`), { what: `${control}: ${picked} drawn`, timeoutMs: 15_000 }).catch(async () =>
        wrong.push(`${control}: ${picked} picked, ${await drawn(css)} drawn`),
      );
      const now = await select.inputValue();
      if (now !== picked) wrong.push(`${control} shows ${now} once ${picked} is picked`);
    }
    if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'typography-theme-own-fonts.png') });
    assert.deepEqual(wrong, []);
  } finally {
    await api(s.server.base, '/api/preferences/theme.overrides', { method: 'DELETE' });
  }
});

test('a font picked in Typography goes back to the theme’s own: drawn at once and after a reload, and named by an export', async () => {
  const shown = async (control) => (await section('Typography')).getByLabel(control, { exact: true }).evaluate((select) => select.selectedOptions[0]?.textContent ?? '');
  const exported = async () => (await exportTheme()).editorFont;
  const themes = [
    { format: 'quorvane-theme', version: 2, label: 'Lantern', vars: { '--theme-bg': '#161310', '--theme-surface': '#161310', '--font-ui': "'Outfit', sans-serif" }, editorFont: 'Iosevka' },
    { format: 'quorvane-theme', version: 2, label: 'Slate', vars: { '--theme-bg': '#181c20', '--theme-surface': '#181c20', '--font-mono': "'Fira Code', monospace" } },
  ];
  for (const theme of themes) {
    await (await section('Presets')).getByLabel('Theme file').setInputFiles(file(`${theme.label}.quorvane-theme.json`, theme));
    await s.page.getByRole('status').getByText(`Imported "${theme.label}" ✓`).first().waitFor();
  }
  // [theme, its interface font, its editor font (its own, else its code font, else the default)]
  const cases = [
    ['Lantern', 'Outfit', 'Iosevka'],
    ['Slate', 'Inter', 'Fira Code'],
    ['Quorvane Native', 'Inter', 'JetBrains Mono'],
  ];
  // [control, a bundled font picked over the theme's, the font-family drawn through, which of the theme's it goes back to]
  const controls = [
    ['Interface font', 'Manrope', 'var(--font-ui)', 'ui'],
    ['Code font', 'Cascadia Code', 'var(--editor-font, var(--font-mono))', 'code'],
  ];
  const wrong = [];
  const drawsTheirs = async (when, css, font) =>
    waitFor(async () => (await drawn(css)).includes(font), { what: `${when}: ${font} drawn`, timeoutMs: 15_000 }).catch(async () => wrong.push(`${when}: ${await drawn(css)} drawn, not ${font}`));
  try {
    await api(s.server.base, '/api/preferences/theme.overrides', { method: 'DELETE' });
    for (const [label, ui, code] of cases) {
      await (await section('Presets')).getByRole('radio', { name: label }).click();
      await waitFor(async () => (await s.page.getByRole('radio', { name: label }).getAttribute('aria-checked')) === 'true', { what: `${label} chosen` });
      const theirs = { ui, code };
      for (const [control, picked, css, which] of controls) {
        const select = (await section('Typography')).getByLabel(control, { exact: true });
        await select.selectOption(picked);
        await waitFor(async () => (await drawn(css)).startsWith(`"${picked} Variable"`), { what: `${label} → ${control}: ${picked} drawn`, timeoutMs: 15_000 });
        await select.selectOption({ index: 0 });
        await drawsTheirs(`${label} → ${control} back`, css, theirs[which]);
        const own = `Theme’s font (${theirs[which]})`;
        if ((await shown(control)) !== own) wrong.push(`${label} → ${control} shows ${await shown(control)}, not ${own}`);
      }
      await waitFor(async () => JSON.stringify((await api(s.server.base, '/api/preferences'))['theme.overrides'] ?? {}) === '{}', { what: `${label}: the picks taken back`, timeoutMs: 15_000 }).catch(
        async () => wrong.push(`${label}: the overrides stored are ${JSON.stringify((await api(s.server.base, '/api/preferences'))['theme.overrides'])}`),
      );
      const stored = await waitFor(async () => (await api(s.server.base, '/api/ui-state/editor-font-family')) === null, { what: `${label}: the code font pick unset`, timeoutMs: 15_000 }).catch(
        () => false,
      );
      if (!stored) wrong.push(`${label}: the code font pick stays ${JSON.stringify(await api(s.server.base, '/api/ui-state/editor-font-family'))}`);
      const named = await exported();
      if (named !== code) wrong.push(`${label}: the export names ${named}, not ${code}`);
      await s.page.reload();
      await s.page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
      await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Application', exact: true }).click();
      await s.page.getByRole('menu', { name: 'Application' }).getByRole('menuitem', { name: 'Settings' }).click();
      for (const [control, , css, which] of controls) {
        await drawsTheirs(`${label} → ${control} after a reload`, css, theirs[which]);
        const own = `Theme’s font (${theirs[which]})`;
        if ((await shown(control)) !== own) wrong.push(`${label} → ${control} shows ${await shown(control)} after a reload, not ${own}`);
      }
    }
    await section('Typography');
    if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'typography-theme-font-back.png') });
    assert.deepEqual(wrong, []);
  } finally {
    for (const key of ['theme.overrides', 'editor-font-family']) await api(s.server.base, `/api/preferences/${key}`, { method: 'DELETE' });
  }
});
