// A zlib reader for the 3D editor's files, synchronous so a damaged file is
// answered in place. Every malformed stream ends in `null`, never a throw, and
// so does one that would inflate past its bound: no deflate stream grows more
// than 1032-fold (a 258-byte copy in two bits), and the caller caps the rest.
import { adler32, CODE_LENGTH_ORDER as ORDER, DIST_BASE, DIST_EXTRA, LEN_BASE, LEN_EXTRA } from './png';

class Damaged extends Error {}

interface Huffman {
  count: Uint16Array;
  symbol: Uint16Array;
}

function huffman(lengths: ArrayLike<number>): Huffman {
  const count = new Uint16Array(16);
  for (let i = 0; i < lengths.length; i++) count[lengths[i]]++;
  const offs = new Uint16Array(16);
  for (let len = 1; len < 15; len++) offs[len + 1] = offs[len] + count[len];
  const symbol = new Uint16Array(lengths.length);
  for (let i = 0; i < lengths.length; i++) if (lengths[i]) symbol[offs[lengths[i]]++] = i;
  return { count, symbol };
}

const FIXED_LIT = huffman(Array.from({ length: 288 }, (_, i) => (i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8)));
const FIXED_DIST = huffman(new Array(30).fill(5));

/** The most bytes `compressed` bytes of deflate can stand for. */
export const MAX_DEFLATE_RATIO = 1032;

function inflateRaw(data: Uint8Array, start: number, end: number, limit: number): Uint8Array {
  let pos = start;
  let bitbuf = 0;
  let bitcnt = 0;
  let out = new Uint8Array(Math.min(limit, Math.max(1024, (end - start) * 4)));
  let length = 0;
  const bits = (n: number): number => {
    while (bitcnt < n) {
      if (pos >= end) throw new Damaged();
      bitbuf |= data[pos++] << bitcnt;
      bitcnt += 8;
    }
    const v = bitbuf & ((1 << n) - 1);
    bitbuf >>>= n;
    bitcnt -= n;
    return v;
  };
  const room = (n: number) => {
    if (length + n <= out.length) return;
    if (length + n > limit) throw new Damaged();
    const grown = new Uint8Array(Math.min(limit, Math.max(out.length * 2, length + n)));
    grown.set(out.subarray(0, length));
    out = grown;
  };
  const decode = (h: Huffman): number => {
    let code = 0;
    let first = 0;
    let index = 0;
    for (let len = 1; len <= 15; len++) {
      code |= bits(1);
      const count = h.count[len];
      if (code - count < first) return h.symbol[index + (code - first)];
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    throw new Damaged();
  };
  let last = 0;
  while (!last) {
    last = bits(1);
    const type = bits(2);
    if (type === 0) {
      bitbuf = 0;
      bitcnt = 0;
      if (pos + 4 > end) throw new Damaged();
      const len = data[pos] | (data[pos + 1] << 8);
      const nlen = data[pos + 2] | (data[pos + 3] << 8);
      pos += 4;
      if (len !== (~nlen & 0xffff) || pos + len > end) throw new Damaged();
      room(len);
      out.set(data.subarray(pos, pos + len), length);
      length += len;
      pos += len;
      continue;
    }
    let lit = FIXED_LIT;
    let dist = FIXED_DIST;
    if (type === 2) {
      const nlen = bits(5) + 257;
      const ndist = bits(5) + 1;
      const ncode = bits(4) + 4;
      if (nlen > 286 || ndist > 30) throw new Damaged();
      const lengths = new Uint8Array(19);
      for (let i = 0; i < ncode; i++) lengths[ORDER[i]] = bits(3);
      const lencode = huffman(lengths);
      const all = new Uint8Array(nlen + ndist);
      for (let i = 0; i < nlen + ndist;) {
        const sym = decode(lencode);
        if (sym < 16) all[i++] = sym;
        else {
          let repeat: number;
          let value = 0;
          if (sym === 16) {
            if (i === 0) throw new Damaged();
            value = all[i - 1];
            repeat = 3 + bits(2);
          } else if (sym === 17) repeat = 3 + bits(3);
          else repeat = 11 + bits(7);
          if (i + repeat > nlen + ndist) throw new Damaged();
          all.fill(value, i, i + repeat);
          i += repeat;
        }
      }
      lit = huffman(all.subarray(0, nlen));
      dist = huffman(all.subarray(nlen));
    } else if (type !== 1) throw new Damaged();
    for (;;) {
      const sym = decode(lit);
      if (sym < 256) {
        room(1);
        out[length++] = sym;
      } else if (sym === 256) break;
      else {
        const li = sym - 257;
        if (li >= 29) throw new Damaged();
        const len = LEN_BASE[li] + bits(LEN_EXTRA[li]);
        const di = decode(dist);
        if (di >= 30) throw new Damaged();
        const back = DIST_BASE[di] + bits(DIST_EXTRA[di]);
        if (back > length) throw new Damaged();
        room(len);
        if (back >= len) out.copyWithin(length, length - back, length - back + len);
        else if (back === 1) out.fill(out[length - 1], length, length + len);
        else for (let k = 0; k < len; k++) out[length + k] = out[length + k - back];
        length += len;
      }
    }
  }
  return out.subarray(0, length);
}

/**
 * The bytes of a zlib stream, or null when it is not a whole, sound one or
 * would come to more than `maxBytes`.
 */
export function zlibInflate(data: Uint8Array, maxBytes: number): Uint8Array | null {
  if (data.length < 6) return null;
  const cmf = data[0];
  const flg = data[1];
  if ((cmf & 0x0f) !== 8 || ((cmf << 8) | flg) % 31 !== 0 || flg & 0x20) return null;
  try {
    const out = inflateRaw(data, 2, data.length - 4, Math.min(maxBytes, MAX_DEFLATE_RATIO * (data.length - 6)));
    const at = data.length - 4;
    const sum = ((data[at] << 24) | (data[at + 1] << 16) | (data[at + 2] << 8) | data[at + 3]) >>> 0;
    return sum === adler32(out) ? out : null;
  } catch {
    // a damaged stream, and anything the page could not hold (a RangeError), alike
    return null;
  }
}
