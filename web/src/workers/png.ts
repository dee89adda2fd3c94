// PNG encoding with a deflate of our own (LZ77 with one candidate per hash and
// the fixed Huffman codes): no dependency, and quick enough for screenshots and
// canvases, which is what the page hands to png.worker.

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
  for (let i = 0; i < bytes.length; ) {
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
  finish(): Uint8Array {
    if (this.count > 0) this.byte(this.bits & 0xff);
    this.bits = 0;
    this.count = 0;
    return this.out.subarray(0, this.length);
  }
}

export const LEN_BASE = [3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258];
export const LEN_EXTRA = [0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0];
export const DIST_BASE = [1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577];
export const DIST_EXTRA = [0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13];

function literal(w: BitWriter, sym: number): void {
  if (sym < 144) w.code(0x30 + sym, 8);
  else if (sym < 256) w.code(0x190 + sym - 144, 9);
  else if (sym < 280) w.code(sym - 256, 7);
  else w.code(0xc0 + sym - 280, 8);
}

function lastAtMost(table: number[], value: number): number {
  let i = table.length - 1;
  while (table[i] > value) i--;
  return i;
}

const WINDOW = 32768;
const HASH_BITS = 15;

/** A zlib stream (one fixed-Huffman deflate block) of `data`. */
export function zlibDeflate(data: Uint8Array): Uint8Array {
  const w = new BitWriter(data.length / 2 + 64);
  w.byte(0x78);
  w.byte(0x01);
  w.write(1, 1); // final block
  w.write(1, 2); // fixed codes
  const head = new Int32Array(1 << HASH_BITS).fill(-1);
  const hash = (i: number) => (((data[i] << 16) | (data[i + 1] << 8) | data[i + 2]) * 2654435761) >>> (32 - HASH_BITS);
  let i = 0;
  while (i < data.length) {
    let best = 0;
    let dist = 0;
    if (i + 2 < data.length) {
      const h = hash(i);
      const at = head[h];
      head[h] = i;
      if (at >= 0 && i - at <= WINDOW) {
        const max = Math.min(258, data.length - i);
        let n = 0;
        while (n < max && data[at + n] === data[i + n]) n++;
        if (n >= 3) {
          best = n;
          dist = i - at;
        }
      }
    }
    if (best) {
      const li = lastAtMost(LEN_BASE, best);
      literal(w, 257 + li);
      if (LEN_EXTRA[li]) w.write(best - LEN_BASE[li], LEN_EXTRA[li]);
      const di = lastAtMost(DIST_BASE, dist);
      w.code(di, 5);
      if (DIST_EXTRA[di]) w.write(dist - DIST_BASE[di], DIST_EXTRA[di]);
      // remember the positions inside the match, so later repeats find them
      for (let k = 1; k < best && i + k + 2 < data.length; k++) head[hash(i + k)] = i + k;
      i += best;
    } else {
      literal(w, data[i]);
      i++;
    }
  }
  literal(w, 256);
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
  if (!Number.isInteger(width) || !Number.isInteger(height) || width < 1 || height < 1 || width > 16384 || height > 16384)
    return { error: `A picture of ${width} × ${height} cannot be a PNG.` };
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
