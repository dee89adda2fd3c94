// The app and theme settings against the real server: a recorded keybinding
// works at once and after a reload, a plugin installed from a folder shows its
// surface and is gone after uninstall, the open project becomes a plugin
// project, a colour token repaints the page and survives a reload, the page's
// own icons and fonts are in the bundle, the explorer shows a folder's icon,
// and each setting holds in a window opened later and in one open beside it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, readdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { isDeepStrictEqual } from 'node:util';
import { api, dropEventStreams, followEventStreams, refuseReads, startStudio, waitFor } from './harness.mjs';

const shot = (page, name) => process.env.QV_WEB_SHOTS && page.screenshot({ path: join(process.env.QV_WEB_SHOTS, `${name}.png`), fullPage: true });

let s;
before(async () => {
  s = await startStudio({ project: true });
  await s.page.goto(s.site.origin + '/');
  await s.page.waitForSelector('#boot-splash', { state: 'detached' });
});
after(async () => {
  await s?.close();
});

async function reload() {
  await s.page.reload();
  await s.page.waitForSelector('#boot-splash', { state: 'detached' });
}

async function openSettings(section, on = s.page) {
  await on.getByRole('menubar').getByRole('menuitem', { name: 'Application', exact: true }).click();
  await on.getByRole('menu', { name: 'Application' }).getByRole('menuitem', { name: 'Settings' }).click();
  await on.getByRole('tablist', { name: 'Settings sections' }).getByRole('tab', { name: section, exact: true }).click();
  return on.getByRole('tabpanel', { name: section });
}

/** Another window of the studio on the same server, loaded now. */
async function secondWindow() {
  const page = await s.context.newPage();
  await page.goto(s.site.origin + '/');
  await page.waitForSelector('#boot-splash', { state: 'detached' });
  return page;
}

const explorerOpen = () => s.page.evaluate(() => !!document.querySelector('.explorer'));

test('a recorded combo toggles its panel at once and after a reload; a clash is named and refused', async () => {
  const page = await openSettings('Keybindings');
  await page.getByRole('button', { name: 'Combo of Explorer panel' }).click();
  await s.page.keyboard.press('Control+Shift+A');
  await page.getByText('Ctrl+Shift+A is already Agent panel.', { exact: false }).waitFor();
  await s.page.keyboard.press('Control+Alt+J');
  await page.getByText('Explorer panel is now Ctrl+Alt+J ✓').waitFor();
  assert.deepEqual(await api(s.server.base, '/api/ui-state/keybinding-overrides'), { explorer: 'Ctrl+Alt+J' });
  await shot(s.page, 'settings-keybindings');

  await reload();
  const before = await explorerOpen();
  await s.page.keyboard.press('Control+Alt+J');
  await waitFor(async () => (await explorerOpen()) !== before, { what: 'the explorer toggled by the new combo' });
  // the old combo does nothing now
  await s.page.keyboard.press('Control+B');
  assert.equal(await explorerOpen(), !before);
  await s.page.keyboard.press('Control+Alt+J');
  await waitFor(async () => (await explorerOpen()) === before, { what: 'the explorer back' });
});

test('a combo already held is named and refused, whether recorded or a reset back to its default', async () => {
  const page = await openSettings('Keybindings');
  const combo = (label) => page.getByRole('button', { name: `Combo of ${label}` });
  // Agent panel takes Ctrl+B while Explorer panel is away on Ctrl+Alt+J (the test above)
  await combo('Agent panel').click();
  await s.page.keyboard.press('Control+B');
  await page.getByText('Agent panel is now Ctrl+B ✓').waitFor();
  const cases = [
    // [what is done, the line that says why not]
    [
      'record Ctrl+S for Navigation',
      'Ctrl+S is already Save in the file editor.',
      () =>
        combo('Navigation')
          .click()
          .then(() => s.page.keyboard.press('Control+S')),
    ],
    ['record F12 for Navigation', 'F12 is already Go to definition in the file editor.', () => s.page.keyboard.press('F12')],
    ['record Alt+Left for Navigation', 'Alt+ArrowLeft is already Back in the file editor.', () => s.page.keyboard.press('Alt+ArrowLeft')],
    ['reset Explorer panel to Ctrl+B', 'Ctrl+B is already Agent panel.', () => s.page.keyboard.press('Escape').then(() => page.getByRole('button', { name: 'Reset Explorer panel' }).click())],
  ];
  for (const [what, line, act] of cases) {
    await act();
    await page.getByText(line, { exact: false }).waitFor();
    assert.deepEqual(await api(s.server.base, '/api/ui-state/keybinding-overrides'), { explorer: 'Ctrl+Alt+J', agent: 'Ctrl+B' }, what);
  }
  await shot(s.page, 'settings-keybindings-refused');
  // put back as the tests after this one expect it
  await page.getByRole('button', { name: 'Reset Agent panel' }).click();
  await page.getByText('Back to its default ✓').waitFor();
  assert.deepEqual(await api(s.server.base, '/api/ui-state/keybinding-overrides'), { explorer: 'Ctrl+Alt+J' });
});

test('a plugin installed from a folder shows what it adds and its surface, and is gone after uninstall', async () => {
  const folder = join(s.home, 'board-plugin');
  await mkdir(folder, { recursive: true });
  await writeFile(join(folder, 'index.html'), '<!doctype html><p>board</p>');
  await writeFile(
    join(folder, 'plugin.json'),
    JSON.stringify({ id: 'board', name: 'Board', entry: 'index.html', permissions: ['images:gallery'], contributes: { surfaces: [{ id: 'main', name: 'Task Board' }] } }),
  );
  const page = await openSettings('Plugins');
  const install = page.getByRole('region', { name: 'Install a plugin' });
  await install.getByLabel('Plugin folder').fill(join(s.home, 'nowhere'));
  await install.getByRole('button', { name: 'Install' }).click();
  await install.getByRole('alert').waitFor();
  await install.getByLabel('Plugin folder').fill(folder);
  await install.getByRole('button', { name: 'Install' }).click();
  await page.getByText('Installed Board ✓').waitFor();
  const entry = page.getByRole('list', { name: 'Installed plugins' }).getByRole('listitem', { name: 'Board' });
  await entry.getByText('Surface “Task Board” in the Workspace menu').waitFor();
  assert.deepEqual(
    (await api(s.server.base, '/api/plugins')).plugins.map((p) => p.id),
    ['board'],
  );
  await shot(s.page, 'settings-plugins');
  await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Workspace', exact: true }).click();
  await s.page.getByRole('menu', { name: 'Workspace' }).getByRole('menuitem', { name: 'Task Board' }).waitFor();
  await s.page.keyboard.press('Escape');

  await entry.getByRole('button', { name: 'Uninstall Board' }).click();
  await page.getByText('Uninstalled Board').waitFor();
  assert.deepEqual((await api(s.server.base, '/api/plugins')).plugins, []);
  await page.getByText('No plugin is installed yet.').waitFor();
  await s.page.getByRole('menubar').getByRole('menuitem', { name: 'Workspace', exact: true }).click();
  await s.page.getByRole('menu', { name: 'Workspace' }).getByRole('menuitem', { name: 'Home' }).waitFor();
  assert.equal(await s.page.getByRole('menu', { name: 'Workspace' }).getByRole('menuitem', { name: 'Task Board' }).count(), 0);
  await s.page.keyboard.press('Escape');
});

test('Settings → Project reindexes and makes the open project a plugin project', async () => {
  const page = await openSettings('Project');
  await page.getByRole('button', { name: 'Reindex' }).click();
  await page.getByText('Reindexed', { exact: false }).waitFor();
  await page.getByRole('switch', { name: 'Make this a plugin project' }).click();
  await page.getByText('is a plugin project ✓', { exact: false }).waitFor();
  const projects = await api(s.server.base, '/api/projects');
  assert.equal(projects.find((p) => p.path === s.projectDir)?.plugin, true);
  await shot(s.page, 'settings-project');
});

test('a colour token repaints the page at once, is cached, and survives a reload', async () => {
  const page = await openSettings('Colours');
  const input = page.getByLabel('Colour of --theme-accent');
  await input.fill('#ff3366');
  await waitFor(() => s.page.evaluate(() => document.documentElement.style.getPropertyValue('--theme-accent') === '#ff3366'), { what: 'the accent painted' });
  await waitFor(async () => (await api(s.server.base, '/api/preferences'))['theme.overrides']?.['--theme-accent'] === '#ff3366', { what: 'the override saved' });
  assert.equal(JSON.parse(await s.page.evaluate(() => localStorage.getItem('quorvane.theme.cache')))['--theme-accent'], '#ff3366');
  await shot(s.page, 'settings-colours');
  await reload();
  assert.equal(await s.page.evaluate(() => document.documentElement.style.getPropertyValue('--theme-accent')), '#ff3366');

  // sizes are UI state and paint at once too
  const typography = await openSettings('Typography');
  // a slider moves by its keys
  await typography.getByLabel('Interface text size').focus();
  await s.page.keyboard.press('ArrowRight');
  await s.page.keyboard.press('ArrowRight');
  await waitFor(() => s.page.evaluate(() => document.documentElement.style.getPropertyValue('--ui-font-size') === '15px'), { what: 'the size painted' });
  await waitFor(async () => (await api(s.server.base, '/api/ui-state/ui-font-size')) === 15, { what: 'the size saved' });
  await shot(s.page, 'settings-typography');
  for (const section of ['Glass', 'Visual', 'Wallpaper']) {
    await openSettings(section);
    await shot(s.page, `settings-${section.toLowerCase()}`);
  }
  await (await openSettings('Visual')).getByRole('radio', { name: /Halo/ }).click();
  await waitFor(async () => (await api(s.server.base, '/api/preferences'))['theme.presence'] === 'halo', { what: 'the presence saved' });
});

test('a colour set after the page could not read the preferences keeps the other stored ones', async () => {
  await api(s.server.base, '/api/preferences/theme.overrides', {
    method: 'PUT',
    body: JSON.stringify({ '--theme-accent': '#ff3366', '--qv-kept': '#123456' }),
  });
  const first = await refuseReads(s.page, (url) => url.pathname === '/api/preferences');
  await reload();
  assert.equal(first.refused(), 1, 'the first read was refused');
  await first.stop();
  const page = await openSettings('Colours');
  const input = page.getByLabel('Colour of --theme-accent');
  await waitFor(async () => (await input.inputValue()) === '#ff3366', { what: 'the stored accent shown' });
  await input.fill('#33aa66');
  await waitFor(async () => (await api(s.server.base, '/api/preferences'))['theme.overrides']?.['--theme-accent'] === '#33aa66', { what: 'the override saved' });
  assert.deepEqual((await api(s.server.base, '/api/preferences'))['theme.overrides'], { '--theme-accent': '#33aa66', '--qv-kept': '#123456' });
  await api(s.server.base, '/api/preferences/theme.overrides', { method: 'PUT', body: JSON.stringify({ '--theme-accent': '#ff3366' }) });
});
test('the bundle holds every icon and font the page names, with the licences, and the explorer shows a folder its icon', async () => {
  const dist = process.env.QV_WEB_DIST;
  const names = async (dir) => new Set(await readdir(join(dist, dir)));
  const icons = await names('icons');
  for (const n of [
    'c-original',
    'circle',
    'cplusplus-plain',
    'csharp-plain',
    'css3-mark',
    'css3-original',
    'css3-round',
    'file-code',
    'folder',
    'go-original',
    'html5-mark',
    'html5-original',
    'html5-round',
    'javascript-mark',
    'javascript-original',
    'javascript-round',
    'project-root',
    'python-original',
    'react-original',
    'rounded-square',
    'rust-original',
    'shield',
    'typescript-mark',
    'typescript-original',
    'typescript-round',
  ])
    assert.ok(icons.has(`${n}.svg`), n);
  const folders = await names('icons/folders');
  for (const n of [
    '.github',
    '.vscode',
    '_default',
    'actions',
    'api',
    'app',
    'assets',
    'auth',
    'build',
    'components',
    'config',
    'constants',
    'context',
    'core',
    'css',
    'database',
    'db',
    'docker',
    'docs',
    'effects',
    'facade',
    'firebase',
    'fonts',
    'graphql',
    'helpers',
    'hooks',
    'i18n',
    'images',
    'interceptors',
    'interfaces',
    'layout',
    'mail',
    'middleware',
    'models',
    'modules',
    'nginx',
    'node_modules',
    'pipes',
    'providers',
    'reducers',
    'router',
    'routes',
    'sass',
    'selector',
    'services',
    'shared',
    'src',
    'store',
    'styles',
    'target',
    'utils',
  ])
    assert.ok(folders.has(`${n}.svg`), n);
  const same = async (a, b) => assert.deepEqual(await readFile(join(dist, a)), await readFile(join(dist, b)), `${a} = ${b}`);
  await same('icons/folders/routes.svg', 'icons/folders/api.svg');
  await same('icons/folders/styles.svg', 'icons/folders/sass.svg');
  await same('icons/folders/store.svg', 'icons/folders/reducers.svg');
  assert.deepEqual([...(await names('icons/symbols'))].sort(), ['css.svg', 'html.svg', 'js.svg', 'ts.svg']);
  const providers = await names('ai-providers-icons');
  for (const n of [
    'anthropic.svg',
    'claude-code.svg',
    'claude-code (Copy).svg',
    'copilot.svg',
    'cursor.svg',
    'gemini.svg',
    'glm.svg',
    'grok.svg',
    'kimi.svg',
    'mimo.svg',
    'mistral.svg',
    'openai.svg',
    'opencode.svg',
    'openrouter.svg',
    'venice.png',
  ])
    assert.ok(providers.has(n), n);
  const assets = [...(await names('assets'))];
  for (const stem of [
    'inter-latin-wght-normal',
    'source-sans-3-latin-wght-normal',
    'manrope-latin-wght-normal',
    'jetbrains-mono-latin-wght-normal',
    'fira-code-latin-wght-normal',
    'cascadia-code-latin-wght-normal',
    'source-code-pro-latin-wght-normal',
    'plus-jakarta-sans-latin-wght-normal',
    'work-sans-latin-wght-normal',
    'dm-sans-latin-wght-normal',
    'figtree-latin-wght-normal',
    'outfit-latin-wght-normal',
    'anton-latin-400-normal',
    'archivo-black-latin-400-normal',
    'pacifico-latin-400-normal',
    'comic-neue-latin-400-normal',
    'comic-neue-latin-700-normal',
  ])
    assert.ok(
      assets.some((f) => new RegExp(`^${stem}-[A-Za-z0-9_-]{8}\\.woff2$`).test(f)),
      stem,
    );
  for (const ext of ['eot', 'ttf', 'woff', 'svg'])
    assert.ok(
      assets.some((f) => new RegExp(`^devicon-[A-Za-z0-9_-]{8}\\.${ext}$`).test(f)),
      `devicon ${ext}`,
    );
  const licences = await readFile(join(dist, 'licenses', 'page-assets.txt'), 'utf8');
  for (const pkg of ['devicon', 'material-icon-theme', 'lucide-static', '@lobehub/icons-static-svg', '@fontsource-variable/inter', '@fontsource/comic-neue'])
    assert.ok(licences.includes(`== ${pkg} `), pkg);

  if (!(await explorerOpen())) await s.page.keyboard.press('Control+Alt+J');
  const row = s.page.getByRole('treeitem', { name: 'src' });
  await row.waitFor();
  assert.equal(await row.locator('img.icon-folder').getAttribute('src'), '/icons/folders/src.svg');
  assert.ok(await row.locator('img.icon-folder').evaluate((img) => img.complete && img.naturalWidth > 0), 'the icon loaded');
});

test('Studio → Speech is a page of its own, and its switch is kept in the UI state', async () => {
  await openSettings('Studio');
  const tabs = s.page.getByRole('tablist', { name: 'Studio tabs' });
  await tabs.getByRole('tab', { name: 'Speech' }).click();
  const page = s.page.getByRole('tabpanel', { name: 'Studio' });
  await page.getByRole('switch', { name: 'Speak' }).click();
  await waitFor(async () => (await api(s.server.base, '/api/ui-state/speech.enabled')) === 'true', { what: 'speech switched on' });
  await page.getByLabel('What is read').selectOption('full');
  await waitFor(async () => (await api(s.server.base, '/api/ui-state/speech.reads')) === 'full', { what: 'what is read saved' });
  await page.getByRole('list', { name: 'Speech providers' }).or(page.getByText('This server offers no speech providers.')).first().waitFor();
  await shot(s.page, 'settings-speech');
  await tabs.getByRole('tab', { name: 'General' }).click();
  assert.equal(await page.getByRole('switch', { name: 'Speak' }).count(), 0);
});

test('Settings → Graph & Explorer: the background colour paints the 3D graph at once and after a reload', async () => {
  const graphBackground = () => s.page.evaluate(() => getComputedStyle(document.querySelector('.code-graph')).backgroundColor);
  const page = await openSettings('Graph & Explorer');
  await page.getByLabel('Background Color', { exact: true }).fill('#2b5d34');
  await waitFor(async () => (await api(s.server.base, '/api/preferences'))['graph3d.background-color'] === '#2b5d34', { what: 'the colour saved' });
  await shot(s.page, 'settings-graph');
  const graphInFront = async () => {
    await s.page.getByRole('tab', { name: 'fixture', exact: true }).click();
    await s.page.getByRole('img', { name: 'Code dependency graph' }).locator('canvas').waitFor();
  };
  await graphInFront();
  assert.equal(await graphBackground(), 'rgb(43, 93, 52)');
  await reload();
  await graphInFront();
  assert.equal(await graphBackground(), 'rgb(43, 93, 52)');
  await shot(s.page, 'graph-background');
  // below 100 % window opacity the graph lets the desktop through as the window does
  for (const [percent, seen] of [
    ['50', /^color\(srgb 0\.1686\d* 0\.3647\d* 0\.2039\d* \/ 0\.5\)$/],
    ['100', /^rgb\(43, 93, 52\)$/],
  ]) {
    await (await openSettings('Glass')).getByLabel('Window opacity', { exact: true }).fill(percent);
    await waitFor(async () => (await api(s.server.base, '/api/preferences'))['window.opacity'] === Number(percent) / 100, { what: `${percent} % saved` });
    await graphInFront();
    assert.match(await graphBackground(), seen, `${percent} %`);
  }
});

test('Typography: the conversations size reaches the turns of a conversation', async () => {
  const id = 'sized-talk';
  const at = Date.now();
  await api(s.server.base, `/api/conversations/${id}`, {
    method: 'PUT',
    body: JSON.stringify({
      revision: 0,
      title: 'Sized talk',
      created_at: String(at),
      updated_at: String(at),
      platform: 'code',
      messages: [
        { id: 'u-1', kind: 'user_prompt', timestamp: at, text: 'How large is this text?' },
        { id: 'a-1', kind: 'assistant_turn', timestamp: at + 1, text: 'As large as **Typography** says.\n\n# Heading\n\n## Smaller\n\nWith `code` inline.' },
        { id: 't-1', kind: 'tool_call', timestamp: at + 2, toolId: 't-1', name: 'read_file', input: { path: 'a.txt' }, status: 'done', output: 'text' },
        { id: 'n-1', kind: 'system_notice', timestamp: at + 3, level: 'info', title: 'Note', text: 'A notice in the talk.' },
        { id: 'e-1', kind: 'system_notice', timestamp: at + 4, level: 'error', text: 'An error in the talk.' },
      ],
    }),
  });
  const typography = await openSettings('Typography');
  await typography.getByLabel('Conversations size').fill('19');
  await waitFor(async () => (await api(s.server.base, '/api/ui-state/chat-font-size')) === 19, { what: 'the size saved' });
  await reload();
  if (!(await s.page.getByRole('complementary', { name: 'Agent panel' }).count())) await s.page.keyboard.press('Control+Shift+A');
  const panel = s.page.getByRole('complementary', { name: 'Agent panel' });
  await panel.getByRole('button', { name: 'Earlier conversations' }).click();
  await panel.getByRole('list', { name: 'Conversations' }).getByText('Sized talk').click();
  const log = panel.getByRole('log', { name: 'Conversation' });
  for (const turn of ['.turn-user', '.turn-assistant']) {
    assert.equal(
      await log
        .locator(turn)
        .first()
        .evaluate((e) => getComputedStyle(e).fontSize),
      '19px',
      turn,
    );
  }
  // what the turns hold keeps its proportions to that size, and the composer writes in it
  const size = (locator) => locator.evaluate((e) => parseFloat(getComputedStyle(e).fontSize));
  assert.ok(Math.abs((await size(log.locator('.md h1'))) - (19 * 16) / 13) < 0.1);
  assert.ok(Math.abs((await size(log.locator('.md h2'))) - (19 * 14.5) / 13) < 0.1);
  assert.ok(Math.abs((await size(log.locator('.md p code'))) - (19 * 12) / 13) < 0.1);
  // and so do a tool's card, a notice and an error
  for (const part of ['.turn-tool', '.turn-notice', '.turn-error']) {
    const drawn = await size(log.locator(part).first());
    assert.ok(Math.abs(drawn - (19 * 12) / 13) < 0.1, `${part}: ${drawn}px`);
  }
  assert.equal(await size(panel.getByRole('textbox', { name: 'Message' })), 19);
  await shot(s.page, 'conversation-size');
});

test('the Info widget counts the project index and saves a problem report with the server log', async () => {
  await s.page.getByRole('menubar').getByRole('menuitem', { name: 'View', exact: true }).click();
  await s.page
    .getByRole('menu', { name: 'View' })
    .getByRole('menuitemcheckbox', { name: 'Info' })
    .or(s.page.getByRole('menu', { name: 'View' }).getByRole('menuitem', { name: 'Info' }))
    .first()
    .click();
  const info = s.page.getByRole('complementary', { name: 'Info' });
  await info
    .getByLabel('Project index')
    .getByText(/\d+ files/)
    .waitFor();
  await info.getByRole('button', { name: 'Report a problem…' }).click();
  const dialog = info.getByRole('dialog', { name: 'Report a problem' });
  await dialog.getByLabel('What happened').fill('The graph froze after a reindex.');
  await dialog.getByRole('button', { name: 'Save the report' }).click();
  await dialog.getByText('Saved to', { exact: false }).waitFor();
  const saved = (await s.page.evaluate(() => window.__stub.saved)).at(-1);
  assert.match(saved.filename, /^quorvane-problem-.*\.txt$/);
  const text = Buffer.from(saved.bytesB64, 'base64').toString('utf8');
  assert.ok(text.includes('The graph froze after a reindex.'), text.slice(0, 200));
  assert.ok(text.includes('Server log (last 256 KiB):'), text.slice(0, 400));
  await shot(s.page, 'info-widget');
});

test('every setting changed above shows as stored in a window opened afterwards, and there after a reload', async () => {
  // [section, tab, what, what the control shows, what was set above]
  const cases = [
    ['Studio', 'Speech', 'Speak', (p) => p.getByRole('switch', { name: 'Speak' }).isChecked(), true],
    ['Studio', 'Speech', 'What is read', (p) => p.getByLabel('What is read').inputValue(), 'full'],
    ['Typography', null, 'Interface text size', (p) => p.getByLabel('Interface text size').inputValue(), '15'],
    ['Typography', null, 'Conversations size', (p) => p.getByLabel('Conversations size').inputValue(), '19'],
    ['Colours', null, 'the accent', (p) => p.getByLabel('Colour of --theme-accent').inputValue(), '#ff3366'],
    ['Visual', null, 'the presence', (p) => p.getByRole('radio', { name: /Halo/ }).getAttribute('aria-checked'), 'true'],
    ['Graph & Explorer', null, 'Background Color', (p) => p.getByLabel('Background Color', { exact: true }).inputValue(), '#2b5d34'],
    ['Keybindings', null, 'the Explorer panel combo', (p) => p.getByRole('button', { name: 'Combo of Explorer panel' }).innerText(), 'Ctrl+Alt+J'],
  ];
  const other = await secondWindow();
  try {
    const wrong = [];
    for (const when of ['in a window opened afterwards', 'after its reload']) {
      if (when === 'after its reload') {
        await other.reload();
        await other.waitForSelector('#boot-splash', { state: 'detached' });
      }
      for (const [section, tab, what, shown, set] of cases) {
        const panel = await openSettings(section, other);
        if (tab)
          await other
            .getByRole('tablist', { name: `${section} tabs` })
            .getByRole('tab', { name: tab })
            .click();
        const seen = await shown(panel);
        if (seen !== set) wrong.push(`${what} ${when}: ${JSON.stringify(seen)}, not ${JSON.stringify(set)}`);
      }
    }
    await openSettings('Studio', other);
    await other.getByRole('tablist', { name: 'Studio tabs' }).getByRole('tab', { name: 'Speech' }).click();
    await shot(other, 'settings-speech-second-window');
    assert.deepEqual(wrong, []);
  } finally {
    await other.close();
  }
});

test('a preference changed in one window shows at once in another open beside it, whose next change keeps it', async () => {
  const other = await secondWindow();
  const painted = (page, name) => page.evaluate((n) => document.documentElement.style.getPropertyValue(n), name);
  try {
    // [what, the change in this window, how the other window shows it]
    const cases = [
      ['a colour token', () => openSettings('Colours').then((p) => p.getByLabel('Colour of --theme-success').fill('#11aa22')), async () => (await painted(other, '--theme-success')) === '#11aa22'],
      ['the presence', () => openSettings('Visual').then((p) => p.getByRole('radio', { name: /Wave/ }).click()), () => other.evaluate(() => document.documentElement.dataset.presence === 'wave')],
      // the three text sizes of Typography, each painted as its custom property
      ...[
        ['Interface text size', '--ui-font-size', '17'],
        ['File editor size', '--editor-font-size', '18'],
        ['Conversations size', '--chat-font-size', '21'],
      ].map(([label, property, size]) => [
        `the ${label.toLowerCase()}`,
        () => openSettings('Typography').then((p) => p.getByLabel(label).fill(size)),
        async () => (await painted(other, property)) === `${size}px`,
      ]),
    ];
    for (const [what, change, shows] of cases) {
      await change();
      await waitFor(shows, { what: `${what} shown in the other window` });
    }
    // Studio → Speech open in both: the Speak switch turned off here shows off there
    const speech = async (page) => {
      await openSettings('Studio', page);
      await page.getByRole('tablist', { name: 'Studio tabs' }).getByRole('tab', { name: 'Speech' }).click();
      return page.getByRole('switch', { name: 'Speak' });
    };
    const there = await speech(other);
    assert.equal(await there.isChecked(), true);
    await (await speech(s.page)).click();
    await waitFor(async () => (await there.isChecked()) === false, { what: 'the Speak switch off in the other window' });
    await (await speech(s.page)).click();
    await waitFor(() => there.isChecked(), { what: 'the Speak switch on again in the other window' });
    // the other window paints over what it now holds, not over its copy from its load
    await (await openSettings('Colours', other)).getByLabel('Colour of --theme-warning').fill('#ddaa00');
    await waitFor(async () => (await api(s.server.base, '/api/preferences'))['theme.overrides']?.['--theme-warning'] === '#ddaa00', { what: 'the other window’s colour saved' });
    assert.deepEqual((await api(s.server.base, '/api/preferences'))['theme.overrides'], { '--theme-accent': '#ff3366', '--theme-success': '#11aa22', '--theme-warning': '#ddaa00' });
    await waitFor(async () => (await painted(s.page, '--theme-warning')) === '#ddaa00', { what: 'the other window’s colour shown here' });
    await shot(other, 'settings-colours-second-window');
  } finally {
    await other.close();
  }
  await api(s.server.base, '/api/preferences', {
    method: 'PUT',
    body: JSON.stringify({ 'theme.overrides': { '--theme-accent': '#ff3366' }, 'theme.presence': 'halo', 'ui-font-size': 15, 'chat-font-size': 19 }),
  });
  await api(s.server.base, '/api/preferences/editor.font-size', { method: 'DELETE' });
});

// A setting of several entries (the colour overrides, a region's wallpapers or style sheet, the
// imported themes) is written whole: a window whose event stream is down has not heard what another window saved
// meanwhile, and its next change in the same setting must still keep that.
test('Settings opened in a second window while the first one has its tab takes up that tab, with no error', async () => {
  const other = await secondWindow();
  try {
    await openSettings('Colours');
    await openSettings('Colours', other);
    await other.getByRole('tabpanel', { name: 'Colours' }).waitFor();
    // the tab is one row on the server, and neither window says it was not saved
    const tabs = await api(s.server.base, '/api/channels');
    assert.equal(tabs.filter((t) => t.label === 'Settings').length, 1, JSON.stringify(tabs));
    for (const page of [s.page, other]) assert.equal(await page.getByText(/was not saved/).count(), 0);
  } finally {
    await other.close();
  }
});

test('a setting of several entries changed in a window that missed another window’s change keeps that change', async () => {
  const PICTURE = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=';
  const wallpaper = (region) => async (page) => {
    const panel = await openSettings('Wallpaper', page);
    await panel.getByRole('combobox', { name: 'Region' }).selectOption({ label: region });
    await panel.getByLabel('Picture address').fill(PICTURE);
    await panel.getByRole('button', { name: 'Add the picture' }).click();
  };
  const styleSheet = (region, css) => async (page) => {
    const panel = await openSettings('Section CSS', page);
    await panel.getByRole('combobox', { name: 'Region' }).selectOption({ label: region });
    await panel.getByLabel(`Style sheet for ${region}`).fill(css);
    await panel.getByRole('button', { name: `Apply to ${region}` }).click();
  };
  const colour = (token, value) => (page) => openSettings('Colours', page).then((p) => p.getByLabel(`Colour of ${token}`).fill(value));
  const importTheme = (label, bg) => async (page) => {
    const panel = await openSettings('Presets', page);
    const file = JSON.stringify({ version: 1, label, vars: { '--theme-bg': bg } });
    await panel.locator('input[aria-label="Theme file"]').setInputFiles({ name: 'dawn.quorvane-theme.json', mimeType: 'application/json', buffer: Buffer.from(file) });
    await page.getByRole('radiogroup', { name: 'Presets' }).getByRole('radio', { name: label }).last().waitFor();
  };
  // each layer as its region and picture: the ids are made when a picture is added
  const layers = (v) => Object.fromEntries(Object.entries(v ?? {}).map(([region, { layers: l }]) => [region, l.map((x) => x.src)]));
  const cases = [
    {
      what: 'the colour overrides',
      key: 'theme.overrides',
      stored: { '--theme-accent': '#ff3366', '--theme-success': '#224466' },
      one: colour('--theme-success', '#11aa22'),
      two: colour('--theme-warning', '#ddaa00'),
      seen: (v) => v,
      want: { '--theme-accent': '#ff3366', '--theme-success': '#11aa22', '--theme-warning': '#ddaa00' },
    },
    {
      what: 'the wallpapers',
      key: 'theme.sections',
      stored: null,
      one: wallpaper('Editor'),
      two: wallpaper('Explorer'),
      seen: layers,
      want: { editor: [PICTURE], explorer: [PICTURE] },
    },
    {
      what: 'the region style sheets',
      key: 'theme.sectionCss',
      stored: { agent: 'opacity: 0.9;' },
      one: styleSheet('Agent panel', 'opacity: 0.8;'),
      two: styleSheet('Title bar', 'letter-spacing: 1px;'),
      seen: (v) => v,
      want: { agent: 'opacity: 0.8;', titlebar: 'letter-spacing: 1px;' },
    },
    {
      // a list, each theme under an id of its own: one of the same name gets another
      what: 'the imported themes',
      key: 'theme.custom',
      stored: null,
      one: importTheme('Dawn', '#102030'),
      two: importTheme('Dawn', '#302010'),
      seen: (v) => (v ?? []).map((t) => `${t.id} ${t.label} ${t.vars['--theme-bg']}`),
      want: ['custom-dawn Dawn #102030', 'custom-dawn-2 Dawn #302010'],
    },
  ];
  const stored = async (key) => (await api(s.server.base, '/api/preferences'))[key];
  for (const c of cases) {
    if (c.stored) await api(s.server.base, `/api/preferences/${c.key}`, { method: 'PUT', body: JSON.stringify(c.stored) });
    const page = await s.context.newPage();
    await followEventStreams(page);
    try {
      await page.goto(s.site.origin + '/');
      await page.waitForSelector('#boot-splash', { state: 'detached' });
      // this window's stream drops and cannot come back for now
      await page.route(
        (url) => url.pathname === '/api/events',
        (route) => route.abort('connectionrefused'),
      );
      await dropEventStreams(page);
      const before = c.seen(await stored(c.key));
      await c.one(s.page);
      await waitFor(async () => !isDeepStrictEqual(c.seen(await stored(c.key)), before), { what: `${c.what} changed by the first window` });
      const changed = c.seen(await stored(c.key));
      await c.two(page);
      await waitFor(async () => !isDeepStrictEqual(c.seen(await stored(c.key)), changed), { what: `${c.what} changed by the second window` });
      if (c.key === 'theme.overrides') await shot(page, 'settings-colours-window-unheard');
      assert.deepEqual(c.seen(await stored(c.key)), c.want, `${c.what}: the second window keeps what the first saved`);
    } finally {
      await page.close();
    }
  }
  await api(s.server.base, '/api/preferences/theme.overrides', { method: 'PUT', body: JSON.stringify({ '--theme-accent': '#ff3366' }) });
  for (const key of ['theme.sections', 'theme.sectionCss', 'theme.sectionHtml', 'theme.custom']) await api(s.server.base, `/api/preferences/${key}`, { method: 'DELETE' });
});

test('combos recorded in two windows open side by side are both kept, and a combo the other window took is refused', async () => {
  const other = await secondWindow();
  const record = async (page, label, keys) => {
    const panel = await openSettings('Keybindings', page);
    await panel.getByRole('button', { name: `Combo of ${label}` }).click();
    await page.keyboard.press(keys);
    return panel;
  };
  try {
    await (await record(s.page, 'Navigation', 'Control+Alt+N')).getByText('Navigation is now Ctrl+Alt+N ✓').waitFor();
    // the other window, loaded before it, takes the combo up at once: it toggles its Navigation
    const navigation = other.getByRole('complementary', { name: 'Navigation' });
    const shown = (await navigation.count()) > 0;
    for (const state of shown ? ['detached', 'visible'] : ['visible', 'detached']) {
      await other.keyboard.press('Control+Alt+N');
      await navigation.waitFor({ state, timeout: 15_000 });
    }
    const there = await record(other, 'Agent panel', 'Control+Alt+N');
    await there.getByText('Ctrl+Alt+N is already Navigation.', { exact: false }).waitFor();
    assert.deepEqual(await api(s.server.base, '/api/ui-state/keybinding-overrides'), { explorer: 'Ctrl+Alt+J', navigation: 'Ctrl+Alt+N' });
    await other.keyboard.press('Escape');
    await (await record(other, 'Agent panel', 'Control+Alt+K')).getByText('Agent panel is now Ctrl+Alt+K ✓').waitFor();
    assert.deepEqual(await api(s.server.base, '/api/ui-state/keybinding-overrides'), { explorer: 'Ctrl+Alt+J', navigation: 'Ctrl+Alt+N', agent: 'Ctrl+Alt+K' });
    // and the other window holds the first one's combo from now on
    assert.equal(await there.getByRole('button', { name: 'Combo of Navigation' }).innerText(), 'Ctrl+Alt+N');
    await shot(other, 'settings-keybindings-second-window');
  } finally {
    await other.close();
  }
  await api(s.server.base, '/api/ui-state/keybinding-overrides', { method: 'PUT', body: JSON.stringify({ explorer: 'Ctrl+Alt+J' }) });
});

test('Studio → General: a panel width outside its range is refused at its field and nothing is saved; one inside sizes the panel', async () => {
  const stored = async () => (await api(s.server.base, '/api/preferences'))['panels.left-width'];
  const before = await stored();
  const page = await openSettings('Studio');
  const field = page.getByLabel('Left Panel Width', { exact: true });
  // [typed, the line next to the field]
  const cases = [
    ['5000', 'Left Panel Width is from 120 to 480.'],
    ['60', 'Left Panel Width is from 120 to 480.'],
    ['-200', 'Left Panel Width is from 120 to 480.'],
    ['250.5', 'Left Panel Width goes in steps of 1.'],
  ];
  for (const [typed, line] of cases) {
    await field.fill(typed);
    await field.press('Enter');
    await page.getByRole('alert').getByText(line).waitFor();
    // a valid write after it is on the server when this one would be, so wait for the field's own line only
    assert.equal(await stored(), before, typed);
  }
  await shot(s.page, 'settings-general-refused');
  if (!(await explorerOpen())) await s.page.keyboard.press('Control+Alt+J');
  await field.fill('300');
  await field.press('Enter');
  await waitFor(async () => (await stored()) === 300, { what: 'the width saved' });
  assert.equal(await page.getByRole('alert').count(), 0);
  await waitFor(async () => (await s.page.locator('.explorer').evaluate((e) => e.getBoundingClientRect().width)) === 300, { what: 'the explorer 300 px wide' });
  await api(s.server.base, '/api/preferences/panels.left-width', { method: 'DELETE' });
  // the page takes the setting away when it hears of it: the next case measures the width it gives
  await waitFor(async () => (await s.page.locator('.explorer').evaluate((e) => e.getBoundingClientRect().width)) !== 300, { what: 'the explorer back to its width without the setting' });
});

test('Studio → General: a panel width set after its edge was dragged sizes the panel, in every open window and after a reload', async () => {
  const explorerWidth = (page) => page.locator('.explorer').evaluate((e) => e.getBoundingClientRect().width);
  if (!(await explorerOpen())) await s.page.keyboard.press('Control+Alt+J');
  const edge = s.page.locator('.explorer + .splitter');
  const at = await edge.boundingBox();
  const was = await explorerWidth(s.page);
  await s.page.mouse.move(at.x + at.width / 2, at.y + 200);
  await s.page.mouse.down();
  await s.page.mouse.move(at.x + at.width / 2 + 50, at.y + 200, { steps: 5 });
  await s.page.mouse.up();
  await waitFor(async () => (await api(s.server.base, '/api/ui-state/panel-sizes'))?.explorer === was + 50, { what: 'the dragged width kept' });

  // another window open beside, which has read the dragged width
  const other = await secondWindow();
  try {
    if (!(await other.evaluate(() => !!document.querySelector('.explorer')))) await other.keyboard.press('Control+Alt+J');
    await waitFor(async () => (await explorerWidth(other)) === was + 50, { what: 'the other window showing the dragged width' });

    const field = (await openSettings('Studio')).getByLabel('Left Panel Width', { exact: true });
    await field.fill('333');
    await field.press('Enter');
    await waitFor(async () => (await api(s.server.base, '/api/preferences'))['panels.left-width'] === 333, { what: 'the width saved' });
    for (const [name, page] of [
      ['this window', s.page],
      ['the other window', other],
    ])
      await waitFor(async () => (await explorerWidth(page)) === 333, { what: `the explorer 333 px wide in ${name}` });
    await reload();
    if (!(await explorerOpen())) await s.page.keyboard.press('Control+Alt+J');
    await waitFor(async () => (await explorerWidth(s.page)) === 333, { what: 'the explorer 333 px wide after a reload' });
    await shot(s.page, 'settings-panel-width-after-drag');
  } finally {
    await other.close();
    await api(s.server.base, '/api/preferences/panels.left-width', { method: 'DELETE' });
  }
});

test('a setting the server keeps outside the preferences, changed in another window or by a script, shows here once this window is in front again', async () => {
  const other = await secondWindow();
  const tab = async (page, section, name) => {
    const panel = await openSettings(section, page);
    if (name)
      await page
        .getByRole('tablist', { name: `${section} tabs` })
        .getByRole('tab', { name })
        .click();
    return panel;
  };
  const instruction = (page) => page.getByRole('textbox', { name: 'Global instruction text' });
  const saveInstruction = async (page, text) => {
    await instruction(page).fill(text);
    await page.getByRole('region', { name: 'Global instruction' }).getByRole('button', { name: 'Save' }).click();
    await waitFor(async () => (await api(s.server.base, '/api/instructions/list'))?.global?.body === text, { what: `the instruction "${text}" saved` });
  };
  const offered = (page) => page.getByRole('list', { name: 'Native tools' }).getByRole('switch', { name: 'Offer read_file', exact: true });
  const post = (path, body) => api(s.server.base, path, { method: 'POST', body: JSON.stringify(body) });
  // a record named "lookup" in one of the lists
  const listed = (role, list) => async (page) => (await page.getByRole(role, { name: list }).getByRole('listitem', { name: 'lookup', exact: true }).count()) === 1;
  try {
    // [what, its page ([section, tab]), how the page shows it, the change (in the other window or by a script, stored when it is done), what this window then shows]
    const cases = [
      [
        'a native tool switched off in the other window',
        ['Tools', 'Native Tools'],
        (page) => offered(page).isChecked(),
        async () => {
          await offered(other).click();
          await waitFor(async () => (await api(s.server.base, '/api/agent-tools/native')).disabled.includes('read_file'), { what: 'the switch saved' });
        },
        false,
      ],
      ['the global instruction saved in the other window', ['Instructions'], (page) => instruction(page).inputValue(), () => saveInstruction(other, 'Answer in French.'), 'Answer in French.'],
      [
        // marked a plugin project by the test above
        'the project unmarked as a plugin project in the other window',
        ['Project'],
        (page) => page.getByRole('switch', { name: 'Make this a plugin project' }).isChecked(),
        async () => {
          await other.getByRole('switch', { name: 'Make this a plugin project' }).click();
          await waitFor(async () => (await api(s.server.base, '/api/projects')).find((p) => p.path === s.projectDir)?.plugin === false, { what: 'the mark taken off' });
        },
        false,
      ],
      [
        'a custom tool added by a script',
        ['Tools', 'Custom Tools'],
        listed('list', 'Custom tools'),
        () => post('/api/custom-tools', { name: 'lookup', description: 'Looks a word up', kind: 'http', method: 'GET', url: 'http://127.0.0.1:9/w' }),
        true,
      ],
      [
        'an MCP server added by a script',
        ['MCP Servers'],
        listed('list', 'MCP servers'),
        async () =>
          api(s.server.base, '/api/mcp-servers', { method: 'PUT', body: JSON.stringify({ ...(await api(s.server.base, '/api/mcp-servers')), lookup: { type: 'stdio', command: '/bin/false' } }) }),
        true,
      ],
      [
        'a custom model added by a script',
        ['Models', 'Custom Models'],
        listed('list', 'Custom model list'),
        () => post('/api/custom-models', { name: 'lookup', base_url: 'http://127.0.0.1:9/v1', model_id: 'lookup-1', api_key: 'lookup-key-5678' }),
        true,
      ],
    ];
    const wrong = [];
    for (const [what, [section, name], shown, change, want] of cases) {
      await tab(s.page, section, name);
      const before = await shown(s.page);
      await tab(other, section, name);
      await change();
      await s.page.bringToFront();
      await s.page.evaluate(() => window.dispatchEvent(new Event('focus')));
      await waitFor(async () => (await shown(s.page)) !== before, { what: `${what} shown here`, timeoutMs: 10_000 }).catch(() => null);
      const seen = await shown(s.page);
      if (seen !== want) wrong.push(`${what}: ${JSON.stringify(seen)}, not ${JSON.stringify(want)}`);
    }
    assert.deepEqual(wrong, []);
    // text typed here and not saved stays as typed when another window's save is read
    await tab(s.page, 'Instructions');
    await instruction(s.page).fill('My draft');
    await tab(other, 'Instructions');
    await saveInstruction(other, 'Answer in German.');
    const read = s.page.waitForResponse((r) => r.url().includes('/api/instructions/list'));
    await s.page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await read;
    assert.equal(await instruction(s.page).inputValue(), 'My draft');
    await tab(s.page, 'Tools', 'Native Tools');
    await shot(s.page, 'settings-native-tools-front-again');
  } finally {
    await other.close();
    await api(s.server.base, '/api/agent-tools/native', { method: 'PUT', body: JSON.stringify({ disabled: [], remembered: [] }) });
    await api(s.server.base, '/api/instructions?scope=user', { method: 'PUT', body: JSON.stringify({ content: '' }) });
    await api(s.server.base, '/api/custom-tools/user/lookup', { method: 'DELETE' }).catch(() => null);
    const { lookup: _added, ...servers } = await api(s.server.base, '/api/mcp-servers');
    await api(s.server.base, '/api/mcp-servers', { method: 'PUT', body: JSON.stringify(servers) });
    for (const model of await api(s.server.base, '/api/custom-models')) if (model.name === 'lookup') await api(s.server.base, `/api/custom-models/${model.id}`, { method: 'DELETE' });
  }
});

test('a switch that cannot be turned now is drawn faded, with no pointer, beside one that can', async () => {
  const look = (control) => control.evaluate((e) => ({ disabled: e.disabled, opacity: getComputedStyle(e).opacity, cursor: getComputedStyle(e).cursor }));
  const switchOf = async (section, tab, name) => {
    const panel = await openSettings(section);
    if (tab)
      await s.page
        .getByRole('tablist', { name: `${section} tabs` })
        .getByRole('tab', { name: tab })
        .click();
    return panel.getByRole('switch', { name, exact: true });
  };
  const enabled = await look(await switchOf('Tools', 'Native Tools', 'Offer read_file'));
  assert.deepEqual(enabled, { disabled: false, opacity: '1', cursor: 'pointer' });
  // [section, tab, switch]: signed out, the account's switches cannot be turned
  const cases = [
    ['Privacy', null, 'Everything stays on this machine'],
    ['Privacy', null, 'Quorvane Memory'],
    ['Privacy', null, 'Conversation backup'],
  ];
  const wrong = [];
  for (const [section, tab, name] of cases) {
    const seen = await look(await switchOf(section, tab, name));
    if (!seen.disabled || Number(seen.opacity) >= 0.6 || seen.cursor !== 'not-allowed') wrong.push(`${section} → ${name}: ${JSON.stringify(seen)}`);
  }
  await openSettings('Privacy');
  await shot(s.page, 'settings-privacy-signed-out');
  assert.deepEqual(wrong, []);
});

test('settings the page could not read are said to be unread, with a retry, not shown as none', async () => {
  // a load of the page while the list of settings cannot be read
  const every = await refuseReads(s.page, '**/api/preferences/schema', { times: 0 });
  let page;
  try {
    await reload();
    page = await openSettings('Code');
    await waitFor(() => every.refused() > 0, { what: 'the read refused' });
    await page.getByRole('alert').waitFor();
    assert.equal(await page.getByText('Nothing to set here yet.').count(), 0);
    await shot(s.page, 'settings-code-unread');
  } finally {
    await every.stop();
  }
  await page.getByRole('button', { name: 'Try again' }).click();
  await page.getByRole('switch', { name: 'Line Wrapping' }).waitFor();
});
