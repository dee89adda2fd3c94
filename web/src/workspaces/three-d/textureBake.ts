// Baking a texture from picture files, and blending it again from kept
// layers, wherever it runs (texture.worker, or the page's own thread when
// workers cannot start). Pictures are decoded and scaled down to at most
// PICTURE_MAX_EDGE a side; layers come and go as layer files.
import { bakeTexture, blendKept, type OwnColour, type SurfaceMesh } from './pictureTexture';
import { readLayerFile, writeLayerFile } from './textureLayerFile';
import type { Side } from './pictureSides';

/** A picture's longest side as the bake reads it: more would only slow the projection down. */
export const PICTURE_MAX_EDGE = 2048;

export interface TextureBakeRequest {
  meshes: SurfaceMesh[];
  pictures: { path: string; side: Side; bytes: ArrayBuffer }[];
  size: number;
  baseTone: boolean;
  base: OwnColour;
}

export interface TextureBlendRequest {
  meshes: SurfaceMesh[];
  /** the layers on show, as layer files */
  layers: { side: Side; file: ArrayBuffer }[];
  size: number;
  baseTone: boolean;
  /** the model's own colour: one colour, or a layer file of its texture */
  base: [number, number, number] | ArrayBuffer;
}

export interface TextureBaked {
  rgba: Uint8Array;
  layers: { path: string; side: Side; texels: number; file: Uint8Array }[];
  /** the model's own texture as a layer file, when it had one */
  baseFile: Uint8Array | null;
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

export async function bakeFromFiles(request: TextureBakeRequest): Promise<TextureBaked> {
  const pictures = [];
  for (const p of request.pictures) pictures.push({ path: p.path, side: p.side, picture: await decode(p.path, p.bytes) });
  const { rgba, layers } = bakeTexture({ ...request, pictures });
  return {
    rgba,
    layers: layers.map(({ path, side, texels, pixels }) => ({ path, side, texels, file: writeLayerFile(request.size, pixels) })),
    baseFile: Array.isArray(request.base) ? null : writeLayerFile(request.size, request.base),
  };
}

function keptPixels(file: ArrayBuffer, size: number): Uint8Array {
  const kept = readLayerFile(new Uint8Array(file));
  if (kept.size !== size) throw new Error(`A layer of the texture is ${kept.size} texels a side, and the texture ${size}.`);
  return kept.pixels;
}

export function blendFromFiles(request: TextureBlendRequest): Uint8Array {
  const { size } = request;
  return blendKept({
    meshes: request.meshes,
    layers: request.layers.map((l) => ({ side: l.side, pixels: keptPixels(l.file, size) })),
    size,
    baseTone: request.baseTone,
    base: Array.isArray(request.base) ? request.base : keptPixels(request.base, size),
  });
}

// What texture.worker takes and gives.
export type TextureRequest = (({ kind: 'bake' } & TextureBakeRequest) | ({ kind: 'blend' } & TextureBlendRequest)) & { id: number };
export type TextureAnswer =
  { id: number; rgba: ArrayBuffer; layers: { path: string; side: string; texels: number; file: ArrayBuffer }[]; baseFile: ArrayBuffer | null } | { id: number; error: string };
