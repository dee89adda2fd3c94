// Graph labels that never cover each other: folders first, then files, then
// symbols, nearer ones before farther; a label that would overlap one already
// placed waits hidden until the view turns.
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
