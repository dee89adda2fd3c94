// A model's texture baked from pictures of it, as plain functions over pixel
// arrays (the texture worker runs them; node tests run them too). Each
// picture loses its plain backdrop, is fitted to the model's outline seen
// from its side, and is projected onto the faces that look that way, into a
// layer of its own in the texture's UV space; the layers blend by how square
// each face looks at the side.
import type { Side } from './pictureSides';

type V3 = [number, number, number];

/** One shape of the model in the scene's space, with a UV coordinate per vertex. */
export interface SurfaceMesh {
  positions: Float32Array;
  uv: Float32Array;
  index: Uint32Array;
}

export interface Picture {
  width: number;
  height: number;
  rgba: Uint8Array | Uint8ClampedArray;
}

/** Where the camera stood for each side (the glTF front is +Z, up +Y) and which way the picture's right points. */
export const SIDE_VIEW: Record<Side, { toward: V3; right: V3 }> = {
  front: { toward: [0, 0, 1], right: [1, 0, 0] },
  back: { toward: [0, 0, -1], right: [-1, 0, 0] },
  left: { toward: [-1, 0, 0], right: [0, 0, 1] },
  right: { toward: [1, 0, 0], right: [0, 0, -1] },
};

/** How far (RGB distance) a pixel may be from the corner colour and still count as backdrop. */
export const BACKDROP_TOLERANCE = 60;
/** Faces seen this obliquely or worse take nothing from a picture: their stretch would be all smear. */
const GRAZING = 0.08;

export interface Cutout {
  /** 1 where the picture shows the model */
  mask: Uint8Array;
  box: { x0: number; y0: number; x1: number; y1: number } | null;
}

function median4(a: number, b: number, c: number, d: number): number {
  const s = [a, b, c, d].sort((x, y) => x - y);
  return (s[1] + s[2]) / 2;
}

/**
 * The picture without its backdrop: a flood from the border through every
 * pixel near the corners' colour (or transparent). What the flood does not
 * reach is the model, and its bounding box is what gets fitted.
 */
export function cutBackdrop(picture: Picture, tolerance = BACKDROP_TOLERANCE): Cutout {
  const { width: w, height: h, rgba } = picture;
  const corners = [0, w - 1, (h - 1) * w, h * w - 1].map((i) => i * 4);
  const key = [0, 1, 2].map((c) => median4(...(corners.map((i) => rgba[i + c]) as [number, number, number, number])));
  const limit = tolerance * tolerance;
  const backdrop = (p: number) => {
    const i = p * 4;
    if (rgba[i + 3] < 16) return true;
    const dr = rgba[i] - key[0];
    const dg = rgba[i + 1] - key[1];
    const db = rgba[i + 2] - key[2];
    return dr * dr + dg * dg + db * db <= limit;
  };
  const mask = new Uint8Array(w * h).fill(1);
  const queue = new Int32Array(w * h);
  let tail = 0;
  const reach = (p: number) => {
    if (mask[p] && backdrop(p)) {
      mask[p] = 0;
      queue[tail++] = p;
    }
  };
  for (let x = 0; x < w; x++) {
    reach(x);
    reach((h - 1) * w + x);
  }
  for (let y = 0; y < h; y++) {
    reach(y * w);
    reach(y * w + w - 1);
  }
  for (let head = 0; head < tail; head++) {
    const p = queue[head];
    const x = p % w;
    if (x > 0) reach(p - 1);
    if (x < w - 1) reach(p + 1);
    if (p >= w) reach(p - w);
    if (p < (h - 1) * w) reach(p + w);
  }
  let x0 = w,
    y0 = h,
    x1 = -1,
    y1 = -1;
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++)
      if (mask[y * w + x]) {
        if (x < x0) x0 = x;
        if (x > x1) x1 = x;
        if (y < y0) y0 = y;
        if (y > y1) y1 = y;
      }
  return { mask, box: x1 < 0 ? null : { x0, y0, x1, y1 } };
}

const dot = (a: ArrayLike<number>, i: number, b: V3) => a[i] * b[0] + a[i + 1] * b[1] + a[i + 2] * b[2];

/** The model's outline seen from a side: the extent of its points along the picture's right and up. */
export function outline(meshes: SurfaceMesh[], side: Side): { u0: number; u1: number; v0: number; v1: number } {
  const { right } = SIDE_VIEW[side];
  let u0 = Infinity,
    u1 = -Infinity,
    v0 = Infinity,
    v1 = -Infinity;
  for (const m of meshes)
    for (let i = 0; i < m.positions.length; i += 3) {
      const u = dot(m.positions, i, right);
      const v = m.positions[i + 1];
      if (u < u0) u0 = u;
      if (u > u1) u1 = u;
      if (v < v0) v0 = v;
      if (v > v1) v1 = v;
    }
  return { u0, u1, v0, v1 };
}

/**
 * Walks every texel centre inside each triangle's UV footprint, with the
 * triangle's face normal and the scene point under the texel.
 */
function rasterise(meshes: SurfaceMesh[], size: number, visit: (texel: number, point: V3, normal: V3) => void): void {
  const point: V3 = [0, 0, 0];
  const normal: V3 = [0, 0, 0];
  for (const m of meshes) {
    const { positions: P, uv, index } = m;
    for (let t = 0; t + 2 < index.length; t += 3) {
      const a = index[t],
        b = index[t + 1],
        c = index[t + 2];
      const ex = P[b * 3] - P[a * 3],
        ey = P[b * 3 + 1] - P[a * 3 + 1],
        ez = P[b * 3 + 2] - P[a * 3 + 2];
      const fx = P[c * 3] - P[a * 3],
        fy = P[c * 3 + 1] - P[a * 3 + 1],
        fz = P[c * 3 + 2] - P[a * 3 + 2];
      let nx = ey * fz - ez * fy,
        ny = ez * fx - ex * fz,
        nz = ex * fy - ey * fx;
      const length = Math.hypot(nx, ny, nz);
      if (length === 0) continue;
      nx /= length;
      ny /= length;
      nz /= length;
      normal[0] = nx;
      normal[1] = ny;
      normal[2] = nz;
      const ax = uv[a * 2] * size,
        ay = uv[a * 2 + 1] * size;
      const bx = uv[b * 2] * size,
        by = uv[b * 2 + 1] * size;
      const cx = uv[c * 2] * size,
        cy = uv[c * 2 + 1] * size;
      const area = (bx - ax) * (cy - ay) - (cx - ax) * (by - ay);
      if (area === 0) continue;
      const xs = Math.max(0, Math.floor(Math.min(ax, bx, cx))),
        xe = Math.min(size - 1, Math.ceil(Math.max(ax, bx, cx)));
      const ys = Math.max(0, Math.floor(Math.min(ay, by, cy))),
        ye = Math.min(size - 1, Math.ceil(Math.max(ay, by, cy)));
      const slack = -1e-6;
      for (let y = ys; y <= ye; y++)
        for (let x = xs; x <= xe; x++) {
          const px = x + 0.5,
            py = y + 0.5;
          const wa = ((bx - px) * (cy - py) - (cx - px) * (by - py)) / area;
          const wb = ((cx - px) * (ay - py) - (ax - px) * (cy - py)) / area;
          const wc = 1 - wa - wb;
          if (wa < slack || wb < slack || wc < slack) continue;
          for (let k = 0; k < 3; k++) point[k] = wa * P[a * 3 + k] + wb * P[b * 3 + k] + wc * P[c * 3 + k];
          visit(y * size + x, point, normal);
        }
    }
  }
}

/** The texels the model's surface lies on. */
export function surfaceTexels(meshes: SurfaceMesh[], size: number): Uint8Array {
  const on = new Uint8Array(size * size);
  rasterise(meshes, size, (texel) => (on[texel] = 1));
  return on;
}

/** One picture laid on the texture from its side: colour and, per texel, how squarely its face looks that way (0 = untouched). */
export interface Layer {
  side: Side;
  rgb: Uint8Array;
  weight: Float32Array;
  texels: number;
}

/** Where a point of the scene lands on the picture: the model's outline from the side stretched over the cut-out's box. */
interface Fit {
  u0: number;
  v1: number;
  sx: number;
  sy: number;
  x0: number;
  y0: number;
}

const fitX = (f: Fit, u: number) => f.x0 + (u - f.u0) * f.sx;
const fitY = (f: Fit, v: number) => f.y0 + (f.v1 - v) * f.sy;

/**
 * The nearest surface under each pixel of the picture, as the side's camera
 * sees the model (larger is nearer): what a projector lights, so a part
 * behind another takes nothing of the part in front.
 */
function nearestDepth(meshes: SurfaceMesh[], side: Side, fit: Fit, box: NonNullable<Cutout['box']>, width: number): Float32Array {
  const { toward, right } = SIDE_VIEW[side];
  const depth = new Float32Array(width * (box.y1 + 1)).fill(-Infinity);
  const xs = [0, 0, 0],
    ys = [0, 0, 0],
    ds = [0, 0, 0];
  for (const { positions: P, index } of meshes)
    for (let t = 0; t + 2 < index.length; t += 3) {
      for (let k = 0; k < 3; k++) {
        const i = index[t + k] * 3;
        xs[k] = fitX(fit, dot(P, i, right));
        ys[k] = fitY(fit, P[i + 1]);
        ds[k] = dot(P, i, toward);
      }
      const area = (xs[1] - xs[0]) * (ys[2] - ys[0]) - (xs[2] - xs[0]) * (ys[1] - ys[0]);
      if (area === 0) continue;
      const xa = Math.max(box.x0, Math.floor(Math.min(xs[0], xs[1], xs[2]))),
        xb = Math.min(box.x1, Math.ceil(Math.max(xs[0], xs[1], xs[2])));
      const ya = Math.max(box.y0, Math.floor(Math.min(ys[0], ys[1], ys[2]))),
        yb = Math.min(box.y1, Math.ceil(Math.max(ys[0], ys[1], ys[2])));
      for (let y = ya; y <= yb; y++)
        for (let x = xa; x <= xb; x++) {
          const px = x + 0.5,
            py = y + 0.5;
          const w0 = ((xs[1] - px) * (ys[2] - py) - (xs[2] - px) * (ys[1] - py)) / area;
          const w1 = ((xs[2] - px) * (ys[0] - py) - (xs[0] - px) * (ys[2] - py)) / area;
          const w2 = 1 - w0 - w1;
          if (w0 < 0 || w1 < 0 || w2 < 0) continue;
          const d = w0 * ds[0] + w1 * ds[1] + w2 * ds[2];
          const p = y * width + x;
          if (d > depth[p]) depth[p] = d;
        }
    }
  return depth;
}

export function projectPicture(meshes: SurfaceMesh[], picture: Picture, cutout: Cutout, side: Side, size: number): Layer {
  const layer: Layer = { side, rgb: new Uint8Array(size * size * 3), weight: new Float32Array(size * size), texels: 0 };
  const box = cutout.box;
  const { u0, u1, v0, v1 } = outline(meshes, side);
  if (!box || !(u1 > u0) || !(v1 > v0)) return layer;
  const { toward, right } = SIDE_VIEW[side];
  const fit: Fit = { u0, v1, x0: box.x0, y0: box.y0, sx: (box.x1 + 1 - box.x0) / (u1 - u0), sy: (box.y1 + 1 - box.y0) / (v1 - v0) };
  const { width: w, rgba } = picture;
  const depth = nearestDepth(meshes, side, fit, box, w);
  // how far behind the nearest surface a point may lie and still count as lit: a little of the
  // model's depth and two pixels' worth, so a face does not shadow itself where it slopes
  let near = -Infinity,
    far = Infinity;
  for (const m of meshes)
    for (let i = 0; i < m.positions.length; i += 3) {
      const d = dot(m.positions, i, toward);
      if (d > near) near = d;
      if (d < far) far = d;
    }
  const slack = (near - far) * 0.01 + 2 / Math.min(fit.sx, fit.sy);
  rasterise(meshes, size, (texel, point, normal) => {
    const facing = normal[0] * toward[0] + normal[1] * toward[1] + normal[2] * toward[2];
    if (facing <= GRAZING || facing <= layer.weight[texel]) return;
    const u = point[0] * right[0] + point[1] * right[1] + point[2] * right[2];
    const x = Math.min(box.x1, Math.max(box.x0, Math.floor(fitX(fit, u))));
    const y = Math.min(box.y1, Math.max(box.y0, Math.floor(fitY(fit, point[1]))));
    const p = y * w + x;
    // the model's edge on the picture can fall a pixel onto the backdrop: that texel is left for the fill
    if (!cutout.mask[p]) return;
    if (point[0] * toward[0] + point[1] * toward[1] + point[2] * toward[2] < depth[p] - slack) return;
    if (layer.weight[texel] === 0) layer.texels++;
    layer.weight[texel] = facing;
    layer.rgb.set(rgba.subarray(p * 4, p * 4 + 3), texel * 3);
  });
  return layer;
}

/**
 * The layers blended into one RGBA texture. Texels no layer reached take,
 * with `baseTone`, the colour of the nearest painted texel (a flood over the
 * texture); without it, the model's own colour (`base`, a texture of the same
 * size or one colour). The gutter between islands is flooded either way, so
 * filtering at an island's edge never reads a colour from outside it.
 */
export function blendLayers(layers: Layer[], surface: Uint8Array, size: number, baseTone: boolean, base: OwnColour): Uint8Array {
  const n = size * size;
  const out = new Uint8Array(n * 4);
  const filled = new Uint8Array(n);
  const queue = new Int32Array(n);
  let tail = 0;
  for (let t = 0; t < n; t++) {
    let sum = 0,
      r = 0,
      g = 0,
      b = 0;
    for (const l of layers) {
      const w = l.weight[t];
      if (w === 0) continue;
      sum += w;
      r += l.rgb[t * 3] * w;
      g += l.rgb[t * 3 + 1] * w;
      b += l.rgb[t * 3 + 2] * w;
    }
    if (sum > 0) {
      out.set([Math.round(r / sum), Math.round(g / sum), Math.round(b / sum), 255], t * 4);
    } else if (!baseTone && surface[t]) {
      if (Array.isArray(base)) out.set([base[0], base[1], base[2], 255], t * 4);
      else out.set([base[t * 4], base[t * 4 + 1], base[t * 4 + 2], 255], t * 4);
    } else continue;
    filled[t] = 1;
    queue[tail++] = t;
  }
  if (tail === 0) {
    // nothing painted and nothing kept: the model's own colour all over
    for (let t = 0; t < n; t++) out.set(Array.isArray(base) ? [base[0], base[1], base[2], 255] : [base[t * 4], base[t * 4 + 1], base[t * 4 + 2], 255], t * 4);
    return out;
  }
  for (let head = 0; head < tail; head++) {
    const t = queue[head];
    const x = t % size;
    const next = [x > 0 ? t - 1 : -1, x < size - 1 ? t + 1 : -1, t >= size ? t - size : -1, t < n - size ? t + size : -1];
    for (const q of next) {
      if (q < 0 || filled[q]) continue;
      filled[q] = 1;
      out.copyWithin(q * 4, t * 4, t * 4 + 4);
      queue[tail++] = q;
    }
  }
  return out;
}

/** A layer as it is kept: the colour in RGB, and in A how squarely its face looked at the side (0 = untouched). */
export function layerPixels(layer: Layer): Uint8Array {
  const n = layer.weight.length;
  const out = new Uint8Array(n * 4);
  for (let t = 0; t < n; t++) {
    const w = layer.weight[t];
    if (w === 0) continue;
    out.set(layer.rgb.subarray(t * 3, t * 3 + 3), t * 4);
    out[t * 4 + 3] = Math.max(1, Math.round(w * 255));
  }
  return out;
}

export function layerOf(side: Side, pixels: Uint8Array): Layer {
  const n = pixels.length >> 2;
  const layer: Layer = { side, rgb: new Uint8Array(n * 3), weight: new Float32Array(n), texels: 0 };
  for (let t = 0; t < n; t++) {
    const a = pixels[t * 4 + 3];
    if (a === 0) continue;
    layer.rgb.set(pixels.subarray(t * 4, t * 4 + 3), t * 3);
    layer.weight[t] = a / 255;
    layer.texels++;
  }
  return layer;
}

/** The model's own colour where no picture reaches: a texture of the bake's size, or one colour. */
export type OwnColour = Uint8Array | [number, number, number];

export interface BakeRequest {
  meshes: SurfaceMesh[];
  pictures: { path: string; side: Side; picture: Picture }[];
  size: number;
  baseTone: boolean;
  base: OwnColour;
}

export interface BakeResult {
  rgba: Uint8Array;
  /** each picture's layer, as layerPixels keeps it */
  layers: { path: string; side: Side; texels: number; pixels: Uint8Array }[];
}

export function bakeTexture(request: BakeRequest): BakeResult {
  const { meshes, size } = request;
  const layers = request.pictures.map(({ path, side, picture }) => {
    const cutout = cutBackdrop(picture);
    if (!cutout.box) throw new Error(`${path} shows nothing but its backdrop: there is no model on it to lay on.`);
    // the blend reads the layer as it is kept, so blending it again later gives the same texture
    const pixels = layerPixels(projectPicture(meshes, picture, cutout, side, size));
    return { path, side, layer: layerOf(side, pixels), pixels };
  });
  const rgba = blendLayers(
    layers.map((l) => l.layer),
    surfaceTexels(meshes, size),
    size,
    request.baseTone,
    request.base,
  );
  return { rgba, layers: layers.map(({ path, side, layer, pixels }) => ({ path, side, texels: layer.texels, pixels })) };
}

/** The texture again from kept layers (those on show), as the bake blended them. */
export function blendKept(request: { meshes: SurfaceMesh[]; layers: { side: Side; pixels: Uint8Array }[]; size: number; baseTone: boolean; base: OwnColour }): Uint8Array {
  const layers = request.layers.map((l) => layerOf(l.side, l.pixels));
  return blendLayers(layers, surfaceTexels(request.meshes, request.size), request.size, request.baseTone, request.base);
}
