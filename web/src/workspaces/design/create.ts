// New frames and layers: drawn with a tool, chosen from the presets, or a
// picture of the project placed in a frame.
import { commit } from './actions';
import { findFrame, spanned, walkLayers, type Point } from './geometry';
import { defaultLayer, LAYER_LABELS, newId, type DesignDoc, type Frame, type Layer, type LayerKind } from './model';
import { addFrame, addLayer } from './ops';
import { textHeight } from './look';
import { designStore, setDesign, type Tool } from './store';

/** "Rectangle 3": the next free number for that kind of name in the frame (or among frames). */
function nextName(base: string, taken: string[]): string {
  let n = 1;
  const used = new Set(taken);
  while (used.has(`${base} ${n}`)) n++;
  return `${base} ${n}`;
}

function namesIn(frame: Frame): string[] {
  const names: string[] = [];
  walkLayers(frame.layers, (l) => names.push(l.name));
  return names;
}

/** The topmost frame under a canvas point. */
export function frameAt(doc: DesignDoc, p: Point): Frame | null {
  for (let i = doc.frames.length - 1; i >= 0; i--) {
    const f = doc.frames[i]!;
    if (p.x >= f.x && p.x <= f.x + f.width && p.y >= f.y && p.y <= f.y + f.height) return f;
  }
  return null;
}

/** A frame of that size to the right of the others (or at a given place). */
export function newFrame(width: number, height: number, at?: Point): void {
  const { doc } = designStore.getState();
  const right = doc.frames.length ? Math.max(...doc.frames.map((f) => f.x + f.width)) + 80 : 0;
  const top = doc.frames.length ? Math.min(...doc.frames.map((f) => f.y)) : 0;
  const frame: Frame = {
    id: newId('f'),
    name: nextName(
      'Frame',
      doc.frames.map((f) => f.name),
    ),
    x: Math.round(at?.x ?? right),
    y: Math.round(at?.y ?? top),
    width: Math.max(1, Math.round(width)),
    height: Math.max(1, Math.round(height)),
    fill: '#ffffff',
    layers: [],
  };
  commit('Add frame', (d) => addFrame(d, frame), undefined, [frame.id]);
}

function place(frameId: string, layer: Layer): void {
  const frame = findFrame(designStore.getState().doc, frameId);
  if (!frame) return;
  const named = { ...layer, name: nextName(LAYER_LABELS[layer.kind], namesIn(frame)) };
  commit(`Add ${LAYER_LABELS[layer.kind].toLowerCase()}`, (d) => addLayer(d, frameId, named), undefined, [named.id]);
}

const DEFAULT_SIZE = 100;

/**
 * What a drag (or a click) with a drawing tool makes, from `start` to `end` in
 * canvas units; `square` holds equal sides. The new layer's id, or null.
 */
export function drawWith(tool: Tool, start: Point, end: Point, square: boolean, clickSlop: number): string | null {
  const { doc } = designStore.getState();
  const dragged = Math.hypot(end.x - start.x, end.y - start.y) > clickSlop;
  let box = spanned(start, end);
  if (square) {
    const side = Math.max(box.width, box.height);
    box = { x: end.x < start.x ? start.x - side : start.x, y: end.y < start.y ? start.y - side : start.y, width: side, height: side };
  }
  if (tool === 'frame') {
    if (dragged) newFrame(box.width, box.height, box);
    else newFrame(1440, 900, start);
    return designStore.getState().selection[0] ?? null;
  }
  const frame = frameAt(doc, start);
  if (!frame) {
    setDesign({ note: 'Draw inside a frame. Make one with the Frame tool (F) or New frame.' });
    return null;
  }
  const local = (p: Point) => ({ x: Math.round(p.x - frame.x), y: Math.round(p.y - frame.y) });
  let layer: Layer;
  if (tool === 'line') {
    const a = local(start);
    const b = dragged ? local(end) : { x: a.x + DEFAULT_SIZE, y: a.y };
    const length = Math.round(Math.hypot(b.x - a.x, b.y - a.y));
    const angle = (Math.atan2(b.y - a.y, b.x - a.x) * 180) / Math.PI;
    const mid = { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 };
    layer = { ...defaultLayer('line', { x: Math.round(mid.x - length / 2), y: Math.round(mid.y), width: length, height: 0 }), rotation: Math.round(angle * 10) / 10 };
  } else {
    const kind = tool as LayerKind;
    const at = local(box);
    const size = dragged ? { width: Math.max(1, Math.round(box.width)), height: Math.max(1, Math.round(box.height)) } : { width: kind === 'text' ? 240 : DEFAULT_SIZE, height: DEFAULT_SIZE };
    layer = defaultLayer(kind, { ...at, ...size });
    if (kind === 'text') layer.height = Math.max(dragged ? layer.height : 0, textHeight(layer));
  }
  place(frame.id, layer);
  return layer.id;
}

/** A picture of the project as an image layer in the middle of the frame, at most the frame's size. */
export function placePicture(frameId: string, src: string, natural: { width: number; height: number }): void {
  const frame = findFrame(designStore.getState().doc, frameId);
  if (!frame) return;
  const fit = Math.min(1, (frame.width * 0.8) / natural.width, (frame.height * 0.8) / natural.height);
  const width = Math.max(1, Math.round(natural.width * fit));
  const height = Math.max(1, Math.round(natural.height * fit));
  const layer = { ...defaultLayer('image', { x: Math.round((frame.width - width) / 2), y: Math.round((frame.height - height) / 2), width, height }), src };
  place(frameId, layer);
}
