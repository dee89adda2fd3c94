// node main.mjs <quorvane-uv.wasm>: unfolds each shape with relax 0 and 10 and
// prints the time, islands and stretch.
import { readFileSync } from 'node:fs';

const { instance } = await WebAssembly.instantiate(readFileSync(process.argv[2]), {});
const e = instance.exports;

function sphere(rings) {
  const positions = [];
  const triangles = [];
  const columns = 2 * rings;
  for (let i = 0; i <= rings; i++)
    for (let j = 0; j <= columns; j++) {
      const theta = (Math.PI * i) / rings;
      const phi = (Math.PI * j) / rings;
      positions.push(Math.sin(theta) * Math.cos(phi), Math.cos(theta), Math.sin(theta) * Math.sin(phi));
    }
  const id = (i, j) => i * (columns + 1) + j;
  for (let i = 0; i < rings; i++)
    for (let j = 0; j < columns; j++) {
      if (i < rings - 1) triangles.push(id(i, j), id(i + 1, j + 1), id(i + 1, j));
      if (i > 0) triangles.push(id(i, j), id(i, j + 1), id(i + 1, j + 1));
    }
  return { positions, triangles };
}

function torus(n) {
  const positions = [];
  const triangles = [];
  for (let i = 0; i < n; i++)
    for (let j = 0; j < 2 * n; j++) {
      const a = (2 * Math.PI * i) / n;
      const b = (Math.PI * j) / n;
      positions.push((2 + Math.cos(a)) * Math.cos(b), Math.sin(a), (2 + Math.cos(a)) * Math.sin(b));
    }
  const id = (i, j) => (i % n) * 2 * n + (j % (2 * n));
  for (let i = 0; i < n; i++)
    for (let j = 0; j < 2 * n; j++) triangles.push(id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j), id(i + 1, j + 1), id(i, j + 1));
  return { positions, triangles };
}

function unfold({ positions, triangles }, relax) {
  const p = e.uv_alloc(positions.length * 4);
  const t = e.uv_alloc(triangles.length * 4);
  new Float32Array(e.memory.buffer, p, positions.length).set(positions);
  new Uint32Array(e.memory.buffer, t, triangles.length).set(triangles);
  const started = performance.now();
  const answer = e.uv_unfold(p, positions.length / 3, t, triangles.length / 3, 0, 0, 0.01, relax, 0, 0, 0, 0, 0, 1, 0);
  const ms = performance.now() - started;
  const result = { answer, ms, islands: e.uv_islands(), stretch: e.uv_stretch(), coverage: e.uv_coverage() };
  e.uv_free(p, 0);
  e.uv_free(t, 0);
  e.uv_release();
  return result;
}

for (const [name, shape] of [['sphere 50', sphere(50)], ['sphere 100', sphere(100)], ['sphere 200', sphere(200)], ['torus 100', torus(100)]]) {
  for (const relax of [0, 10]) {
    const r = unfold(shape, relax);
    console.log(
      `${name.padEnd(11)} ${String(shape.triangles.length / 3).padStart(7)} faces  relax ${String(relax).padStart(2)}  ` +
        `${r.ms.toFixed(0).padStart(6)} ms  islands ${r.islands}  stretch ${r.stretch.toFixed(3)}  coverage ${r.coverage.toFixed(3)}` +
        (r.answer ? `  answer ${r.answer}` : ''),
    );
  }
}
console.log(`memory ${(e.memory.buffer.byteLength / 1048576).toFixed(0)} MiB`);
