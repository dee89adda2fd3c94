// Boxes, rotation and the walk over a document's layer trees.
import type { DesignDoc, Frame, Layer } from './model';

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Point {
  x: number;
  y: number;
}

export function rotate(p: Point, degrees: number): Point {
  const r = (degrees * Math.PI) / 180;
  const c = Math.cos(r);
  const s = Math.sin(r);
  return { x: p.x * c - p.y * s, y: p.x * s + p.y * c };
}

export function centre(b: Box): Point {
  return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
}

/** The upright box around a layer as it is drawn, rotation included. */
export function layerBounds(layer: Layer): Box {
  if (!layer.rotation) return { x: layer.x, y: layer.y, width: layer.width, height: layer.height };
  const c = centre(layer);
  const corners = [
    [-1, -1],
    [1, -1],
    [1, 1],
    [-1, 1],
  ].map(([sx, sy]) => rotate({ x: (sx! * layer.width) / 2, y: (sy! * layer.height) / 2 }, layer.rotation));
  const xs = corners.map((p) => p.x + c.x);
  const ys = corners.map((p) => p.y + c.y);
  return { x: Math.min(...xs), y: Math.min(...ys), width: Math.max(...xs) - Math.min(...xs), height: Math.max(...ys) - Math.min(...ys) };
}

/** A box carried from one box into another, in proportion. */
export function scaleBox(b: Box, from: Box, to: Box): Box {
  const sx = from.width ? to.width / from.width : 1;
  const sy = from.height ? to.height / from.height : 1;
  return { x: to.x + (b.x - from.x) * sx, y: to.y + (b.y - from.y) * sy, width: b.width * sx, height: b.height * sy };
}

export function union(boxes: Box[]): Box | null {
  if (!boxes.length) return null;
  const x = Math.min(...boxes.map((b) => b.x));
  const y = Math.min(...boxes.map((b) => b.y));
  const right = Math.max(...boxes.map((b) => b.x + b.width));
  const bottom = Math.max(...boxes.map((b) => b.y + b.height));
  return { x, y, width: right - x, height: bottom - y };
}

export function intersects(a: Box, b: Box): boolean {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

/** The box spanned by two points, whichever way the drag went. */
export function spanned(a: Point, b: Point): Box {
  return { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), width: Math.abs(a.x - b.x), height: Math.abs(a.y - b.y) };
}

/** Whether a point (frame units) falls on the layer, rotation included. */
export function layerHit(layer: Layer, p: Point, slack = 0): boolean {
  const c = centre(layer);
  const local = rotate({ x: p.x - c.x, y: p.y - c.y }, -layer.rotation);
  const hw = layer.width / 2 + slack;
  const hh = layer.height / 2 + slack;
  return Math.abs(local.x) <= hw && Math.abs(local.y) <= hh;
}

/** A group's box: around its layers, so it follows them. */
export function fitGroup(group: Layer): Layer {
  const box = union((group.children ?? []).map(layerBounds));
  return box ? { ...group, ...box, rotation: 0 } : group;
}

export interface Found {
  frame: Frame;
  layer: Layer;
  /** The group holding the layer, or null at the top of the frame. */
  parent: Layer | null;
  /** The list the layer sits in. */
  siblings: Layer[];
  index: number;
}

export function walkLayers(layers: Layer[], visit: (layer: Layer, parent: Layer | null, siblings: Layer[], index: number) => void, parent: Layer | null = null): void {
  layers.forEach((l, i) => {
    visit(l, parent, layers, i);
    if (l.children) walkLayers(l.children, visit, l);
  });
}

export function findLayer(doc: DesignDoc, id: string): Found | null {
  for (const frame of doc.frames) {
    let found: Found | null = null;
    walkLayers(frame.layers, (layer, parent, siblings, index) => {
      if (!found && layer.id === id) found = { frame, layer, parent, siblings, index };
    });
    if (found) return found;
  }
  return null;
}

export function findFrame(doc: DesignDoc, id: string): Frame | null {
  return doc.frames.find((f) => f.id === id) ?? null;
}

/** A layer's box on the canvas: its frame's position added. */
export function canvasBox(frame: Frame, box: Box): Box {
  return { x: frame.x + box.x, y: frame.y + box.y, width: box.width, height: box.height };
}

/** Every id in the document, frames and layers. */
export function allIds(doc: DesignDoc): Set<string> {
  const ids = new Set<string>();
  for (const f of doc.frames) {
    ids.add(f.id);
    walkLayers(f.layers, (l) => ids.add(l.id));
  }
  return ids;
}
