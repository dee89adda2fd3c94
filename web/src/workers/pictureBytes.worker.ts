// Encodes a picture as PNG and names it by the SHA-256 of those bytes, off the
// page's thread. In: {id, bitmap} (the bitmap is handed over and closed here).
// Out: {id, hash, png} (the bytes handed back) or {id, error}: the page then
// encodes on its own thread.
import type { PictureBytesAnswer, PictureBytesRequest } from '../workspaces/media/editor/pictureBytes';

const scope = self as unknown as {
  onmessage: ((e: MessageEvent<PictureBytesRequest>) => void) | null;
  postMessage(m: PictureBytesAnswer, transfer?: Transferable[]): void;
};

function hex(digest: ArrayBuffer): string {
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

scope.onmessage = (e) => {
  const { id, bitmap } = e.data;
  void (async () => {
    try {
      if (typeof OffscreenCanvas === 'undefined') throw new Error('this worker cannot draw');
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const ctx = canvas.getContext('2d');
      if (!ctx) throw new Error('this worker cannot draw');
      ctx.drawImage(bitmap, 0, 0);
      bitmap.close();
      const png = await (await canvas.convertToBlob({ type: 'image/png' })).arrayBuffer();
      const hash = hex(await crypto.subtle.digest('SHA-256', png));
      scope.postMessage({ id, hash, png }, [png]);
    } catch (error) {
      bitmap.close();
      scope.postMessage({ id, error: error instanceof Error ? error.message : String(error) });
    }
  })();
};
