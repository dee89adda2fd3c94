import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  docState,
  groupLayer,
  insertAbove,
  moveLayer,
  newTab,
  pixelsLayer,
  pushStep,
  redo,
  removeLayer,
  renameAssets,
  tabAssets,
  undo,
  HISTORY_LIMIT,
  type Layer,
  type Tab,
} from '../../src/workspaces/media/editor/doc';
import { editRefusal, groupDepth, tabRefusal, PICTURE_LAYERS_MAX } from '../../src/workspaces/media/editor/bounds';
import { openSession } from '../../src/workspaces/media/editor/sessionCheck';
import { applyAdjustment, readAdjustment, toneTable } from '../../src/workspaces/media/editor/adjust';
import { gltfFacts } from '../../src/workspaces/three-d/gltfFacts';
import { readRequest } from '../../src/workbench/studio-tools/request';

const h = (c: string) => c.repeat(64);

/** The store's rule: members of a group lie directly beneath it, one after another. */
function stackProblem(layers: Layer[]): string | null {
  const open: string[] = [];
  for (let i = layers.length - 1; i >= 0; i--) {
    const l = layers[i];
    if (l.parent) {
      const p = layers.find((x) => x.id === l.parent);
      if (!p || p.kind !== 'group') return `${l.id} names no group`;
      const at = open.lastIndexOf(l.parent);
      if (at < 0) return `${l.id} is not directly under ${l.parent}`;
      open.length = at + 1;
    } else open.length = 0;
    if (l.kind === 'group') open.push(l.id);
  }
  return null;
}

const layer = (id: string, extra: Partial<Layer> = {}): Layer => ({ ...pixelsLayer(id, id, 10, 10, h('a')), ...extra });
const group = (id: string, parent: string | null = null): Layer => ({ ...layer(id), kind: 'group', pixels: null, parent });

test('layer stack edits keep groups directly above their members', () => {
  const cases: { what: string; run: () => Layer[]; order: string[] }[] = [
    { what: 'insert above a member stays in its group', run: () => insertAbove([layer('a', { parent: 'g' }), group('g')], layer('n'), 'a'), order: ['a', 'n', 'g'] },
    { what: 'insert with nothing chosen goes on top', run: () => insertAbove([layer('a')], layer('n'), null), order: ['a', 'n'] },
    { what: 'grouping puts the group right above the layer', run: () => groupLayer([layer('a'), layer('b')], 'a', group('g')), order: ['a', 'g', 'b'] },
    { what: 'grouping a group wraps its members too', run: () => groupLayer([layer('a', { parent: 'g' }), group('g'), layer('b')], 'g', group('h')), order: ['a', 'g', 'h', 'b'] },
    { what: 'a group moves up with its members', run: () => moveLayer([layer('a', { parent: 'g' }), group('g'), layer('b')], 'g', 1), order: ['b', 'a', 'g'] },
    { what: 'a layer moves down past a whole group', run: () => moveLayer([layer('a', { parent: 'g' }), group('g'), layer('b')], 'b', -1), order: ['b', 'a', 'g'] },
    { what: 'the bottom layer does not move down', run: () => moveLayer([layer('a'), layer('b')], 'a', -1), order: ['a', 'b'] },
    { what: 'a member moves only among its siblings', run: () => moveLayer([layer('a', { parent: 'g' }), layer('c', { parent: 'g' }), group('g')], 'c', 1), order: ['a', 'c', 'g'] },
    { what: 'removing a group removes its members', run: () => removeLayer([layer('a', { parent: 'g' }), group('g'), layer('b')], 'g'), order: ['b'] },
  ];
  for (const c of cases) {
    const out = c.run();
    assert.deepEqual(
      out.map((l) => l.id),
      c.order,
      c.what,
    );
    assert.equal(stackProblem(out), null, c.what);
  }
});

test('undo and redo walk doc and pixels steps; the history keeps its limit and counts what it let go', () => {
  let tab: Tab = newTab('t', 10, 10, h('a'), null);
  const bg = tab.layers[0].id;
  const before = docState(tab);
  const moved = { ...tab, layers: tab.layers.map((l) => ({ ...l, x: 5 })) };
  tab = { ...moved, history: pushStep(tab.history, { label: 'Move layer', kind: 'doc', data: { before, after: docState(moved) } }) };
  tab = {
    ...tab,
    layers: tab.layers.map((l) => ({ ...l, pixels: h('b') })),
    history: pushStep(tab.history, { label: 'Brush', kind: 'pixels', data: { layer: bg, target: 'pixels', before: { asset: h('a') }, after: { asset: h('b') } } }),
  };
  const once = undo(tab)!;
  assert.equal(once.layers[0].pixels, h('a'));
  assert.equal(once.layers[0].x, 5);
  const twice = undo(once)!;
  assert.equal(twice.layers[0].x, 0);
  assert.equal(undo(twice), null);
  const back = redo(redo(twice)!)!;
  assert.equal(back.layers[0].pixels, h('b'));
  assert.equal(back.layers[0].x, 5);
  assert.deepEqual([...tabAssets(twice)].sort(), [h('a'), h('b')], 'undone steps keep their pictures referenced');

  let history = tab.history;
  for (let i = 0; i < HISTORY_LIMIT + 5; i++) history = pushStep(history, { label: `s${i}`, kind: 'doc', data: null });
  assert.equal(history.done.length, HISTORY_LIMIT);
  assert.equal(history.dropped, 7);
  assert.deepEqual(pushStep({ ...history, undone: [{ label: 'x', kind: 'doc', data: null }] }, { label: 'y', kind: 'doc', data: null }).undone, []);
});

test('adjustments: tone tables hold their ends, hue turns colour, unknown settings are refused', () => {
  const identity = [
    toneTable({ type: 'brightness_contrast', brightness: 0, contrast: 0 }),
    toneTable({ type: 'levels', black: 0, white: 255, gamma: 1 }),
    toneTable({
      type: 'curves',
      points: [
        [0, 0],
        [255, 255],
      ],
    }),
  ];
  for (const t of identity) for (const v of [0, 64, 128, 255]) assert.ok(Math.abs(t![v] - v) <= 1, `identity at ${v}`);
  const levels = toneTable({ type: 'levels', black: 50, white: 200, gamma: 1 })!;
  assert.deepEqual([levels[0], levels[50], levels[200], levels[255]], [0, 0, 255, 255]);
  const bright = toneTable({ type: 'brightness_contrast', brightness: 100, contrast: 0 })!;
  assert.equal(bright[200], 255);
  const red = new Uint8ClampedArray([255, 0, 0, 255]);
  applyAdjustment(red, { type: 'hue_saturation', hue: 120, saturation: 0, lightness: 0 });
  assert.deepEqual([...red], [0, 255, 0, 255]);
  const grey = new Uint8ClampedArray([200, 100, 50, 77]);
  applyAdjustment(grey, { type: 'hue_saturation', hue: 0, saturation: -100, lightness: 0 });
  assert.equal(grey[0], grey[1]);
  assert.equal(grey[3], 77, 'alpha is kept');
  assert.equal(readAdjustment({ type: 'sepia' }), null);
  assert.deepEqual(readAdjustment({ type: 'levels', black: 'x' }), { type: 'levels', black: 0, white: 255, gamma: 1 });
});

test('a glTF tells its object, animations and the files it names, binary or not', () => {
  const doc = {
    asset: { version: '2.0' },
    scene: 0,
    scenes: [{ nodes: [0] }],
    nodes: [{ name: 'Fox' }],
    animations: [{ name: 'Run' }, {}],
    buffers: [{ uri: 'fox.bin' }, { uri: 'data:application/octet-stream;base64,AA==' }],
    images: [{ uri: 'skin.png' }],
  };
  const json = new TextEncoder().encode(JSON.stringify(doc));
  const padded = new Uint8Array(Math.ceil(json.length / 4) * 4).fill(0x20);
  padded.set(json);
  const glb = new Uint8Array(20 + padded.length);
  const v = new DataView(glb.buffer);
  v.setUint32(0, 0x46546c67, true);
  v.setUint32(4, 2, true);
  v.setUint32(8, glb.length, true);
  v.setUint32(12, padded.length, true);
  v.setUint32(16, 0x4e4f534a, true);
  glb.set(padded, 20);
  for (const bytes of [json, glb]) assert.deepEqual(gltfFacts(bytes), { name: 'Fox', animations: ['Run', 'Animation 2'], uris: ['fox.bin', 'skin.png'] });
  assert.throws(() => gltfFacts(new TextEncoder().encode('not json')), /could not be read/);
});

test('a Studio request needs an id and a name; its input is an object', () => {
  assert.deepEqual(readRequest({ id: '1-2', name: 'speak', input: { text: 'hi' } }), { id: '1-2', name: 'speak', input: { text: 'hi' }, conversation: null });
  assert.equal(readRequest({ id: '1-2', name: 'speak', input: {}, conversation_id: 'c-1' })?.conversation, 'c-1');
  assert.deepEqual(readRequest({ id: '1-2', name: 'speak', input: ['x'] })?.input, {});
  assert.equal(readRequest({ name: 'speak' }), null);
});

test('a picture name is changed wherever the tab names a picture, and nowhere else', () => {
  const tab = newTab('t', 10, 10, 'live:1', null);
  const named = { ...tab, layers: [{ ...tab.layers[0]!, name: 'live:1', mask: 'live:1' }] };
  const stepped = { ...named, history: pushStep(named.history, { label: 'Brush', kind: 'pixels', data: { layer: 'x', target: 'pixels', before: { asset: 'live:1' }, after: { asset: h('b') } } }) };
  const renamed = renameAssets(stepped, (n) => (n === 'live:1' ? h('c') : n));
  assert.equal(renamed.layers[0]!.pixels, h('c'));
  assert.equal(renamed.layers[0]!.mask, h('c'));
  assert.equal(renamed.layers[0]!.name, 'live:1', "a layer's name is not a picture");
  assert.deepEqual((renamed.history.done[0]!.data as { before: unknown }).before, { asset: h('c') });
  assert.deepEqual([...tabAssets(renamed)].sort(), [h('b'), h('c')]);
  assert.equal(
    renameAssets(renamed, (n) => n),
    renamed,
    'nothing changed: the same tab',
  );
});

test("the editor's bounds: layers, group depth, size and the history's stacks; an edit past them is refused", () => {
  const many = (n: number) => Array.from({ length: n }, (_, i) => layer(`l${i}`));
  const deep = (n: number) => [layer('in', { parent: `g${n}` }), ...Array.from({ length: n }, (_, i) => group(`g${n - i}`, n - i > 1 ? `g${n - i - 1}` : null))];
  assert.equal(groupDepth(deep(3)), 3);
  assert.equal(groupDepth([group('a', 'b'), group('b', 'a')]), Infinity, 'a loop is as deep as it gets');
  const tab = (layers: Layer[], extra: Partial<Tab> = {}): Tab => ({ ...newTab('t', 10, 10, h('a'), null), layers, ...extra });
  const cases: [string, Tab, RegExp | null][] = [
    ['within', tab(many(PICTURE_LAYERS_MAX)), null],
    ['too many layers', tab(many(PICTURE_LAYERS_MAX + 1)), /^it has 1,001 layers, and the editor opens pictures of at most 1,000$/],
    ['too deep', tab(deep(21)), /^it nests groups 21 deep, and the editor opens groups at most 20 deep$/],
    ['too wide', tab(many(1), { width: 9000 }), /^it is 9,000 × 10 pixels/],
    [
      'a stack of its history',
      tab(many(1), { history: { dropped: 0, done: [{ label: 'Group layer', kind: 'doc', data: { before: { layers: many(2000) }, after: { layers: many(1) } } }], undone: [] } }),
      /^its undo step "Group layer" has 2,000 layers/,
    ],
  ];
  for (const [what, t, refusal] of cases) {
    const said = tabRefusal(t);
    if (refusal) assert.match(said ?? '', refusal, what);
    else assert.equal(said, null, what);
  }
  assert.equal(editRefusal(many(PICTURE_LAYERS_MAX), many(PICTURE_LAYERS_MAX + 1), 'New layer'), 'New layer was not done: a picture holds at most 1,000 layers.');
  assert.equal(editRefusal(many(PICTURE_LAYERS_MAX + 5), many(PICTURE_LAYERS_MAX + 4), 'Delete layer'), null, 'a stack past the bound may shrink');
  assert.equal(editRefusal(deep(20), deep(21), 'Group layer'), 'Group layer was not done: groups nest at most 20 deep.');
});

test('a session opens: tabs within the bounds whole with the history the editor keeps, the others held with the reason', () => {
  const steps = Array.from({ length: HISTORY_LIMIT + 5 }, (_, i) => ({ label: `s${i}`, kind: 'doc' as const, data: null }));
  const kept = { ...newTab('kept', 10, 10, h('a'), null), id: 'kept', history: { dropped: 2, done: steps, undone: steps } };
  const big = { ...newTab('big', 10, 10, h('a'), null), id: 'big', layers: Array.from({ length: 1200 }, (_, i) => layer(`l${i}`)) };
  const opened = openSession({ front: 'big', tabs: [kept, big] });
  assert.equal(opened.front, 'big');
  const [first, second] = opened.entries;
  assert.ok(first && 'tab' in first && second && 'held' in second);
  assert.equal(first.tab.history.done.length, HISTORY_LIMIT);
  assert.equal(first.tab.history.done[0]!.label, 's5', 'the oldest steps go');
  assert.equal(first.tab.history.dropped, 7);
  assert.equal(first.tab.history.undone.length, HISTORY_LIMIT);
  assert.deepEqual(second.held, { id: 'big', title: 'big', width: 10, height: 10, reason: 'it has 1,200 layers, and the editor opens pictures of at most 1,000' });
  assert.throws(() => openSession({ tabs: 'no' }), /no session/);
});

test("a painted layer's states: the tiles between two states are those of the steps up to their common state and down from it", async () => {
  const { pathBetween } = await import('../../src/workspaces/media/editor/paintChain');
  type V = Parameters<typeof pathBetween>[0];
  const state = (parent: V | null, name: string): V => ({ chain: null as never, parent, patches: [name as never], depth: parent ? parent.depth + 1 : 0 });
  // root → a → b, and a → c: c was painted after b was undone
  const root = state(null, 'root');
  const a = state(root, 'a');
  const b = state(a, 'b');
  const c = state(a, 'c');
  const d = state(c, 'd');
  const names = (vs: V[]) => vs.map((v) => v.patches[0] as unknown as string);
  const cases: [V, V, string[], string[]][] = [
    [b, b, [], []],
    [root, b, [], ['a', 'b']],
    [b, root, ['b', 'a'], []],
    [b, c, ['b'], ['c']],
    [b, d, ['b'], ['c', 'd']],
    [d, b, ['d', 'c'], ['b']],
    [a, d, [], ['c', 'd']],
  ];
  for (const [from, to, up, down] of cases) {
    const path = pathBetween(from, to);
    assert.deepEqual([names(path.up), names(path.down)], [up, down], `${names([from])} to ${names([to])}`);
  }
});
