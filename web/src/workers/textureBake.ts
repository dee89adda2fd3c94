// Baking a texture from picture files, wherever it runs (texture.worker, or
// the page's own thread when workers cannot start): each file is decoded,
// scaled down to at most PICTURE_MAX_EDGE a side, and handed to the bake.
import { bakeTexture, type BakeResult, type SurfaceMesh } from '../three-d/pictureTexture';
import type { Side } from '../three-d/pictureSides';

/** A picture's longest side as the bake reads it: more would only slow the projection down. */
export const PICTURE_MAX_EDGE = 2048;

export interface TextureBakeRequest {
  meshes: SurfaceMesh[];
  pictures: { path: string; side: Side; bytes: ArrayBuffer }[];
  size: number;
  baseTone: boolean;
  base: Uint8Array | [number, number, number];
}

async function decode(path: string, bytes: ArrayBuffer): Promise<{ width: number; height: number; rgba: Uint8ClampedArray }> {
  let bitmap: ImageBitmap;
  try {
    bitmap = await createImageBitmap(new Blob([bytes]));
  } catch {
    throw new Error(`${path} could not be read as a picture.`);
  }
  const scale = Math.min(1, PICTURE_MAX_EDGE / Math.max(bitmap.width, bitmap.height));
  const width = Math.max(1, Math.round(bitmap.width * scale));
  const height = Math.max(1, Math.round(bitmap.height * scale));
  const canvas = new OffscreenCanvas(width, height);
  const g = canvas.getContext('2d', { willReadFrequently: true })!;
  g.drawImage(bitmap, 0, 0, width, height);
  bitmap.close();
  return { width, height, rgba: g.getImageData(0, 0, width, height).data };
}

export async function bakeFromFiles(request: TextureBakeRequest): Promise<BakeResult> {
  const pictures = [];
  for (const p of request.pictures) pictures.push({ path: p.path, side: p.side, picture: await decode(p.path, p.bytes) });
  return bakeTexture({ ...request, pictures });
}
