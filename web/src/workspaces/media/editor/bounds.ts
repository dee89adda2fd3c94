// What the picture editor opens: a picture within these bounds is drawn and
// edited; one beyond them stays in its project as it is stored, and the
// editor says which bound it passes. Pure, so the session reader (a worker)
// checks the same rules.
import type { Layer, Tab } from './doc';

/** Layers of one picture, groups and adjustment layers included. */
export const PICTURE_LAYERS_MAX = 1000;
/** Groups inside groups. */
export const PICTURE_DEPTH_MAX = 20;
/** Either side of a picture, in pixels (the longest side the editor opens). */
export const PICTURE_SIDE_MAX = 8192;

export const PICTURE_BOUNDS = [
  `A picture holds at most ${PICTURE_LAYERS_MAX.toLocaleString('en-US')} layers, groups and adjustment layers counted, so that drawing it stays quick.`,
  `Groups nest at most ${PICTURE_DEPTH_MAX} deep: a layer lies inside at most ${PICTURE_DEPTH_MAX} groups.`,
  `A picture is at most ${PICTURE_SIDE_MAX.toLocaleString('en-US')} pixels on either side.`,
];

const count = (n: number) => n.toLocaleString('en-US');

/** How deep the deepest layer of a stack lies in groups (0: no groups); a parent chain that loops counts as too deep. */
export function groupDepth(layers: readonly Pick<Layer, 'id' | 'parent'>[]): number {
  const parent = new Map<string, string | null>();
  for (const l of layers) parent.set(l.id, l.parent ?? null);
  const depth = new Map<string, number>();
  let deepest = 0;
  for (const l of layers) {
    // walk up until a layer whose depth is known, then fill the way back down
    const way: string[] = [];
    let at: string | null = l.id;
    let known = -1;
    while (at !== null) {
      const d = depth.get(at);
      if (d !== undefined) {
        known = d;
        break;
      }
      if (way.length > PICTURE_DEPTH_MAX + 1) return Infinity;
      way.push(at);
      at = parent.get(at) ?? null;
    }
    for (let i = way.length - 1; i >= 0; i--) depth.set(way[i], ++known);
    deepest = Math.max(deepest, depth.get(l.id)!);
  }
  return deepest;
}

/** Why a layer stack passes the editor's bounds, or null; `what` names the stack ("it", "its undo step …"). */
export function stackRefusal(layers: readonly Pick<Layer, 'id' | 'parent'>[], what = 'it'): string | null {
  if (layers.length > PICTURE_LAYERS_MAX) return `${what} has ${count(layers.length)} layers, and the editor opens pictures of at most ${count(PICTURE_LAYERS_MAX)}`;
  const depth = groupDepth(layers);
  if (depth > PICTURE_DEPTH_MAX) return `${what} nests groups ${Number.isFinite(depth) ? `${depth} deep` : 'in a loop'}, and the editor opens groups at most ${PICTURE_DEPTH_MAX} deep`;
  return null;
}

/** Why the editor does not open a tab (its layers, any layer stack its history holds, its size), or null. */
export function tabRefusal(tab: Pick<Tab, 'width' | 'height' | 'layers' | 'history'>): string | null {
  if (tab.width > PICTURE_SIDE_MAX || tab.height > PICTURE_SIDE_MAX)
    return `it is ${count(tab.width)} × ${count(tab.height)} pixels, and the editor opens pictures of at most ${count(PICTURE_SIDE_MAX)} on either side`;
  const own = stackRefusal(tab.layers);
  if (own) return own;
  for (const step of [...tab.history.done, ...tab.history.undone]) {
    if (step.kind !== 'doc') continue;
    const data = step.data as { before?: { layers?: unknown }; after?: { layers?: unknown } } | null;
    for (const side of [data?.before?.layers, data?.after?.layers]) {
      const refusal = Array.isArray(side) ? stackRefusal(side as Layer[], `its undo step "${step.label}"`) : null;
      if (refusal) return refusal;
    }
  }
  return null;
}

/** Why an edit of a stack is refused (it would pass a bound the stack kept so far), or null. */
export function editRefusal(before: readonly Pick<Layer, 'id' | 'parent'>[], after: readonly Pick<Layer, 'id' | 'parent'>[], label: string): string | null {
  if (after.length > PICTURE_LAYERS_MAX && after.length > before.length) return `${label} was not done: a picture holds at most ${count(PICTURE_LAYERS_MAX)} layers.`;
  const depth = groupDepth(after);
  if (depth > PICTURE_DEPTH_MAX && depth > groupDepth(before)) return `${label} was not done: groups nest at most ${PICTURE_DEPTH_MAX} deep.`;
  return null;
}
