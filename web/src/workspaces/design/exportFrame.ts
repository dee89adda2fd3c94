// A frame drawn into a 2D canvas at its own size (or a multiple of it), for
// the PNG the user exports.
import type { Frame, Layer } from './model';
import { fontOf, lineEnds, textLines } from './look';
import { loadPicture } from './pictures';

async function drawLayer(ctx: CanvasRenderingContext2D, layer: Layer): Promise<void> {
  if (!layer.visible) return;
  ctx.save();
  ctx.globalAlpha *= layer.opacity;
  if (layer.rotation) {
    const cx = layer.x + layer.width / 2;
    const cy = layer.y + layer.height / 2;
    ctx.translate(cx, cy);
    ctx.rotate((layer.rotation * Math.PI) / 180);
    ctx.translate(-cx, -cy);
  }
  const fill = () => {
    if (!layer.fill) return;
    ctx.fillStyle = layer.fill;
    ctx.fill();
  };
  const stroke = () => {
    if (!layer.stroke || layer.strokeWidth <= 0) return;
    ctx.strokeStyle = layer.stroke;
    ctx.lineWidth = layer.strokeWidth;
    ctx.stroke();
  };
  const paint = () => {
    fill();
    stroke();
  };
  switch (layer.kind) {
    case 'rect':
      ctx.beginPath();
      ctx.roundRect(layer.x, layer.y, layer.width, layer.height, Math.min(layer.radius ?? 0, layer.width / 2, layer.height / 2));
      paint();
      break;
    case 'ellipse':
      ctx.beginPath();
      ctx.ellipse(layer.x + layer.width / 2, layer.y + layer.height / 2, layer.width / 2, layer.height / 2, 0, 0, Math.PI * 2);
      paint();
      break;
    case 'line': {
      const [x1, y1, x2, y2] = lineEnds(layer);
      ctx.beginPath();
      ctx.moveTo(x1, y1);
      ctx.lineTo(x2, y2);
      ctx.lineCap = 'round';
      stroke();
      break;
    }
    case 'text':
      ctx.font = fontOf(layer);
      ctx.fillStyle = layer.color ?? '#111827';
      ctx.textAlign = layer.align ?? 'left';
      ctx.textBaseline = 'top';
      for (const line of textLines(layer)) ctx.fillText(line.text, line.x, line.y);
      break;
    case 'image': {
      const picture = layer.src ? await loadPicture(layer.src) : null;
      ctx.beginPath();
      ctx.rect(layer.x, layer.y, layer.width, layer.height);
      fill();
      if (picture?.state === 'ready') ctx.drawImage(picture.image, layer.x, layer.y, layer.width, layer.height);
      stroke();
      break;
    }
    case 'group':
      for (const child of layer.children ?? []) await drawLayer(ctx, child);
      break;
  }
  ctx.restore();
}

export async function renderFrame(frame: Frame, scale = 1): Promise<HTMLCanvasElement> {
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, Math.round(frame.width * scale));
  canvas.height = Math.max(1, Math.round(frame.height * scale));
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('This browser gives no 2D canvas to draw the frame in.');
  ctx.scale(scale, scale);
  ctx.fillStyle = frame.fill;
  ctx.fillRect(0, 0, frame.width, frame.height);
  await document.fonts?.ready;
  for (const layer of frame.layers) await drawLayer(ctx, layer);
  return canvas;
}
