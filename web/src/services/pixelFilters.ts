// The pixel-filter table, value clamping, preview sizing and the size checks
// around the pixel engine. A wrong-sized answer never reaches a canvas.

export interface FilterControl {
  key: string;
  /** What the control is called on the screen (and to a screen reader). */
  label: string;
  min: number;
  max: number;
  step: number;
  initial: number;
  unit: string;
  log?: boolean;
}

export interface PixelFilter {
  id: string;
  label: string;
  group: string;
  margin: number;
  controls: FilterControl[];
}

const CONTROL_LABELS: Record<string, string> = {
  lens_radius: 'Radius',
  lens_brightness: 'Brightness',
  lens_threshold: 'Threshold',
  motion_angle: 'Angle',
  motion_distance: 'Distance',
  sharpen_amount: 'Amount',
  sharpen_radius: 'Radius',
  sharpen_threshold: 'Threshold',
  noise_amount: 'Amount',
  noise_colour: 'Colour',
  twirl_angle: 'Angle',
  emboss_angle: 'Angle',
  emboss_height: 'Height',
  emboss_amount: 'Amount',
  blur_radius: 'Radius',
  mosaic_cell: 'Cell size',
};

const c = (key: string, min: number, max: number, step: number, initial: number, unit: string, log = false): FilterControl => ({
  key,
  label: CONTROL_LABELS[key] ?? key,
  min,
  max,
  step,
  initial,
  unit,
  ...(log ? { log } : {}),
});

export const PIXEL_FILTERS: readonly PixelFilter[] = [
  { id: 'gaussian_blur', label: 'Gaussian Blur', group: 'Blur', margin: 750, controls: [c('blur_radius', 0.1, 250, 0.1, 5, 'px', true)] },
  {
    id: 'lens_blur',
    label: 'Lens Blur',
    group: 'Blur',
    margin: 101,
    controls: [c('lens_radius', 1, 100, 0.5, 10, 'px', true), c('lens_brightness', 0, 100, 1, 0, '%'), c('lens_threshold', 0, 255, 1, 255, 'levels')],
  },
  {
    id: 'motion_blur',
    label: 'Motion Blur',
    group: 'Blur',
    margin: 501,
    controls: [c('motion_angle', -90, 90, 1, 0, '°'), c('motion_distance', 1, 1000, 1, 20, 'px', true)],
  },
  { id: 'twirl', label: 'Twirl', group: 'Distort', margin: 0, controls: [c('twirl_angle', -999, 999, 1, 50, '°')] },
  {
    id: 'add_noise',
    label: 'Add Noise',
    group: 'Noise',
    margin: 0,
    controls: [c('noise_amount', 0.1, 100, 0.1, 10, '%', true), c('noise_colour', 0, 100, 1, 0, '%')],
  },
  { id: 'mosaic', label: 'Mosaic', group: 'Pixelate', margin: 0, controls: [c('mosaic_cell', 2, 200, 1, 10, 'px', true)] },
  {
    id: 'unsharp_mask',
    label: 'Unsharp Mask',
    group: 'Sharpen',
    margin: 750,
    controls: [c('sharpen_amount', 1, 500, 1, 100, '%'), c('sharpen_radius', 0.1, 250, 0.1, 1, 'px', true), c('sharpen_threshold', 0, 255, 1, 0, 'levels')],
  },
  {
    id: 'emboss',
    label: 'Emboss',
    group: 'Stylize',
    margin: 101,
    controls: [c('emboss_angle', -180, 180, 1, 135, '°'), c('emboss_height', 1, 100, 1, 3, 'px', true), c('emboss_amount', 1, 500, 1, 100, '%')],
  },
];

export function pixelFilter(id: string): PixelFilter {
  const filter = PIXEL_FILTERS.find((f) => f.id === id);
  if (!filter) throw new Error(`There is no filter called ${id}.`);
  return filter;
}

/**
 * The parameters sent to the engine, one per control of the filter. A value
 * that is missing, not finite or outside its range is a stale or hand-made
 * preset, not a drag past the end, so it falls back to the control's initial
 * value rather than to an extreme.
 */
export function clampFilterParams(id: string, params: Record<string, unknown>): Record<string, number> {
  const out: Record<string, number> = {};
  for (const control of pixelFilter(id).controls) {
    const raw = params[control.key];
    const ok = typeof raw === 'number' && Number.isFinite(raw) && raw >= control.min && raw <= control.max;
    out[control.key] = ok ? Math.min(control.max, Math.max(control.min, raw)) : control.initial;
  }
  return out;
}

export const PROXY_EDGE_MIN = 256;
export const PROXY_EDGE_MAX = 1024;

/** The proxy edge for the next preview, after one that took `ms`. */
export function nextProxyEdge(edge: number, ms: number): number {
  if (ms > 120 && edge > PROXY_EDGE_MIN) return Math.max(PROXY_EDGE_MIN, edge / 2);
  if (ms < 35 && edge < PROXY_EDGE_MAX) return Math.min(PROXY_EDGE_MAX, edge * 2);
  return edge;
}

/** Before `pixels_hold`: the bytes must be exactly w × h RGBA. */
export function checkRgbaSize(width: number, height: number, bytes: number): string | null {
  const want = width * height * 4;
  return bytes === want ? null : `${width}×${height} RGBA is ${bytes} bytes, not ${want}.`;
}

export interface PixelFrame {
  width: number;
  height: number;
  rgba: Uint8Array;
}

/** Reads a `pixels_filter` answer: u32 LE width, u32 LE height, then the RGBA bytes. */
export function readFilterAnswer(bytes: Uint8Array): PixelFrame {
  if (bytes.length < 8) throw new Error(`The pixel engine answered ${bytes.length} bytes, not a picture.`);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const width = view.getUint32(0, true);
  const height = view.getUint32(4, true);
  const want = width * height * 4;
  const got = bytes.length - 8;
  if (got !== want) throw new Error(`The pixel engine answered a ${width}×${height} picture in ${got} bytes, not ${want}.`);
  return { width, height, rgba: bytes.subarray(8) };
}

/** Before `pixels_heal`: destination and source RGBA and a one-byte mask, each of n pixels. */
export function checkHealSizes(width: number, height: number, dest: number, source: number, mask: number): string | null {
  const n = width * height;
  if (dest === n * 4 && source === n * 4 && mask === n) return null;
  return `${width}×${height} heal takes ${n * 4} + ${n * 4} + ${n} bytes, not ${dest} + ${source} + ${mask}.`;
}

/** After `pixels_heal`: n × 4 bytes. */
export function checkHealAnswer(width: number, height: number, bytes: number): string | null {
  const want = width * height * 4;
  return bytes === want ? null : `the engine healed ${bytes} bytes, not the ${want} of ${width}×${height} RGBA.`;
}
