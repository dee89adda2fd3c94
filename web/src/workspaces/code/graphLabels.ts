// Graph labels: what each box is called (a file or folder by its path in the
// project, a symbol by its name), placed so that they never cover each other:
// folders first, then files, then symbols, nearer ones before farther; a
// label that would overlap one already placed waits hidden until the view
// turns.
import type { GraphNode } from '../../platform/api/graph';

const isPlace = (node: GraphNode) => node.type === 'file' || node.type === 'directory' || node.type === 'folder';

/** A path as the project names it; one outside the project by its last piece, never by where it lies on this machine. */
function shownPath(path: string, relative: (path: string) => string): string {
  const inside = relative(path);
  return inside.startsWith('/') ? inside.slice(inside.lastIndexOf('/') + 1) : inside;
}

/** The box's label: a file or folder by its path in the project (`relative` makes it so), a symbol by its name. */
export function boxName(node: GraphNode, relative: (path: string) => string): string {
  if (!isPlace(node)) return node.name;
  const path = node.path ? shownPath(node.path, relative) : '';
  // the project's own folder is named, not pathed ("." or "")
  return path && path !== '.' ? path : node.name;
}

/** The box's tip on hover: its label, and for a symbol where it stands. */
export function boxTip(node: GraphNode, relative: (path: string) => string): string {
  const name = boxName(node, relative);
  if (!node.file || isPlace(node)) return name;
  return `${name} · ${shownPath(node.file, relative)}${node.line ? `:${node.line}` : ''}`;
}
export interface LabelPlace {
  el: HTMLElement;
  x: number;
  y: number;
  /** projected depth: above 1 is behind the camera */
  depth: number;
  rank: number;
  w: number;
  h: number;
}

const GAP = 3;

export function placeLabelsApart(labels: LabelPlace[]): void {
  const order = [...labels].sort((a, b) => a.rank - b.rank || a.depth - b.depth);
  const taken: { l: number; t: number; r: number; b: number }[] = [];
  for (const label of order) {
    // centred under its node, 10 px below
    const l = label.x - label.w / 2;
    const t = label.y + 10;
    const box = { l: l - GAP, t: t - GAP, r: l + label.w + GAP, b: t + label.h + GAP };
    const visible = label.depth <= 1 && !taken.some((o) => box.l < o.r && box.r > o.l && box.t < o.b && box.b > o.t);
    label.el.style.transform = `translate(${l}px, ${t}px)`;
    label.el.style.opacity = visible ? '' : '0';
    if (visible) taken.push(box);
  }
}
