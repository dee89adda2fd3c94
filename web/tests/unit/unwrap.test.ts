import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import * as watlas from 'watlas';
import {
  countIslands,
  mergeLayouts,
  NO_AREA,
  NOTHING_TO_UNWRAP,
  runUnwrap,
  shapeRefusal,
  TWO_LAYOUTS,
  UNNAMED_LAYOUT,
  unwrapScale,
  type UnwrapMesh,
  type UnwrapPhase,
} from '../../src/workspaces/three-d/unwrap';
import { readUnwrapFile, unwrapFingerprint, type UnwrapLayout } from '../../src/workspaces/three-d/unwrapFile';
import { changedShapes, planUnwrap, unwrapFromUvEngine, uvEnginePart } from '../../src/workspaces/three-d/unwrapPlan';

/** A box of the given side: 8 corners, 12 triangles, every face outward. */
function cube(side = 1, shape = 1): UnwrapMesh & { positions: number[]; index: number[] } {
  const s = side;
  const positions = [0, 0, 0, s, 0, 0, s, s, 0, 0, s, 0, 0, 0, s, s, 0, s, s, s, s, 0, s, s];
  const index = [0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4, 2, 3, 7, 2, 7, 6, 1, 2, 6, 1, 6, 5, 0, 4, 7, 0, 7, 3];
  return { positions, index, source: 8, fingerprint: unwrapFingerprint(positions, index), shape, origin: 'Cube' };
}

const refusal = (fn: () => unknown) => {
  try {
    fn();
  } catch (e) {
    return (e as Error).message;
  }
  return 'no refusal';
};

before(() => watlas.Initialize());

test('the scale brings the mean triangle to unit area, and a model without area or meshes is refused', () => {
  const flat = { positions: [0, 0, 0, 4, 0, 0, 0, 2, 0], source: 3, fingerprint: 0, shape: 1 }; // area 4, one triangle, no index
  const cases: [string, UnwrapMesh[], number | string][] = [
    ['a unit cube: area 6 over 12 triangles', [cube(1)], 1 / Math.sqrt(0.5)],
    ['a cube of side 2', [cube(2)], 1 / Math.sqrt(2)],
    ['a triangle without an index', [flat], 1 / 2],
    ['all meshes together', [cube(1), flat], 1 / Math.sqrt(10 / 13)],
    // corners that name no vertex add no area: the module refuses that shape later
    ['a triangle past the vertices', [{ ...cube(1), index: [...cube(1).index!, 0, 1, 99] }], 1 / Math.sqrt(6 / 13)],
    ['no meshes', [], NOTHING_TO_UNWRAP],
    ['only degenerate triangles', [{ positions: [0, 0, 0, 1, 1, 1, 2, 2, 2], source: 3, fingerprint: 0, shape: 1 }], NO_AREA],
    ['positions but no triangle', [{ positions: [0, 0, 0], index: [], source: 1, fingerprint: 0, shape: 1 }], NO_AREA],
  ];
  for (const [what, meshes, want] of cases) {
    if (typeof want === 'string') assert.equal(refusal(() => unwrapScale(meshes)), want, what);
    else assert.ok(Math.abs(unwrapScale(meshes) - want) < 1e-9, `${what}: ${unwrapScale(meshes)} for ${want}`);
  }
});

test('a cube unwraps in node as in the worker: phases in order, UVs inside the square, a file that reads back', () => {
  const phases: UnwrapPhase[] = [];
  const mesh = cube(3, 2);
  const result = runUnwrap(watlas, { meshes: [mesh] }, (p) => phases.push(p));
  assert.deepEqual(phases, ['islands', 'packing', 'reading']);
  assert.equal(result.slivers, 0);
  assert.ok(result.islands >= 1 && result.islands <= 12, `islands ${result.islands}`);
  const [layout] = result.unwrap.layouts;
  assert.equal(layout.shape, 2);
  assert.equal(layout.fingerprint, mesh.fingerprint);
  assert.equal(layout.index.length, 36);
  assert.ok(layout.xref.length >= 8, 'a closed box is cut open');
  assert.ok(layout.xref.every((x) => x < 8));
  assert.ok(layout.uv.every((c) => c >= 0 && c <= 1), 'coordinates in 0..1');
  assert.ok(layout.index.every((i) => i < layout.xref.length));
  const back = readUnwrapFile(result.file);
  assert.ok('unwrap' in back, JSON.stringify(back));
  assert.equal(back.unwrap.islands, result.islands);
  assert.deepEqual(back.unwrap.layouts[0].xref, layout.xref);
  assert.deepEqual(back.unwrap.layouts[0].index, layout.index);
});

test('a shape the module refuses is named with the reason in words', () => {
  const bad = (index: number[]): UnwrapMesh => ({ ...cube(1, 4), index });
  assert.equal(
    refusal(() => runUnwrap(watlas, { meshes: [cube(1, 3), bad([0, 1, 2, 0, 1, 9])] }, () => {})),
    'Shape 4 of the model cannot be unwrapped: a triangle names a vertex the shape does not have.',
  );
  assert.equal(
    refusal(() => runUnwrap(watlas, { meshes: [bad([0, 1, 2, 0])] }, () => {})),
    'Shape 4 of the model cannot be unwrapped: its triangles do not come three corners at a time.',
  );
  const reasons: [string, string][] = [
    ['InvalidFaceVertexCount error while adding mesh', 'a face has too few or too many corners'],
    ['Unspecified error occured while adding mesh', 'the unwrapper refused it'],
    ['Unknown error (7) occured while adding mesh', 'the unwrapper refused it'],
  ];
  for (const [thrown, reason] of reasons) assert.equal(shapeRefusal(5, new Error(thrown)), `Shape 5 of the model cannot be unwrapped: ${reason}.`);
});

test('kept layouts join by shape, their islands counted as connected triangle groups', () => {
  // two separate quads (4 + 4 layout vertices) and one lone triangle
  const kept = (shape: number | undefined, index: number[], n: number): UnwrapLayout => ({
    ...(shape === undefined ? {} : { shape }),
    source: n,
    fingerprint: 1,
    xref: Array.from({ length: n }, (_, i) => i),
    uv: new Array(2 * n).fill(0.5),
    index,
  });
  const twoQuads = kept(5, [0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7], 8);
  const lone = kept(1, [0, 1, 2], 3);
  const fresh = runUnwrap(watlas, { meshes: [cube(1, 3)] }, () => {});
  const merged = runUnwrap(watlas, { meshes: [cube(1, 3)], kept: [twoQuads, lone] }, () => {});
  assert.deepEqual(merged.unwrap.layouts.map((l) => l.shape), [1, 3, 5]);
  assert.equal(merged.islands, fresh.islands + 3);
  assert.equal(readUnwrapFile(merged.file).hasOwnProperty('unwrap'), true);

  assert.equal(refusal(() => mergeLayouts([], 0, [twoQuads, kept(undefined, [0, 1, 2], 3)])), UNNAMED_LAYOUT);
  assert.equal(refusal(() => mergeLayouts([], 0, [twoQuads, kept(5, [0, 1, 2], 3)])), TWO_LAYOUTS);
  assert.equal(refusal(() => runUnwrap(watlas, { meshes: [cube(1, 1)], kept: [lone] }, () => {})), TWO_LAYOUTS);

  const groups: [string, number[], number, number][] = [
    ['none', [], 4, 0],
    ['a strip of triangles sharing edges', [0, 1, 2, 1, 3, 2, 3, 4, 2], 5, 1],
    ['touching at one corner only', [0, 1, 2, 2, 3, 4], 5, 1],
    ['two apart, an unused vertex between', [0, 1, 2, 4, 5, 6], 7, 2],
    ['chains joined only by a later triangle', [0, 1, 2, 3, 4, 5, 2, 3, 6], 7, 1],
  ];
  for (const [what, index, n, want] of groups) assert.equal(countIslands(index, n), want, what);
});

test('a saved unwrap is checked shape by shape: changed ones are laid out again, the others kept', () => {
  const a = cube(1, 1);
  const b = cube(2, 2);
  const saved = runUnwrap(watlas, { meshes: [a, b] }, () => {}).unwrap;
  const moved = { ...b, positions: b.positions.map((v, i) => (i === 1 ? v + 0.5 : v)) };
  moved.fingerprint = unwrapFingerprint(moved.positions, moved.index);
  const grown = { ...b, source: 9, positions: [...b.positions, 0, 0, 0] };
  // a version 1 file names no shapes: its layouts go with the shapes in order
  const unnamed = { islands: saved.islands, layouts: saved.layouts.map(({ shape: _, ...l }) => l) };
  const cases: [string, UnwrapMesh[], typeof saved, number[], number[]][] = [
    ['nothing changed: all laid out again', [a, b], saved, [], [1, 2]],
    ['one corner moved', [a, moved], saved, [2], [2]],
    ['another vertex count', [a, grown], saved, [2], [2]],
    ['a shape the file does not hold', [a, b, cube(1, 3)], saved, [3], [3]],
    ['everything changed', [{ ...a, fingerprint: 7 }, moved], saved, [1, 2], [1, 2]],
    ['a file without shape numbers', [a, moved], unnamed, [2], [2]],
  ];
  for (const [what, shapes, file, changed, anew] of cases) {
    assert.deepEqual(changedShapes(shapes, file), changed, what);
    const plan = planUnwrap(shapes, file);
    assert.deepEqual(plan.meshes.map((m) => m.shape), anew, what);
    assert.deepEqual(plan.kept.map((l) => l.shape), shapes.map((s) => s.shape).filter((s) => !anew.includes(s)), what);
  }
  const plan = planUnwrap([a, moved], saved);
  const again = runUnwrap(watlas, plan, () => {});
  assert.deepEqual(again.unwrap.layouts[0], saved.layouts[0], 'the kept layout is carried over as it was');
  assert.deepEqual(planUnwrap([a], null), { meshes: [a], kept: [] });
});

test("the UV engine's answers become one unwrap with the kept layouts, in shape order", () => {
  const soup = { positions: [0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 5], source: 4, fingerprint: 3, shape: 2 };
  assert.deepEqual(Array.from(uvEnginePart(soup).triangles), [0, 1, 2], 'a soup without index: whole triangles only');
  assert.deepEqual(Array.from(uvEnginePart(cube(1)).triangles), cube(1).index);
  const kept: UnwrapLayout = { shape: 1, source: 3, fingerprint: 9, xref: [0, 1, 2], uv: [0, 0, 1, 0, 0, 1], index: [0, 1, 2] };
  const answer = { cornerVertex: new Uint32Array([0, 1, 2]), vertexPoint: new Uint32Array([0, 1, 2]), uv: new Float32Array([0, 0, 0.5, 0, 0, 0.5]), islands: 1 };
  const result = unwrapFromUvEngine([soup], [answer], [kept]);
  assert.equal(result.islands, 2);
  assert.deepEqual(result.unwrap.layouts.map((l) => l.shape), [1, 2]);
  const back = readUnwrapFile(result.file);
  assert.ok('unwrap' in back);
  assert.deepEqual(back.unwrap.layouts[1], { shape: 2, source: 4, fingerprint: 3, xref: [0, 1, 2], uv: [0, 0, 0.5, 0, 0, 0.5], index: [0, 1, 2] });
});
