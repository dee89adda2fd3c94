// A canvas as the PNG bytes a project keeps and their name (the SHA-256 of the
// bytes): encoded in pictureBytes.worker where the page can start it, and on
// the page's thread otherwise (or when the worker fails), through the canvas.
//
// A painted layer's states are encoded from the worker's own copy of the
// layer: the first state it is asked for brings the pixels the strokes began
// on, each later one only the tiles between the copy's state and the one
// asked for, so the page's thread never copies the whole layer for it.
import { RequestWorker } from '../../../platform/requestWorker';
import { canvasBlob, sha256Hex } from '../../../ui/raster';
import { logOnce } from '../../../base/logOnce';
import { pathBetween, type Chain, type Version } from './paintChain';

/** Tiles put onto the worker's copy of a painted layer, in order. */
export interface TileWrite {
  x: number;
  y: number;
  w: number;
  h: number;
  data: Uint8ClampedArray<ArrayBuffer>;
}

export type PictureBytesRequest =
  | { id: number; bitmap: ImageBitmap }
  | {
      id: number;
      /** The worker's copy of a painted layer, by the chain's id. */
      layer: number;
      /** Where the copy starts, the first time: a bitmap or the size and a fill. */
      start?: { bitmap: ImageBitmap } | { width: number; height: number; fill: string | null };
      tiles: TileWrite[];
      /** Layers whose copies can go. */
      drop: number[];
    };

export type PictureBytesAnswer = { id: number; hash: string; png: ArrayBuffer } | { id: number; error: string };

type Request = PictureBytesRequest extends infer R ? (R extends unknown ? Omit<R, 'id'> : never) : never;

const worker = new RequestWorker<Request, PictureBytesAnswer>('pictureBytes.worker.js');

/** After one failure (a window whose workers cannot draw) the page encodes itself. */
let workerDraws = true;

function givenUp(error: unknown): void {
  // a window whose workers cannot take or draw a bitmap: the page's own encoder from now on
  workerDraws = false;
  logOnce('picture editor: pictures are encoded on the page, its workers cannot draw them', error);
}

async function encodeHere(canvas: HTMLCanvasElement): Promise<{ hash: string; blob: Blob }> {
  const blob = await canvasBlob(canvas);
  return { hash: await sha256Hex(await blob.arrayBuffer()), blob };
}

const answered = (answer: { hash: string; png: ArrayBuffer }) => ({ hash: answer.hash, blob: new Blob([answer.png], { type: 'image/png' }) });

export async function encodePicture(canvas: HTMLCanvasElement): Promise<{ hash: string; blob: Blob }> {
  if (workerDraws && typeof createImageBitmap === 'function') {
    try {
      const bitmap = await createImageBitmap(canvas);
      const answer = await worker.request({ bitmap }, [bitmap]);
      if (answer && 'hash' in answer) return answered(answer);
      if (answer) throw new Error(answer.error);
    } catch (error) {
      givenUp(error);
    }
  }
  return encodeHere(canvas);
}

/** The state each painted layer's copy in the worker holds. */
const copies = new Map<Chain, Version>();
const gone = new Set<number>();

/** The worker's copy of `chain` can go (nothing names its states any more). */
export function dropPainted(chain: Chain): void {
  if (copies.delete(chain)) gone.add(chain.id);
}

/**
 * Encodes one state of a painted layer. Calls come one after another (the
 * encoding queue); `here` draws the state on the page when no worker can.
 */
export async function encodePainted(v: Version, here: () => HTMLCanvasElement): Promise<{ hash: string; blob: Blob }> {
  const chain = v.chain;
  if (workerDraws) {
    try {
      const from = copies.get(chain);
      const { up, down } = pathBetween(from ?? chain.root, v);
      const tiles: TileWrite[] = [];
      for (const s of up) for (const p of s.patches) tiles.push({ x: p.x, y: p.y, w: p.w, h: p.h, data: p.before.data });
      for (const s of down) for (const p of s.patches) tiles.push({ x: p.x, y: p.y, w: p.w, h: p.h, data: p.after.data });
      const transfer: Transferable[] = [];
      let start: { bitmap: ImageBitmap } | { width: number; height: number; fill: string | null } | undefined;
      if (!from) {
        if ('bitmap' in chain.start) {
          // the bitmap is handed over once; a later copy of this layer starts from the canvas's pixels
          const bitmap = await chain.start.bitmap;
          start = { bitmap };
          transfer.push(bitmap);
        } else start = { width: chain.canvas.width, height: chain.canvas.height, fill: chain.start.fill };
      }
      const drop = [...gone];
      gone.clear();
      const answer = await worker.request({ layer: chain.id, start, tiles, drop }, transfer);
      if (answer && 'hash' in answer) {
        copies.set(chain, v);
        return answered(answer);
      }
      if (answer) throw new Error(answer.error);
      givenUp(new Error('the worker stopped'));
    } catch (error) {
      givenUp(error);
    }
  }
  return encodeHere(here());
}
