// PNG encoding in png.worker when the page can start workers, and on the main
// thread otherwise (or when the worker fails), with the same bytes.
import { encodePng } from '../../base/png';
import type { PngAnswer, PngRequest } from '../../base/png';
import { RequestWorker } from '../../platform/requestWorker';

const worker = new RequestWorker<Omit<PngRequest, 'id'>, PngAnswer>('png.worker.js');

function encodeHere(width: number, height: number, rgba: Uint8Array): Uint8Array {
  const png = encodePng(width, height, rgba);
  if ('error' in png) throw new Error(png.error);
  return png;
}

/** The pixels (`width` × `height` RGBA) as a PNG file; rejects with the encoder's sentence. */
export async function encodePngOffThread(width: number, height: number, rgba: Uint8Array): Promise<Uint8Array> {
  // a copy goes over, so the pixels stay the caller's should the worker fail on the way
  const copy = rgba.slice();
  const answer = await worker.request({ width, height, rgba: copy.buffer }, [copy.buffer]);
  if (!answer) return encodeHere(width, height, rgba);
  if ('error' in answer) throw new Error(answer.error);
  return new Uint8Array(answer.png);
}
