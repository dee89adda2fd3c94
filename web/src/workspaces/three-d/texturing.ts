// Texturing an open model from pictures of it: unwrapped first when it came
// without UVs, the texture baked off the page's thread, laid on as the base
// colour map, and kept among the scene's files (each picture's layer, the
// model's own colour, and the textured model as a GLB with the texture
// inside) so the scene reopens with it and its layers can be shown or
// hidden later.
import { sha256Hex } from '../../ui/raster';
import { unwrapWithAtlas } from './atlasUnwrap';
import { planUnwrap } from './unwrapPlan';
import { bakeTextureOffThread, blendTextureOffThread } from './textureOffThread';
import { applyTexture, exportGlb, hasOwnUvs, layOutShapes, ownColour, surfaces, type ModelParts } from './modelTexture';
import type { ModelShape } from './modelView';
import type { TextureAsk } from './editors';
import { ensureScenesProject, sceneAssetAddress, type TexturedObject } from './sceneTabs';
import { readBytes } from './modelSource';
import { rawFileResponse } from '../../platform/api/files';
import * as media from '../../platform/api/media';

/** The texture's side in texels: enough for a picture's detail on a whole model, small enough to bake in seconds. */
export const TEXTURE_SIZE = 1024;

export type TexturePhase = 'unwrapping' | 'reading' | 'projecting' | 'blending' | 'keeping';

export const TEXTURE_PHASE_TEXT: Record<TexturePhase, string> = {
  unwrapping: 'Unwrapping the model…',
  reading: 'Reading the pictures…',
  projecting: 'Laying the pictures on the model…',
  blending: 'Blending the layers…',
  keeping: 'Keeping the textured model in the scene…',
};

// The scene files this window wrote or read, by hash: a layer shown again is not fetched again.
const kept = new Map<string, ArrayBuffer>();

async function keep(bytes: Uint8Array, type: string): Promise<string> {
  const hash = await sha256Hex(bytes);
  const project = await ensureScenesProject();
  await media.writeMediaAsset(project.id, 'scenes', hash, new Blob([bytes as Uint8Array<ArrayBuffer>], { type }));
  kept.set(hash, bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer);
  return hash;
}

async function keptFile(hash: string): Promise<ArrayBuffer> {
  const known = kept.get(hash);
  if (known) return known;
  const project = await ensureScenesProject();
  const bytes = await readBytes(sceneAssetAddress(project.id, hash));
  kept.set(hash, bytes);
  return bytes;
}

const keepModel = async (parts: ModelParts) => keep(await exportGlb(parts), 'model/gltf-binary');

/** A picture of the project; with `project` (the one its model was opened in), as rawFileAddress. */
async function pictureBytes(path: string, project?: string): Promise<ArrayBuffer> {
  const response = await rawFileResponse(path, 60_000, project);
  return response.arrayBuffer();
}

export async function textureModel(
  parts: ModelParts,
  shapes: ModelShape[],
  ask: TextureAsk,
  onPhase: (phase: TexturePhase) => void,
  project?: string,
): Promise<{ unwrapped: boolean; textured: TexturedObject }> {
  let unwrapped = false;
  if (!hasOwnUvs(parts)) {
    onPhase('unwrapping');
    const bare = shapes.filter((_, i) => !parts.meshes[i]?.geometry.attributes.uv);
    const { unwrap } = await unwrapWithAtlas(planUnwrap(bare, null));
    layOutShapes(parts, unwrap);
    unwrapped = true;
  }
  onPhase('reading');
  const pictures = await Promise.all(ask.pictures.map(async (p) => ({ path: p.path, side: p.side, bytes: await pictureBytes(p.path, project) })));
  onPhase('projecting');
  const meshes = surfaces(parts);
  if (meshes.length === 0) throw new Error('The model has no surface a texture can be laid on.');
  const base = ownColour(parts, TEXTURE_SIZE);
  const baked = await bakeTextureOffThread({ meshes, pictures, size: TEXTURE_SIZE, baseTone: ask.baseTone, base });
  applyTexture(parts, baked.rgba, TEXTURE_SIZE);
  onPhase('keeping');
  const layers = [];
  for (const [i, layer] of baked.layers.entries()) layers.push({ ...ask.pictures[i], asset: await keep(layer.file, 'application/octet-stream'), visible: true });
  const ownBase = baked.baseFile ? { asset: await keep(baked.baseFile, 'application/octet-stream') } : { colour: base as [number, number, number] };
  return { unwrapped, textured: { asset: await keepModel(parts), layers, base: ownBase, base_tone: ask.baseTone, size: TEXTURE_SIZE } };
}

/** The texture blended again from the layers marked visible, laid on, and kept. */
export async function showLayers(parts: ModelParts, textured: TexturedObject, visible: boolean[], onPhase: (phase: TexturePhase) => void): Promise<TexturedObject> {
  onPhase('blending');
  const layers = textured.layers.map((l, i) => ({ ...l, visible: visible[i] ?? l.visible }));
  const files = await Promise.all(layers.filter((l) => l.visible).map(async (l) => ({ side: l.side, file: await keptFile(l.asset) })));
  const base = 'asset' in textured.base ? await keptFile(textured.base.asset) : textured.base.colour;
  const rgba = await blendTextureOffThread({ meshes: surfaces(parts), layers: files, size: textured.size, baseTone: textured.base_tone, base });
  applyTexture(parts, rgba, textured.size);
  onPhase('keeping');
  return { ...textured, layers, asset: await keepModel(parts) };
}
