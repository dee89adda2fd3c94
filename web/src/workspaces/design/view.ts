// The canvas view: pan and zoom, fitting boxes into the visible area.
import type { Box, Point } from './geometry';
import { selectionBox } from './gestures';
import { designStore, setDesign, type View } from './store';

export const MIN_ZOOM = 0.02;
export const MAX_ZOOM = 32;
const clampZoom = (z: number) => Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, z));

/** The size of the canvas on screen, kept by the canvas as it resizes. */
export const viewport = { width: 800, height: 600 };

export function toCanvas(view: View, screen: Point): Point {
  return { x: (screen.x - view.panX) / view.zoom, y: (screen.y - view.panY) / view.zoom };
}

/** Zoomed by `factor`, the canvas point under `at` (screen) staying under it. */
export function zoomAround(view: View, factor: number, at: Point): View {
  const zoom = clampZoom(view.zoom * factor);
  const p = toCanvas(view, at);
  return { zoom, panX: at.x - p.x * zoom, panY: at.y - p.y * zoom };
}

export function fitBox(box: Box, size = viewport, margin = 48): View {
  const zoom = clampZoom(Math.min((size.width - margin * 2) / Math.max(1, box.width), (size.height - margin * 2) / Math.max(1, box.height), 8));
  return { zoom, panX: size.width / 2 - (box.x + box.width / 2) * zoom, panY: size.height / 2 - (box.y + box.height / 2) * zoom };
}

export function setZoom(zoom: number): void {
  const { view } = designStore.getState();
  setDesign({ view: zoomAround(view, clampZoom(zoom) / view.zoom, { x: viewport.width / 2, y: viewport.height / 2 }) });
}

export function zoomBy(factor: number): void {
  setZoom(designStore.getState().view.zoom * factor);
}

/** Everything in view, or the selection when `selected`. */
export function fitView(selected = false): void {
  const s = designStore.getState();
  const ids = selected && s.selection.length ? s.selection : s.doc.frames.map((f) => f.id);
  const box = selectionBox(s.doc, ids);
  if (box) setDesign({ view: fitBox(box) });
}

/** The zoom each number key gives: 0 is actual size, 1 fits everything, 2 the selection. */
export const ZOOM_KEYS: Record<string, number | 'fit' | 'selection'> = {
  '0': 1,
  '1': 'fit',
  '2': 'selection',
  '3': 0.25,
  '4': 0.5,
  '5': 0.75,
  '6': 1.5,
  '7': 2,
  '8': 4,
  '9': 8,
};

export function zoomKey(key: string): boolean {
  const level = ZOOM_KEYS[key];
  if (level === undefined) return false;
  if (level === 'fit') fitView();
  else if (level === 'selection') fitView(true);
  else setZoom(level);
  return true;
}
