// The UV engine "quorvane-uv" (web/src/wasm/uv, built to /assets/quorvane-uv.wasm)
// as the page calls it: in uvEngine.worker when the page can start workers,
// on the page's own thread otherwise, with the same checks, texts and answers.
//
//   unwrapWithUvEngine(parts, { margin, relax, signal }) => Promise<UvLayout[]>
//
// rejects with an Error whose message is the sentence to show.
import { workerUrl } from '../../platform/workerUrl';

/** One shape to lay flat. Indices are 0-based into `positions` (3 numbers a point). */
export interface UvPart {
  positions: ArrayLike<number>;
  /** three point indices a triangle */
  triangles: ArrayLike<number>;
  /** two point indices an edge the unwrap must cut */
  seams?: ArrayLike<number>;
  /** one a triangle, or none: an island's packed area grows with its faces' weights */
  weights?: ArrayLike<number>;
  /** one a triangle, or none: the square (texture) each triangle is laid in */
  groups?: ArrayLike<number>;
  /** the shape's up direction, default [0, 1, 0] */
  up?: ArrayLike<number>;
}

export interface UvOptions {
  /** room around each island, as a share of its square's side (0..0.2; default 0.004, 8 texels of 2048) */
  margin?: number;
  /** relaxation steps after the conformal flattening (default 10) */
  relax?: number;
}

export interface UvLayout {
  /** the output vertex of each triangle corner (3 a triangle) */
  cornerVertex: Uint32Array;
  /** the input point of each output vertex (points are split along seams and island borders) */
  vertexPoint: Uint32Array;
  /** two coordinates an output vertex, each in 0..1 of its triangle's square */
  uv: Float32Array;
  triangleIsland: Uint32Array;
  islands: number;
  /** the shape had a closed piece that the engine cut open itself */
  closed: boolean;
  /** area-weighted L2 stretch against the 3D surface: 1 is none */
  stretch: number;
  /** the share of the squares the islands cover (0..1) */
  coverage: number;
  upsideDown: boolean;
}

export interface UvRequest extends UvOptions {
  parts: UvPart[];
}

export type UvAnswer = { kind: 'done'; layouts: UvLayout[]; ms: number } | { kind: 'failed'; message: string };

export const UV_ENGINE_FILE = 'quorvane-uv.wasm';
export const UV_STOPPED = 'The unwrap was stopped.';
export const UV_NOT_A_SURFACE = 'The UV engine was given lists that are not a surface: a triangle or a seam names a point the shape does not have.';
const UV_NO_MEMORY = 'The UV engine ran out of memory for this shape.';
const DEFAULT_RELAX = 10;
const DEFAULT_MARGIN = 0.004;

/** The module's exports (all numbers 32-bit; pointers are offsets into `memory`). */
export interface UvExports {
  memory: WebAssembly.Memory;
  uv_alloc(size: number): number;
  uv_free(pointer: number, size: number): void;
  uv_unfold(
    positions: number,
    pointCount: number,
    triangles: number,
    triangleCount: number,
    seams: number,
    seamCount: number,
    margin: number,
    relax: number,
    weights: number,
    weightCount: number,
    groups: number,
    groupCount: number,
    upX: number,
    upY: number,
    upZ: number,
  ): number;
  uv_vertices(): number;
  uv_corner_vertex(): number;
  uv_vertex_point(): number;
  uv_uv(): number;
  uv_triangle_island(): number;
  uv_islands(): number;
  uv_closed(): number;
  uv_stretch(): number;
  uv_coverage(): number;
  uv_upside_down(): number;
  uv_release(): void;
}

const couldNotRead = (status: string | number) => `The UV engine could not be read (${status}).`;

/** The engine from the module's bytes; it needs no imports. */
export async function instantiateUvEngine(bytes: BufferSource): Promise<UvExports> {
  const { instance } = await WebAssembly.instantiate(bytes, {});
  return instance.exports as unknown as UvExports;
}

/** Fetches and starts the module; a refusal or unreadable body rejects with the reading sentence. */
export async function fetchUvEngine(url: URL | string): Promise<UvExports> {
  let response: Response;
  try {
    response = await fetch(url);
  } catch (error) {
    throw new Error(couldNotRead(error instanceof Error ? error.message : String(error)));
  }
  if (!response.ok) throw new Error(couldNotRead(response.status));
  try {
    return await instantiateUvEngine(await response.arrayBuffer());
  } catch (error) {
    throw new Error(couldNotRead(error instanceof Error ? error.message : String(error)));
  }
}

const lengthOf = (list: ArrayLike<number> | undefined) => (list ? list.length : 0);

/** The first reason the parts cannot go to the module, or null. */
export function uvInputProblem(parts: UvPart[]): string | null {
  for (const part of parts) {
    const triangles = Math.floor(lengthOf(part.triangles) / 3);
    const weights = lengthOf(part.weights);
    if (weights !== 0 && weights !== triangles) return `The UV engine takes one weight a triangle: ${weights} for ${triangles}.`;
    const groups = lengthOf(part.groups);
    if (groups !== 0 && groups !== triangles) return `The UV engine takes one square a triangle: ${groups} for ${triangles}.`;
    if (lengthOf(part.triangles) % 3 !== 0 || lengthOf(part.seams) % 2 !== 0) return UV_NOT_A_SURFACE;
  }
  return null;
}

function count(value: number | undefined, fallback: number, most: number): number {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0 ? Math.min(Math.floor(value), most) : fallback;
}

/**
 * Unfolds one part on a started engine. Every reservation is freed and the
 * results released, whatever happens; a trap of the module is thrown on.
 */
export function unfoldPart(engine: UvExports, part: UvPart, options: UvOptions = {}): UvLayout | { error: string } {
  const reserved: [number, number][] = [];
  try {
    const lists = [
      { data: part.positions, kind: Float32Array, length: Math.floor(lengthOf(part.positions) / 3) * 3 },
      { data: part.triangles, kind: Uint32Array, length: lengthOf(part.triangles) },
      { data: part.seams, kind: Uint32Array, length: lengthOf(part.seams) },
      { data: part.weights, kind: Float32Array, length: lengthOf(part.weights) },
      { data: part.groups, kind: Uint32Array, length: lengthOf(part.groups) },
    ];
    const at: number[] = [];
    for (const list of lists) {
      const bytes = Math.max(4, list.length * 4);
      // 32-bit results reach JS signed: past 2 GiB a pointer would read as negative
      const pointer = engine.uv_alloc(bytes) >>> 0;
      if (!pointer) return { error: UV_NO_MEMORY };
      reserved.push([pointer, bytes]);
      at.push(pointer);
    }
    // views only after the last reservation: a grown memory leaves older views empty
    lists.forEach((list, i) => {
      if (!list.data || !list.length) return;
      const source = list.data.length === list.length ? list.data : Array.prototype.slice.call(list.data, 0, list.length);
      new list.kind(engine.memory.buffer, at[i], list.length).set(source);
    });
    const up = part.up && part.up.length >= 3 ? [Number(part.up[0]), Number(part.up[1]), Number(part.up[2])] : [0, 1, 0];
    const margin = typeof options.margin === 'number' && Number.isFinite(options.margin) ? options.margin : DEFAULT_MARGIN;
    const answer = engine.uv_unfold(
      at[0],
      lists[0].length / 3,
      at[1],
      lists[1].length / 3,
      at[2],
      lists[2].length / 2,
      margin,
      count(options.relax, DEFAULT_RELAX, 1000),
      at[3],
      lists[3].length,
      at[4],
      lists[4].length,
      up[0],
      up[1],
      up[2],
    );
    if (answer !== 0) return { error: answer === 3 ? UV_NO_MEMORY : UV_NOT_A_SURFACE };
    const triangles = lists[1].length / 3;
    const vertices = engine.uv_vertices() >>> 0;
    const buffer = engine.memory.buffer;
    return {
      cornerVertex: new Uint32Array(buffer, engine.uv_corner_vertex() >>> 0, 3 * triangles).slice(),
      vertexPoint: new Uint32Array(buffer, engine.uv_vertex_point() >>> 0, vertices).slice(),
      uv: new Float32Array(buffer, engine.uv_uv() >>> 0, 2 * vertices).slice(),
      triangleIsland: new Uint32Array(buffer, engine.uv_triangle_island() >>> 0, triangles).slice(),
      islands: engine.uv_islands() >>> 0,
      closed: engine.uv_closed() !== 0,
      stretch: engine.uv_stretch(),
      coverage: engine.uv_coverage(),
      upsideDown: engine.uv_upside_down() !== 0,
    };
  } finally {
    for (const [pointer, bytes] of reserved) engine.uv_free(pointer, bytes);
    engine.uv_release();
  }
}

/**
 * What uvEngine.worker does with its one message: the input checks, then the
 * engine (from `load`), then each part in turn. `stopped` is asked between parts.
 */
export async function runUvRequest(request: UvRequest, load: () => Promise<UvExports>, stopped: () => boolean = () => false): Promise<UvAnswer> {
  const started = performance.now();
  const parts = Array.isArray(request?.parts) ? request.parts : [];
  const problem = uvInputProblem(parts);
  if (problem) return { kind: 'failed', message: problem };
  let engine: UvExports;
  try {
    engine = await load();
  } catch (error) {
    return { kind: 'failed', message: error instanceof Error ? error.message : couldNotRead(String(error)) };
  }
  const layouts: UvLayout[] = [];
  for (const part of parts) {
    if (stopped()) return { kind: 'failed', message: UV_STOPPED };
    const layout = unfoldPart(engine, part, request);
    if ('error' in layout) return { kind: 'failed', message: layout.error };
    layouts.push(layout);
  }
  return { kind: 'done', layouts, ms: Math.round(performance.now() - started) };
}

/** The buffers a done answer hands over instead of copying. */
export function layoutTransferables(layouts: UvLayout[]): ArrayBuffer[] {
  return layouts.flatMap((l) => [l.cornerVertex.buffer, l.vertexPoint.buffer, l.uv.buffer, l.triangleIsland.buffer] as ArrayBuffer[]);
}

// The page's own copy of the engine, for where workers are missing: read once
// per page load, and read anew after a failure.
let pageEngine: Promise<UvExports> | null = null;

function loadPageEngine(): Promise<UvExports> {
  if (!pageEngine) {
    pageEngine = fetchUvEngine(workerUrl(UV_ENGINE_FILE));
    pageEngine.catch(() => (pageEngine = null));
  }
  return pageEngine;
}

async function unwrapOnPage(request: UvRequest, signal?: AbortSignal): Promise<UvAnswer> {
  try {
    return await runUvRequest(request, loadPageEngine, () => !!signal?.aborted);
  } catch (error) {
    // a trap leaves the instance in no known state: the next unwrap reads the module again
    pageEngine = null;
    return { kind: 'failed', message: `The UV engine failed: ${error instanceof Error ? error.message : String(error)}` };
  }
}

function unwrapInWorker(request: UvRequest, signal?: AbortSignal): Promise<UvAnswer> | null {
  if (typeof Worker === 'undefined') return null;
  let worker: Worker;
  try {
    worker = new Worker(workerUrl('uvEngine.worker.js'), { type: 'module', name: 'uvEngine.worker' });
  } catch {
    return null;
  }
  return new Promise<UvAnswer>((resolve) => {
    let settled = false;
    const finish = (answer: UvAnswer | null) => {
      if (settled) return;
      settled = true;
      signal?.removeEventListener('abort', stop);
      worker.terminate();
      // a worker that could not start hands the unwrap to the page's own thread
      if (answer) resolve(answer);
      else resolve(unwrapOnPage(request, signal));
    };
    const stop = () => finish({ kind: 'failed', message: UV_STOPPED });
    signal?.addEventListener('abort', stop);
    worker.onmessage = (e: MessageEvent<UvAnswer>) => finish(e.data);
    worker.onerror = (e) => {
      e.preventDefault();
      finish(null);
    };
    worker.postMessage({ parts: request.parts, margin: request.margin, relax: request.relax } satisfies UvRequest);
  });
}

/**
 * Lays each part flat with the UV engine. Resolves with one layout a part, in
 * order; rejects with an Error carrying the sentence to show (a stop through
 * `signal` rejects with "The unwrap was stopped." at once).
 */
export async function unwrapWithUvEngine(parts: UvPart[], options: UvOptions & { signal?: AbortSignal } = {}): Promise<UvLayout[]> {
  const { signal, ...rest } = options;
  if (signal?.aborted) throw new Error(UV_STOPPED);
  const request: UvRequest = { parts, ...rest };
  const answer = await (unwrapInWorker(request, signal) ?? unwrapOnPage(request, signal));
  if (signal?.aborted) throw new Error(UV_STOPPED);
  if (answer.kind === 'failed') throw new Error(answer.message);
  return answer.layouts;
}
