// Changes to a design document. Each takes a document and gives a new one
// (the old stays untouched, which is what the undo history keeps).
import { fitGroup, findLayer, scaleBox, type Box } from './geometry';
import { defaultLayer, newId, type DesignDoc, type Frame, type Layer } from './model';

/** Applies `change` to every layer (children first) and refits the groups around changed children. */
function mapTree(layers: Layer[], change: (l: Layer) => Layer | null): Layer[] {
  const out: Layer[] = [];
  for (const layer of layers) {
    let next = layer;
    if (layer.children) {
      const children = mapTree(layer.children, change);
      if (children.length === 0) continue; // a group with nothing left in it goes too
      if (children.some((c, i) => c !== layer.children![i]) || children.length !== layer.children.length) next = fitGroup({ ...layer, children });
    }
    const changed = change(next);
    if (changed) out.push(changed);
  }
  return out;
}

function mapFrames(doc: DesignDoc, change: (f: Frame) => Frame): DesignDoc {
  let touched = false;
  const frames = doc.frames.map((f) => {
    const n = change(f);
    if (n !== f) touched = true;
    return n;
  });
  return touched ? { ...doc, frames } : doc;
}

function mapLayers(doc: DesignDoc, change: (l: Layer) => Layer | null): DesignDoc {
  return mapFrames(doc, (f) => {
    const layers = mapTree(f.layers, change);
    const same = layers.length === f.layers.length && layers.every((l, i) => l === f.layers[i]);
    return same ? f : { ...f, layers };
  });
}

export function patchLayer(doc: DesignDoc, id: string, patch: Partial<Layer>): DesignDoc {
  return mapLayers(doc, (l) => (l.id === id ? { ...l, ...patch } : l));
}

/** The layer of that id replaced (its groups refit around it). */
export function replaceLayer(doc: DesignDoc, id: string, next: Layer): DesignDoc {
  return mapLayers(doc, (l) => (l.id === id ? next : l));
}

export function patchFrame(doc: DesignDoc, id: string, patch: Partial<Frame>): DesignDoc {
  return mapFrames(doc, (f) => (f.id === id ? { ...f, ...patch } : f));
}

export function translated(layer: Layer, dx: number, dy: number): Layer {
  const moved = { ...layer, x: layer.x + dx, y: layer.y + dy };
  if (layer.children) moved.children = layer.children.map((c) => translated(c, dx, dy));
  return moved;
}

/** The layer moved and sized from one box into another, its children in proportion. */
export function scaled(layer: Layer, from: Box, to: Box): Layer {
  const next = { ...layer, ...scaleBox(layer, from, to) };
  if (layer.children) next.children = layer.children.map((c) => scaled(c, from, to));
  return next;
}

/** Frames and layers moved by (dx, dy); a layer inside a moved group moves once, with it. */
export function moveItems(doc: DesignDoc, ids: Set<string>, dx: number, dy: number): DesignDoc {
  if (!dx && !dy) return doc;
  const frames = doc.frames.map((f) => (ids.has(f.id) ? { ...f, x: f.x + dx, y: f.y + dy } : f));
  return mapLayers({ ...doc, frames }, (l) => (ids.has(l.id) ? translated(l, dx, dy) : l));
}

export function addFrame(doc: DesignDoc, frame: Frame): DesignDoc {
  return { ...doc, frames: [...doc.frames, frame] };
}

/** A new layer on top of a frame's stack. */
export function addLayer(doc: DesignDoc, frameId: string, layer: Layer): DesignDoc {
  return mapFrames(doc, (f) => (f.id === frameId ? { ...f, layers: [...f.layers, layer] } : f));
}

export function removeItems(doc: DesignDoc, ids: Set<string>): DesignDoc {
  const kept = { ...doc, frames: doc.frames.filter((f) => !ids.has(f.id)) };
  return mapLayers(kept, (l) => (ids.has(l.id) ? null : l));
}

function freshIds(layer: Layer): Layer {
  const copy = { ...layer, id: newId('l') };
  if (layer.children) copy.children = layer.children.map(freshIds);
  return copy;
}

function copyName(name: string): string {
  return / copy( \d+)?$/.test(name) ? name.replace(/ copy( (\d+))?$/, (_, __, n) => ` copy ${Number(n ?? 1) + 1}`) : `${name} copy`;
}

/** Copies of the given frames and layers, each beside its original; the copies' ids. */
export function duplicateItems(doc: DesignDoc, ids: Set<string>): { doc: DesignDoc; ids: string[] } {
  const made: string[] = [];
  const frames: Frame[] = [];
  for (const f of doc.frames) {
    frames.push(f);
    if (ids.has(f.id)) {
      const copy: Frame = { ...f, id: newId('f'), name: copyName(f.name), x: f.x + f.width + 80, layers: f.layers.map(freshIds) };
      frames.push(copy);
      made.push(copy.id);
    }
  }
  const dupIn = (layers: Layer[]): Layer[] =>
    layers.flatMap((l) => {
      if (ids.has(l.id)) {
        const copy = { ...translated(freshIds(l), 10, 10), name: copyName(l.name) };
        made.push(copy.id);
        return [l, copy];
      }
      return l.children ? [fitGroup({ ...l, children: dupIn(l.children) })] : [l];
    });
  const next = { ...doc, frames: frames.map((f) => (ids.has(f.id) ? f : { ...f, layers: dupIn(f.layers) })) };
  return { doc: made.length ? next : doc, ids: made };
}

/** The selected layers of one list as one group where the topmost was; null when they are not siblings. */
export function groupItems(doc: DesignDoc, ids: string[]): { doc: DesignDoc; id: string } | null {
  const found = ids.map((id) => findLayer(doc, id));
  if (!found.length || found.some((f) => !f)) return null;
  const first = found[0]!;
  if (found.some((f) => f!.siblings !== first.siblings)) return null;
  const chosen = new Set(ids);
  const members = first.siblings.filter((l) => chosen.has(l.id));
  const top = Math.max(...found.map((f) => f!.index));
  const group = fitGroup({ ...defaultLayer('group', { x: 0, y: 0, width: 0, height: 0 }), children: members });
  const regroup = (layers: Layer[]): Layer[] => {
    if (layers !== first.siblings) return layers.map((l) => (l.children ? { ...l, children: regroup(l.children) } : l));
    return layers.flatMap((l, i) => (i === top ? [group] : chosen.has(l.id) ? [] : [l]));
  };
  const frames = doc.frames.map((f) => (f === first.frame ? { ...f, layers: regroup(f.layers) } : f));
  return { doc: { ...doc, frames }, id: group.id };
}

/** Each chosen group's layers take its place in the stack; the layers that came out. */
export function ungroupItems(doc: DesignDoc, ids: Set<string>): { doc: DesignDoc; ids: string[] } {
  const out: string[] = [];
  const spill = (layers: Layer[]): Layer[] =>
    layers.flatMap((l) => {
      if (l.kind === 'group' && ids.has(l.id)) {
        out.push(...l.children!.map((c) => c.id));
        return l.children!;
      }
      return l.children ? [{ ...l, children: spill(l.children) }] : [l];
    });
  if (![...ids].some((id) => findLayer(doc, id)?.layer.kind === 'group')) return { doc, ids: [] };
  return { doc: { ...doc, frames: doc.frames.map((f) => ({ ...f, layers: spill(f.layers) })) }, ids: out };
}

export type Restack = 'forward' | 'backward' | 'front' | 'back';

/** The chosen layers one step (or all the way) up or down their own list. */
export function restackItems(doc: DesignDoc, ids: Set<string>, how: Restack): DesignDoc {
  const move = (layers: Layer[]): Layer[] => {
    let list = layers.map((l) => (l.children ? { ...l, children: move(l.children) } : l));
    if (!list.some((l) => ids.has(l.id))) return list;
    if (how === 'front') return [...list.filter((l) => !ids.has(l.id)), ...list.filter((l) => ids.has(l.id))];
    if (how === 'back') return [...list.filter((l) => ids.has(l.id)), ...list.filter((l) => !ids.has(l.id))];
    list = [...list];
    const up = how === 'forward';
    const order = up ? [...list.keys()].reverse() : [...list.keys()];
    for (const i of order) {
      const j = up ? i + 1 : i - 1;
      if (ids.has(list[i]!.id) && j >= 0 && j < list.length && !ids.has(list[j]!.id)) [list[i], list[j]] = [list[j]!, list[i]!];
    }
    return list;
  };
  return { ...doc, frames: doc.frames.map((f) => ({ ...f, layers: move(f.layers) })) };
}

export type Place = 'above' | 'below' | 'inside';

/**
 * A layer taken from where it is and put above or below another (in that one's
 * list), or on top of a group or frame; it keeps its place inside its frame.
 */
export function placeLayer(doc: DesignDoc, id: string, targetId: string, place: Place): DesignDoc {
  const moving = findLayer(doc, id);
  if (!moving || id === targetId) return doc;
  // a group cannot go inside itself
  let inside = false;
  if (moving.layer.children) {
    const probe = { ...doc, frames: [{ ...moving.frame, layers: moving.layer.children }] };
    inside = !!findLayer(probe, targetId);
  }
  if (inside) return doc;
  const without = removeItems(doc, new Set([id]));
  const layer = moving.layer;
  if (place === 'inside') {
    const frame = without.frames.find((f) => f.id === targetId);
    if (frame) return addLayer(without, frame.id, layer);
    return mapLayers(without, (l) => (l.id === targetId && l.kind === 'group' ? fitGroup({ ...l, children: [...l.children!, layer] }) : l));
  }
  const put = (layers: Layer[]): Layer[] =>
    layers.flatMap((l) => {
      const here = l.children ? { ...l, children: put(l.children) } : l;
      const fitted = here !== l ? fitGroup(here) : l;
      if (l.id !== targetId) return [fitted];
      return place === 'above' ? [fitted, layer] : [layer, fitted];
    });
  return { ...without, frames: without.frames.map((f) => ({ ...f, layers: put(f.layers) })) };
}

// ---- copy and paste -------------------------------------------------------

export interface Clip {
  frames: Frame[];
  layers: Layer[];
  /** The frame the layers came from. */
  from: string | null;
}

export function copyItems(doc: DesignDoc, ids: Set<string>): Clip | null {
  const frames = doc.frames.filter((f) => ids.has(f.id));
  const layers: Layer[] = [];
  let from: string | null = null;
  for (const id of ids) {
    const found = findLayer(doc, id);
    if (!found || (found.parent && ids.has(found.parent.id))) continue;
    layers.push(found.layer);
    from ??= found.frame.id;
  }
  return frames.length || layers.length ? { frames, layers, from } : null;
}

/** The clip's copies: frames beside the document, layers into the given frame (shifted when they would cover their originals). */
export function pasteClip(doc: DesignDoc, clip: Clip, intoFrame: string | null): { doc: DesignDoc; ids: string[] } {
  const ids: string[] = [];
  let next = doc;
  const right = Math.max(0, ...doc.frames.map((f) => f.x + f.width));
  for (const f of clip.frames) {
    const copy: Frame = { ...f, id: newId('f'), x: right + 80, layers: f.layers.map(freshIds) };
    next = addFrame(next, copy);
    ids.push(copy.id);
  }
  const target = intoFrame && next.frames.some((f) => f.id === intoFrame) ? intoFrame : next.frames.some((f) => f.id === clip.from) ? clip.from : null;
  if (target && clip.layers.length) {
    const shift = target === clip.from && clip.layers.some((l) => findLayer(next, l.id)) ? 10 : 0;
    for (const l of clip.layers) {
      const copy = translated(freshIds(l), shift, shift);
      next = addLayer(next, target, copy);
      ids.push(copy.id);
    }
  }
  return { doc: next, ids };
}
