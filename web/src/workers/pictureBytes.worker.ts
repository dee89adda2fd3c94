// Encodes a picture as PNG and names it by the SHA-256 of those bytes, off the
// page's thread. In: {id, bitmap} (the bitmap is handed over and closed here),
// or {id, layer, start?, tiles, drop}: the worker's own copy of a painted
// layer (started from a bitmap or a blank of a size), the tiles put onto it
// in order, then the copy encoded. Out: {id, hash, png} (the bytes handed
// back) or {id, error}: the page then encodes on its own thread.
import type { PictureBytesAnswer, PictureBytesRequest } from '../workspaces/media/editor/pictureBytes';

const scope = self as unknown as {
  onmessage: ((e: MessageEvent<PictureBytesRequest>) => void) | null;
  postMessage(m: PictureBytesAnswer, transfer?: Transferable[]): void;
};

function hex(digest: ArrayBuffer): string {
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

function context(canvas: OffscreenCanvas): OffscreenCanvasRenderingContext2D {
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('this worker cannot draw');
  return ctx;
}

function newCanvas(width: number, height: number): OffscreenCanvas {
  if (typeof OffscreenCanvas === 'undefined') throw new Error('this worker cannot draw');
  return new OffscreenCanvas(width, height);
}

/** The copies of painted layers, by the page's id for each. */
const layers = new Map<number, OffscreenCanvas>();

/**
 * Gives a canvas's pixels back at once: a worker's small heap may not be
 * collected for a long time, and an 8,192 × 8,192 canvas holds 256 MiB.
 */
function letGo(canvas: OffscreenCanvas | undefined): void {
  if (!canvas) return;
  canvas.width = 1;
  canvas.height = 1;
}

async function encode(canvas: OffscreenCanvas): Promise<{ hash: string; png: ArrayBuffer }> {
  const png = await (await canvas.convertToBlob({ type: 'image/png' })).arrayBuffer();
  return { hash: hex(await crypto.subtle.digest('SHA-256', png)), png };
}

function layerCopy(request: Extract<PictureBytesRequest, { layer: number }>): OffscreenCanvas {
  for (const id of request.drop) {
    letGo(layers.get(id));
    layers.delete(id);
  }
  const start = request.start;
  if (start) {
    if ('bitmap' in start) {
      const canvas = newCanvas(start.bitmap.width, start.bitmap.height);
      context(canvas).drawImage(start.bitmap, 0, 0);
      start.bitmap.close();
      layers.set(request.layer, canvas);
    } else {
      const canvas = newCanvas(start.width, start.height);
      if (start.fill) {
        const ctx = context(canvas);
        ctx.fillStyle = start.fill;
        ctx.fillRect(0, 0, start.width, start.height);
      }
      layers.set(request.layer, canvas);
    }
  }
  const canvas = layers.get(request.layer);
  if (!canvas) throw new Error('the worker holds no copy of that layer');
  const ctx = context(canvas);
  for (const t of request.tiles) ctx.putImageData(new ImageData(t.data, t.w, t.h), t.x, t.y);
  return canvas;
}

// one request after another: a layer's tiles go on in the order they were sent
let queue: Promise<void> = Promise.resolve();

scope.onmessage = (e) => {
  const request = e.data;
  queue = queue.then(async () => {
    try {
      let canvas: OffscreenCanvas;
      if ('bitmap' in request) {
        canvas = newCanvas(request.bitmap.width, request.bitmap.height);
        context(canvas).drawImage(request.bitmap, 0, 0);
        request.bitmap.close();
      } else canvas = layerCopy(request);
      const { hash, png } = await encode(canvas);
      if ('bitmap' in request) letGo(canvas);
      scope.postMessage({ id: request.id, hash, png }, [png]);
    } catch (error) {
      if ('bitmap' in request) request.bitmap.close();
      else if (request.start && 'bitmap' in request.start) request.start.bitmap.close();
      scope.postMessage({ id: request.id, error: error instanceof Error ? error.message : String(error) });
    }
  });
};
