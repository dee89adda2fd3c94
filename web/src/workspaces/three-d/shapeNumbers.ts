// What the 3D editor reads out of each shape of a model as it opens: its
// points and normals as plain numbers, its triangles' corners, its
// fingerprint and its bounds. A model of millions of triangles takes seconds
// of this, so it runs in shapes.worker on copies of the shapes' numbers; the
// same function runs on the page's thread where no worker starts.
import { unwrapFingerprint } from './unwrapFile';

export type NumberArray = Float32Array | Uint32Array | Uint16Array | Uint8Array | Int32Array | Int16Array | Int8Array;

/**
 * An attribute's numbers as three.js holds them: item i's first number at
 * `i * stride + offset` (interleaved data has a stride of its own), integers
 * read as fractions when `normalized`.
 */
export interface AttributeNumbers {
  array: NumberArray;
  count: number;
  stride: number;
  offset: number;
  normalized: boolean;
}

export interface ShapeNumbersAsk {
  position: AttributeNumbers;
  normal?: AttributeNumbers;
  index?: NumberArray;
}

export interface ShapeNumbers {
  positions: Float32Array;
  normals?: Float32Array;
  index?: Uint32Array;
  fingerprint: number;
  /** the points' box, and the sphere three.js puts around them (the box's centre, the farthest point's distance) */
  min: [number, number, number];
  max: [number, number, number];
  radius: number;
}

export interface ShapesRequest {
  id: number;
  shapes: ShapeNumbersAsk[];
}

export type ShapesAnswer = { id: number; shapes: ShapeNumbers[] } | { id: number; error: string };

/** An integer of a normalized attribute as the fraction it stands for (three.js's own scaling). */
function fraction(array: NumberArray): (v: number) => number {
  if (array instanceof Uint32Array) return (v) => v / 4294967295.0;
  if (array instanceof Uint16Array) return (v) => v / 65535.0;
  if (array instanceof Uint8Array) return (v) => v / 255.0;
  if (array instanceof Int32Array) return (v) => Math.max(v / 2147483647.0, -1.0);
  if (array instanceof Int16Array) return (v) => Math.max(v / 32767.0, -1.0);
  if (array instanceof Int8Array) return (v) => Math.max(v / 127.0, -1.0);
  return (v) => v;
}

/** The first three numbers of every item, plain. */
export function plainNumbers(a: AttributeNumbers): Float32Array {
  const out = new Float32Array(a.count * 3);
  const { array, stride, offset } = a;
  if (a.normalized) {
    const f = fraction(array);
    for (let i = 0; i < a.count; i++) for (let c = 0; c < 3; c++) out[i * 3 + c] = f(array[i * stride + offset + c]);
  } else for (let i = 0; i < a.count; i++) for (let c = 0; c < 3; c++) out[i * 3 + c] = array[i * stride + offset + c];
  return out;
}

function bounds(p: Float32Array): Pick<ShapeNumbers, 'min' | 'max' | 'radius'> {
  const min: [number, number, number] = [Infinity, Infinity, Infinity];
  const max: [number, number, number] = [-Infinity, -Infinity, -Infinity];
  for (let i = 0; i < p.length; i += 3)
    for (let c = 0; c < 3; c++) {
      if (p[i + c] < min[c]) min[c] = p[i + c];
      if (p[i + c] > max[c]) max[c] = p[i + c];
    }
  const centre = [0, 1, 2].map((c) => (min[c] + max[c]) * 0.5);
  let far = 0;
  for (let i = 0; i < p.length; i += 3) {
    const dx = centre[0] - p[i],
      dy = centre[1] - p[i + 1],
      dz = centre[2] - p[i + 2];
    far = Math.max(far, dx * dx + dy * dy + dz * dz);
  }
  return { min, max, radius: Math.sqrt(far) };
}

export function shapeNumbers(ask: ShapeNumbersAsk): ShapeNumbers {
  const positions = plainNumbers(ask.position);
  const normals = ask.normal ? plainNumbers(ask.normal) : undefined;
  const index = ask.index ? Uint32Array.from(ask.index) : undefined;
  return { positions, normals, index, fingerprint: unwrapFingerprint(positions, index ?? []), ...bounds(positions) };
}

/** The buffers of the answer, to hand over rather than copy. */
export function shapeBuffers(shapes: ShapeNumbers[]): ArrayBuffer[] {
  return shapes.flatMap((s) => [s.positions, s.normals, s.index].filter((a) => a !== undefined).map((a) => a.buffer as ArrayBuffer));
}
