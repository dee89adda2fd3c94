import { test } from 'node:test';
import assert from 'node:assert/strict';
import { docState, emptyHistory, pixelsLayer, pushStep, type Layer, type Step, type Tab } from '../../src/workspaces/media/editor/doc';
import { mergeTab } from '../../src/workspaces/media/editor/pictureMerge';

const layer = (id: string, pixels: string): Layer => pixelsLayer(id, id, 10, 10, pixels);
const base: Tab = {
  id: 't',
  title: 'card',
  width: 10,
  height: 10,
  active_layer_id: 'bg',
  view: { zoom: 'fit' },
  selection: null,
  layers: [layer('bg', 'p0')],
  history: emptyHistory(),
  kept: false,
  thumb: null,
};

/** The tab after a stroke on one of its layers. */
function paint(tab: Tab, id: string, to: string): Tab {
  const from = tab.layers.find((l) => l.id === id)!.pixels ?? null;
  const step: Step = { label: 'Brush', kind: 'pixels', data: { layer: id, target: 'pixels', before: { asset: from }, after: { asset: to } } };
  return { ...tab, layers: tab.layers.map((l) => (l.id === id ? { ...l, pixels: to } : l)), history: pushStep(tab.history, step) };
}

/** The tab after a change of its layer stack. */
function restack(tab: Tab, label: string, layers: Layer[]): Tab {
  const next = { ...tab, layers };
  return { ...next, history: pushStep(tab.history, { label, kind: 'doc', data: { before: docState(tab), after: docState(next) } }) };
}

const addLayer = (tab: Tab, id: string) => restack(tab, 'New layer', [...tab.layers, layer(id, `${id}-pixels`)]);
const twoLayers = addLayer(base, 'top');

test("this window's steps are made again on the other window's copy where they touch what it left alone", () => {
  const cases: [string, Tab, Tab, Tab, string[] | null][] = [
    // what, base, mine, theirs, the merged stack's pixels (none: no merge)
    ['a stroke here, a new layer there', base, paint(base, 'bg', 'mine'), addLayer(base, 'top'), ['mine', 'top-pixels']],
    ['a new layer here, a stroke there', base, addLayer(base, 'top'), paint(base, 'bg', 'theirs'), ['theirs', 'top-pixels']],
    ['strokes on two layers', twoLayers, paint(twoLayers, 'top', 'mine'), paint(twoLayers, 'bg', 'theirs'), ['theirs', 'mine']],
    ['a new layer on each side', base, addLayer(base, 'a'), addLayer(base, 'b'), null],
    ['strokes on one layer', base, paint(base, 'bg', 'mine'), paint(base, 'bg', 'theirs'), null],
    ['a stroke on a layer taken out there', twoLayers, paint(twoLayers, 'top', 'mine'), restack(twoLayers, 'Delete layer', [twoLayers.layers[0]]), null],
    ['nothing here', base, base, paint(base, 'bg', 'theirs'), ['theirs']],
  ];
  for (const [what, b, mine, theirs, expected] of cases) {
    const merged = mergeTab(b, mine, theirs);
    assert.deepEqual(merged && merged.layers.map((l) => l.pixels), expected, what);
    if (!merged) continue;
    // the history holds the other window's steps, then this window's
    const labels = (t: Tab) => t.history.done.map((s) => s.label);
    assert.deepEqual(labels(merged), [...labels(theirs), ...labels(mine).slice(b.history.done.length)], what);
  }
});

test("undoing this window's step on the merged picture leaves the other window's change", () => {
  const merged = mergeTab(base, addLayer(base, 'top'), paint(base, 'bg', 'theirs'))!;
  const step = merged.history.done.at(-1)!;
  const before = (step.data as { before: { layers: Layer[] } }).before.layers;
  assert.deepEqual(
    before.map((l) => l.pixels),
    ['theirs'],
  );
});

test('a step this window undid since the copy it started from is no merge', () => {
  const painted = paint(base, 'bg', 'mine');
  const undone = { ...base, history: { ...base.history, undone: painted.history.done } };
  assert.equal(mergeTab(painted, undone, paint(painted, 'bg', 'theirs')), null);
});
