import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import {
  instantiateUvEngine,
  runUvRequest,
  unfoldPart,
  unwrapWithUvEngine,
  UV_NOT_A_SURFACE,
  type UvExports,
  type UvLayout,
  type UvPart,
} from '../../src/workspaces/three-d/uvEngine';

// the built module, beside the page's other assets (build/web/dist/assets)
const moduleBytes = new Uint8Array(readFileSync(new URL('../../dist/assets/quorvane-uv.wasm', import.meta.url)));
const engine = async (): Promise<UvExports> => instantiateUvEngine(moduleBytes);

// The test-only build with a factor budget of a few dozen entries, where it
// was linked (build/web/wasm): small shapes take the conjugate-gradient paths
// there, which the shipped budget keeps for islands of a million entries.
const ITERATIVE = new URL('../../wasm/quorvane-uv-cg.wasm', import.meta.url);
const iterativeBytes = existsSync(ITERATIVE) ? new Uint8Array(readFileSync(ITERATIVE)) : null;

const square: UvPart = { positions: [0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0], triangles: [0, 1, 2, 0, 2, 3] };

const cubePositions = [0,0,0, 1,0,0, 1,1,0, 0,1,0, 0,0,1, 1,0,1, 1,1,1, 0,1,1];
const cubeTriangles = [0,2,1, 0,3,2, 4,5,6, 4,6,7, 0,1,5, 0,5,4, 1,2,6, 1,6,5, 2,3,7, 2,7,6, 3,0,4, 3,4,7];

/** A UV sphere of `rings` × 2·`rings` quads; the column at angle 0 is doubled, so it is open there. */
function sphere(rings: number, fromRing = 0): UvPart {
  const positions: number[] = [];
  const triangles: number[] = [];
  const columns = 2 * rings;
  for (let i = fromRing; i <= rings; i++)
    for (let j = 0; j <= columns; j++) {
      const theta = (Math.PI * i) / rings;
      const phi = (Math.PI * j) / rings;
      positions.push(Math.sin(theta) * Math.cos(phi), Math.cos(theta), Math.sin(theta) * Math.sin(phi));
    }
  const id = (i: number, j: number) => (i - fromRing) * (columns + 1) + j;
  for (let i = fromRing; i < rings; i++)
    for (let j = 0; j < columns; j++) triangles.push(id(i, j), id(i + 1, j + 1), id(i + 1, j), id(i, j), id(i, j + 1), id(i + 1, j + 1));
  return { positions, triangles };
}

/** A flat n × n grid in the XY plane, `width` × `height`, moved by `dx`; or rolled into a tube round the y axis. */
function grid(n: number, width = 1, height = 1, dx = 0, rolled = false): UvPart {
  const positions: number[] = [];
  const triangles: number[] = [];
  for (let y = 0; y <= n; y++)
    for (let x = 0; x <= n; x++) {
      const a = (2 * Math.PI * x) / n;
      if (rolled) positions.push(Math.cos(a), (height * y) / n, -Math.sin(a));
      else positions.push(dx + (width * x) / n, (height * y) / n, 0);
    }
  const id = (x: number, y: number) => y * (n + 1) + x;
  for (let y = 0; y < n; y++) for (let x = 0; x < n; x++) triangles.push(id(x, y), id(x + 1, y), id(x + 1, y + 1), id(x, y), id(x + 1, y + 1), id(x, y + 1));
  return { positions, triangles };
}

function merge(...parts: UvPart[]): UvPart {
  const positions: number[] = [];
  const triangles: number[] = [];
  for (const p of parts) {
    const base = positions.length / 3;
    positions.push(...Array.from(p.positions));
    triangles.push(...Array.from(p.triangles, (i) => i + base));
  }
  return { positions, triangles };
}

function layout(e: UvExports, part: UvPart, options = {}): UvLayout {
  const got = unfoldPart(e, part, options);
  if ('error' in got) throw new Error(got.error);
  return got;
}

function uvArea(l: UvLayout, t: number): number {
  const [a, b, c] = [0, 1, 2].map((k) => l.cornerVertex[3 * t + k]);
  const u = (v: number) => l.uv[2 * v];
  const w = (v: number) => l.uv[2 * v + 1];
  return 0.5 * ((u(b) - u(a)) * (w(c) - w(a)) - (u(c) - u(a)) * (w(b) - w(a)));
}

/** The checks every layout must pass: indices in range, corners on their points, numbers finite and in the square. */
function assertSound(l: UvLayout, part: UvPart, name: string) {
  const triangles = part.triangles.length / 3;
  assert.equal(l.cornerVertex.length, 3 * triangles, name);
  assert.equal(l.triangleIsland.length, triangles, name);
  assert.equal(l.uv.length, 2 * l.vertexPoint.length, name);
  for (let c = 0; c < 3 * triangles; c++) {
    assert.ok(l.cornerVertex[c] < l.vertexPoint.length, `${name}: corner ${c}`);
    assert.equal(l.vertexPoint[l.cornerVertex[c]], part.triangles[c], `${name}: corner ${c} keeps its point`);
  }
  for (const i of l.triangleIsland) assert.ok(i < l.islands, `${name}: island ${i} of ${l.islands}`);
  for (const x of l.uv) assert.ok(Number.isFinite(x) && x >= 0 && x <= 1, `${name}: uv ${x}`);
  assert.ok(Number.isFinite(l.stretch) && l.stretch >= 0.99, `${name}: stretch ${l.stretch}`);
  assert.ok(l.coverage >= 0 && l.coverage <= 1, `${name}: coverage ${l.coverage}`);
}

/** No imports, the exports of the interface, a unit square over the whole square, and bad lists refused. */
async function squareChecks(bytes: Uint8Array<ArrayBuffer>) {
  const module = new WebAssembly.Module(bytes);
  assert.deepEqual(WebAssembly.Module.imports(module), []);
  const names = WebAssembly.Module.exports(module).map((e) => e.name);
  for (const name of ['memory', 'uv_alloc', 'uv_free', 'uv_unfold', 'uv_vertices', 'uv_corner_vertex', 'uv_vertex_point', 'uv_uv',
    'uv_triangle_island', 'uv_islands', 'uv_closed', 'uv_stretch', 'uv_coverage', 'uv_upside_down', 'uv_release'])
    assert.ok(names.includes(name), name);

  const e = await instantiateUvEngine(bytes);
  const positions = e.uv_alloc(48);
  const triangles = e.uv_alloc(24);
  new Float32Array(e.memory.buffer, positions, 12).set(square.positions as number[]);
  new Uint32Array(e.memory.buffer, triangles, 6).set(square.triangles as number[]);
  assert.equal(e.uv_unfold(positions, 4, triangles, 2, 0, 0, 0.01, 10, 0, 0, 0, 0, 0, 1, 0), 0);
  assert.equal(e.uv_islands(), 1);
  assert.equal(e.uv_vertices(), 4);
  const uv = new Float32Array(e.memory.buffer, e.uv_uv(), 8);
  assert.ok(uv.every((x) => x >= 0 && x <= 1), String(uv));
  assert.ok(Math.abs(e.uv_stretch() - 1) < 1e-3 && e.uv_coverage() > 0.9 && e.uv_closed() === 0);
  // one point (9) the square does not have, at each place an index is read
  new Uint32Array(e.memory.buffer, triangles, 6).set([0, 1, 9, 0, 2, 3]);
  assert.notEqual(e.uv_unfold(positions, 4, triangles, 2, 0, 0, 0.01, 10, 0, 0, 0, 0, 0, 1, 0), 0);
  assert.equal(e.uv_vertices(), 0);
  new Uint32Array(e.memory.buffer, triangles, 6).set([0, 1, 2, 0, 2, 3]);
  const seams = e.uv_alloc(8);
  new Uint32Array(e.memory.buffer, seams, 2).set([2, 4]);
  assert.notEqual(e.uv_unfold(positions, 4, triangles, 2, seams, 1, 0.01, 10, 0, 0, 0, 0, 0, 1, 0), 0);
  // lists that run past the memory are refused, not read
  assert.notEqual(e.uv_unfold(positions, 0x0fffffff, triangles, 2, 0, 0, 0.01, 10, 0, 0, 0, 0, 0, 1, 0), 0);
  for (const p of [positions, triangles, seams]) e.uv_free(p, 4);
  e.uv_release();
}

test('the module needs no imports, exports its memory and lays a unit square over the whole square', () => squareChecks(moduleBytes));

/** Shapes of every kind: islands by seam, closed shapes cut open, degenerate input. */
function surfaceChecks(e: UvExports) {
  const seams = [0, 4, 1, 5, 2, 6, 3, 7, 4, 5, 5, 6, 6, 7, 7, 4];
  const cases: { name: string; part: UvPart; islands?: [number, number]; closed?: boolean; stretchBelow?: number }[] = [
    { name: 'cube with seams', part: { positions: cubePositions, triangles: cubeTriangles, seams }, islands: [2, 2], closed: false, stretchBelow: 1.001 },
    { name: 'closed cube', part: { positions: cubePositions, triangles: cubeTriangles }, islands: [2, 12], closed: true },
    { name: 'sphere open along a meridian', part: sphere(24), islands: [1, 1], closed: false, stretchBelow: 1.3 },
    { name: 'closed sphere (welded)', part: weld(sphere(16)), islands: [2, 40], closed: true, stretchBelow: 1.5 },
    { name: 'a bumpy closed blob: a few charts, none of crumbs', part: bumpy(30, 0.1), islands: [2, 40], closed: true, stretchBelow: 1.6 },
    { name: 'a plate with two holes lies flat whole', part: plateWithHoles(), islands: [1, 1], closed: false, stretchBelow: 1.01 },
    { name: 'a tube open at both ends', part: weld(grid(12, 1, 1, 0, true)), islands: [2, 12], closed: false, stretchBelow: 1.05 },
    { name: 'a zero-area triangle, a repeated point, a lone point', part: {
      positions: [0,0,0, 1,0,0, 1,1,0, 0,1,0, 2,0,0, 5,5,5, 1,0,0],
      triangles: [0,1,2, 0,2,3, 0,1,4, 2,2,3, 1,6,2],
    } },
    { name: 'faces without area only', part: { positions: [0,0,0, 0,0,0, 0,0,0, 1,1,1], triangles: [0,1,2, 0,2,3, 3,3,3] } },
    { name: 'non-finite positions', part: { positions: [0,0,0, NaN,0,0, 1,Infinity,0, 0,1,0], triangles: [0,1,2, 0,2,3] } },
    { name: 'one edge shared by three faces', part: { positions: [0,0,0, 1,0,0, 0,1,0, 0,-1,0, 0,0,1], triangles: [0,1,2, 1,0,3, 0,1,4] } },
    { name: 'nothing', part: { positions: [], triangles: [] }, islands: [0, 0] },
  ];
  for (const c of cases) {
    const l = layout(e, c.part);
    assertSound(l, c.part, c.name);
    if (c.islands) assert.ok(l.islands >= c.islands[0] && l.islands <= c.islands[1], `${c.name}: ${l.islands} islands`);
    const faces = new Map<number, number>();
    for (const i of l.triangleIsland) faces.set(i, (faces.get(i) ?? 0) + 1);
    if (c.closed) assert.ok([...faces.values()].every((n) => n >= 2), `${c.name}: single-face islands`);
    if (c.closed !== undefined) assert.equal(l.closed, c.closed, c.name);
    if (c.stretchBelow) assert.ok(l.stretch < c.stretchBelow, `${c.name}: stretch ${l.stretch}`);
  }
}

test('surfaces of every kind come out sound: islands by seam, closed shapes cut open, degenerate input', async () => surfaceChecks(await engine()));

/** A flat 12 × 12 grid with two square holes: no disc, yet flat as it is. */
function plateWithHoles(): UvPart {
  const n = 12;
  const { positions, triangles } = grid(n, n, n);
  const hole = (x: number, y: number) => (x >= 2 && x < 4 && y >= 2 && y < 4) || (x >= 7 && x < 10 && y >= 6 && y < 9);
  const kept = Array.from(triangles).filter((_, c) => {
    const q = Math.floor(c / 6);
    return !hole(q % n, Math.floor(q / n));
  });
  return { positions, triangles: kept };
}

/** A closed sphere with a noisy radius: its faces look every way, so charting by direction alone would crumble. */
function bumpy(rings: number, noise: number): UvPart {
  let seed = 5;
  const random = () => (seed = (seed * 1103515245 + 12345) >>> 0) / 2 ** 32;
  const round = weld(sphere(rings));
  const positions = Array.from(round.positions);
  for (let i = 0; i < positions.length; i += 3) {
    const r = 1 + noise * (random() - 0.5);
    for (let k = 0; k < 3; k++) positions[i + k] *= r;
  }
  return { positions, triangles: round.triangles };
}

/** The same surface with points at one place joined into one. */
function weld(part: UvPart): UvPart {
  const key = new Map<string, number>();
  const positions: number[] = [];
  const remap: number[] = [];
  for (let i = 0; i < part.positions.length / 3; i++) {
    const p = [0, 1, 2].map((k) => Math.round(part.positions[3 * i + k] * 1e6) / 1e6);
    const k = p.join(',');
    if (!key.has(k)) key.set(k, positions.push(...p) / 3 - 1);
    remap.push(key.get(k)!);
  }
  const triangles: number[] = [];
  for (let t = 0; t < part.triangles.length; t += 3) {
    const [a, b, c] = [0, 1, 2].map((k) => remap[part.triangles[t + k]]);
    if (a !== b && b !== c && a !== c) triangles.push(a, b, c);
  }
  return { positions, triangles };
}

/** A dome laid in one island without folds, relaxed or not, and relaxing does not make it worse. */
function domeChecks(e: UvExports) {
  const cap = sphere(20, 0);
  cap.triangles = Array.from(cap.triangles).slice(0, 6 * 40 * 9); // the rings above the equator: a dome
  let previous = Infinity;
  for (const relax of [0, 10]) {
    const l = layout(e, cap, { relax });
    assertSound(l, cap, `dome relax ${relax}`);
    assert.equal(l.islands, 1);
    let folds = 0;
    for (let t = 0; t < cap.triangles.length / 3; t++) {
      const [a, b, c] = [0, 1, 2].map((k) => cap.triangles[3 * t + k]);
      const p = (i: number) => [0, 1, 2].map((k) => cap.positions[3 * i + k]);
      const [pa, pb, pc] = [p(a), p(b), p(c)];
      const u = pb.map((x, k) => x - pa[k]);
      const v = pc.map((x, k) => x - pa[k]);
      const area = Math.hypot(u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]);
      if (area > 1e-9 && !(uvArea(l, t) > 0)) folds++;
    }
    assert.equal(folds, 0, `relax ${relax}`);
    assert.ok(l.stretch < 1.25 && l.stretch <= previous + 1e-3, `relax ${relax}: stretch ${l.stretch}`);
    previous = l.stretch;
  }
}

test('a curved island is laid without folds, and relaxing does not make it worse', async () => domeChecks(await engine()));

test(
  'past the factor budget, conjugate gradients lay the same shapes as soundly, and every iterative solve ran',
  { skip: iterativeBytes ? false : `no ${ITERATIVE.pathname}: the test build of the UV engine (tiny factor budget) was not linked` },
  async () => {
    await squareChecks(iterativeBytes!);
    const e = await instantiateUvEngine(iterativeBytes!);
    surfaceChecks(e);
    domeChecks(e);
    const solves = (e as UvExports & { uv_iterative_solves(kind: number): number }).uv_iterative_solves;
    const ran = ['Tutte', 'LSCM over the factored blocks', 'LSCM with Jacobi', 'ARAP'].map((name, kind) => [name, solves(kind)] as const);
    for (const [name, count] of ran) assert.ok(count > 0, `${name}: no solve by conjugate gradients (${JSON.stringify(ran)})`);
  },
);

test('islands stand upright, weights scale them, squares keep them apart', async () => {
  const e = await engine();
  // a tall strip: its top (y = 3) lands above its bottom in the square, and below it when up is -y
  const strip = grid(4, 1, 3);
  for (const [up, sign] of [[[0, 1, 0], 1], [[0, -1, 0], -1]] as const) {
    const l = layout(e, { ...strip, up });
    const v = (point: number) => l.uv[2 * l.cornerVertex[Array.from(strip.triangles).indexOf(point)] + 1];
    const top = (strip.positions.length / 3) - 1;
    assert.ok(sign * (v(top) - v(0)) > 0.5, `up ${up}: bottom ${v(0)}, top ${v(top)}`);
    assert.equal(l.upsideDown, false);
  }
  // two equal squares apart; the second weighted four times lays four times larger
  const pair = merge(grid(2), grid(2, 1, 1, 3));
  const triangles = pair.triangles.length / 3;
  const weights = Array.from({ length: triangles }, (_, t) => (t < triangles / 2 ? 1 : 4));
  const weighted = layout(e, { ...pair, weights });
  assert.equal(weighted.islands, 2);
  const areas = [0, 0];
  for (let t = 0; t < triangles; t++) areas[weighted.triangleIsland[t]] += uvArea(weighted, t);
  assert.ok(Math.abs(areas[1] / areas[0] - 4) < 0.05, `areas ${areas}`);
  // one square each: both islands fill their own square
  const groups = Array.from({ length: triangles }, (_, t) => (t < triangles / 2 ? 0 : 7));
  const squared = layout(e, { ...pair, groups }, { margin: 0.02 });
  assert.equal(squared.islands, 2);
  assert.ok(squared.coverage > 0.85, `coverage ${squared.coverage}`);
  for (let i = 0; i < squared.vertexPoint.length; i++) {
    const x = squared.uv[2 * i];
    assert.ok(x >= 0.019 && x <= 0.981, `margin kept: ${x}`);
  }
});

test('every reservation is freed: 200 unfolds leave the memory where one left it', async () => {
  const e = await engine();
  const part: UvPart = { positions: cubePositions, triangles: cubeTriangles, seams: [0, 4, 1, 5, 2, 6, 3, 7] };
  layout(e, part);
  const bad: UvPart = { positions: cubePositions, triangles: [0, 1, 8] };
  const size = e.memory.buffer.byteLength;
  for (let i = 0; i < 200; i++) {
    layout(e, part);
    assert.deepEqual(unfoldPart(e, bad), { error: UV_NOT_A_SURFACE });
  }
  assert.equal(e.memory.buffer.byteLength, size);
  // and what was reserved can be reserved again at the same place
  const a = e.uv_alloc(1 << 20);
  e.uv_free(a, 1 << 20);
  assert.equal(e.uv_alloc(1 << 20), a);
});

test('the worker checks the lists before it loads the module, and tells each failure in its own words', async () => {
  let loads = 0;
  const load = async () => {
    loads++;
    return engine();
  };
  const cases: [string, UvPart, string][] = [
    ['weights short', { ...square, weights: [1] }, 'The UV engine takes one weight a triangle: 1 for 2.'],
    ['squares long', { ...square, groups: [0, 0, 1] }, 'The UV engine takes one square a triangle: 3 for 2.'],
    ['half a triangle', { ...square, triangles: [0, 1, 2, 3] }, UV_NOT_A_SURFACE],
  ];
  for (const [name, part, message] of cases) {
    assert.deepEqual(await runUvRequest({ parts: [square, part], margin: 0.01 }, load), { kind: 'failed', message }, name);
  }
  assert.equal(loads, 0);
  const named9 = await runUvRequest({ parts: [{ ...square, triangles: [0, 1, 9, 0, 2, 3] }] }, load);
  assert.deepEqual(named9, { kind: 'failed', message: UV_NOT_A_SURFACE });
  const unread = await runUvRequest({ parts: [square] }, async () => {
    throw new Error('The UV engine could not be read (404).');
  });
  assert.deepEqual(unread, { kind: 'failed', message: 'The UV engine could not be read (404).' });
  const stopped = await runUvRequest({ parts: [square, square] }, load, () => true);
  assert.deepEqual(stopped, { kind: 'failed', message: 'The unwrap was stopped.' });
  const done = await runUvRequest({ parts: [square, { ...square, weights: new Float32Array([1, 2]), up: [0, 0, 1] }] }, load);
  assert.equal(done.kind, 'done');
  if (done.kind !== 'done') return;
  assert.equal(done.layouts.length, 2);
  assert.ok(Number.isInteger(done.ms) && done.ms >= 0);
  for (const l of done.layouts) assertSound(l, square, 'done');
});

test('the page client: a stop fails at once and drops the late answer; without workers the module is read once, and again after a failure', async () => {
  const g = globalThis as Record<string, unknown>;
  g.document = { baseURI: 'http://page.test/studio/' };
  class FakeWorker {
    onmessage: ((e: { data: unknown }) => void) | null = null;
    onerror: ((e: { preventDefault(): void }) => void) | null = null;
    posted: { parts: UvPart[] }[] = [];
    terminated = false;
    url: string;
    constructor(url: URL) {
      this.url = String(url);
      workers.push(this);
    }
    postMessage(m: { parts: UvPart[] }) {
      this.posted.push(m);
    }
    terminate() {
      this.terminated = true;
    }
  }
  const workers: FakeWorker[] = [];
  g.Worker = FakeWorker;

  const stop = new AbortController();
  const stopped = unwrapWithUvEngine([square], { signal: stop.signal, relax: 3 });
  assert.equal(workers[0].url, 'http://page.test/assets/uvEngine.worker.js');
  assert.deepEqual(workers[0].posted[0].parts, [square]);
  stop.abort();
  await assert.rejects(stopped, { message: 'The unwrap was stopped.' });
  assert.ok(workers[0].terminated);
  workers[0].onmessage?.({ data: { kind: 'failed', message: 'late' } }); // dropped: the unwrap already failed

  const done = unwrapWithUvEngine([square]);
  workers[1].onmessage?.({ data: { kind: 'done', layouts: [], ms: 4 } });
  assert.deepEqual(await done, []);
  const failed = unwrapWithUvEngine([square]);
  workers[2].onmessage?.({ data: { kind: 'failed', message: 'The UV engine takes one square a triangle: 1 for 2.' } });
  await assert.rejects(failed, { message: 'The UV engine takes one square a triangle: 1 for 2.' });
  assert.ok(workers.every((w) => w.terminated));

  // a worker that cannot start hands the unwrap to the page's thread, which reads the module itself
  const fetched: string[] = [];
  let refuse = true;
  const realFetch = g.fetch;
  g.fetch = async (url: URL) => {
    fetched.push(String(url));
    return refuse ? new Response('', { status: 404 }) : new Response(moduleBytes);
  };
  const unstarted = unwrapWithUvEngine([square]);
  workers[3].onerror?.({ preventDefault() {} });
  await assert.rejects(unstarted, { message: 'The UV engine could not be read (404).' });
  delete g.Worker;
  refuse = false;
  const [first] = await unwrapWithUvEngine([square]);
  assert.equal(first.islands, 1);
  await unwrapWithUvEngine([square, square]);
  await assert.rejects(unwrapWithUvEngine([{ ...square, weights: [1, 2, 3] }]), { message: 'The UV engine takes one weight a triangle: 3 for 2.' });
  assert.deepEqual(fetched, ['http://page.test/assets/quorvane-uv.wasm', 'http://page.test/assets/quorvane-uv.wasm']);
  g.fetch = realFetch;
  delete g.document;
});
