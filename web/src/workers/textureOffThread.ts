// The texture bake in texture.worker when the page can start workers, and on
// the page's thread otherwise, with the same result.
import type { BakeResult } from '../three-d/pictureTexture';
import type { Side } from '../three-d/pictureSides';
import { bakeFromFiles, type TextureBakeRequest } from './textureBake';
import type { TextureAnswer } from './texture.worker';
import { RequestWorker } from './requestWorker';

const worker = new RequestWorker<TextureBakeRequest, TextureAnswer>('texture.worker.js');

export async function bakeTextureOffThread(request: TextureBakeRequest): Promise<BakeResult> {
  // the pictures' bytes go over as copies: the caller keeps its own should the worker fail on the way
  const copies = request.pictures.map((p) => ({ ...p, bytes: p.bytes.slice(0) }));
  const answer = await worker.request({ ...request, pictures: copies }, copies.map((p) => p.bytes));
  if (!answer) return bakeFromFiles(request);
  if ('error' in answer) throw new Error(answer.error);
  return { rgba: new Uint8Array(answer.rgba), layers: answer.layers.map((l) => ({ ...l, side: l.side as Side })) };
}
