// The editor's records as the media project store keeps them: a tab is one
// picture with its layer stack (bottom first), selection, view and undo history.
// Pictures travel only as asset names (the SHA-256 of their PNG bytes).
import { newId } from '../../../base/id';

export type LayerKind = 'pixels' | 'group' | 'adjustment';

export interface Layer {
  id: string;
  name: string;
  kind: LayerKind;
  parent?: string | null;
  lock_pixels: boolean;
  lock_position: boolean;
  label?: string | null;
  x: number;
  y: number;
  width: number;
  height: number;
  visible: boolean;
  opacity: number;
  blend: string;
  background: boolean;
  clipped: boolean;
  pixels?: string | null;
  mask?: string | null;
  mask_enabled: boolean;
  adjustment?: Adjustment | null;
  smart?: unknown;
  effects?: Effects | null;
}

export interface Step {
  label: string;
  kind: 'pixels' | 'doc';
  data: unknown;
}

export interface History {
  dropped: number;
  done: Step[];
  undone: Step[];
}

export type Selection = { kind: 'rect'; x: number; y: number; w: number; h: number } | { kind: 'ellipse'; x: number; y: number; w: number; h: number } | { kind: 'lasso'; points: [number, number][] };

export interface Tab {
  id: string;
  title?: string | null;
  width: number;
  height: number;
  active_layer_id: string;
  source?: unknown;
  view: unknown;
  selection?: Selection | null;
  layers: Layer[];
  history: History;
  kept: boolean;
  thumb?: string | null;
  /** The project's revision of this copy, answered with it. */
  revision?: string;
}

/** A whole tab names the revision of the copy it was made from (`base`), so that a newer one is never written over. */
export type TabWrite = (Tab & { base?: string }) | { id: string; unchanged: true };

export interface Effects {
  shadow?: { on: boolean; dx: number; dy: number; blur: number; color: string; opacity: number };
}

export type Adjustment =
  | { type: 'brightness_contrast'; brightness: number; contrast: number }
  | { type: 'hue_saturation'; hue: number; saturation: number; lightness: number }
  | { type: 'levels'; black: number; white: number; gamma: number }
  | { type: 'curves'; points: [number, number][] };

/** Canvas composite operations, stored by name in `blend`. */
export const BLEND_MODES = [
  ['normal', 'Normal'],
  ['multiply', 'Multiply'],
  ['screen', 'Screen'],
  ['overlay', 'Overlay'],
  ['darken', 'Darken'],
  ['lighten', 'Lighten'],
  ['color-dodge', 'Color dodge'],
  ['color-burn', 'Color burn'],
  ['hard-light', 'Hard light'],
  ['soft-light', 'Soft light'],
  ['difference', 'Difference'],
  ['exclusion', 'Exclusion'],
  ['hue', 'Hue'],
  ['saturation', 'Saturation'],
  ['color', 'Color'],
  ['luminosity', 'Luminosity'],
] as const;

export function compositeOperation(blend: string): GlobalCompositeOperation {
  return BLEND_MODES.some(([id]) => id === blend) && blend !== 'normal' ? (blend as GlobalCompositeOperation) : 'source-over';
}

export const ADJUSTMENTS: { type: Adjustment['type']; label: string; initial: Adjustment }[] = [
  { type: 'brightness_contrast', label: 'Brightness/Contrast', initial: { type: 'brightness_contrast', brightness: 0, contrast: 0 } },
  { type: 'hue_saturation', label: 'Hue/Saturation', initial: { type: 'hue_saturation', hue: 0, saturation: 0, lightness: 0 } },
  { type: 'levels', label: 'Levels', initial: { type: 'levels', black: 0, white: 255, gamma: 1 } },
  {
    type: 'curves',
    label: 'Curves',
    initial: {
      type: 'curves',
      points: [
        [0, 0],
        [64, 64],
        [192, 192],
        [255, 255],
      ],
    },
  },
];

export { newId };

export function emptyHistory(): History {
  return { dropped: 0, done: [], undone: [] };
}

/** The longest undo history a tab keeps; older steps are dropped and counted. */
export const HISTORY_LIMIT = 60;

export function pixelsLayer(id: string, name: string, width: number, height: number, pixels: string, x = 0, y = 0): Layer {
  return {
    id,
    name,
    kind: 'pixels',
    parent: null,
    lock_pixels: false,
    lock_position: false,
    label: null,
    x,
    y,
    width,
    height,
    visible: true,
    opacity: 1,
    blend: 'normal',
    background: false,
    clipped: false,
    pixels,
    mask: null,
    mask_enabled: true,
    adjustment: null,
    smart: null,
    effects: null,
  };
}

export function newTab(title: string, width: number, height: number, pixels: string, source: unknown): Tab {
  const layer = { ...pixelsLayer(newId('layer'), 'Background', width, height, pixels), background: true };
  return {
    id: newId('tab'),
    title,
    width,
    height,
    active_layer_id: layer.id,
    source: source ?? null,
    view: { zoom: 'fit' },
    selection: null,
    layers: [layer],
    history: emptyHistory(),
    kept: false,
    thumb: null,
  };
}

/** The data of a "doc" step: the layer stack and the picture's size before and after. */
export interface DocState {
  layers: Layer[];
  width: number;
  height: number;
  active_layer_id: string;
}

export interface PixelsStepData {
  layer: string;
  target: 'pixels' | 'mask';
  before: { asset: string | null };
  after: { asset: string | null };
}

export function docState(tab: Tab): DocState {
  return { layers: tab.layers.map((l) => ({ ...l })), width: tab.width, height: tab.height, active_layer_id: tab.active_layer_id };
}

/** Records a step; the redo list goes, and the oldest steps past the limit are dropped. */
export function pushStep(history: History, step: Step): History {
  const done = [...history.done, step];
  const over = Math.max(0, done.length - HISTORY_LIMIT);
  return { dropped: history.dropped + over, done: done.slice(over), undone: [] };
}

function applyDoc(tab: Tab, state: DocState): Tab {
  return { ...tab, layers: state.layers.map((l) => ({ ...l })), width: state.width, height: state.height, active_layer_id: state.active_layer_id };
}

function applyPixels(tab: Tab, data: PixelsStepData, side: 'before' | 'after'): Tab {
  const asset = data[side].asset;
  return { ...tab, layers: tab.layers.map((l) => (l.id === data.layer ? { ...l, [data.target]: asset } : l)) };
}

/** Undoes the last step: the tab as it was before it, or null when there is nothing to undo. */
export function undo(tab: Tab): Tab | null {
  const step = tab.history.done.at(-1);
  if (!step) return null;
  const history = { ...tab.history, done: tab.history.done.slice(0, -1), undone: [...tab.history.undone, step] };
  const back = step.kind === 'doc' ? applyDoc(tab, (step.data as { before: DocState }).before) : applyPixels(tab, step.data as PixelsStepData, 'before');
  return { ...back, history };
}

export function redo(tab: Tab): Tab | null {
  const step = tab.history.undone.at(-1);
  if (!step) return null;
  const history = { ...tab.history, done: [...tab.history.done, step], undone: tab.history.undone.slice(0, -1) };
  const again = step.kind === 'doc' ? applyDoc(tab, (step.data as { after: DocState }).after) : applyPixels(tab, step.data as PixelsStepData, 'after');
  return { ...again, history };
}

/** Every asset a tab names where the store counts references. */
export function tabAssets(tab: Tab): Set<string> {
  const out = new Set<string>();
  const add = (v: unknown) => typeof v === 'string' && v && out.add(v);
  const walk = (v: unknown) => {
    if (Array.isArray(v)) v.forEach(walk);
    else if (v && typeof v === 'object')
      for (const [k, inner] of Object.entries(v)) {
        if (k === 'asset') add(inner);
        else walk(inner);
      }
  };
  add(tab.thumb);
  for (const l of tab.layers) {
    add(l.pixels);
    add(l.mask);
    walk(l.adjustment);
    walk(l.smart);
  }
  walk(tab.selection);
  for (const step of [...tab.history.done, ...tab.history.undone]) {
    walk(step.data);
    if (step.kind === 'doc') {
      const d = step.data as { before?: { layers?: unknown }; after?: { layers?: unknown } } | null;
      for (const side of [d?.before?.layers, d?.after?.layers])
        if (Array.isArray(side))
          for (const l of side)
            if (l && typeof l === 'object') {
              add((l as Layer).pixels);
              add((l as Layer).mask);
            }
    }
  }
  return out;
}

/** The members of a group, directly beneath it in the stack (nested groups included). */
export function groupMembers(layers: Layer[], groupId: string): Set<string> {
  const inside = new Set<string>([groupId]);
  for (let i = layers.length - 1; i >= 0; i--) {
    const p = layers[i].parent;
    if (p && inside.has(p)) inside.add(layers[i].id);
  }
  inside.delete(groupId);
  return inside;
}

/** The stack with one layer inserted just above another (or on top), in the same group. */
export function insertAbove(layers: Layer[], layer: Layer, aboveId: string | null): Layer[] {
  const at = aboveId ? layers.findIndex((l) => l.id === aboveId) : -1;
  if (at < 0) return [...layers, { ...layer, parent: null }];
  const below = layers[at];
  // Above a group means above the whole group: the group layer sits over its members.
  const parent = below.parent ?? null;
  const copy = [...layers];
  copy.splice(at + 1, 0, { ...layer, parent });
  return copy;
}

/** Moves a layer (with its members, for a group) one place up or down among its siblings. */
export function moveLayer(layers: Layer[], id: string, direction: 1 | -1): Layer[] {
  const block = (layerId: string) => {
    const layer = layers.find((l) => l.id === layerId)!;
    const members = layer.kind === 'group' ? groupMembers(layers, layerId) : new Set<string>();
    return layers.filter((l) => l.id === layerId || members.has(l.id));
  };
  const me = layers.find((l) => l.id === id);
  if (!me) return layers;
  const mine = block(id);
  const siblings = layers.filter((l) => (l.parent ?? null) === (me.parent ?? null));
  const at = siblings.findIndex((l) => l.id === id);
  const other = siblings[at + direction];
  if (!other) return layers;
  const theirs = block(other.id);
  const rest = layers.filter((l) => !mine.includes(l) && !theirs.includes(l));
  const anchor = layers.indexOf(direction === 1 ? mine[0] : theirs[0]);
  const before = rest.filter((l) => layers.indexOf(l) < anchor);
  const after = rest.filter((l) => layers.indexOf(l) >= anchor);
  return [...before, ...(direction === 1 ? [...theirs, ...mine] : [...mine, ...theirs]), ...after];
}

/** The stack without a layer (and a group's members). */
export function removeLayer(layers: Layer[], id: string): Layer[] {
  const me = layers.find((l) => l.id === id);
  const members = me?.kind === 'group' ? groupMembers(layers, id) : new Set<string>();
  return layers.filter((l) => l.id !== id && !members.has(l.id));
}

/** Puts a layer into a new group in its place. */
export function groupLayer(layers: Layer[], id: string, group: Layer): Layer[] {
  const at = layers.findIndex((l) => l.id === id);
  if (at < 0) return layers;
  const me = layers[at];
  const members = me.kind === 'group' ? groupMembers(layers, id) : new Set<string>();
  const copy = layers.map((l) => (l.id === id ? { ...l, parent: group.id } : l));
  // The group layer goes right above the layer (and above its own members).
  let top = at;
  for (let i = at + 1; i < copy.length && members.has(copy[i].id); i++) top = i;
  copy.splice(top + 1, 0, { ...group, parent: me.parent ?? null });
  return copy;
}

/** The rectangle a selection covers, in picture pixels. */
export function selectionBounds(sel: Selection | null | undefined): { x: number; y: number; w: number; h: number } | null {
  if (!sel) return null;
  if (sel.kind === 'lasso') {
    if (sel.points.length < 3) return null;
    const xs = sel.points.map((p) => p[0]);
    const ys = sel.points.map((p) => p[1]);
    const x = Math.floor(Math.min(...xs));
    const y = Math.floor(Math.min(...ys));
    return { x, y, w: Math.ceil(Math.max(...xs)) - x, h: Math.ceil(Math.max(...ys)) - y };
  }
  return sel.w > 0 && sel.h > 0 ? { x: Math.round(sel.x), y: Math.round(sel.y), w: Math.round(sel.w), h: Math.round(sel.h) } : null;
}

/** The members that name pictures (the store's asset references). */
const PICTURE_KEYS = new Set(['asset', 'pixels', 'mask']);

/** `value` with every picture name `rename` changes changed; the same object where none was. */
function renamed<T>(value: T, rename: (name: string) => string): T {
  if (Array.isArray(value)) {
    let changed = false;
    const out = value.map((v) => {
      const r = renamed(v, rename);
      if (r !== v) changed = true;
      return r;
    });
    return (changed ? out : value) as T;
  }
  if (value && typeof value === 'object') {
    let out: Record<string, unknown> | null = null;
    for (const [k, v] of Object.entries(value)) {
      const r = typeof v === 'string' ? (PICTURE_KEYS.has(k) ? rename(v) : v) : renamed(v, rename);
      if (r !== v) (out ??= { ...(value as Record<string, unknown>) })[k] = r;
    }
    return (out ?? value) as T;
  }
  return value;
}

/**
 * The tab with pictures' names changed wherever the tab names them (layers,
 * their settings, the history, the thumbnail) as `rename` says (a name it
 * keeps is kept); the same tab when nothing changed.
 */
export function renameAssets(tab: Tab, rename: (name: string) => string): Tab {
  const layers = renamed(tab.layers, rename);
  const history = renamed(tab.history, rename);
  const thumb = tab.thumb ? rename(tab.thumb) : tab.thumb;
  return layers === tab.layers && history === tab.history && thumb === tab.thumb ? tab : { ...tab, layers, history, thumb };
}
