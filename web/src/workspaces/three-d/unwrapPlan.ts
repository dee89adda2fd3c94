// A saved unwrap against the model as it is now: which shapes it no longer
// fits, and what the next unwrap lays out anew and what it keeps.
import { writeUnwrapFile, type Unwrap, type UnwrapLayout } from './unwrapFile';
import { mergeLayouts, type UnwrapMesh, type UnwrapResult } from './unwrap';

/** The layout a saved unwrap holds for a shape: by its shape number, or by position in a file that names none. */
function layoutFor(unwrap: Unwrap, shape: number): UnwrapLayout | undefined {
  return unwrap.layouts.find((l, i) => (l.shape ?? i + 1) === shape);
}

/** The shapes a saved unwrap no longer fits (another vertex count or fingerprint, or no layout at all). */
export function changedShapes(shapes: UnwrapMesh[], unwrap: Unwrap): number[] {
  return shapes
    .filter((s) => {
      const l = layoutFor(unwrap, s.shape);
      return !l || l.source !== s.source || l.fingerprint >>> 0 !== s.fingerprint >>> 0;
    })
    .map((s) => s.shape);
}

/**
 * What an unwrap lays out anew and what it keeps: with a saved unwrap that
 * still fits some shapes, only the changed ones are laid out again; with
 * none (or nothing changed) every shape is.
 */
export function planUnwrap(shapes: UnwrapMesh[], saved: Unwrap | null): { meshes: UnwrapMesh[]; kept: UnwrapLayout[] } {
  if (!saved) return { meshes: shapes, kept: [] };
  const changed = new Set(changedShapes(shapes, saved));
  if (changed.size === 0 || changed.size === shapes.length) return { meshes: shapes, kept: [] };
  const kept = shapes.filter((s) => !changed.has(s.shape)).map((s) => ({ ...layoutFor(saved, s.shape)!, shape: s.shape }));
  return { meshes: shapes.filter((s) => changed.has(s.shape)), kept };
}

/** One shape as the UV engine takes it: points and triangles (a mesh without an index is a triangle soup). */
export function uvEnginePart(mesh: UnwrapMesh): { positions: Float32Array; triangles: Uint32Array } {
  const points = Math.floor(mesh.positions.length / 3);
  return {
    positions: Float32Array.from(mesh.positions),
    triangles: mesh.index ? Uint32Array.from(mesh.index) : Uint32Array.from({ length: points - (points % 3) }, (_, i) => i),
  };
}

/** The UV engine's answer for each shape (each in its own square) as one unwrap with the kept layouts, and its file. */
export function unwrapFromUvEngine(
  meshes: UnwrapMesh[],
  answers: { cornerVertex: ArrayLike<number>; vertexPoint: ArrayLike<number>; uv: ArrayLike<number>; islands: number }[],
  kept: UnwrapLayout[],
): UnwrapResult {
  const fresh = meshes.map((m, i): UnwrapLayout => ({
    shape: m.shape,
    source: m.source,
    fingerprint: m.fingerprint >>> 0,
    xref: Array.from(answers[i].vertexPoint),
    uv: Array.from(answers[i].uv),
    index: Array.from(answers[i].cornerVertex),
  }));
  const unwrap = mergeLayouts(
    fresh,
    answers.reduce((sum, a) => sum + a.islands, 0),
    kept,
  );
  return { unwrap, file: writeUnwrapFile(unwrap), slivers: 0, islands: unwrap.islands };
}
