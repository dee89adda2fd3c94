// What a drag on the canvas does to the document: moving and resizing the
// selection with snapping, and what a marquee takes in. Canvas units throughout.
import { canvasBox, findFrame, findLayer, intersects, layerBounds, scaleBox, union, type Box, type Point } from './geometry';
import type { DesignDoc, Layer } from './model';
import { moveItems, patchFrame, replaceLayer, scaled } from './ops';
import { handleSide, resizeBox, type Handle } from './resize';
import { snapBox, type Guide } from './snap';

/** A frame's or layer's upright box on the canvas. */
export function itemBox(doc: DesignDoc, id: string): Box | null {
  const frame = findFrame(doc, id);
  if (frame) return { x: frame.x, y: frame.y, width: frame.width, height: frame.height };
  const found = findLayer(doc, id);
  return found ? canvasBox(found.frame, layerBounds(found.layer)) : null;
}

export function selectionBox(doc: DesignDoc, ids: string[]): Box | null {
  return union(ids.map((id) => itemBox(doc, id)).filter((b): b is Box => b !== null));
}

/** What a moved or resized selection may snap to: its frame and the frame's other layers, or the other frames. */
function snapTargets(doc: DesignDoc, ids: string[]): Box[] {
  const chosen = new Set(ids);
  const found = ids.map((id) => findLayer(doc, id)).find((f) => f);
  if (!found) return doc.frames.filter((f) => !chosen.has(f.id)).map((f) => ({ x: f.x, y: f.y, width: f.width, height: f.height }));
  const frame = found.frame;
  const others = frame.layers.filter((l) => !chosen.has(l.id) && l.visible).map((l) => canvasBox(frame, layerBounds(l)));
  return [{ x: frame.x, y: frame.y, width: frame.width, height: frame.height }, ...others];
}

export function moveResult(base: DesignDoc, ids: string[], delta: Point, snapWithin: number | null): { doc: DesignDoc; guides: Guide[] } {
  const box = selectionBox(base, ids);
  if (!box) return { doc: base, guides: [] };
  let { x: dx, y: dy } = delta;
  let guides: Guide[] = [];
  if (snapWithin !== null) {
    const snapped = snapBox({ ...box, x: box.x + dx, y: box.y + dy }, snapTargets(base, ids), snapWithin);
    dx += snapped.dx;
    dy += snapped.dy;
    guides = snapped.guides;
  }
  return { doc: moveItems(base, new Set(ids), Math.round(dx), Math.round(dy)), guides };
}

const rounded = (b: Box): Box => ({ x: Math.round(b.x), y: Math.round(b.y), width: Math.max(1, Math.round(b.width)), height: Math.max(1, Math.round(b.height)) });

export function resizeResult(base: DesignDoc, ids: string[], handle: Handle, delta: Point, keepRatio: boolean, snapWithin: number | null): { doc: DesignDoc; guides: Guide[] } {
  // one rotated layer turns with its own box
  const single = ids.length === 1 ? findLayer(base, ids[0]!) : null;
  if (single && single.layer.rotation) {
    const l = single.layer;
    const to = rounded(resizeBox(l, l.rotation, handle, delta, keepRatio));
    return { doc: patchOne(base, l.id, (layer) => ({ ...scaled({ ...layer, rotation: 0 }, l, to), rotation: l.rotation })), guides: [] };
  }
  const from = selectionBox(base, ids);
  if (!from) return { doc: base, guides: [] };
  let to = resizeBox(from, 0, handle, delta, keepRatio);
  let guides: Guide[] = [];
  if (snapWithin !== null && !keepRatio) {
    const { hx, hy } = handleSide(handle);
    const lines = { x: hx ? ([hx < 0 ? 0 : 1] as (0 | 1)[]) : [], y: hy ? ([hy < 0 ? 0 : 1] as (0 | 1)[]) : [] };
    const snapped = snapBox(to, snapTargets(base, ids), snapWithin, lines);
    if (hx < 0) to = { ...to, x: to.x + snapped.dx, width: to.width - snapped.dx };
    if (hx > 0) to = { ...to, width: to.width + snapped.dx };
    if (hy < 0) to = { ...to, y: to.y + snapped.dy, height: to.height - snapped.dy };
    if (hy > 0) to = { ...to, height: to.height + snapped.dy };
    guides = snapped.guides;
  }
  to = rounded(to);
  let doc = base;
  for (const id of ids) {
    const frame = findFrame(doc, id);
    if (frame) {
      doc = patchFrame(doc, id, rounded(scaleBox(frame, from, to)));
      continue;
    }
    const found = findLayer(doc, id);
    if (!found) continue;
    const f = found.frame;
    const local = (b: Box) => ({ ...b, x: b.x - f.x, y: b.y - f.y });
    doc = patchOne(doc, id, (layer) => scaled(layer, local(from), local(to)));
  }
  return { doc, guides };
}

function patchOne(doc: DesignDoc, id: string, change: (l: Layer) => Layer): DesignDoc {
  const found = findLayer(doc, id);
  return found ? replaceLayer(doc, id, change(found.layer)) : doc;
}

/** A marquee begun inside a frame takes that frame's layers it touches; begun outside, the frames it touches. */
export function marqueeHits(doc: DesignDoc, box: Box, startedIn: string | null): string[] {
  const frame = startedIn ? findFrame(doc, startedIn) : null;
  if (!frame) return doc.frames.filter((f) => intersects(box, f)).map((f) => f.id);
  return frame.layers.filter((l) => l.visible && !l.locked && intersects(box, canvasBox(frame, layerBounds(l)))).map((l) => l.id);
}
