// Adjustment layers: each turns the picture beneath it, pixel by pixel, through
// a lookup table per channel or a colour turn. Pure functions over RGBA bytes.
import type { Adjustment } from './doc';

const clamp255 = (v: number) => (v < 0 ? 0 : v > 255 ? 255 : Math.round(v));

/** The table a tone adjustment maps each channel value through; null for colour turns. */
export function toneTable(adj: Adjustment): Uint8Array | null {
  const table = new Uint8Array(256);
  switch (adj.type) {
    case 'brightness_contrast': {
      // brightness and contrast in -100..100
      const b = Math.max(-100, Math.min(100, adj.brightness)) * 2.55;
      const c = Math.max(-100, Math.min(100, adj.contrast));
      const factor = c >= 0 ? 1 + c / 50 : 1 + c / 100;
      for (let v = 0; v < 256; v++) table[v] = clamp255((v - 127.5) * factor + 127.5 + b);
      return table;
    }
    case 'levels': {
      const black = Math.max(0, Math.min(254, adj.black));
      const white = Math.max(black + 1, Math.min(255, adj.white));
      const gamma = Math.max(0.1, Math.min(9.99, adj.gamma || 1));
      for (let v = 0; v < 256; v++) {
        const t = Math.max(0, Math.min(1, (v - black) / (white - black)));
        table[v] = clamp255(255 * Math.pow(t, 1 / gamma));
      }
      return table;
    }
    case 'curves': {
      const points = [...adj.points].filter((p) => Array.isArray(p) && p.length === 2).sort((a, b) => a[0] - b[0]);
      if (points.length === 0) return null;
      for (let v = 0; v < 256; v++) {
        let i = 0;
        while (i < points.length - 1 && points[i + 1][0] < v) i++;
        const [x0, y0] = points[i];
        const [x1, y1] = points[Math.min(i + 1, points.length - 1)];
        const t = x1 === x0 ? 0 : Math.max(0, Math.min(1, (v - x0) / (x1 - x0)));
        table[v] = clamp255(v <= points[0][0] ? points[0][1] : v >= points.at(-1)![0] ? points.at(-1)![1] : y0 + (y1 - y0) * t);
      }
      return table;
    }
    default:
      return null;
  }
}

function rgbToHsl(r: number, g: number, b: number): [number, number, number] {
  r /= 255;
  g /= 255;
  b /= 255;
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const l = (max + min) / 2;
  if (max === min) return [0, 0, l];
  const d = max - min;
  const s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
  const h = max === r ? (g - b) / d + (g < b ? 6 : 0) : max === g ? (b - r) / d + 2 : (r - g) / d + 4;
  return [h / 6, s, l];
}

function hslToRgb(h: number, s: number, l: number): [number, number, number] {
  if (s === 0) return [l * 255, l * 255, l * 255];
  const hue = (p: number, q: number, t: number) => {
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1 / 6) return p + (q - p) * 6 * t;
    if (t < 1 / 2) return q;
    if (t < 2 / 3) return p + (q - p) * (2 / 3 - t) * 6;
    return p;
  };
  const q = l < 0.5 ? l * (1 + s) : l + s - l * s;
  const p = 2 * l - q;
  return [hue(p, q, h + 1 / 3) * 255, hue(p, q, h) * 255, hue(p, q, h - 1 / 3) * 255];
}

/** Applies an adjustment to RGBA bytes in place; alpha is kept. */
export function applyAdjustment(rgba: Uint8ClampedArray | Uint8Array, adj: Adjustment): void {
  const table = toneTable(adj);
  if (table) {
    for (let i = 0; i < rgba.length; i += 4) {
      rgba[i] = table[rgba[i]];
      rgba[i + 1] = table[rgba[i + 1]];
      rgba[i + 2] = table[rgba[i + 2]];
    }
    return;
  }
  if (adj.type !== 'hue_saturation') return;
  const turn = (((adj.hue % 360) + 360) % 360) / 360;
  const sat = Math.max(-100, Math.min(100, adj.saturation)) / 100;
  const light = Math.max(-100, Math.min(100, adj.lightness)) / 100;
  if (turn === 0 && sat === 0 && light === 0) return;
  for (let i = 0; i < rgba.length; i += 4) {
    if (rgba[i + 3] === 0) continue;
    let [h, s, l] = rgbToHsl(rgba[i], rgba[i + 1], rgba[i + 2]);
    h = (h + turn) % 1;
    s = Math.max(0, Math.min(1, sat >= 0 ? s + (1 - s) * sat : s * (1 + sat)));
    l = Math.max(0, Math.min(1, light >= 0 ? l + (1 - l) * light : l * (1 + light)));
    const [r, g, b] = hslToRgb(h, s, l);
    rgba[i] = clamp255(r);
    rgba[i + 1] = clamp255(g);
    rgba[i + 2] = clamp255(b);
  }
}

/** Settings an adjustment layer may carry, each kept in its range; unknown kinds give null. */
export function readAdjustment(value: unknown): Adjustment | null {
  if (!value || typeof value !== 'object') return null;
  const v = value as Record<string, unknown>;
  const n = (k: string, fallback: number) => (typeof v[k] === 'number' && Number.isFinite(v[k]) ? (v[k] as number) : fallback);
  switch (v.type) {
    case 'brightness_contrast':
      return { type: 'brightness_contrast', brightness: n('brightness', 0), contrast: n('contrast', 0) };
    case 'hue_saturation':
      return { type: 'hue_saturation', hue: n('hue', 0), saturation: n('saturation', 0), lightness: n('lightness', 0) };
    case 'levels':
      return { type: 'levels', black: n('black', 0), white: n('white', 255), gamma: n('gamma', 1) };
    case 'curves':
      return Array.isArray(v.points)
        ? { type: 'curves', points: (v.points as unknown[]).filter((p): p is [number, number] => Array.isArray(p) && p.length === 2 && p.every((x) => typeof x === 'number')) }
        : null;
    default:
      return null;
  }
}
