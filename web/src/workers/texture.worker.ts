// Bakes a model's texture from pictures off the page's thread. In: {id, …TextureBakeRequest}.
// Out: {id, rgba, layers} (the texture's buffer handed back) or {id, error}.
import { bakeFromFiles, type TextureBakeRequest } from './textureBake';

export type TextureRequest = TextureBakeRequest & { id: number };
export type TextureAnswer = { id: number; rgba: ArrayBuffer; layers: { path: string; side: string; texels: number }[] } | { id: number; error: string };

const scope = self as unknown as { onmessage: ((e: MessageEvent<TextureRequest>) => void) | null; postMessage(m: TextureAnswer, transfer?: Transferable[]): void };
scope.onmessage = async (e) => {
  const { id, ...request } = e.data;
  try {
    const { rgba, layers } = await bakeFromFiles(request);
    const buffer = rgba.buffer as ArrayBuffer;
    scope.postMessage({ id, rgba: buffer, layers }, [buffer]);
  } catch (error) {
    scope.postMessage({ id, error: error instanceof Error ? error.message : String(error) });
  }
};
