// A layer of a texture from pictures as it is kept among a scene's files:
// "QVTL", the texture's side in texels (32-bit little-endian) and a zlib
// stream of its RGBA texels (colour, and how squarely its face looked at the
// picture's side).
import { zlibDeflate } from '../../base/png';
import { zlibInflate } from '../../base/inflate';

const MAGIC = [0x51, 0x56, 0x54, 0x4c]; // "QVTL"
/** The largest texture side a layer file may claim: past what the page bakes, so a hostile file cannot fill memory. */
const MAX_SIZE = 4096;
export const LAYER_DAMAGED = 'A layer of the texture is damaged: texture the model from its pictures again.';

export function writeLayerFile(size: number, pixels: Uint8Array): Uint8Array {
  const body = zlibDeflate(pixels);
  const out = new Uint8Array(8 + body.length);
  out.set(MAGIC);
  new DataView(out.buffer).setUint32(4, size, true);
  out.set(body, 8);
  return out;
}

export function readLayerFile(bytes: Uint8Array): { size: number; pixels: Uint8Array } {
  if (bytes.length < 8 || MAGIC.some((b, i) => bytes[i] !== b)) throw new Error(LAYER_DAMAGED);
  const size = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength).getUint32(4, true);
  if (size === 0 || size > MAX_SIZE) throw new Error(LAYER_DAMAGED);
  const pixels = zlibInflate(bytes.subarray(8), size * size * 4);
  if (!pixels || pixels.length !== size * size * 4) throw new Error(LAYER_DAMAGED);
  return { size, pixels };
}
