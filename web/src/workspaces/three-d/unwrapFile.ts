// The saved unwrap of a model: "QVUV", a version (2 when every layout names
// its shape, 1 when none does) and a zlib stream of 32-bit little-endian words.
// xref and index are difference-coded, which makes them compress well.
import { zlibDeflate } from '../../base/png';
import { zlibInflate } from '../../base/inflate';

export interface UnwrapLayout {
  /** the model's shape this layout is of; null or left out alike when none is named */
  shape?: number | null;
  source: number;
  fingerprint: number;
  xref: number[];
  uv: number[];
  index: number[];
}

export interface Unwrap {
  islands: number;
  layouts: UnwrapLayout[];
}

export const UNWRAP_NOT_A_FILE = "The model's saved unwrap is not an unwrap file.";
export const UNWRAP_NEWER = "The model's unwrap was saved by a newer Quorvane: update to open it.";
export const UNWRAP_DAMAGED = "The model's saved unwrap is damaged.";
export const UNWRAP_MIXED_SHAPES = 'An unwrap names the shape of some of its parts and not of others.';

const MAGIC = [0x51, 0x56, 0x55, 0x56]; // "QVUV"

/**
 * The most an unwrap's body may come to: 32 M words, some 4 M vertices with
 * their triangles, past what a page lays out or the server takes as one file.
 * The reader stops inflating there, so a small hostile stream cannot fill memory.
 */
export const UNWRAP_MAX_BODY_BYTES = 128 << 20;

const named = (l: UnwrapLayout) => l.shape !== undefined && l.shape !== null;
const whole = (v: number, below: number) => Number.isInteger(v) && v >= 0 && v < below;

/** Why the file's reader would call this layout damaged, or null when it would take it. */
function layoutRefusal(l: UnwrapLayout, at: number): string | null {
  const part = `Layout ${at + 1} of the unwrap`;
  const n = l.xref.length;
  if (!whole(l.source, 2 ** 32)) return `${part} is of a shape of ${l.source} points: a count is a whole number.`;
  if (l.uv.length !== 2 * n) return `${part} has ${n} vertices and ${l.uv.length} coordinates: it takes two a vertex.`;
  if (l.index.length % 3 !== 0) return `${part} has ${l.index.length} corners: triangles take three each.`;
  const point = l.xref.findIndex((v) => !whole(v, l.source));
  if (point >= 0) return `${part} has vertex ${point} on point ${l.xref[point]}, and its shape has ${l.source} points.`;
  const corner = l.index.findIndex((v) => !whole(v, n));
  if (corner >= 0) return `${part} has corner ${corner} on vertex ${l.index[corner]}, and it has ${n} vertices.`;
  return null;
}

/**
 * The file's bytes. Throws with a sentence for what its reader would call
 * damaged (or mixed): a layout's counts, points or corners out of range, or a
 * body past UNWRAP_MAX_BODY_BYTES.
 */
export function writeUnwrapFile(unwrap: Unwrap): Uint8Array {
  const naming = unwrap.layouts.filter(named).length;
  if (naming !== 0 && naming !== unwrap.layouts.length) throw new Error(UNWRAP_MIXED_SHAPES);
  unwrap.layouts.forEach((l, at) => {
    const refusal = layoutRefusal(l, at);
    if (refusal) throw new Error(refusal);
  });
  const version = naming > 0 ? 2 : 1;
  let words = 2;
  for (const l of unwrap.layouts) words += (version === 2 ? 5 : 4) + l.xref.length * 3 + l.index.length;
  if (words * 4 > UNWRAP_MAX_BODY_BYTES) throw new Error(`The unwrap comes to ${Math.ceil((words * 4) / 2 ** 20)} MiB; an unwrap file holds ${UNWRAP_MAX_BODY_BYTES / 2 ** 20} MiB at most.`);
  const body = new DataView(new ArrayBuffer(words * 4));
  let at = 0;
  const u32 = (v: number) => {
    body.setUint32(at, v >>> 0, true);
    at += 4;
  };
  u32(unwrap.layouts.length);
  u32(unwrap.islands);
  for (const l of unwrap.layouts) {
    if (version === 2) u32(l.shape!);
    u32(l.source);
    u32(l.fingerprint);
    u32(l.xref.length);
    u32(l.index.length);
    let prev = 0;
    for (const v of l.xref) {
      u32(v - prev);
      prev = v;
    }
    for (const c of l.uv) {
      body.setFloat32(at, c, true);
      at += 4;
    }
    prev = 0;
    for (const v of l.index) {
      u32(v - prev);
      prev = v;
    }
  }
  const packed = zlibDeflate(new Uint8Array(body.buffer));
  const out = new Uint8Array(8 + packed.length);
  out.set(MAGIC);
  new DataView(out.buffer).setUint32(4, version, true);
  out.set(packed, 8);
  return out;
}

/** The unwrap, or the sentence that says why the file cannot be one. Never throws. */
export function readUnwrapFile(bytes: Uint8Array): { unwrap: Unwrap } | { error: string } {
  try {
    return readUnchecked(bytes);
  } catch {
    // whatever a file could still make fail here (memory the page cannot have) is damage too
    return { error: UNWRAP_DAMAGED };
  }
}

function readUnchecked(bytes: Uint8Array): { unwrap: Unwrap } | { error: string } {
  if (bytes.length < 8 || MAGIC.some((b, i) => bytes[i] !== b)) return { error: UNWRAP_NOT_A_FILE };
  const version = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength).getUint32(4, true);
  if (version > 2) return { error: UNWRAP_NEWER };
  if (version < 1) return { error: UNWRAP_DAMAGED };
  const body = zlibInflate(bytes.subarray(8), UNWRAP_MAX_BODY_BYTES);
  if (!body || body.length < 8 || body.length % 4 !== 0) return { error: UNWRAP_DAMAGED };
  const view = new DataView(body.buffer, body.byteOffset, body.byteLength);
  const total = body.length / 4;
  let word = 0;
  const left = () => total - word;
  const u32 = () => view.getUint32(4 * word++, true);
  const count = u32();
  const islands = u32();
  const head = version === 2 ? 5 : 4;
  const layouts: UnwrapLayout[] = [];
  for (let m = 0; m < count; m++) {
    // every length is checked against the words still there before anything is made for it
    if (left() < head) return { error: UNWRAP_DAMAGED };
    const shape = version === 2 ? u32() : undefined;
    const source = u32();
    const fingerprint = u32();
    const n = u32();
    const k = u32();
    if (k % 3 !== 0 || n * 3 + k > left()) return { error: UNWRAP_DAMAGED };
    const xref = new Array<number>(n);
    let prev = 0;
    for (let i = 0; i < n; i++) {
      prev = (prev + u32()) >>> 0;
      if (prev >= source) return { error: UNWRAP_DAMAGED };
      xref[i] = prev;
    }
    const uv = new Array<number>(2 * n);
    for (let i = 0; i < 2 * n; i++) uv[i] = view.getFloat32(4 * word++, true);
    const index = new Array<number>(k);
    prev = 0;
    for (let i = 0; i < k; i++) {
      prev = (prev + u32()) >>> 0;
      if (prev >= n) return { error: UNWRAP_DAMAGED };
      index[i] = prev;
    }
    layouts.push(shape === undefined ? { source, fingerprint, xref, uv, index } : { shape, source, fingerprint, xref, uv, index });
  }
  if (left() !== 0) return { error: UNWRAP_DAMAGED };
  return { unwrap: { islands, layouts } };
}

/** A stable 32-bit fingerprint of a mesh's geometry (FNV-1a over the positions' float bits and the indices). */
export function unwrapFingerprint(positions: ArrayLike<number>, index: ArrayLike<number>): number {
  const f = new Float32Array(1);
  const bits = new Uint32Array(f.buffer);
  let h = 0x811c9dc5;
  const mix = (v: number) => {
    for (let s = 0; s < 32; s += 8) h = Math.imul(h ^ ((v >>> s) & 0xff), 0x01000193);
  };
  mix(positions.length);
  for (let i = 0; i < positions.length; i++) {
    f[0] = positions[i];
    mix(bits[0]);
  }
  mix(index.length);
  for (let i = 0; i < index.length; i++) mix(index[i] >>> 0);
  return h >>> 0;
}
