// The atlas unwrap (xatlas through the "watlas" WebAssembly build) as plain
// functions over the module, so node can run the same steps as the worker.
import type * as Watlas from 'watlas';
import { writeUnwrapFile, type Unwrap, type UnwrapLayout } from './unwrapFile';

/** One shape of the model to lay out. */
export interface UnwrapMesh {
  positions: ArrayLike<number>;
  normals?: ArrayLike<number>;
  index?: ArrayLike<number>;
  /** vertex count of the source mesh */
  source: number;
  fingerprint: number;
  shape: number;
  /** where the shape came from in the model (a node path); carried for the caller */
  origin?: string;
}

export interface UnwrapRequest {
  meshes: UnwrapMesh[];
  /** layouts of shapes that are not unwrapped again */
  kept?: UnwrapLayout[];
}

export type UnwrapPhase = 'starting' | 'islands' | 'packing' | 'reading';

export interface UnwrapResult {
  unwrap: Unwrap;
  file: Uint8Array;
  slivers: number;
  islands: number;
}

export const NOTHING_TO_UNWRAP = 'There is nothing to unwrap.';
export const NO_AREA = "The model's surface could not be laid out: it has no triangle with any area.";
export const UNNAMED_LAYOUT = 'An unwrap must say which shape each of its layouts is for.';
export const TWO_LAYOUTS = 'An unwrap holds two layouts for one shape.';
export const UNWRAP_STOPPED = 'The unwrap was stopped.';

export const POSITION_STRIDE = 12;
export const WELD_EPSILON = 1.1920929e-7;
export const CHART_OPTIONS = { maxChartArea: 1500 } as const;
export const PACK_OPTIONS = { resolution: 2048, padding: 8, bilinear: true, blockAlign: false, bruteForce: false, rotateCharts: true } as const;

/** A refusal the user reads as it is. */
export class UnwrapRefusal extends Error {}

/** The sentence for an addMesh failure of the module, which names its reasons in English words of its own. */
export function shapeRefusal(shape: number, failure: unknown): string {
  const text = failure instanceof Error ? failure.message : String(failure);
  let reason = 'the unwrapper refused it';
  if (text.includes('IndexOutOfRange')) reason = 'a triangle names a vertex the shape does not have';
  else if (text.includes('InvalidFaceVertexCount')) reason = 'a face has too few or too many corners';
  else if (text.includes('InvalidIndexCount')) reason = 'its triangles do not come three corners at a time';
  return `Shape ${shape} of the model cannot be unwrapped: ${reason}.`;
}

/**
 * The surface area and triangle count of all meshes. Corners that name no
 * vertex add nothing here; the module refuses their shape afterwards.
 */
export function surfaceOf(meshes: UnwrapMesh[]): { area: number; triangles: number } {
  let area = 0;
  let triangles = 0;
  for (const m of meshes) {
    const p = m.positions;
    const vertices = Math.floor(p.length / 3);
    const count = m.index ? Math.floor(m.index.length / 3) : Math.floor(vertices / 3);
    triangles += count;
    for (let t = 0; t < count; t++) {
      const a = m.index ? m.index[3 * t] : 3 * t;
      const b = m.index ? m.index[3 * t + 1] : 3 * t + 1;
      const c = m.index ? m.index[3 * t + 2] : 3 * t + 2;
      if (!(a < vertices && b < vertices && c < vertices && a >= 0 && b >= 0 && c >= 0)) continue;
      const ux = p[3 * b] - p[3 * a],
        uy = p[3 * b + 1] - p[3 * a + 1],
        uz = p[3 * b + 2] - p[3 * a + 2];
      const vx = p[3 * c] - p[3 * a],
        vy = p[3 * c + 1] - p[3 * a + 1],
        vz = p[3 * c + 2] - p[3 * a + 2];
      const cx = uy * vz - uz * vy,
        cy = uz * vx - ux * vz,
        cz = ux * vy - uy * vx;
      const twice = Math.sqrt(cx * cx + cy * cy + cz * cz);
      if (Number.isFinite(twice)) area += twice / 2;
    }
  }
  return { area, triangles };
}

/**
 * The factor that brings the mean triangle to unit area, so the chart and
 * pack options mean the same for a ring and for a building.
 */
export function unwrapScale(meshes: UnwrapMesh[]): number {
  if (meshes.length === 0) throw new UnwrapRefusal(NOTHING_TO_UNWRAP);
  const { area, triangles } = surfaceOf(meshes);
  if (!(area > 0) || triangles === 0) throw new UnwrapRefusal(NO_AREA);
  return 1 / Math.sqrt(area / triangles);
}

/** The number of connected groups of a layout's triangles (corners sharing a layout vertex join). */
export function countIslands(index: ArrayLike<number>, vertices: number): number {
  const parent = new Int32Array(vertices).map((_, i) => i);
  const find = (v: number): number => {
    while (parent[v] !== v) {
      parent[v] = parent[parent[v]];
      v = parent[v];
    }
    return v;
  };
  const used = new Uint8Array(vertices);
  for (let t = 0; t + 2 < index.length; t += 3) {
    const a = index[t],
      b = index[t + 1],
      c = index[t + 2];
    if (a >= vertices || b >= vertices || c >= vertices) continue;
    used[a] = used[b] = used[c] = 1;
    parent[find(b)] = find(a);
    parent[find(c)] = find(a);
  }
  let groups = 0;
  for (let v = 0; v < vertices; v++) if (used[v] && find(v) === v) groups++;
  return groups;
}

/** Fresh layouts and kept ones in one unwrap, ordered by shape; the island total counts the kept layouts' groups. */
export function mergeLayouts(fresh: UnwrapLayout[], freshIslands: number, kept: UnwrapLayout[]): Unwrap {
  const all = [...fresh, ...kept];
  const seen = new Set<number>();
  for (const l of all) {
    if (typeof l.shape !== 'number') throw new UnwrapRefusal(UNNAMED_LAYOUT);
    if (seen.has(l.shape)) throw new UnwrapRefusal(TWO_LAYOUTS);
    seen.add(l.shape);
  }
  let islands = freshIslands;
  for (const l of kept) islands += countIslands(l.index, l.xref.length);
  all.sort((a, b) => a.shape! - b.shape!);
  return { islands, layouts: all };
}

/** Runs the whole unwrap on an initialised module; `phase` is told each step as it begins. */
export function runUnwrap(watlas: typeof Watlas, request: UnwrapRequest, phase: (p: UnwrapPhase) => void): UnwrapResult {
  const meshes = request.meshes ?? [];
  const scale = unwrapScale(meshes);
  const atlas = new watlas.Atlas();
  try {
    for (const m of meshes) {
      const positions = Float32Array.from(m.positions, (v) => v * scale);
      const vertexCount = Math.floor(positions.length / 3);
      const decl: Watlas.MeshDecl = {
        vertexPositionData: positions,
        vertexCount,
        vertexPositionStride: POSITION_STRIDE,
        epsilon: WELD_EPSILON * scale,
      };
      if (m.normals && m.normals.length >= vertexCount * 3) {
        decl.vertexNormalData = Float32Array.from(m.normals);
        decl.vertexNormalStride = POSITION_STRIDE;
      }
      if (m.index) {
        decl.indexData = Uint32Array.from(m.index);
        decl.indexCount = m.index.length;
      }
      try {
        atlas.addMesh(decl);
      } catch (failure) {
        throw new UnwrapRefusal(shapeRefusal(m.shape, failure));
      }
    }
    phase('islands');
    atlas.computeCharts({ ...CHART_OPTIONS });
    phase('packing');
    atlas.packCharts({ ...PACK_OPTIONS });
    if (atlas.atlasCount !== 1 || atlas.width <= 0 || atlas.height <= 0) throw new UnwrapRefusal(NO_AREA);
    phase('reading');
    const side = Math.max(atlas.width, atlas.height);
    let slivers = 0;
    const fresh: UnwrapLayout[] = meshes.map((m, i) => {
      const mesh = atlas.getMesh(i);
      const n = mesh.vertexCount;
      const xref = new Array<number>(n);
      const uv = new Array<number>(2 * n);
      const outside = new Uint8Array(n);
      for (let v = 0; v < n; v++) {
        const vertex = mesh.getVertex(v);
        xref[v] = vertex.xref;
        uv[2 * v] = vertex.uv[0] / side;
        uv[2 * v + 1] = vertex.uv[1] / side;
        if (vertex.atlasIndex < 0) outside[v] = 1;
      }
      const corners = new Uint32Array(mesh.indexCount);
      mesh.getIndexArray(corners);
      for (let t = 0; t + 2 < corners.length; t += 3) if (outside[corners[t]] || outside[corners[t + 1]] || outside[corners[t + 2]]) slivers++;
      return { shape: m.shape, source: m.source, fingerprint: m.fingerprint >>> 0, xref, uv, index: Array.from(corners) };
    });
    const unwrap = mergeLayouts(fresh, atlas.chartCount, request.kept ?? []);
    return { unwrap, file: writeUnwrapFile(unwrap), slivers, islands: unwrap.islands };
  } finally {
    atlas.delete();
  }
}

// What unwrap.worker says back.
export type UnwrapMessage = { type: 'phase'; phase: UnwrapPhase } | ({ type: 'done' } & UnwrapResult) | { type: 'failed'; message: string };
