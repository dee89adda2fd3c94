// Snapping of a moved or resized box to the edges and centres of others,
// with the guide lines that show what it snapped to.
import type { Box } from './geometry';

export interface Guide {
  /** 'x': a vertical line at x = at; 'y': a horizontal one at y = at. */
  axis: 'x' | 'y';
  at: number;
  from: number;
  to: number;
}

/** Which of a box's lines may snap: its start edge, centre and end edge on each axis. */
export interface SnapLines {
  x: (0 | 0.5 | 1)[];
  y: (0 | 0.5 | 1)[];
}

export const ALL_LINES: SnapLines = { x: [0, 0.5, 1], y: [0, 0.5, 1] };

const lineOf = (b: Box, axis: 'x' | 'y', t: number) => (axis === 'x' ? b.x + b.width * t : b.y + b.height * t);

function bestShift(box: Box, targets: Box[], axis: 'x' | 'y', lines: number[], threshold: number): number | null {
  let best: number | null = null;
  for (const target of targets)
    for (const t of [0, 0.5, 1])
      for (const own of lines) {
        const d = lineOf(target, axis, t) - lineOf(box, axis, own);
        if (Math.abs(d) <= threshold && (best === null || Math.abs(d) < Math.abs(best))) best = d;
      }
  return best;
}

function guidesFor(box: Box, targets: Box[], axis: 'x' | 'y', lines: number[]): Guide[] {
  const guides: Guide[] = [];
  const across = axis === 'x' ? 'y' : 'x';
  for (const target of targets)
    for (const t of [0, 0.5, 1])
      for (const own of lines) {
        const at = lineOf(target, axis, t);
        if (Math.abs(at - lineOf(box, axis, own)) > 0.01) continue;
        const from = Math.min(lineOf(box, across, 0), lineOf(target, across, 0));
        const to = Math.max(lineOf(box, across, 1), lineOf(target, across, 1));
        guides.push({ axis, at, from, to });
      }
  return guides;
}

/** The shift that lands the box's chosen lines on the nearest target lines within `threshold`, and the guides then. */
export function snapBox(box: Box, targets: Box[], threshold: number, lines: SnapLines = ALL_LINES): { dx: number; dy: number; guides: Guide[] } {
  const dx = bestShift(box, targets, 'x', lines.x, threshold) ?? 0;
  const dy = bestShift(box, targets, 'y', lines.y, threshold) ?? 0;
  const moved = { ...box, x: box.x + dx, y: box.y + dy };
  return { dx, dy, guides: [...guidesFor(moved, targets, 'x', lines.x), ...guidesFor(moved, targets, 'y', lines.y)] };
}
