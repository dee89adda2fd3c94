// Bakes a model's texture from pictures, or blends it again from kept layers,
// off the page's thread. In: {id, kind "bake", …TextureBakeRequest} or {id,
// kind "blend", …TextureBlendRequest}. Out: {id, rgba, layers, baseFile}
// (the buffers handed back; a blend has no layers) or {id, error}.
import { bakeFromFiles, blendFromFiles, type TextureAnswer, type TextureRequest } from '../workspaces/three-d/textureBake';

const scope = self as unknown as { onmessage: ((e: MessageEvent<TextureRequest>) => void) | null; postMessage(m: TextureAnswer, transfer?: Transferable[]): void };
const own = (bytes: Uint8Array) => bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;

scope.onmessage = async (e) => {
  const { id } = e.data;
  try {
    if (e.data.kind === 'blend') {
      const rgba = own(blendFromFiles(e.data));
      return scope.postMessage({ id, rgba, layers: [], baseFile: null }, [rgba]);
    }
    const baked = await bakeFromFiles(e.data);
    const rgba = own(baked.rgba);
    const layers = baked.layers.map((l) => ({ ...l, file: own(l.file) }));
    const baseFile = baked.baseFile ? own(baked.baseFile) : null;
    scope.postMessage({ id, rgba, layers, baseFile }, [rgba, ...layers.map((l) => l.file), ...(baseFile ? [baseFile] : [])]);
  } catch (error) {
    scope.postMessage({ id, error: error instanceof Error ? error.message : String(error) });
  }
};
