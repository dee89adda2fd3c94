// How a layer is drawn, said once for the canvas on screen (SVG) and the
// exported picture (2D canvas), so both show the same thing.
import type { Layer } from './model';

export const FONT_FAMILY = 'Inter, "Segoe UI", system-ui, sans-serif';
export const LINE_HEIGHT = 1.25;

export function fontOf(layer: Layer): string {
  return `${layer.fontWeight ?? 400} ${layer.fontSize ?? 24}px ${FONT_FAMILY}`;
}

/** Where each line of a text layer starts, in frame units; the anchor follows the alignment. */
export function textLines(layer: Layer): { text: string; x: number; y: number }[] {
  const size = layer.fontSize ?? 24;
  const x = layer.align === 'center' ? layer.x + layer.width / 2 : layer.align === 'right' ? layer.x + layer.width : layer.x;
  return (layer.text ?? '').split('\n').map((text, i) => ({ text, x, y: layer.y + i * size * LINE_HEIGHT }));
}

/** The box that holds a text's lines: as tall as they need, at least as wide as it was. */
export function textHeight(layer: Layer): number {
  const lines = Math.max(1, (layer.text ?? '').split('\n').length);
  return Math.ceil(lines * (layer.fontSize ?? 24) * LINE_HEIGHT);
}

/** A line runs across its box's middle; its angle is the layer's rotation. */
export function lineEnds(layer: Layer): [number, number, number, number] {
  const y = layer.y + layer.height / 2;
  return [layer.x, y, layer.x + layer.width, y];
}
