import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mergeScene, type MergedScene } from '../../src/workspaces/three-d/sceneMerge';

const scene = (objects: string[], extra: Partial<MergedScene> = {}): MergedScene => ({
  title: null,
  kept: false,
  thumb: null,
  doc: { objects: objects.map((name) => ({ name, v: name.endsWith('*') ? 2 : 1 })) },
  ...extra,
});
const names = (s: MergedScene) => s.doc.objects.map((o) => o.name);

test("a window's own changes are laid over the other window's newer copy", () => {
  const cases: [string, MergedScene, MergedScene, MergedScene, string[]][] = [
    ['each window adds a model', scene(['box']), scene(['box', 'lamp']), scene(['box', 'chair']), ['box', 'chair', 'lamp']],
    ['one takes a model out, the other adds one', scene(['box']), scene([]), scene(['box', 'chair']), ['chair']],
    ['one takes out the model the other replaced', scene(['box']), scene([]), scene(['chair']), ['chair']],
    ['both take the same model out', scene(['box', 'lamp']), scene(['lamp']), scene(['lamp']), ['lamp']],
    ['nothing changed here', scene(['box']), scene(['box']), scene(['chair']), ['chair']],
  ];
  for (const [what, base, mine, theirs, expected] of cases) assert.deepEqual(names(mergeScene(base, mine, theirs)), expected, what);
});

test("a changed object, title or kept flag is this window's; what it left alone is the other's", () => {
  const base = scene(['box']);
  const changedHere = { ...scene(['box']), doc: { objects: [{ name: 'box', v: 9 }] }, title: 'Mine' };
  const theirs = scene(['box'], { kept: true, title: null });
  const merged = mergeScene(base, changedHere, theirs);
  assert.deepEqual(merged.doc.objects, [{ name: 'box', v: 9 }]);
  assert.equal(merged.title, 'Mine');
  assert.equal(merged.kept, true);
});
