// Draws a tab's layer stack into one picture: groups drawn apart and then
// blended, adjustment layers turning what lies beneath them, masks and
// clipping cutting each layer's alpha, blend modes and opacity last.
import { compositeOperation, type Layer, type Tab } from './doc';
import { applyAdjustment, readAdjustment } from './adjust';
import { context2d, makeCanvas } from '../../../ui/raster';
import { pictureOf } from './livePixels';
import { fullHex } from './paint';

/** What the stage draws in place of a stored picture while a stroke or a filter preview runs. */
export interface LiveLayer {
  layerId: string;
  target: 'pixels' | 'mask';
  canvas: HTMLCanvasElement;
  /** Where the canvas goes, in layer pixels; the whole layer when absent. */
  at?: { x: number; y: number; w: number; h: number };
}

const maskAlphas = new WeakMap<HTMLCanvasElement, HTMLCanvasElement>();

/** A mask keeps its value in grey: white shows the layer, black hides it. As alpha for drawing. */
function maskAlpha(mask: HTMLCanvasElement, live: boolean): HTMLCanvasElement {
  const cached = live ? null : maskAlphas.get(mask);
  if (cached) return cached;
  const out = makeCanvas(mask.width, mask.height);
  const image = context2d(mask).getImageData(0, 0, mask.width, mask.height);
  const d = image.data;
  for (let i = 0; i < d.length; i += 4) {
    d[i + 3] = Math.round((d[i] * d[i + 3]) / 255);
    d[i] = d[i + 1] = d[i + 2] = 0;
  }
  context2d(out).putImageData(image, 0, 0);
  if (!live) maskAlphas.set(mask, out);
  return out;
}

function layerSource(layer: Layer, target: 'pixels' | 'mask', live: LiveLayer | null): { canvas: HTMLCanvasElement | null; live: boolean } {
  const stored = pictureOf(target === 'pixels' ? layer.pixels : layer.mask);
  if (!live || live.layerId !== layer.id || live.target !== target) return { canvas: stored, live: false };
  if (!live.at) return { canvas: live.canvas, live: true };
  // a preview of part of the layer drawn over the rest of it
  const whole = makeCanvas(layer.width, layer.height);
  const ctx = context2d(whole);
  if (stored) ctx.drawImage(stored, 0, 0, layer.width, layer.height);
  ctx.clearRect(live.at.x, live.at.y, live.at.w, live.at.h);
  ctx.drawImage(live.canvas, live.at.x, live.at.y, live.at.w, live.at.h);
  return { canvas: whole, live: true };
}

function cutByMask(content: HTMLCanvasElement, layer: Layer, live: LiveLayer | null): void {
  if (!layer.mask || !layer.mask_enabled) return;
  const { canvas, live: isLive } = layerSource(layer, 'mask', live);
  if (!canvas) return;
  const ctx = context2d(content);
  ctx.save();
  ctx.globalCompositeOperation = 'destination-in';
  ctx.drawImage(maskAlpha(canvas, isLive), layer.x, layer.y, layer.width, layer.height);
  ctx.restore();
}

function drawStack(target: HTMLCanvasElement, tab: Tab, parent: string | null, live: LiveLayer | null): void {
  const ctx = context2d(target);
  const children = tab.layers.filter((l) => (l.parent ?? null) === parent);
  let base: HTMLCanvasElement | null = null;
  let baseVisible = true;
  for (const layer of children) {
    if (!layer.clipped) {
      base = null;
      baseVisible = layer.visible;
    }
    if (!layer.visible || (layer.clipped && !baseVisible)) continue;
    let content: HTMLCanvasElement;
    if (layer.kind === 'group') {
      content = makeCanvas(tab.width, tab.height);
      drawStack(content, tab, layer.id, live);
    } else if (layer.kind === 'adjustment') {
      const adjustment = readAdjustment(layer.adjustment);
      content = makeCanvas(tab.width, tab.height);
      const cctx = context2d(content);
      cctx.drawImage(target, 0, 0);
      if (adjustment) {
        const image = cctx.getImageData(0, 0, content.width, content.height);
        applyAdjustment(image.data, adjustment);
        cctx.putImageData(image, 0, 0);
      }
      if (layer.mask && layer.mask_enabled) {
        // the mask of an adjustment layer covers the picture at the layer's place
        cutByMask(content, layer, live);
      }
    } else {
      content = makeCanvas(tab.width, tab.height);
      const source = layerSource(layer, 'pixels', live).canvas;
      if (source) context2d(content).drawImage(source, layer.x, layer.y, layer.width, layer.height);
      cutByMask(content, layer, live);
    }
    if (layer.kind === 'group') cutByMask(content, layer, live);
    if (layer.clipped && base) {
      const cctx = context2d(content);
      cctx.save();
      cctx.globalCompositeOperation = 'destination-in';
      cctx.drawImage(base, 0, 0);
      cctx.restore();
    }
    if (!layer.clipped) base = content;
    ctx.save();
    const shadow = layer.effects && typeof layer.effects === 'object' ? layer.effects.shadow : undefined;
    if (shadow?.on) {
      const alpha = Math.round(Math.max(0, Math.min(1, shadow.opacity ?? 1)) * 255)
        .toString(16)
        .padStart(2, '0');
      ctx.shadowColor = `${fullHex(shadow.color || '#000000')}${alpha}`;
      ctx.shadowOffsetX = shadow.dx;
      ctx.shadowOffsetY = shadow.dy;
      ctx.shadowBlur = Math.max(0, shadow.blur);
    }
    ctx.globalAlpha = Math.max(0, Math.min(1, layer.opacity));
    ctx.globalCompositeOperation = compositeOperation(layer.blend);
    ctx.drawImage(content, 0, 0);
    ctx.restore();
  }
}

/** The whole picture of a tab at its own size. */
export function composeTab(tab: Tab, live: LiveLayer | null = null): HTMLCanvasElement {
  const out = makeCanvas(tab.width, tab.height);
  drawStack(out, tab, null, live);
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
