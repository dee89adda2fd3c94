// PNG encoding in png.worker when the page can start workers, and on the main
// thread otherwise (or when the worker fails), with the same bytes.
import { encodePng } from './png';
import type { PngAnswer, PngRequest } from './png.worker';
import { workerUrl } from './url';

let worker: Worker | null = null;
let broken = false;
let nextId = 1;
const waiting = new Map<number, (answer: PngAnswer | null) => void>();

function pngWorker(): Worker | null {
  if (broken || typeof Worker === 'undefined') return null;
  if (worker) return worker;
  try {
    worker = new Worker(workerUrl('png.worker.js'), { type: 'module', name: 'png.worker' });
  } catch {
    broken = true;
    return null;
  }
  worker.onmessage = (e: MessageEvent<PngAnswer>) => {
    waiting.get(e.data.id)?.(e.data);
    waiting.delete(e.data.id);
  };
  // A worker that cannot load answers nothing: every open request is encoded here instead.
  worker.onerror = (e) => {
    e.preventDefault();
    broken = true;
    worker?.terminate();
    worker = null;
    for (const answer of waiting.values()) answer(null);
    waiting.clear();
  };
  return worker;
}

function encodeHere(width: number, height: number, rgba: Uint8Array): Uint8Array {
  const png = encodePng(width, height, rgba);
  if ('error' in png) throw new Error(png.error);
  return png;
}

/** The pixels (`width` × `height` RGBA) as a PNG file; rejects with the encoder's sentence. */
export async function encodePngOffThread(width: number, height: number, rgba: Uint8Array): Promise<Uint8Array> {
  const w = pngWorker();
  if (!w) return encodeHere(width, height, rgba);
  const id = nextId++;
  // a copy goes over, so the pixels stay the caller's should the worker fail on the way
  const copy = rgba.slice();
  const answer = await new Promise<PngAnswer | null>((resolve) => {
    waiting.set(id, resolve);
    w.postMessage({ id, width, height, rgba: copy.buffer } satisfies PngRequest, [copy.buffer]);
  });
  if (!answer) return encodeHere(width, height, rgba);
  if ('error' in answer) throw new Error(answer.error);
  return new Uint8Array(answer.png);
}
