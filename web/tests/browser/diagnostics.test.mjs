// Error reports reach the server's log, at most twenty a minute, each text once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startStudio, waitFor } from './harness.mjs';

async function throwAll(page, messages) {
  await page.evaluate(
    (list) =>
      new Promise((resolve) => {
        for (const m of list)
          setTimeout(() => {
            throw new Error(m);
          });
        setTimeout(resolve, 0);
      }),
    messages,
  );
}

/** Reports seen once a later sentinel request has gone out (requests leave in order). */
async function reportsAfterSentinel(s) {
  const sentinel = `${s.site.origin}/sentinel-${Math.random().toString(36).slice(2)}`;
  await s.page.evaluate((url) => fetch(url).catch(() => {}), sentinel);
  await waitFor(() => s.requests.some((r) => r.url() === sentinel), { what: 'the sentinel' });
  return s.requests.filter((r) => r.url().endsWith('/api/diagnostics/studio-error')).map((r) => JSON.parse(r.postData()));
}

test('twenty-one different errors in a minute make twenty reports; the same error twice makes one', async () => {
  const s = await startStudio();
  try {
    await s.page.goto(s.site.origin + '/?test=sliders');
    await throwAll(
      s.page,
      Array.from({ length: 21 }, (_, i) => `failure ${i}`),
    );
    let reports = await reportsAfterSentinel(s);
    assert.equal(reports.length, 20);
    assert.ok(reports.every((r) => r.error === true && /^uncaught: Error: failure \d+/.test(r.message)));

    s.requests.length = 0;
    await s.page.reload();
    await throwAll(s.page, ['the same failure', 'the same failure']);
    reports = await reportsAfterSentinel(s);
    assert.equal(reports.length, 1);
    assert.match(reports[0].message, /^uncaught: Error: the same failure/);
  } finally {
    await s.close();
  }
});

// A page template as Flask projects write them: template tags inside
// attribute quotes, in tags and between them. None of it is an HTML error.
const TEMPLATE = `{% extends "base.html" %}
{% block content %}
<form action="{{ url_for("index", page=2) }}" method="post">
  {# a note with <b>markup</b> #}
  <a href="{{ url_for('static', filename='style.css') }}" class="{% if active %}on{% endif %}">Home</a>
  <ul>
  {% for item in items %}<li {% if loop.first %}class="first"{% endif %}>{{ item.name }}</li>{% endfor %}
  </ul>
  <input type="text" name="q" {{ "disabled" if locked }}>
</form>
{% endblock %}
`;

test('a valid Jinja template gets no syntax badge; broken HTML beside it still does', async () => {
  const s = await startStudio({ project: true, projectFiles: { 'templates/index.html': TEMPLATE, 'templates/broken.html': '<p>{{ title }}</p>\n<div class="a" <<< =\n' } });
  try {
    await s.page.goto(s.site.origin + '/');
    await s.page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
    const tree = s.page.getByRole('tree', { name: 'Project files' });
    const row = (path) => tree.locator(`[role="treeitem"][data-path="${path}"]`);
    await row('templates').click();
    await row('templates/broken.html').locator('.tree-badge').waitFor();
    await row('templates/index.html').waitFor();
    assert.equal(await row('templates/index.html').locator('.tree-badge').count(), 0, 'no badge on the template');
    // A row with a badge is still named by its entry alone (a user of a
    // screen reader, and every lookup by name, finds "templates", not
    // "templates1"); the count is its description.
    for (const [name, path] of [
      ['templates', 'templates'],
      ['broken.html', 'templates/broken.html'],
    ]) {
      const named = tree.getByRole('treeitem', { name, exact: true });
      assert.equal(await named.getAttribute('data-path'), path);
      assert.equal(await named.getAttribute('aria-description'), '1 syntax problem found by the indexer');
    }
    if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: `${process.env.QV_WEB_SHOTS}/diagnostics-template.png` });
  } finally {
    await s.close();
  }
});
