// A model of the 3D editor and its texture: its shapes' surfaces in the
// scene's space (their own UVs, or an unwrap's), a baked texture laid on as
// the base colour map, the textured model written out as a GLB with the
// texture inside, and the texture read back at each face (what the tests and
// the panel look at).
import type * as Three from 'three';
import type { SurfaceMesh } from './pictureTexture';
import type { Unwrap } from './unwrapFile';
import { laidOut, plain, type ThreeModule } from './modelView';
import { logOnce } from '../../base/logOnce';

export interface ModelParts {
  three: ThreeModule;
  meshes: Three.Mesh[];
  model: Three.Object3D;
}

export const hasOwnUvs = (parts: ModelParts) => parts.meshes.length > 0 && parts.meshes.every((m) => !!m.geometry.attributes.uv);

function layoutOf(unwrap: Unwrap, shape: number) {
  return unwrap.layouts.find((l, i) => (l.shape ?? i + 1) === shape);
}

/** Every shape, split along the unwrap's seams where it had no UVs of its own (the unwrap's layouts are by shape number, from 1). */
export function layOutShapes(parts: ModelParts, unwrap: Unwrap | null): void {
  parts.meshes.forEach((mesh, i) => {
    if (mesh.geometry.attributes.uv || !unwrap) return;
    const layout = layoutOf(unwrap, i + 1);
    if (!layout || layout.source !== mesh.geometry.attributes.position.count) return;
    const was = mesh.geometry;
    mesh.geometry = laidOut(parts.three, was, layout);
    was.dispose();
  });
}

/** The shapes as the bake takes them: points in the scene's space, UVs and triangles. Shapes without UVs are left out. */
export function surfaces(parts: ModelParts): SurfaceMesh[] {
  parts.model.updateMatrixWorld(true);
  const out: SurfaceMesh[] = [];
  const v = new parts.three.Vector3();
  for (const mesh of parts.meshes) {
    const g = mesh.geometry;
    if (!g.attributes.uv) continue;
    const positions = plain(g.attributes.position, 3);
    for (let i = 0; i < positions.length; i += 3) {
      v.set(positions[i], positions[i + 1], positions[i + 2]).applyMatrix4(mesh.matrixWorld);
      positions[i] = v.x;
      positions[i + 1] = v.y;
      positions[i + 2] = v.z;
    }
    const count = g.attributes.position.count;
    const index = g.index ? Uint32Array.from(g.index.array as ArrayLike<number>) : Uint32Array.from({ length: count - (count % 3) }, (_, k) => k);
    out.push({ positions, uv: plain(g.attributes.uv, 2), index });
  }
  return out;
}

function firstMaterial(mesh: Three.Mesh): Three.Material | undefined {
  return Array.isArray(mesh.material) ? mesh.material[0] : mesh.material;
}

function pixelsOf(image: CanvasImageSource & { width: number; height: number }, width: number, height: number): Uint8ClampedArray {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const g = canvas.getContext('2d', { willReadFrequently: true })!;
  g.drawImage(image, 0, 0, width, height);
  return g.getImageData(0, 0, width, height).data;
}

/** The model's own surface colour, for what no picture reaches: its base colour map at the texture's size, else its base colour. */
export function ownColour(parts: ModelParts, size: number): Uint8Array | [number, number, number] {
  const material = parts.meshes.map(firstMaterial).find(Boolean) as Three.MeshStandardMaterial | undefined;
  const image = material?.map?.image as (CanvasImageSource & { width: number; height: number }) | undefined;
  if (image && image.width > 0 && image.height > 0) {
    try {
      return new Uint8Array(pixelsOf(image, size, size).buffer);
    } catch (error) {
      // a picture the page may not read back: the flat colour stands in
      logOnce('3D editor: a texture picture could not be read back; its flat colour stands in', error);
    }
  }
  const colour = material?.color ? material.color.clone().convertLinearToSRGB() : null;
  return colour ? [Math.round(colour.r * 255), Math.round(colour.g * 255), Math.round(colour.b * 255)] : [204, 204, 204];
}

/** Lays the texture on every shape with UVs as its base colour map, in a material of its own. */
export function applyTexture(parts: ModelParts, rgba: Uint8Array, size: number): void {
  const { three } = parts;
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = size;
  canvas.getContext('2d')!.putImageData(new ImageData(new Uint8ClampedArray(rgba.buffer as ArrayBuffer, rgba.byteOffset, rgba.byteLength), size, size), 0, 0);
  const texture = new three.CanvasTexture(canvas);
  // glTF's convention: the picture's top row is v = 0, as the bake lays it
  texture.flipY = false;
  texture.colorSpace = three.SRGBColorSpace;
  texture.name = 'From pictures';
  for (const mesh of parts.meshes) {
    if (!mesh.geometry.attributes.uv) continue;
    const was = firstMaterial(mesh) as Three.MeshStandardMaterial | undefined;
    const material = new three.MeshStandardMaterial({
      map: texture,
      roughness: was?.roughness ?? 0.8,
      metalness: was?.metalness ?? 0,
      name: was?.name || 'Textured',
    });
    // the texture laid on before (or the model's own, read into the bake already) goes with its material
    for (const m of Array.isArray(mesh.material) ? mesh.material : [mesh.material]) {
      (m as Three.MeshStandardMaterial | undefined)?.map?.dispose();
      m?.dispose();
    }
    mesh.material = material;
  }
}

/** The model as it is now, as one GLB with its textures inside. */
export async function exportGlb(parts: ModelParts): Promise<Uint8Array> {
  const { GLTFExporter } = await import('three/addons/exporters/GLTFExporter.js');
  const out = await new GLTFExporter().parseAsync(parts.model, { binary: true, onlyVisible: true });
  if (!(out instanceof ArrayBuffer)) throw new Error('The textured model could not be written as a GLB.');
  return new Uint8Array(out);
}

export interface TextureProbe {
  width: number;
  height: number;
  /** the mean colour under the triangles facing each axis ("+x", "-z", …) */
  faces: Record<string, [number, number, number]>;
  /** how many texels are near white */
  white: number;
}

/** The base colour map read back: the colour at each triangle's middle, by the axis the triangle faces. */
export function probeTexture(parts: ModelParts): TextureProbe | null {
  const mesh = parts.meshes.find((m) => (firstMaterial(m) as Three.MeshStandardMaterial | undefined)?.map?.image && m.geometry.attributes.uv);
  if (!mesh) return null;
  const image = (firstMaterial(mesh) as Three.MeshStandardMaterial).map!.image as CanvasImageSource & { width: number; height: number };
  const { width, height } = image;
  const pixels = pixelsOf(image, width, height);
  let white = 0;
  for (let i = 0; i < pixels.length; i += 4) if (pixels[i] > 230 && pixels[i + 1] > 230 && pixels[i + 2] > 230) white++;
  const sums: Record<string, number[]> = {};
  const [surface] = surfaces({ ...parts, meshes: [mesh] });
  const { positions: P, uv, index } = surface;
  for (let t = 0; t + 2 < index.length; t += 3) {
    const [a, b, c] = [index[t], index[t + 1], index[t + 2]];
    const e = [0, 1, 2].map((k) => P[b * 3 + k] - P[a * 3 + k]);
    const f = [0, 1, 2].map((k) => P[c * 3 + k] - P[a * 3 + k]);
    const n = [e[1] * f[2] - e[2] * f[1], e[2] * f[0] - e[0] * f[2], e[0] * f[1] - e[1] * f[0]];
    const axis = n.map(Math.abs).indexOf(Math.max(...n.map(Math.abs)));
    const key = `${n[axis] < 0 ? '-' : '+'}${'xyz'[axis]}`;
    const u = (uv[a * 2] + uv[b * 2] + uv[c * 2]) / 3;
    const v = (uv[a * 2 + 1] + uv[b * 2 + 1] + uv[c * 2 + 1]) / 3;
    const x = Math.min(width - 1, Math.max(0, Math.floor(u * width)));
    const y = Math.min(height - 1, Math.max(0, Math.floor(v * height)));
    const p = (y * width + x) * 4;
    const sum = (sums[key] ??= [0, 0, 0, 0]);
    sum[0] += pixels[p];
    sum[1] += pixels[p + 1];
    sum[2] += pixels[p + 2];
    sum[3]++;
  }
  const faces: Record<string, [number, number, number]> = {};
  for (const [key, s] of Object.entries(sums)) faces[key] = [Math.round(s[0] / s[3]), Math.round(s[1] / s[3]), Math.round(s[2] / s[3])];
  return { width, height, faces, white };
}
