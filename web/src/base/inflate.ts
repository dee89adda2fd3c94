// A zlib reader for the 3D editor's files, synchronous so a damaged file is
// answered in place; fflate inflates. Every malformed stream ends in `null`,
// never a throw, and so does one that would inflate past its bound: no deflate
// stream grows more than 1032-fold (a 258-byte copy in two bits), and the
// caller caps the rest.
import { Inflate } from 'fflate';
import { adler32 } from './png';

/** The most bytes `compressed` bytes of deflate can stand for. */
export const MAX_DEFLATE_RATIO = 1032;

/** Compressed bytes handed to the inflater at a time: a stream is stopped within one slice of passing its bound. */
const SLICE = 16 * 1024;

/**
 * The bytes of a zlib stream, or null when it is not a whole, sound one or
 * would come to more than `maxBytes`.
 */
export function zlibInflate(data: Uint8Array, maxBytes: number): Uint8Array | null {
  if (data.length < 7) return null;
  const cmf = data[0];
  const flg = data[1];
  if ((cmf & 0x0f) !== 8 || ((cmf << 8) | flg) % 31 !== 0 || flg & 0x20) return null;
  const body = data.subarray(2, data.length - 4);
  const limit = Math.min(maxBytes, MAX_DEFLATE_RATIO * body.length);
  let out = new Uint8Array(Math.min(limit, Math.max(1024, body.length * 4)));
  let length = 0;
  let tooLong = false;
  const inflater = new Inflate((chunk) => {
    if (length + chunk.length > limit) {
      tooLong = true;
      return;
    }
    if (length + chunk.length > out.length) {
      const grown = new Uint8Array(Math.min(limit, Math.max(out.length * 2, length + chunk.length)));
      grown.set(out.subarray(0, length));
      out = grown;
    }
    out.set(chunk, length);
    length += chunk.length;
  });
  try {
    for (let at = 0; at < body.length && !tooLong; at += SLICE) inflater.push(body.subarray(at, at + SLICE), at + SLICE >= body.length);
  } catch {
    // a damaged stream, and anything the page could not hold (a RangeError), alike
    return null;
  }
  if (tooLong) return null;
  const result = out.subarray(0, length);
  const at = data.length - 4;
  const sum = ((data[at] << 24) | (data[at + 1] << 16) | (data[at + 2] << 8) | data[at + 3]) >>> 0;
  return sum === adler32(result) ? result : null;
}
