// Draws a tab's layer stack into one picture: groups drawn apart and then
// blended, adjustment layers turning what lies beneath them, masks and
// clipping cutting each layer's alpha, blend modes and opacity last.
//
// The picture can be drawn in part (a region of the picture, as the stage
// redraws only where a stroke went) and at a smaller scale (the stage's and
// the thumbnail's size): the work follows the pixels drawn, not the picture.
import { compositeOperation, type Layer, type Tab } from './doc';
import { applyAdjustment, readAdjustment } from './adjust';
import { context2d, makeCanvas } from '../../../ui/raster';
import { isPaintCanvas, pictureOf } from './livePixels';
import { fullHex } from './paint';

/** What the stage draws in place of a stored picture while a stroke or a filter preview runs. */
export interface LiveLayer {
  layerId: string;
  target: 'pixels' | 'mask';
  canvas: HTMLCanvasElement;
  /** Where the canvas goes, in layer pixels; the whole layer when absent. */
  at?: { x: number; y: number; w: number; h: number };
}

/** A rectangle of the picture, in picture pixels. */
export interface Region {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface ComposeOptions {
  /** The part of the picture to draw; the whole picture when absent. */
  region?: Region;
  /** Output pixels per picture pixel (1 when absent). */
  scale?: number;
}

/** Where the drawing goes: a region of the picture onto an output of its own size. */
interface Frame {
  region: Region;
  width: number;
  height: number;
  sx: number;
  sy: number;
}

/** Draws in picture coordinates onto a canvas of the frame. */
function toPicture(ctx: CanvasRenderingContext2D, f: Frame): void {
  ctx.setTransform(f.sx, 0, 0, f.sy, -f.region.x * f.sx, -f.region.y * f.sy);
}

// Canvases the size of a frame, taken again by the next drawing of that size:
// a new canvas of a large picture costs far more than clearing one.
const spare = new Map<string, HTMLCanvasElement[]>();
const SPARE_SIZES = 2;
const SPARE_PER_SIZE = 4;

function borrow(f: Frame): HTMLCanvasElement {
  const key = `${f.width}x${f.height}`;
  const kept = spare.get(key)?.pop();
  if (kept) return kept;
  return makeCanvas(f.width, f.height);
}

function giveBack(canvases: HTMLCanvasElement[]): void {
  for (const c of canvases) {
    const key = `${c.width}x${c.height}`;
    let list = spare.get(key);
    if (!list) {
      // only the latest sizes are kept
      if (spare.size >= SPARE_SIZES) spare.delete(spare.keys().next().value!);
      list = [];
      spare.set(key, list);
    }
    if (list.length >= SPARE_PER_SIZE) continue;
    const ctx = context2d(c);
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, c.width, c.height);
    list.push(c);
  }
}

const maskAlphas = new WeakMap<HTMLCanvasElement, HTMLCanvasElement>();

/** Grey as alpha: white shows the layer, black hides it. */
function greyToAlpha(d: Uint8ClampedArray): void {
  for (let i = 0; i < d.length; i += 4) {
    d[i + 3] = Math.round((d[i] * d[i + 3]) / 255);
    d[i] = d[i + 1] = d[i + 2] = 0;
  }
}

/**
 * A mask as alpha for drawing, placed at the layer in picture coordinates.
 * A mask that does not change is turned once and kept; one being painted
 * is turned only where the frame needs it, at the frame's scale.
 */
function drawMaskAlpha(ctx: CanvasRenderingContext2D, mask: HTMLCanvasElement, changing: boolean, layer: Layer, f: Frame): void {
  if (!changing) {
    let alpha = maskAlphas.get(mask);
    if (!alpha) {
      alpha = makeCanvas(mask.width, mask.height);
      const image = context2d(mask).getImageData(0, 0, mask.width, mask.height);
      greyToAlpha(image.data);
      context2d(alpha).putImageData(image, 0, 0);
      maskAlphas.set(mask, alpha);
    }
    ctx.drawImage(alpha, layer.x, layer.y, layer.width, layer.height);
    return;
  }
  // the part of the mask under the frame, in mask pixels
  const kx = mask.width / layer.width;
  const ky = mask.height / layer.height;
  const x0 = Math.max(0, Math.floor((f.region.x - layer.x) * kx) - 1);
  const y0 = Math.max(0, Math.floor((f.region.y - layer.y) * ky) - 1);
  const x1 = Math.min(mask.width, Math.ceil((f.region.x + f.region.w - layer.x) * kx) + 1);
  const y1 = Math.min(mask.height, Math.ceil((f.region.y + f.region.h - layer.y) * ky) + 1);
  if (x1 <= x0 || y1 <= y0) return;
  const part = makeCanvas(Math.max(1, Math.ceil((x1 - x0) * Math.min(1, f.sx / kx))), Math.max(1, Math.ceil((y1 - y0) * Math.min(1, f.sy / ky))));
  const pctx = context2d(part);
  pctx.drawImage(mask, x0, y0, x1 - x0, y1 - y0, 0, 0, part.width, part.height);
  const image = pctx.getImageData(0, 0, part.width, part.height);
  greyToAlpha(image.data);
  pctx.putImageData(image, 0, 0);
  ctx.drawImage(part, layer.x + x0 / kx, layer.y + y0 / ky, (x1 - x0) / kx, (y1 - y0) / ky);
}

function layerSource(layer: Layer, target: 'pixels' | 'mask', live: LiveLayer | null): { canvas: HTMLCanvasElement | null; live: boolean } {
  const stored = pictureOf(target === 'pixels' ? layer.pixels : layer.mask);
  if (!live || live.layerId !== layer.id || live.target !== target) return { canvas: stored, live: !!stored && isPaintCanvas(stored) };
  if (!live.at) return { canvas: live.canvas, live: true };
  // a preview of part of the layer drawn over the rest of it
  const whole = makeCanvas(layer.width, layer.height);
  const ctx = context2d(whole);
  if (stored) ctx.drawImage(stored, 0, 0, layer.width, layer.height);
  ctx.clearRect(live.at.x, live.at.y, live.at.w, live.at.h);
  ctx.drawImage(live.canvas, live.at.x, live.at.y, live.at.w, live.at.h);
  return { canvas: whole, live: true };
}

function cutByMask(content: HTMLCanvasElement, layer: Layer, live: LiveLayer | null, f: Frame): void {
  if (!layer.mask || !layer.mask_enabled) return;
  const { canvas, live: changing } = layerSource(layer, 'mask', live);
  if (!canvas) return;
  const ctx = context2d(content);
  ctx.save();
  toPicture(ctx, f);
  ctx.globalCompositeOperation = 'destination-in';
  drawMaskAlpha(ctx, canvas, changing, layer, f);
  ctx.restore();
}

function shadowOf(layer: Layer) {
  const shadow = layer.effects && typeof layer.effects === 'object' ? layer.effects.shadow : undefined;
  return shadow?.on ? shadow : null;
}

/** How far a change of the picture can reach through the layers' shadows, in picture pixels. */
export function shadowReach(tab: Tab): number {
  let reach = 0;
  for (const l of tab.layers) {
    const s = shadowOf(l);
    if (s && l.visible) reach += Math.abs(s.dx) + Math.abs(s.dy) + 2 * Math.max(0, s.blur) + 2;
  }
  return reach;
}

function drawStack(target: HTMLCanvasElement, tab: Tab, parent: string | null, live: LiveLayer | null, f: Frame, used: HTMLCanvasElement[]): void {
  const ctx = context2d(target);
  const children = tab.layers.filter((l) => (l.parent ?? null) === parent);
  let base: HTMLCanvasElement | null = null;
  let baseVisible = true;
  const fresh = () => {
    const c = borrow(f);
    used.push(c);
    return c;
  };
  children.forEach((layer, i) => {
    if (!layer.clipped) {
      base = null;
      baseVisible = layer.visible;
    }
    if (!layer.visible || (layer.clipped && !baseVisible)) return;
    const shadow = shadowOf(layer);
    const opacity = Math.max(0, Math.min(1, layer.opacity));
    const masked = !!layer.mask && layer.mask_enabled;
    // a plain pixels layer that nothing clips to goes straight onto what lies beneath
    if (layer.kind === 'pixels' && !masked && !layer.clipped && !shadow && !children[i + 1]?.clipped) {
      const source = layerSource(layer, 'pixels', live).canvas;
      if (!source) return;
      ctx.save();
      toPicture(ctx, f);
      ctx.globalAlpha = opacity;
      ctx.globalCompositeOperation = compositeOperation(layer.blend);
      ctx.drawImage(source, layer.x, layer.y, layer.width, layer.height);
      ctx.restore();
      return;
    }
    const content = fresh();
    if (layer.kind === 'group') {
      drawStack(content, tab, layer.id, live, f, used);
    } else if (layer.kind === 'adjustment') {
      const adjustment = readAdjustment(layer.adjustment);
      const cctx = context2d(content);
      cctx.drawImage(target, 0, 0);
      if (adjustment) {
        const image = cctx.getImageData(0, 0, content.width, content.height);
        applyAdjustment(image.data, adjustment);
        cctx.putImageData(image, 0, 0);
      }
      // the mask of an adjustment layer covers the picture at the layer's place
      cutByMask(content, layer, live, f);
    } else {
      const source = layerSource(layer, 'pixels', live).canvas;
      if (source) {
        const cctx = context2d(content);
        cctx.save();
        toPicture(cctx, f);
        cctx.drawImage(source, layer.x, layer.y, layer.width, layer.height);
        cctx.restore();
      }
      cutByMask(content, layer, live, f);
    }
    if (layer.kind === 'group') cutByMask(content, layer, live, f);
    if (layer.clipped && base) {
      const cctx = context2d(content);
      cctx.save();
      cctx.globalCompositeOperation = 'destination-in';
      cctx.drawImage(base, 0, 0);
      cctx.restore();
    }
    if (!layer.clipped) base = content;
    ctx.save();
    if (shadow) {
      const alpha = Math.round(Math.max(0, Math.min(1, shadow.opacity ?? 1)) * 255)
        .toString(16)
        .padStart(2, '0');
      // shadows are drawn in output pixels
      ctx.shadowColor = `${fullHex(shadow.color || '#000000')}${alpha}`;
      ctx.shadowOffsetX = shadow.dx * f.sx;
      ctx.shadowOffsetY = shadow.dy * f.sy;
      ctx.shadowBlur = Math.max(0, shadow.blur) * Math.min(f.sx, f.sy);
    }
    ctx.globalAlpha = opacity;
    ctx.globalCompositeOperation = compositeOperation(layer.blend);
    ctx.drawImage(content, 0, 0);
    ctx.restore();
  });
}

/** The picture of a tab (or a region of it) at its own size or at `scale`. */
export function composeTab(tab: Tab, live: LiveLayer | null = null, options: ComposeOptions = {}): HTMLCanvasElement {
  const region = options.region ?? { x: 0, y: 0, w: tab.width, h: tab.height };
  const scale = options.scale ?? 1;
  const width = Math.max(1, Math.round(region.w * scale));
  const height = Math.max(1, Math.round(region.h * scale));
  const f: Frame = { region, width, height, sx: width / region.w, sy: height / region.h };
  const out = makeCanvas(width, height);
  const used: HTMLCanvasElement[] = [];
  drawStack(out, tab, null, live, f, used);
  giveBack(used);
  return out;
}

/** A small copy for lists: the longer side at most `edge`. */
export function thumbnail(picture: HTMLCanvasElement, edge = 256): HTMLCanvasElement {
  const scale = Math.min(1, edge / Math.max(picture.width, picture.height));
  const out = makeCanvas(picture.width * scale, picture.height * scale);
  const ctx = context2d(out);
  ctx.imageSmoothingQuality = 'high';
  ctx.drawImage(picture, 0, 0, out.width, out.height);
  return out;
}

/** A tab's thumbnail drawn at its own small size: the longer side at most `edge`. */
export function tabThumbnail(tab: Tab, edge = 256): HTMLCanvasElement {
  return composeTab(tab, null, { scale: Math.min(1, edge / Math.max(tab.width, tab.height)) });
}
