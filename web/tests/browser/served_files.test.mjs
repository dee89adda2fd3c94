// A project's own files opened in the browser: a raw file answered by the
// server is shown and downloaded, but its scripts never run in the server's
// origin (where the page and its token live); the live preview's links land
// inside the previewed folder, and its scripts do not reach the server's API.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { startStudio, api, TOKEN } from './harness.mjs';

const shot = (page, name) => process.env.QV_WEB_SHOTS && page.screenshot({ path: join(process.env.QV_WEB_SHOTS, `served-files-${name}.png`) });

// Marks its own document, the server origin's storage, and calls the API
// back: each would show that its scripts ran.
const ACTIVE_SVG = `<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30"
  onload="document.documentElement.setAttribute('data-onload', '1'); localStorage.setItem('svg-ran', '1'); fetch('/api/file-tree?from=svg')">
  <rect width="40" height="30" fill="#2a7"/>
  <script>document.documentElement.setAttribute('data-script', '1'); fetch('/api/file-tree?from=svg-script')</script>
</svg>
`;

let s;
before(async () => {
  s = await startStudio({
    project: true,
    projectFiles: {
      'art/active.svg': ACTIVE_SVG,
      'private.txt': 'a file of the project above the previewed folder',
      'site/page2.html': '<title>Page two</title><p id="two">two</p>',
      'site/index.html': '<title>Site</title>',
    },
  });
});
after(async () => {
  await s?.close();
});

// The raw address as a tab that holds the page's token opens it: every
// request of the tab carries the token, the SVG's own calls too.
const rawAddress = (path) => `${s.server.base}/api/files/raw?path=${encodeURIComponent(path)}`;
const tokenTab = async () => {
  const tab = await s.context.newPage();
  await tab.setExtraHTTPHeaders({ 'x-quorvane-token': TOKEN });
  return tab;
};

test('a raw SVG opened at its address is drawn, but its scripts do not run in the server origin', async () => {
  const tab = await tokenTab();
  const calledBack = [];
  tab.on('request', (r) => {
    if (r.url().includes('from=svg')) calledBack.push(r.url());
  });
  const answer = await tab.goto(rawAddress('art/active.svg'));
  assert.equal(answer.status(), 200);
  await tab.waitForLoadState('load');
  // drawn as a picture
  assert.equal(await tab.evaluate(() => document.querySelector('rect')?.getAttribute('fill')), '#2a7');
  await shot(tab, 'raw-svg');
  const marks = await tab.evaluate(() => [document.documentElement.getAttribute('data-onload'), document.documentElement.getAttribute('data-script')]);
  assert.deepEqual(marks, [null, null], 'the SVG ran its scripts');
  assert.deepEqual(calledBack, [], 'the SVG called the server');
  const headers = answer.headers();
  assert.equal(headers['content-type'], 'image/svg+xml');
  assert.equal(headers['x-content-type-options'], 'nosniff');
  assert.match(headers['content-security-policy'] ?? '', /\bsandbox\b/);
  // the server origin's storage is untouched (any address of it will do)
  await tab.goto(`${s.server.base}/api/file-tree`);
  assert.equal(await tab.evaluate(() => localStorage.getItem('svg-ran')), null);
  await tab.close();
});

test('the raw SVG is still shown as a picture on a page, and a file of no picture type is bytes the browser does not sniff', async () => {
  const tab = await tokenTab();
  await tab.goto(`${s.server.base}/api/file-tree`);
  const size = await tab.evaluate(
    (url) =>
      new Promise((resolve, reject) => {
        const img = new Image();
        img.onload = () => resolve([img.naturalWidth, img.naturalHeight]);
        img.onerror = () => reject(new Error('the picture did not load'));
        img.src = url;
      }),
    rawAddress('art/active.svg'),
  );
  assert.deepEqual(size, [40, 30]);
  const answer = await s.context.request.get(rawAddress('notes.html'), { headers: { 'x-quorvane-token': TOKEN } });
  assert.equal(answer.status(), 200, await answer.text());
  assert.equal(answer.headers()['content-type'], 'application/octet-stream');
  assert.equal(answer.headers()['x-content-type-options'], 'nosniff');
  await tab.close();
});

// The previewed page: links of every kind, and a script that tries the
// server's API with whatever credentials the browser would add.
const siteIndex = (server) => `<!doctype html><title>Site</title>
<a id="relative" href="page2.html">relative</a>
<a id="above" href="../../private.txt">above the root</a>
<a id="absolute" href="/page2.html">absolute</a>
<a id="blank" href="page2.html" target="_blank">new tab</a>
<a id="other" href="http://127.0.0.1:9/elsewhere">another origin</a>
<script>
  window.apiTries = Promise.all(['/api/file-tree', '/api/files/raw?path=private.txt'].map((path) =>
    fetch(${JSON.stringify(server)} + path, { credentials: 'include' }).then((r) => r.status + ' ' + r.type, (e) => 'refused')));
</script>
`;

test("the live preview's links land inside the previewed folder and its scripts get nothing of the server", async () => {
  await writeFile(join(s.projectDir, 'site', 'index.html'), siteIndex(s.server.base));
  const { url, port } = await api(s.server.base, '/api/live-server/start', { method: 'POST', body: JSON.stringify({ path: 'site/index.html' }) });
  const origin = `http://localhost:${port}`;
  assert.equal(url, `${origin}/index.html`);
  try {
    const tab = await s.context.newPage();
    const cases = [
      ['relative', `${origin}/page2.html`, 'two'],
      ['above', `${origin}/private.txt`, null],
      ['absolute', `${origin}/page2.html`, 'two'],
    ];
    for (const [link, lands, shows] of cases) {
      await tab.goto(url);
      const [answer] = await Promise.all([tab.waitForNavigation(), tab.click(`#${link}`)]);
      assert.equal(tab.url(), lands, link);
      if (shows) assert.equal(await tab.textContent('#two'), shows, link);
      else assert.equal(answer.status(), 404, `${link}: ${await tab.content()}`);
    }
    await tab.goto(url);
    const [opened] = await Promise.all([s.context.waitForEvent('page'), tab.click('#blank')]);
    await opened.waitForLoadState('load');
    assert.equal(opened.url(), `${origin}/page2.html`);
    await opened.close();
    // another origin is left to the browser (here: nothing leaves the machine)
    const [leaving] = await Promise.all([tab.waitForRequest('http://127.0.0.1:9/elsewhere'), tab.click('#other')]);
    assert.equal(leaving.isNavigationRequest(), true);
    // the refused navigation ends on the browser's error page; a load started before it lands is cut off
    await tab.waitForURL((u) => u.protocol === 'chrome-error:');
    await tab.goto(url);
    await shot(tab, 'preview');
    const tries = await tab.evaluate(() => window.apiTries);
    for (const answer of tries) assert.doesNotMatch(answer, /^200/, `the preview reached the API: ${tries}`);
    await tab.close();
  } finally {
    await api(s.server.base, '/api/live-server/stop', { method: 'POST', body: JSON.stringify({ port }) });
  }
});
