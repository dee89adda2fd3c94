// Where the camera stands to show a whole graph: looking from one direction,
// centred on the graph as seen from there, and as near as it can be while
// every box (a ball of `radius` around its point) stays inside the view.
// DOM-free, so the view's sums can be checked in node.

export interface Point3 {
  x: number;
  y: number;
  z: number;
}

export interface CameraFit {
  /** where the camera looks */
  target: [number, number, number];
  position: [number, number, number];
  /** from the camera to the target */
  distance: number;
}

/** Share of the view the graph may fill at most: a rim stays free. */
export const FIT_SHARE = 0.9;

type Vec = [number, number, number];
const dot = (a: Vec, b: Vec) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
const cross = (a: Vec, b: Vec): Vec => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
const unit = (a: Vec): Vec => {
  const l = Math.hypot(...a) || 1;
  return [a[0] / l, a[1] / l, a[2] / l];
};

/**
 * The camera's place for a perspective view of `fovDegrees` (vertical) and
 * `aspect` (width over height), looking from `from` (towards the graph, the
 * camera's up being +y as three.js's lookAt keeps it).
 */
export function fitCamera(points: readonly Point3[], from: Vec, fovDegrees: number, aspect: number, radius: number): CameraFit {
  const back = unit(from);
  const right = unit(cross([0, 1, 0], back));
  const up = cross(back, right);
  if (!points.length) return { target: [0, 0, 0], position: [back[0] * 10, back[1] * 10, back[2] * 10], distance: 10 };
  const cx = points.reduce((s, p) => s + p.x, 0) / points.length;
  const cy = points.reduce((s, p) => s + p.y, 0) / points.length;
  const cz = points.reduce((s, p) => s + p.z, 0) / points.length;
  const local = points.map((p): Vec => {
    const v: Vec = [p.x - cx, p.y - cy, p.z - cz];
    return [dot(v, right), dot(v, up), dot(v, back)];
  });
  // Across (and up alike), a box at x and depth d - z stays in view when
  // |x - t| + radius <= T (d - z): the nearest camera is the smallest d for
  // which some t meets every box.
  const tanUp = Math.tan((fovDegrees * Math.PI) / 360) * FIT_SHARE;
  const tanAcross = tanUp * Math.max(aspect, 1e-3);
  const axis = (i: 0 | 1, tan: number) => {
    let high = -Infinity; // max of x + radius + T z
    let low = Infinity; // min of x - radius - T z
    for (const l of local) {
      high = Math.max(high, l[i] + radius + tan * l[2]);
      low = Math.min(low, l[i] - radius - tan * l[2]);
    }
    return (high - low) / (2 * tan);
  };
  const across = axis(0, tanAcross);
  const upward = axis(1, tanUp);
  // and the camera in front of every box
  const distance = Math.max(across, upward, ...local.map((l) => l[2] + radius * 2));
  // Centred on each axis: the t where the highest box reaches as far up the
  // view as the lowest reaches down (the nearer boxes look larger, so this is
  // not the middle of the extents).
  const centred = (i: 0 | 1) => {
    const lean = (t: number) => {
      let high = -Infinity;
      let low = Infinity;
      for (const l of local) {
        const depth = distance - l[2];
        high = Math.max(high, (l[i] + radius - t) / depth);
        low = Math.min(low, (l[i] - radius - t) / depth);
      }
      return high + low;
    };
    // below every box the lean is upward, above every box downward
    let below = Math.min(...local.map((l) => l[i])) - radius;
    let above = Math.max(...local.map((l) => l[i])) + radius;
    for (let k = 0; k < 60; k++) {
      const t = (below + above) / 2;
      if (lean(t) > 0) below = t;
      else above = t;
    }
    return (below + above) / 2;
  };
  const mx = centred(0);
  const my = centred(1);
  const target: Vec = [cx + right[0] * mx + up[0] * my, cy + right[1] * mx + up[1] * my, cz + right[2] * mx + up[2] * my];
  return { target, position: [target[0] + back[0] * distance, target[1] + back[1] * distance, target[2] + back[2] * distance], distance };
}
