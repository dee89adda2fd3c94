// The 3D graph's file node looks: presets, gradients and a style's own SVG
// outline, extruded by the style's rule and drawn with three.js.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { api, startStudio, waitFor } from './harness.mjs';

const STAR = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100"><path d="M50 2 L61 38 L98 38 L68 60 L79 96 L50 74 L21 96 L32 60 L2 38 L39 38 Z"/></svg>';

let s;
before(async () => {
  s = await startStudio({ project: true });
});
after(async () => {
  await s?.close();
});

const near = (got, want, what) => assert.ok(Math.abs(got - want) < 0.002, `${what}: ${got} is not ${want}`);

test('node looks: depth and bevels are shares of the outline\'s larger side; gradients colour the vertices', async () => {
  await s.page.goto(s.site.origin + '/?test=node-looks');
  const looks = JSON.parse(await waitFor(() => s.page.evaluate(() => document.querySelector('.lab-node-looks')?.dataset.looks), { what: 'the node looks drawn' }));
  const by = Object.fromEntries(looks.map((l) => [l.name, l]));
  // the built-in rounded square of side 1.2: bevel size widens it, depth and bevel thickness make its depth
  const cases = [
    ['gunmetal', 1.2 + 2 * 0.025 * 1.2, 0.18 * 1.2 + 2 * 0.03 * 1.2, false],
    ['matte-graphite', 1.2 + 2 * 0.025 * 1.2, 0.18 * 1.2 + 2 * 0.03 * 1.2, false],
    ['temp', 1.2 + 2 * 0.15 * 1.2, 0.025 * 1.2, true],
  ];
  for (const [name, side, depth, coloured] of cases) {
    near(by[name].size[0], side, `${name} width`);
    near(by[name].size[1], side, `${name} height`);
    near(by[name].size[2], depth, `${name} depth`);
    assert.equal(by[name].coloured, coloured, name);
  }
  // the star is measured by its own larger side (96 of its 100 units), brought to 1.2
  const star = by.star;
  assert.equal(star.coloured, true);
  near(star.size[2], 0.18 * 1.2 + 2 * 0.03 * 1.2, 'star depth');
  assert.ok(star.size[0] > 1.2 && star.size[0] < 1.4, `star width ${star.size[0]}`);
  assert.ok(star.size[1] < star.size[0], 'the star is wider than it is tall');
  assert.notEqual(star.vertices, by.gunmetal.vertices);
  if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'node-looks.png') });
});

test('the code graph draws its file nodes in the preferred outline and gradient', async () => {
  await api(s.server.base, '/api/preferences/graph3d.nodeStyle', {
    method: 'PUT',
    body: JSON.stringify({ version: 1, base: { shape: { svg: STAR }, material: { color: '#f7c948' }, gradient: { enabled: true, mode: 'linear', color: '#e0457b', angle: 90 } } }),
  });
  await s.page.goto(s.site.origin + '/');
  await s.page.waitForSelector('#boot-splash', { state: 'detached', timeout: 120_000 });
  const graph = s.page.getByRole('img', { name: 'Code dependency graph' }).first();
  await graph.locator('canvas').waitFor();
  await s.page.getByText('Reading the graph…').waitFor({ state: 'detached' });
  assert.equal(await graph.locator('.graph-status').count(), 0);
  if (process.env.QV_WEB_SHOTS) await s.page.screenshot({ path: join(process.env.QV_WEB_SHOTS, 'node-looks-graph.png') });
});
