// A project's own files opened in the browser: a raw file answered by the
// server is shown and downloaded, but its scripts never run in the server's
// origin (where the page and its token live).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startStudio, TOKEN } from './harness.mjs';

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
  s = await startStudio({ project: true, projectFiles: { 'art/active.svg': ACTIVE_SVG } });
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
