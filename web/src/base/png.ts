// PNG encoding and zlib streams with a deflate of our own (zlib's level 6: lazy
// LZ77 over hash chains, Huffman codes built per block): no dependency, for the
// screenshots and canvases the page hands to png.worker and for unwrap files.

const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

export function crc32(bytes: Uint8Array, crc = 0): number {
  let c = ~crc >>> 0;
  for (let i = 0; i < bytes.length; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return ~c >>> 0;
}

export function adler32(bytes: Uint8Array): number {
  let a = 1;
  let b = 0;
  for (let i = 0; i < bytes.length;) {
    // 5552 bytes keep both sums inside 32 bits before the modulo
    const end = Math.min(bytes.length, i + 5552);
    for (; i < end; i++) {
      a += bytes[i];
      b += a;
    }
    a %= 65521;
    b %= 65521;
  }
  return ((b << 16) | a) >>> 0;
}

class BitWriter {
  private out: Uint8Array;
  private length = 0;
  private bits = 0;
  private count = 0;
  constructor(size: number) {
    this.out = new Uint8Array(Math.max(64, size));
  }
  /** Writes the low `n` bits of `value`, least significant first. */
  write(value: number, n: number): void {
    this.bits |= value << this.count;
    this.count += n;
    while (this.count >= 8) {
      this.byte(this.bits & 0xff);
      this.bits >>>= 8;
      this.count -= 8;
    }
  }
  /** Huffman codes go out most significant bit first. */
  code(code: number, n: number): void {
    let r = 0;
    for (let i = 0; i < n; i++) r |= ((code >> i) & 1) << (n - 1 - i);
    this.write(r, n);
  }
  byte(b: number): void {
    if (this.length === this.out.length) {
      const grown = new Uint8Array(this.out.length * 2);
      grown.set(this.out);
      this.out = grown;
    }
    this.out[this.length++] = b;
  }
  /** Pads to the next byte, as a stored block needs. */
  align(): void {
    if (this.count > 0) this.byte(this.bits & 0xff);
    this.bits = 0;
    this.count = 0;
  }
  finish(): Uint8Array {
    if (this.count > 0) this.byte(this.bits & 0xff);
    this.bits = 0;
    this.count = 0;
    return this.out.subarray(0, this.length);
  }
}

const LEN_BASE = [3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258];
const LEN_EXTRA = [0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0];
const DIST_BASE = [1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577];
const DIST_EXTRA = [0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13];

// zlib's level-6 settings: lazy matching, chains of 128 candidates, and blocks
// of 16383 symbols each sent as stored, fixed or dynamic Huffman, whichever is smallest.
const WINDOW = 32768;
const MAX_DIST = WINDOW - 262;
const HASH_BITS = 15;
const GOOD_LENGTH = 8;
const MAX_LAZY = 16;
const NICE_LENGTH = 128;
const MAX_CHAIN = 128;
const TOO_FAR = 4096;
const BLOCK_SYMBOLS = 16383;
const CODE_LENGTH_ORDER = [16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15];

const LEN_CODE = (() => {
  const t = new Uint8Array(259);
  for (let li = 0; li < LEN_BASE.length; li++) for (let l = LEN_BASE[li]; l < 259; l++) t[l] = li;
  return t;
})();
const DIST_CODE = (() => {
  const t = new Uint8Array(WINDOW + 1);
  for (let di = 0; di < DIST_BASE.length; di++) for (let d = DIST_BASE[di]; d <= WINDOW; d++) t[d] = di;
  return t;
})();

/** Code lengths of at most `limit` bits for the frequencies; at least two codes, so every decoder takes the tree. */
function codeLengths(freq: ArrayLike<number>, limit: number): Uint8Array {
  const lengths = new Uint8Array(freq.length);
  const f = Array.from(freq);
  const used: number[] = [];
  for (let i = 0; i < f.length; i++) if (f[i] > 0) used.push(i);
  if (used.length < 2) {
    const one = used.length ? used[0] : 0;
    lengths[one] = 1;
    lengths[one === 0 ? 1 : 0] = 1;
    return lengths;
  }
  for (;;) {
    const leaves = used.slice().sort((a, b) => f[a] - f[b] || a - b);
    const m = leaves.length;
    const weight = new Float64Array(2 * m);
    const parent = new Int32Array(2 * m);
    for (let k = 0; k < m; k++) weight[k] = f[leaves[k]];
    let leaf = 0;
    let inner = m;
    let next = m;
    const lightest = () => (leaf < m && (inner >= next || weight[leaf] <= weight[inner]) ? leaf++ : inner++);
    for (; next < 2 * m - 1; next++) {
      const a = lightest();
      const b = lightest();
      weight[next] = weight[a] + weight[b];
      parent[a] = parent[b] = next;
    }
    const depth = new Uint8Array(2 * m);
    let deepest = 0;
    for (let k = 2 * m - 3; k >= 0; k--) {
      depth[k] = depth[parent[k]] + 1;
      if (k < m && depth[k] > deepest) deepest = depth[k];
    }
    if (deepest <= limit) {
      for (let k = 0; k < m; k++) lengths[leaves[k]] = depth[k];
      return lengths;
    }
    // too deep: flatten the frequencies and build again
    for (const i of used) f[i] = (f[i] + 1) >> 1;
  }
}

/** The canonical codes of the lengths. */
function canonicalCodes(lengths: Uint8Array): Uint16Array {
  const count = new Uint16Array(16);
  for (const l of lengths) count[l]++;
  count[0] = 0;
  const next = new Uint16Array(16);
  for (let bits = 1, code = 0; bits < 16; bits++) {
    code = (code + count[bits - 1]) << 1;
    next[bits] = code;
  }
  const codes = new Uint16Array(lengths.length);
  for (let i = 0; i < lengths.length; i++) if (lengths[i]) codes[i] = next[lengths[i]]++;
  return codes;
}

interface Tree {
  lengths: Uint8Array;
  codes: Uint16Array;
}
const tree = (lengths: Uint8Array): Tree => ({ lengths, codes: canonicalCodes(lengths) });
const FIXED_LIT = tree(Uint8Array.from({ length: 288 }, (_, i) => (i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8)));
const FIXED_DIST = tree(new Uint8Array(30).fill(5));

/** The code-length symbols of one tree's lengths: runs become 16 (repeat), 17 and 18 (zeros). */
function runLengths(lengths: Uint8Array, count: number, out: number[]): void {
  for (let i = 0; i < count;) {
    const l = lengths[i];
    let run = 1;
    while (i + run < count && lengths[i + run] === l) run++;
    i += run;
    if (l === 0) {
      for (; run >= 11; run -= Math.min(138, run)) out.push(18, Math.min(138, run) - 11);
      if (run >= 3) out.push(17, run - 3);
      else for (; run > 0; run--) out.push(0, 0);
    } else {
      out.push(l, 0);
      for (run--; run >= 3; run -= Math.min(6, run)) out.push(16, Math.min(6, run) - 3);
      for (; run > 0; run--) out.push(l, 0);
    }
  }
}
const RUN_EXTRA = [2, 3, 7];

/** A zlib stream of `data`, compressed as zlib does at level 6. */
export function zlibDeflate(data: Uint8Array): Uint8Array {
  const w = new BitWriter(data.length / 2 + 64);
  w.byte(0x78);
  w.byte(0x9c); // 32K window, the default level
  const n = data.length;
  const head = new Int32Array(1 << HASH_BITS).fill(-1);
  const prev = new Int32Array(WINDOW);
  const hash = (i: number) => (((data[i] << 16) | (data[i + 1] << 8) | data[i + 2]) * 2654435761) >>> (32 - HASH_BITS);
  /** Files position i under its hash and answers the previous position there. */
  const insert = (i: number) => {
    const h = hash(i);
    const before = head[h];
    prev[i & (WINDOW - 1)] = before;
    head[h] = i;
    return before;
  };

  const lits = new Uint16Array(BLOCK_SYMBOLS);
  const dists = new Uint16Array(BLOCK_SYMBOLS);
  let symbols = 0;
  let blockStart = 0;
  let blockBytes = 0;

  const sendSymbols = (lit: Tree, dist: Tree) => {
    for (let s = 0; s < symbols; s++) {
      const d = dists[s];
      if (d === 0) {
        w.code(lit.codes[lits[s]], lit.lengths[lits[s]]);
        continue;
      }
      const li = LEN_CODE[lits[s]];
      w.code(lit.codes[257 + li], lit.lengths[257 + li]);
      if (LEN_EXTRA[li]) w.write(lits[s] - LEN_BASE[li], LEN_EXTRA[li]);
      const di = DIST_CODE[d];
      w.code(dist.codes[di], dist.lengths[di]);
      if (DIST_EXTRA[di]) w.write(d - DIST_BASE[di], DIST_EXTRA[di]);
    }
    w.code(lit.codes[256], lit.lengths[256]);
  };

  const flush = (last: boolean) => {
    const litFreq = new Uint32Array(286);
    const distFreq = new Uint32Array(30);
    litFreq[256] = 1;
    for (let s = 0; s < symbols; s++) {
      if (dists[s] === 0) litFreq[lits[s]]++;
      else {
        litFreq[257 + LEN_CODE[lits[s]]]++;
        distFreq[DIST_CODE[dists[s]]]++;
      }
    }
    const cost = (lit: Tree, dist: Tree) => {
      let bits = 0;
      for (let i = 0; i < 286; i++) bits += litFreq[i] * (lit.lengths[i] + (i > 256 ? LEN_EXTRA[i - 257] : 0));
      for (let i = 0; i < 30; i++) bits += distFreq[i] * (dist.lengths[i] + DIST_EXTRA[i]);
      return bits;
    };
    const lit = tree(codeLengths(litFreq, 15));
    const dist = tree(codeLengths(distFreq, 15));
    let hlit = 286;
    while (hlit > 257 && lit.lengths[hlit - 1] === 0) hlit--;
    let hdist = 30;
    while (hdist > 1 && dist.lengths[hdist - 1] === 0) hdist--;
    const runs: number[] = [];
    runLengths(lit.lengths, hlit, runs);
    runLengths(dist.lengths, hdist, runs);
    const runFreq = new Uint32Array(19);
    for (let r = 0; r < runs.length; r += 2) runFreq[runs[r]]++;
    const lengthTree = tree(codeLengths(runFreq, 7));
    let hclen = 19;
    while (hclen > 4 && lengthTree.lengths[CODE_LENGTH_ORDER[hclen - 1]] === 0) hclen--;
    let dynamicBits = 14 + 3 * hclen + cost(lit, dist);
    for (let r = 0; r < runs.length; r += 2) dynamicBits += lengthTree.lengths[runs[r]] + (runs[r] >= 16 ? RUN_EXTRA[runs[r] - 16] : 0);
    const fixedBits = cost(FIXED_LIT, FIXED_DIST);
    // a stored block starts on a byte and carries its length twice
    const storedBits = blockBytes <= 0xffff ? 7 + 32 + 8 * blockBytes : Infinity;

    w.write(last ? 1 : 0, 1);
    if (storedBits <= Math.min(fixedBits, dynamicBits)) {
      w.write(0, 2);
      w.align();
      w.byte(blockBytes & 0xff);
      w.byte(blockBytes >> 8);
      w.byte(~blockBytes & 0xff);
      w.byte((~blockBytes >> 8) & 0xff);
      for (let i = blockStart; i < blockStart + blockBytes; i++) w.byte(data[i]);
    } else if (fixedBits <= dynamicBits) {
      w.write(1, 2);
      sendSymbols(FIXED_LIT, FIXED_DIST);
    } else {
      w.write(2, 2);
      w.write(hlit - 257, 5);
      w.write(hdist - 1, 5);
      w.write(hclen - 4, 4);
      for (let i = 0; i < hclen; i++) w.write(lengthTree.lengths[CODE_LENGTH_ORDER[i]], 3);
      for (let r = 0; r < runs.length; r += 2) {
        const sym = runs[r];
        w.code(lengthTree.codes[sym], lengthTree.lengths[sym]);
        if (sym >= 16) w.write(runs[r + 1], RUN_EXTRA[sym - 16]);
      }
      sendSymbols(lit, dist);
    }
    blockStart += blockBytes;
    blockBytes = 0;
    symbols = 0;
  };
  const emit = (litOrLength: number, dist: number) => {
    lits[symbols] = litOrLength;
    dists[symbols] = dist;
    symbols++;
    blockBytes += dist ? litOrLength : 1;
    if (symbols === BLOCK_SYMBOLS) flush(false);
  };

  /** The longest match at i longer than `shorter`, among the chain from `candidate`; length 2 when none. */
  const longest = (i: number, candidate: number, shorter: number): [number, number] => {
    let chain = shorter >= GOOD_LENGTH ? MAX_CHAIN >> 2 : MAX_CHAIN;
    const most = Math.min(258, n - i);
    let best = Math.max(2, shorter);
    let found = 2;
    let dist = 0;
    for (let at = candidate; at >= 0 && i - at <= MAX_DIST && chain-- > 0;) {
      if (best < most && data[at + best] === data[i + best] && data[at] === data[i]) {
        let len = 0;
        while (len < most && data[at + len] === data[i + len]) len++;
        if (len > best) {
          best = found = len;
          dist = i - at;
          if (len >= NICE_LENGTH || len === most) break;
        }
      }
      const older = prev[at & (WINDOW - 1)];
      if (older >= at) break;
      at = older;
    }
    return [found, dist];
  };

  let prevLength = 2;
  let prevDist = 0;
  let pending = false;
  let i = 0;
  while (i < n) {
    const candidate = i + 2 < n ? insert(i) : -1;
    let length = 2;
    let dist = 0;
    if (candidate >= 0 && prevLength < MAX_LAZY && i - candidate <= MAX_DIST) {
      [length, dist] = longest(i, candidate, prevLength);
      if (length === 3 && dist > TOO_FAR) length = 2;
    }
    if (prevLength >= 3 && length <= prevLength) {
      // the match found one byte back is at least as long: take it
      emit(prevLength, prevDist);
      const end = i - 1 + prevLength;
      for (let k = i + 1; k < end; k++) if (k + 2 < n) insert(k);
      i = end;
      pending = false;
      prevLength = 2;
    } else {
      if (pending) emit(data[i - 1], 0);
      pending = true;
      prevLength = length;
      prevDist = dist;
      i++;
    }
  }
  if (pending) emit(data[i - 1], 0);
  flush(true);
  const body = w.finish();
  const out = new Uint8Array(body.length + 4);
  out.set(body);
  new DataView(out.buffer).setUint32(body.length, adler32(data));
  return out;
}

function chunk(type: string, data: Uint8Array): Uint8Array {
  const out = new Uint8Array(12 + data.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, data.length);
  for (let i = 0; i < 4; i++) out[4 + i] = type.charCodeAt(i);
  out.set(data, 8);
  view.setUint32(8 + data.length, crc32(out.subarray(4, 8 + data.length)));
  return out;
}

/** An 8-bit RGBA PNG of `rgba` (width × height × 4 bytes), or the reason it cannot be one. */
export function encodePng(width: number, height: number, rgba: Uint8Array): Uint8Array | { error: string } {
  if (!Number.isInteger(width) || !Number.isInteger(height) || width < 1 || height < 1 || width > 16384 || height > 16384) return { error: `A picture of ${width} × ${height} cannot be a PNG.` };
  if (rgba.length !== width * height * 4) return { error: `The pixels are ${rgba.length} bytes; ${width} × ${height} needs ${width * height * 4}.` };
  const stride = width * 4;
  const raw = new Uint8Array((stride + 1) * height);
  for (let y = 0; y < height; y++) {
    // filter "Up" for every row after the first: flat areas become runs of zeros
    const row = y * (stride + 1);
    raw[row] = y === 0 ? 0 : 2;
    const src = y * stride;
    if (y === 0) raw.set(rgba.subarray(src, src + stride), row + 1);
    else for (let x = 0; x < stride; x++) raw[row + 1 + x] = (rgba[src + x] - rgba[src - stride + x]) & 0xff;
  }
  const header = new Uint8Array(13);
  const hv = new DataView(header.buffer);
  hv.setUint32(0, width);
  hv.setUint32(4, height);
  header.set([8, 6, 0, 0, 0], 8);
  const parts = [new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', header), chunk('IDAT', zlibDeflate(raw)), chunk('IEND', new Uint8Array(0))];
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

// What png.worker takes and gives.
export interface PngRequest {
  id: number;
  width: number;
  height: number;
  rgba: ArrayBuffer;
}
export type PngAnswer = { id: number; png: ArrayBuffer } | { id: number; error: string };
