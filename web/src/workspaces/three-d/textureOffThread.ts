// The texture bake and blend in texture.worker when the page can start
// workers, and on the page's thread otherwise, with the same results.
import type { Side } from './pictureSides';
import { bakeFromFiles, blendFromFiles, type TextureBaked, type TextureBakeRequest, type TextureBlendRequest } from './textureBake';
import type { TextureAnswer, TextureRequest } from './textureBake';
import { RequestWorker } from '../../platform/requestWorker';

type Ask = TextureRequest extends infer R ? (R extends { id: number } ? Omit<R, 'id'> : never) : never;

const worker = new RequestWorker<Ask, TextureAnswer>('texture.worker.js');

// the bytes go over as copies: the caller keeps its own should the worker fail on the way
const copy = (bytes: ArrayBuffer) => bytes.slice(0);

export async function bakeTextureOffThread(request: TextureBakeRequest): Promise<TextureBaked> {
  const pictures = request.pictures.map((p) => ({ ...p, bytes: copy(p.bytes) }));
  const answer = await worker.request(
    { kind: 'bake', ...request, pictures },
    pictures.map((p) => p.bytes),
  );
  if (!answer) return bakeFromFiles(request);
  if ('error' in answer) throw new Error(answer.error);
  return {
    rgba: new Uint8Array(answer.rgba),
    layers: answer.layers.map((l) => ({ ...l, side: l.side as Side, file: new Uint8Array(l.file) })),
    baseFile: answer.baseFile ? new Uint8Array(answer.baseFile) : null,
  };
}

export async function blendTextureOffThread(request: TextureBlendRequest): Promise<Uint8Array> {
  const layers = request.layers.map((l) => ({ ...l, file: copy(l.file) }));
  const answer = await worker.request(
    { kind: 'blend', ...request, layers },
    layers.map((l) => l.file),
  );
  if (!answer) return blendFromFiles(request);
  if ('error' in answer) throw new Error(answer.error);
  return new Uint8Array(answer.rgba);
}
