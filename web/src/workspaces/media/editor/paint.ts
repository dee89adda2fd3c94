// Brush dabs along a stroke: round, with a soft edge for hardness below 1,
// clipped to the selection. Erasing cuts alpha away.
import type { Selection } from './doc';
import { context2d } from '../../../ui/raster';

export interface Brush {
  color: string;
  size: number;
  hardness: number;
  erase: boolean;
}

export function selectionPath(sel: Selection, offsetX: number, offsetY: number, sx = 1, sy = 1): Path2D {
  const path = new Path2D();
  if (sel.kind === 'rect') path.rect((sel.x - offsetX) * sx, (sel.y - offsetY) * sy, sel.w * sx, sel.h * sy);
  else if (sel.kind === 'ellipse') path.ellipse((sel.x - offsetX + sel.w / 2) * sx, (sel.y - offsetY + sel.h / 2) * sy, (Math.abs(sel.w) / 2) * sx, (Math.abs(sel.h) / 2) * sy, 0, 0, Math.PI * 2);
  else sel.points.forEach(([x, y], i) => (i === 0 ? path.moveTo((x - offsetX) * sx, (y - offsetY) * sy) : path.lineTo((x - offsetX) * sx, (y - offsetY) * sy)));
  path.closePath();
  return path;
}

function dab(ctx: CanvasRenderingContext2D, x: number, y: number, brush: Brush): void {
  const r = Math.max(0.5, brush.size / 2);
  const g = ctx.createRadialGradient(x, y, 0, x, y, r);
  const solid = brush.erase ? 'rgba(0,0,0,1)' : brush.color;
  g.addColorStop(0, solid);
  g.addColorStop(Math.max(0, Math.min(0.999, brush.hardness)), solid);
  g.addColorStop(1, brush.erase ? 'rgba(0,0,0,0)' : `${brush.color}00`);
  ctx.fillStyle = g;
  ctx.beginPath();
  ctx.arc(x, y, r, 0, Math.PI * 2);
  ctx.fill();
}

/** Paints from one point to the next, a dab every quarter of the brush. */
export function strokeSegment(canvas: HTMLCanvasElement, from: [number, number], to: [number, number], brush: Brush, clip: Path2D | null): void {
  const ctx = context2d(canvas);
  ctx.save();
  if (clip) ctx.clip(clip);
  ctx.globalCompositeOperation = brush.erase ? 'destination-out' : 'source-over';
  const dist = Math.hypot(to[0] - from[0], to[1] - from[1]);
  const spacing = Math.max(1, brush.size / 4);
  const steps = Math.max(1, Math.ceil(dist / spacing));
  for (let i = 1; i <= steps; i++) dab(ctx, from[0] + ((to[0] - from[0]) * i) / steps, from[1] + ((to[1] - from[1]) * i) / steps, brush);
  ctx.restore();
}

/** A colour given as #rgb or #rrggbb, always as #rrggbb. */
export function fullHex(color: string): string {
  const short = /^#([0-9a-f])([0-9a-f])([0-9a-f])$/i.exec(color);
  if (short) return `#${short[1]}${short[1]}${short[2]}${short[2]}${short[3]}${short[3]}`;
  return /^#[0-9a-f]{6}$/i.test(color) ? color : '#000000';
}
