import { test } from 'node:test';
import assert from 'node:assert/strict';
import { defaultLayer, designFileName, designSize, designText, editRefusal, emptyDesign, parseDesign, DESIGN_LAYERS_MAX, type DesignDoc, type Frame, type Layer } from '../../src/workspaces/design/model';
import { copyItems, duplicateItems, groupItems, moveItems, pasteClip, placeLayer, removeItems, restackItems, ungroupItems } from '../../src/workspaces/design/ops';
import { findLayer, layerBounds } from '../../src/workspaces/design/geometry';
import { resizeBox } from '../../src/workspaces/design/resize';
import { snapBox } from '../../src/workspaces/design/snap';
import { record, stepBack, stepForward, emptyHistory } from '../../src/workspaces/design/history';
import { marqueeHits, moveResult } from '../../src/workspaces/design/gestures';
import { clickTarget } from '../../src/workspaces/design/pick';

const rect = (id: string, x: number, y: number, w = 10, h = 10): Layer => ({ ...defaultLayer('rect', { x, y, width: w, height: h }), id, name: id });

function docWith(...layers: Layer[]): DesignDoc {
  const frame: Frame = { id: 'f', name: 'Frame', x: 100, y: 50, width: 200, height: 100, fill: '#ffffff', layers };
  return { ...emptyDesign(), frames: [frame] };
}

const names = (doc: DesignDoc) => doc.frames[0]!.layers.map((l) => l.name);

test('a design file: written and read back whole; a broken one refused in a sentence', () => {
  const group = { ...defaultLayer('group', { x: 0, y: 0, width: 10, height: 10 }), id: 'g', children: [rect('a', 0, 0)] };
  const text = { ...defaultLayer('text', { x: 1, y: 2, width: 30, height: 20 }), id: 't', text: 'Hi\nthere' };
  const doc = docWith(group, text);
  assert.deepEqual(parseDesign(designText(doc)), doc);

  const cases: [string, RegExp][] = [
    ['{', /The file is not JSON/],
    ['[]', /The document: is not an object/],
    ['{"kind":"other","version":1,"frames":[]}', /"kind" must be "quorvane.design"/],
    ['{"kind":"quorvane.design","version":9,"frames":[]}', /version 9; this editor reads version 1/],
    ['{"kind":"quorvane.design","version":1,"frames":[{"id":"f","x":0,"y":0,"width":5,"height":5,"layers":[{"id":"l","kind":"star","x":0,"y":0,"width":1,"height":1}]}]}', /Frame 1, layer 1: "kind" must be one of/],
    ['{"kind":"quorvane.design","version":1,"frames":[{"id":"f","x":"0","y":0,"width":5,"height":5,"layers":[]}]}', /Frame 1: "x" must be a number/],
    ['{"kind":"quorvane.design","version":1,"frames":[{"id":"f","x":0,"y":0,"width":5,"height":5,"fill":"red","layers":[]}]}', /"fill" must be a colour/],
  ];
  for (const [source, message] of cases) assert.throws(() => parseDesign(source), message, source);

  // a repeated id (two files merged by hand) gets a fresh one, so the two layers stay two
  const twice = parseDesign(JSON.stringify(docWith(rect('same', 0, 0), rect('same', 5, 5))));
  const [one, two] = twice.frames[0]!.layers;
  assert.notEqual(one!.id, two!.id);
});

test('design file names: the user’s words made safe, with the extension', () => {
  const cases: [string, string | null][] = [
    ['Landing page', 'Landing page.design.json'],
    ['  web/home  ', 'web-home.design.json'],
    ['..hidden', 'hidden.design.json'],
    ['x.design.json', 'x.design.json'],
    ['   ', null],
  ];
  for (const [name, file] of cases) assert.equal(designFileName(name), file, name);
});

test('layers moved, removed, duplicated, restacked, grouped and ungrouped', () => {
  const doc = docWith(rect('a', 0, 0), rect('b', 20, 0), rect('c', 40, 0));
  assert.equal(moveItems(doc, new Set(['b']), 5, 7).frames[0]!.layers[1]!.x, 25);
  assert.equal(moveItems(doc, new Set(['f']), 5, 0).frames[0]!.x, 105);
  assert.deepEqual(names(removeItems(doc, new Set(['b']))), ['a', 'c']);

  const dup = duplicateItems(doc, new Set(['a']));
  assert.deepEqual(names(dup.doc), ['a', 'a copy', 'b', 'c']);
  assert.equal(findLayer(dup.doc, dup.ids[0]!)!.layer.x, 10);

  const stacks: [Parameters<typeof restackItems>[2], string[], string[]][] = [
    ['forward', ['a'], ['b', 'a', 'c']],
    ['backward', ['c'], ['a', 'c', 'b']],
    ['front', ['a', 'b'], ['c', 'a', 'b']],
    ['back', ['c'], ['c', 'a', 'b']],
    ['forward', ['c'], ['a', 'b', 'c']],
  ];
  for (const [how, ids, order] of stacks) assert.deepEqual(names(restackItems(doc, new Set(ids), how)), order, `${how} ${ids}`);

  const grouped = groupItems(doc, ['a', 'c'])!;
  const group = grouped.doc.frames[0]!.layers;
  assert.deepEqual(group.map((l) => l.kind), ['rect', 'group']);
  assert.deepEqual(layerBounds(group[1]!), { x: 0, y: 0, width: 50, height: 10 });
  // a group moves its layers with it, and a changed child refits its group
  const moved = moveItems(grouped.doc, new Set([grouped.id]), 10, 10);
  assert.deepEqual(findLayer(moved, 'c')!.layer.x, 50);
  const pulled = moveItems(grouped.doc, new Set(['c']), 30, 0);
  assert.equal(findLayer(pulled, grouped.id)!.layer.width, 80);
  const back = ungroupItems(grouped.doc, new Set([grouped.id]));
  assert.deepEqual(names(back.doc), ['b', 'a', 'c']);
  assert.deepEqual(back.ids, ['a', 'c']);
  // layers of different lists are not grouped together
  assert.equal(groupItems(grouped.doc, ['b', 'a']), null);
});

test('a layer placed by dragging in the layers list: above, below, into a group, never into itself', () => {
  const grouped = groupItems(docWith(rect('a', 0, 0), rect('b', 20, 0), rect('c', 40, 0)), ['b', 'c'])!;
  const g = grouped.id;
  assert.deepEqual(names(placeLayer(grouped.doc, 'a', g, 'above')), ['Group', 'a']);
  const inside = placeLayer(grouped.doc, 'a', g, 'inside');
  assert.deepEqual(findLayer(inside, g)!.layer.children!.map((l) => l.name), ['b', 'c', 'a']);
  assert.deepEqual(names(placeLayer(grouped.doc, 'c', 'a', 'below')), ['c', 'a', 'Group']);
  assert.equal(placeLayer(grouped.doc, g, 'b', 'above'), grouped.doc);
});

test('copy and paste: into the chosen frame, shifted when it would cover the original', () => {
  const doc = docWith(rect('a', 0, 0));
  const clip = copyItems(doc, new Set(['a']))!;
  const pasted = pasteClip(doc, clip, null);
  const copy = findLayer(pasted.doc, pasted.ids[0]!)!.layer;
  assert.deepEqual([copy.x, copy.y, copy.name], [10, 10, 'a']);
  const gone = removeItems(doc, new Set(['a']));
  const again = pasteClip(gone, clip, 'f');
  assert.equal(findLayer(again.doc, again.ids[0]!)!.layer.x, 0);
});

test('resizing by a handle: the opposite side stays, shift keeps the ratio, a rotated box keeps its far corner', () => {
  const box = { x: 0, y: 0, width: 100, height: 50 };
  const cases: [Parameters<typeof resizeBox>[2], { x: number; y: number }, boolean, typeof box][] = [
    ['se', { x: 20, y: 10 }, false, { x: 0, y: 0, width: 120, height: 60 }],
    ['nw', { x: 20, y: 10 }, false, { x: 20, y: 10, width: 80, height: 40 }],
    ['e', { x: -30, y: 99 }, false, { x: 0, y: 0, width: 70, height: 50 }],
    ['se', { x: 100, y: 0 }, true, { x: 0, y: 0, width: 200, height: 100 }],
    ['w', { x: 500, y: 0 }, false, { x: 99, y: 0, width: 1, height: 50 }],
  ];
  for (const [handle, delta, ratio, want] of cases) assert.deepEqual(resizeBox(box, 0, handle, delta, ratio), want, `${handle} ${JSON.stringify(delta)}`);
  // turned a quarter: dragging the east handle down widens it, and the west edge stays put
  const turned = resizeBox(box, 90, 'e', { x: 0, y: 20 }, false);
  assert.ok(Math.abs(turned.width - 120) < 1e-9 && Math.abs(turned.height - 50) < 1e-9);
  const westBefore = { x: 50, y: 25 - 50 };
  const westAfter = { x: turned.x + turned.width / 2, y: turned.y + turned.height / 2 - turned.width / 2 };
  assert.ok(Math.abs(westBefore.x - westAfter.x) < 1e-9 && Math.abs(westBefore.y - westAfter.y) < 1e-9);
});

test('snapping: to the nearest edge or centre within reach, with its guide', () => {
  const frame = { x: 0, y: 0, width: 200, height: 100 };
  const near = snapBox({ x: 3, y: 45, width: 20, height: 10 }, [frame], 5);
  assert.deepEqual([near.dx, near.dy], [-3, 0]);
  assert.ok(near.guides.some((g) => g.axis === 'x' && g.at === 0));
  assert.ok(near.guides.some((g) => g.axis === 'y' && g.at === 50), 'the centres line up as well');
  const far = snapBox({ x: 30, y: 30, width: 20, height: 10 }, [frame], 5);
  assert.deepEqual([far.dx, far.dy, far.guides.length], [0, 0, 0]);

  // a dragged layer lands on its neighbour's edge; without snapping it goes where the mouse says
  const doc = docWith(rect('a', 0, 30), rect('b', 60, 30));
  const snapped = moveResult(doc, ['a'], { x: 47, y: 0 }, 4);
  assert.equal(findLayer(snapped.doc, 'a')!.layer.x, 50);
  assert.equal(findLayer(moveResult(doc, ['a'], { x: 47, y: 0 }, null).doc, 'a')!.layer.x, 47);
});

test('a marquee takes the layers of the frame it began in, or the frames it touches', () => {
  const doc = docWith(rect('a', 0, 0), rect('b', 100, 60), { ...rect('locked', 10, 10), locked: true });
  assert.deepEqual(marqueeHits(doc, { x: 90, y: 40, width: 30, height: 30 }, 'f'), ['a']);
  assert.deepEqual(marqueeHits(doc, { x: 0, y: 0, width: 120, height: 60 }, null), ['f']);
  assert.deepEqual(marqueeHits(doc, { x: 0, y: 0, width: 10, height: 10 }, null), []);
});

test('undo and redo walk the recorded documents both ways; a new change drops what was undone', () => {
  const d0 = emptyDesign();
  const d1 = docWith();
  const d2 = docWith(rect('a', 0, 0));
  let h = record(record(emptyHistory(), 'Add frame', d0), 'Add rectangle', d1);
  const back = stepBack(h, d2)!;
  assert.equal(back.doc, d1);
  assert.equal(back.label, 'Add rectangle');
  const again = stepForward(back.history, back.doc)!;
  assert.equal(again.doc, d2);
  h = record(back.history, 'Move', d1);
  assert.equal(h.future.length, 0);
  assert.equal(stepForward(h, d2), null);
  assert.equal(stepBack(emptyHistory(), d0), null);
});

test('a click picks the group at the top of the frame; with a layer of the group selected, its neighbour; a double-click the layer itself', () => {
  const grouped = groupItems(docWith(rect('a', 0, 0), rect('b', 20, 0), rect('c', 40, 0)), ['a', 'b'])!;
  const inner = groupItems(grouped.doc, [grouped.id, 'c'])!;
  const cases: [string, string[], boolean, string][] = [
    ['a', [], false, inner.id],
    ['a', [inner.id], false, inner.id],
    ['a', ['c'], false, grouped.id],
    ['a', ['b'], false, 'a'],
    ['a', [], true, 'a'],
  ];
  for (const [id, selection, deep, want] of cases) assert.equal(clickTarget(inner.doc, id, selection, deep), want, `${id} ${selection} ${deep}`);
});

test("a design past the editor's bounds is refused before it is read; an edit past them is not made", () => {
  const boxes = (n: number) => Array.from({ length: n }, (_, i) => rect(`r${i}`, i, 0, 1, 1));
  const nest = (depth: number): Layer => {
    let inner: Layer = rect('core', 0, 0);
    for (let i = 0; i < depth; i++) inner = { ...defaultLayer('group', { x: 0, y: 0, width: 10, height: 10 }), id: `g${i}`, children: [inner] };
    return inner;
  };
  assert.deepEqual(designSize(docWith(nest(3), rect('x', 0, 0))), { frames: 1, layers: 5, depth: 3 });
  const frames = (n: number): DesignDoc => ({ ...emptyDesign(), frames: Array.from({ length: n }, (_, i) => ({ id: `f${i}`, name: 'F', x: 0, y: 0, width: 1, height: 1, fill: '#ffffff', layers: [] })) });
  const cases: [string, DesignDoc, RegExp | null][] = [
    ['at the layer bound', docWith(...boxes(DESIGN_LAYERS_MAX)), null],
    ['past it', docWith(...boxes(DESIGN_LAYERS_MAX + 1)), /It has 10,001 layers, and the editor opens designs of at most 10,000 \(members of groups counted\)\.$/],
    ['too many frames', frames(1001), /It has 1,001 frames, and the editor opens designs of at most 1,000\.$/],
    ['groups too deep', docWith(nest(21)), /Its groups nest 21 deep, and the editor opens groups at most 20 deep\.$/],
  ];
  for (const [what, doc, refusal] of cases) {
    if (refusal) assert.throws(() => parseDesign(designText(doc)), refusal, what);
    else assert.equal(parseDesign(designText(doc)).frames[0]!.layers.length, DESIGN_LAYERS_MAX, what);
  }
  // a file nested far deeper than any reader recursion could follow is counted, not walked
  const pit = '{"kind":"quorvane.design","version":1,"frames":[{"id":"f","x":0,"y":0,"width":5,"height":5,"layers":[' + '{"id":"g","kind":"group","x":0,"y":0,"width":1,"height":1,"children":['.repeat(50_000) + ']}'.repeat(50_000) + ']}]}';
  assert.throws(() => parseDesign(pit), /It has 50,000 layers/);

  const full = docWith(...boxes(DESIGN_LAYERS_MAX));
  assert.equal(editRefusal(full, docWith(...boxes(DESIGN_LAYERS_MAX + 1)), 'Paste'), 'Paste was not done: a design holds at most 10,000 layers.');
  assert.equal(editRefusal(docWith(nest(20)), docWith(nest(21)), 'Group'), 'Group was not done: groups nest at most 20 deep.');
  assert.equal(editRefusal(full, docWith(...boxes(3)), 'Delete'), null);
});
