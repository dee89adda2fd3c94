// The unwrap drawn flat: every layout's triangles in the unit square, one
// colour a shape, over a faint grid. The panel's canvas and the saved layout
// picture are the same drawing.
import type { Unwrap } from './unwrapFile';

const HUES = [215, 155, 35, 280, 0, 185, 95, 320];

type Context2D = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

/** Draws `unwrap` over a `size`-pixel square; `scale` is pixels a CSS pixel (line widths follow it). */
export function drawUvLayout(g: Context2D, unwrap: Unwrap, size: number, scale: number, grid: string): void {
  g.clearRect(0, 0, size, size);
  g.strokeStyle = grid;
  g.lineWidth = 1;
  for (let i = 1; i < 8; i++) {
    const at = Math.round((i * size) / 8) + 0.5;
    g.beginPath();
    g.moveTo(at, 0);
    g.lineTo(at, size);
    g.moveTo(0, at);
    g.lineTo(size, at);
    g.stroke();
  }
  g.lineJoin = 'round';
  g.lineWidth = Math.max(0.5, scale * 0.6);
  unwrap.layouts.forEach((layout, i) => {
    const hue = HUES[i % HUES.length];
    g.fillStyle = `hsla(${hue}, 70%, 62%, 0.28)`;
    g.strokeStyle = `hsla(${hue}, 75%, 70%, 0.9)`;
    const { uv, index } = layout;
    g.beginPath();
    for (let t = 0; t + 2 < index.length; t += 3) {
      const [a, b, c] = [index[t], index[t + 1], index[t + 2]];
      g.moveTo(uv[2 * a] * size, uv[2 * a + 1] * size);
      g.lineTo(uv[2 * b] * size, uv[2 * b + 1] * size);
      g.lineTo(uv[2 * c] * size, uv[2 * c + 1] * size);
      g.closePath();
    }
    g.fill();
    g.stroke();
  });
}

/** The side of the saved layout picture, in pixels. */
export const LAYOUT_PICTURE_SIZE = 1024;

/** The drawing as RGBA pixels of a `size` square (transparent where nothing is drawn). */
export function layoutPixels(unwrap: Unwrap, grid: string, size = LAYOUT_PICTURE_SIZE): Uint8Array {
  let g: Context2D | null;
  if (typeof OffscreenCanvas !== 'undefined') g = new OffscreenCanvas(size, size).getContext('2d');
  else {
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = size;
    g = canvas.getContext('2d');
  }
  if (!g) throw new Error('The page cannot draw pictures here (no 2D canvas).');
  // a 512-pixel square is drawn as the panel draws at twice the pixels
  drawUvLayout(g, unwrap, size, size / 512, grid);
  const data = g.getImageData(0, 0, size, size).data;
  return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
}
