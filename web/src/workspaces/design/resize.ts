// Resizing a box by one of its eight handles, rotation included: the corner
// or edge across from the handle stays where it is.
import { rotate, type Box, type Point } from './geometry';

export type Handle = 'nw' | 'n' | 'ne' | 'e' | 'se' | 's' | 'sw' | 'w';
export const HANDLES: Handle[] = ['nw', 'n', 'ne', 'e', 'se', 's', 'sw', 'w'];

/** Where a handle sits on the box: -1 start, 0 middle, 1 end on each axis. */
export function handleSide(handle: Handle): { hx: -1 | 0 | 1; hy: -1 | 0 | 1 } {
  return { hx: handle.includes('w') ? -1 : handle.includes('e') ? 1 : 0, hy: handle.includes('n') ? -1 : handle.includes('s') ? 1 : 0 };
}

const MIN = 1;

/** The box after its handle was dragged by `delta` (frame units); `keepRatio` holds width to height. */
export function resizeBox(box: Box, rotation: number, handle: Handle, delta: Point, keepRatio: boolean): Box {
  const { hx, hy } = handleSide(handle);
  const local = rotate(delta, -rotation);
  let width = hx ? Math.max(MIN, box.width + hx * local.x) : box.width;
  let height = hy ? Math.max(MIN, box.height + hy * local.y) : box.height;
  if (keepRatio && box.width > 0 && box.height > 0) {
    const ratio = box.width / box.height;
    if (hx && hy) {
      // the axis dragged further leads
      if (Math.abs(width / box.width - 1) >= Math.abs(height / box.height - 1)) height = width / ratio;
      else width = height * ratio;
    } else if (hx) height = width / ratio;
    else width = height * ratio;
  }
  const centreLocal = { x: hx ? (hx * (width - box.width)) / 2 : 0, y: hy ? (hy * (height - box.height)) / 2 : 0 };
  const shift = rotate(centreLocal, rotation);
  const cx = box.x + box.width / 2 + shift.x;
  const cy = box.y + box.height / 2 + shift.y;
  return { x: cx - width / 2, y: cy - height / 2, width, height };
}
