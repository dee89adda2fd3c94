// A canvas as the PNG bytes a project keeps and their name (the SHA-256 of the
// bytes): encoded in pictureBytes.worker where the page can start it, and on
// the page's thread otherwise (or when the worker fails), through the canvas.
import { RequestWorker } from '../../../platform/requestWorker';
import { canvasBlob, sha256Hex } from '../../../ui/raster';
import { logOnce } from '../../../base/logOnce';

export interface PictureBytesRequest {
  id: number;
  bitmap: ImageBitmap;
}

export type PictureBytesAnswer = { id: number; hash: string; png: ArrayBuffer } | { id: number; error: string };

const worker = new RequestWorker<Omit<PictureBytesRequest, 'id'>, PictureBytesAnswer>('pictureBytes.worker.js');

/** After one failure (a window whose workers cannot draw) the page encodes itself. */
let workerDraws = true;

async function encodeHere(canvas: HTMLCanvasElement): Promise<{ hash: string; blob: Blob }> {
  const blob = await canvasBlob(canvas);
  return { hash: await sha256Hex(await blob.arrayBuffer()), blob };
}

export async function encodePicture(canvas: HTMLCanvasElement): Promise<{ hash: string; blob: Blob }> {
  if (workerDraws && typeof createImageBitmap === 'function') {
    try {
      const bitmap = await createImageBitmap(canvas);
      const answer = await worker.request({ bitmap }, [bitmap]);
      if (answer && 'hash' in answer) return { hash: answer.hash, blob: new Blob([answer.png], { type: 'image/png' }) };
      if (answer) throw new Error(answer.error);
    } catch (error) {
      // a window whose workers cannot take or draw a bitmap: the page's own encoder from now on
      workerDraws = false;
      logOnce('picture editor: pictures are encoded on the page, its workers cannot draw them', error);
    }
  }
  return encodeHere(canvas);
}
