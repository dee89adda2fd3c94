// The file node's mesh parts from a node style: a rounded square extruded in
// one step, with a physically based material.
import type * as Three from 'three';
import { extrusion, type NodeStyle } from './nodeStyle';

type ThreeModule = typeof Three;

export function fileNodeLook(three: ThreeModule, style: NodeStyle, size: number): { geometry: Three.BufferGeometry; material: Three.MeshPhysicalMaterial } {
  const half = size / 2;
  const r = size * 0.18;
  const shape = new three.Shape();
  shape.moveTo(-half + r, -half);
  shape.lineTo(half - r, -half);
  shape.quadraticCurveTo(half, -half, half, -half + r);
  shape.lineTo(half, half - r);
  shape.quadraticCurveTo(half, half, half - r, half);
  shape.lineTo(-half + r, half);
  shape.quadraticCurveTo(-half, half, -half, half - r);
  shape.lineTo(-half, -half + r);
  shape.quadraticCurveTo(-half, -half, -half + r, -half);
  const geometry = new three.ExtrudeGeometry(shape, extrusion(style, size, size));
  geometry.center();
  const material = new three.MeshPhysicalMaterial({
    color: style.color,
    metalness: style.metalness,
    roughness: style.roughness,
    clearcoat: style.clearcoat,
    clearcoatRoughness: style.clearcoatRoughness,
    envMapIntensity: style.envMapIntensity,
    ...(style.emissive ? { emissive: style.emissive, emissiveIntensity: style.emissiveIntensity ?? 1 } : {}),
    ...(style.opacity !== undefined && style.opacity < 1 ? { transparent: true, opacity: style.opacity } : {}),
  });
  return { geometry, material };
}
