// Texturing an open model from pictures of it: unwrapped first when it came
// without UVs, the texture baked off the page's thread, laid on as the base
// colour map, and the textured model kept among the scene's files (a GLB with
// the texture inside) so the scene reopens with it.
import { api } from '../net/http';
import { sha256Hex } from '../media/editor/raster';
import { unwrapWithAtlas } from './atlasUnwrap';
import { planUnwrap } from './unwrapPlan';
import { bakeTextureOffThread } from '../workers/textureOffThread';
import { applyTexture, exportGlb, hasOwnUvs, layOutShapes, ownColour, surfaces, type ModelParts } from './modelTexture';
import type { ModelShape } from './modelView';
import type { TextureAsk } from './editors';
import { ensureScenesProject, sceneAssetAddress } from './sceneTabs';

/** The texture's side in texels: enough for a picture's detail on a whole model, small enough to bake in seconds. */
export const TEXTURE_SIZE = 1024;

export type TexturePhase = 'unwrapping' | 'reading' | 'projecting' | 'keeping';

export const TEXTURE_PHASE_TEXT: Record<TexturePhase, string> = {
  unwrapping: 'Unwrapping the model…',
  reading: 'Reading the pictures…',
  projecting: 'Laying the pictures on the model…',
  keeping: 'Keeping the textured model in the scene…',
};

export interface Textured {
  unwrapped: boolean;
  asset: string;
  layers: { path: string; side: string; texels: number }[];
}

async function pictureBytes(path: string): Promise<ArrayBuffer> {
  const response = await api.response(`/api/files/raw?path=${encodeURIComponent(path)}`, { timeoutMs: 60_000 });
  return response.arrayBuffer();
}

export async function textureModel(parts: ModelParts, shapes: ModelShape[], ask: TextureAsk, onPhase: (phase: TexturePhase) => void): Promise<Textured> {
  let unwrapped = false;
  if (!hasOwnUvs(parts)) {
    onPhase('unwrapping');
    const bare = shapes.filter((_, i) => !parts.meshes[i]?.geometry.attributes.uv);
    const { unwrap } = await unwrapWithAtlas(planUnwrap(bare, null));
    layOutShapes(parts, unwrap);
    unwrapped = true;
  }
  onPhase('reading');
  const pictures = await Promise.all(ask.pictures.map(async (p) => ({ path: p.path, side: p.side, bytes: await pictureBytes(p.path) })));
  onPhase('projecting');
  const meshes = surfaces(parts);
  if (meshes.length === 0) throw new Error('The model has no surface a texture can be laid on.');
  const baked = await bakeTextureOffThread({ meshes, pictures, size: TEXTURE_SIZE, baseTone: ask.baseTone, base: ownColour(parts, TEXTURE_SIZE) });
  applyTexture(parts, baked.rgba, TEXTURE_SIZE);
  onPhase('keeping');
  const glb = await exportGlb(parts);
  const hash = await sha256Hex(glb);
  const project = await ensureScenesProject();
  await api.put(sceneAssetAddress(project.id, hash), new Blob([glb as Uint8Array<ArrayBuffer>], { type: 'model/gltf-binary' }), { timeoutMs: 120_000 });
  return { unwrapped, asset: hash, layers: baked.layers };
}
