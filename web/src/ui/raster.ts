// Pictures by asset name: decoded once into canvases, encoded to PNG and named
// by the SHA-256 of those bytes. The bytes stay here until the project holds them.
import { readMediaAsset, scaledPicture, writeMediaAsset } from '../platform/api/media';
import { pictureSize } from './pictureSize';
import { sha256Hex } from '../base/digest';

const canvases = new Map<string, HTMLCanvasElement>();
const bytes = new Map<string, Blob>();
const loading = new Map<string, Promise<HTMLCanvasElement>>();

export function makeCanvas(width: number, height: number): HTMLCanvasElement {
  const c = document.createElement('canvas');
  c.width = Math.max(1, Math.round(width));
  c.height = Math.max(1, Math.round(height));
  return c;
}

export function context2d(canvas: HTMLCanvasElement): CanvasRenderingContext2D {
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  if (!ctx) throw new Error('this window cannot draw pictures');
  return ctx;
}

export { sha256Hex };

export function canvasBlob(canvas: HTMLCanvasElement, type = 'image/png', quality?: number): Promise<Blob> {
  return new Promise((resolve, reject) => canvas.toBlob((b) => (b ? resolve(b) : reject(new Error('the picture could not be encoded'))), type, quality));
}

/** Encodes a canvas as PNG, keeps it under its name and answers the name. */
export async function storeCanvas(canvas: HTMLCanvasElement): Promise<string> {
  const blob = await canvasBlob(canvas);
  const hash = await sha256Hex(await blob.arrayBuffer());
  if (!canvases.has(hash)) canvases.set(hash, canvas);
  if (!bytes.has(hash)) bytes.set(hash, blob);
  return hash;
}

/** Keeps a canvas encoded elsewhere (off the page's thread) under its name, as storeCanvas does. */
export function keepEncoded(hash: string, canvas: HTMLCanvasElement, blob: Blob): void {
  if (!canvases.has(hash)) canvases.set(hash, canvas);
  if (!bytes.has(hash)) bytes.set(hash, blob);
}

/** Keeps the bytes of a picture drawn elsewhere (a painted layer's state) until the project holds them. */
export function keepBytes(hash: string, blob: Blob): void {
  if (!bytes.has(hash)) bytes.set(hash, blob);
}

export function copyCanvas(source: CanvasImageSource, width: number, height: number): HTMLCanvasElement {
  const c = makeCanvas(width, height);
  context2d(c).drawImage(source, 0, 0, c.width, c.height);
  return c;
}

/** A decoded picture, when it is at hand. */
export function assetCanvas(hash: string | null | undefined): HTMLCanvasElement | null {
  return hash ? (canvases.get(hash) ?? null) : null;
}

export function assetBytes(hash: string): Blob | null {
  return bytes.get(hash) ?? null;
}

/**
 * Lets go of the decoded pictures and their bytes that `keep` does not want:
 * a picture no open document names any more would otherwise stay in the tab
 * for as long as the page lives (an 8,192 × 8,192 one is 256 MiB).
 */
export function dropAssets(keep: (hash: string) => boolean): void {
  for (const hash of [...canvases.keys()]) if (!keep(hash)) canvases.delete(hash);
  for (const hash of [...bytes.keys()]) if (!keep(hash)) bytes.delete(hash);
}

/** The longest side the editor opens; larger pictures open scaled down. */
export const LARGEST_SIDE = 8192;
/** The most pixels a picture may have to be opened at all (the server scales it a few rows at a time). */
export const LARGEST_PICTURE_PIXELS = 400_000_000;

/** The longest side of the copy a picture past LARGEST_SIDE is shown as outside the editor (a view, not an edit). */
export const SHOWN_SIDE = 2048;

/**
 * A picture larger than the editor's side comes as the server's scaled copy,
 * `edge` a side: the browser decodes a picture whole whatever size it is
 * asked for, and a 12,000 × 12,000 one alone would take over half a gigabyte
 * of the tab. `who` says in the refusal of a picture past every bound what
 * takes pictures up to it.
 */
async function fitted(blob: Blob, edge: number, who: string): Promise<Blob> {
  const size = await pictureSize(blob);
  if (!size || Math.max(size.width, size.height) <= LARGEST_SIDE) return blob;
  if (size.width * size.height > LARGEST_PICTURE_PIXELS)
    throw new Error(`The picture is ${size.width.toLocaleString('en')} × ${size.height.toLocaleString('en')} pixels; ${who} pictures of at most 400 million pixels.`);
  return scaledPicture(blob, edge);
}

/**
 * A picture to show (the gallery, a file from outside the project): small
 * ones as they are, one past the editor's side as the server's copy.
 */
export function shownPicture(blob: Blob): Promise<Blob> {
  return fitted(blob, SHOWN_SIDE, 'the studio shows');
}

export async function decodePicture(blob: Blob): Promise<HTMLCanvasElement> {
  let bitmap: ImageBitmap;
  const source = await fitted(blob, LARGEST_SIDE, 'the editor opens');
  try {
    bitmap = await createImageBitmap(source);
  } catch {
    throw new Error('That file is not a picture this window can read.');
  }
  const scale = Math.min(1, LARGEST_SIDE / Math.max(bitmap.width, bitmap.height));
  const canvas = copyCanvas(bitmap, Math.round(bitmap.width * scale), Math.round(bitmap.height * scale));
  bitmap.close();
  return canvas;
}

/** Fetches and decodes an asset of a media project once. */
export function loadAsset(projectId: string, hash: string): Promise<HTMLCanvasElement> {
  const held = canvases.get(hash);
  if (held) return Promise.resolve(held);
  let pending = loading.get(hash);
  if (!pending) {
    pending = (async () => {
      const response = await readMediaAsset(projectId, 'pictures', hash);
      const canvas = await decodePicture(await response.blob());
      canvases.set(hash, canvas);
      return canvas;
    })().finally(() => loading.delete(hash));
    loading.set(hash, pending);
  }
  return pending;
}

/** Uploads an asset the page holds; a name it never made is refused. */
export async function uploadAsset(projectId: string, hash: string): Promise<void> {
  const blob = bytes.get(hash);
  if (!blob) throw new Error(`The picture ${hash.slice(0, 8)}… is no longer in this window.`);
  await writeMediaAsset(projectId, 'pictures', hash, blob);
}

export function readRgba(canvas: HTMLCanvasElement, x = 0, y = 0, w = canvas.width, h = canvas.height): Uint8Array {
  const data = context2d(canvas).getImageData(x, y, w, h).data;
  return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
}

export function writeRgba(canvas: HTMLCanvasElement, rgba: Uint8Array, width: number, height: number, x = 0, y = 0): void {
  const image = new ImageData(new Uint8ClampedArray(rgba.buffer as ArrayBuffer, rgba.byteOffset, rgba.byteLength).slice(), width, height);
  context2d(canvas).putImageData(image, x, y);
}
