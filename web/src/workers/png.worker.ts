// Encodes pictures as PNG off the page's thread. In: {id, width, height, rgba}
// (the pixels' buffer is handed over). Out: {id, png} (handed back) or {id, error}.
import { encodePng, type PngAnswer, type PngRequest } from '../base/png';

const scope = self as unknown as { onmessage: ((e: MessageEvent<PngRequest>) => void) | null; postMessage(m: PngAnswer, transfer?: Transferable[]): void };
scope.onmessage = (e) => {
  const { id, width, height, rgba } = e.data;
  try {
    const png = encodePng(width, height, new Uint8Array(rgba));
    if ('error' in png) return scope.postMessage({ id, error: png.error });
    const buffer = png.buffer.slice(png.byteOffset, png.byteOffset + png.byteLength) as ArrayBuffer;
    scope.postMessage({ id, png: buffer }, [buffer]);
  } catch (error) {
    scope.postMessage({ id, error: error instanceof Error ? error.message : String(error) });
  }
};
