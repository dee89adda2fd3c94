// The file node's mesh parts from a node style: its outline (a rounded square,
// or the style's own SVG) extruded in one step, with a physically based
// material and, when the style asks, a two-colour gradient over the face.
import type * as Three from 'three';
import type { SVGLoader as SvgLoaderClass } from 'three/addons/loaders/SVGLoader.js';
import { extrusion, gradientShare, type NodeStyle } from './nodeStyle';

type ThreeModule = typeof Three;
type SvgLoader = typeof SvgLoaderClass;

function roundedSquare(three: ThreeModule, size: number): Three.Shape {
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
  return shape;
}

/** The filled outlines of an SVG text; none when it cannot be read or encloses nothing. */
function svgShapes(loader: SvgLoader, svg: string): Three.Shape[] {
  try {
    return new loader().parse(svg).paths.flatMap((path) => loader.createShapes(path));
  } catch {
    return [];
  }
}

/**
 * The outline extruded by the style's rule (depth and bevels are shares of the
 * outline's larger side), brought to `size` across its larger side. An SVG's
 * y axis points down: the outline is turned over so it reads as drawn.
 */
function extruded(three: ThreeModule, style: NodeStyle, size: number, svg: SvgLoader | undefined): Three.ExtrudeGeometry {
  const own = typeof style.shapeSvg === 'string' && style.shapeSvg.trim() && svg ? svgShapes(svg, style.shapeSvg) : [];
  if (own.length) {
    const box = new three.Box2();
    for (const shape of own) for (const point of shape.getPoints()) box.expandByPoint(point);
    const width = box.max.x - box.min.x;
    const height = box.max.y - box.min.y;
    const side = Math.max(width, height);
    if (Number.isFinite(side) && side > 0) {
      const geometry = new three.ExtrudeGeometry(own, extrusion(style, width, height));
      const k = size / side;
      // two axes turned keep the faces facing out (one alone would turn them inside out)
      geometry.scale(k, -k, -k);
      geometry.center();
      return geometry;
    }
  }
  const geometry = new three.ExtrudeGeometry(roundedSquare(three, size), extrusion(style, size, size));
  geometry.center();
  return geometry;
}

function paintGradient(three: ThreeModule, geometry: Three.BufferGeometry, style: NodeStyle): void {
  geometry.computeBoundingBox();
  const box = geometry.boundingBox!;
  const bounds = { minX: box.min.x, maxX: box.max.x, minY: box.min.y, maxY: box.max.y };
  const from = new three.Color(style.color);
  const to = new three.Color(style.gradientColor ?? style.color);
  const position = geometry.getAttribute('position');
  const colours = new Float32Array(position.count * 3);
  const colour = new three.Color();
  for (let i = 0; i < position.count; i++) {
    colour.lerpColors(from, to, gradientShare(style.gradientMode ?? 'linear', style.gradientAngle ?? 0, position.getX(i), position.getY(i), bounds));
    colours.set([colour.r, colour.g, colour.b], i * 3);
  }
  geometry.setAttribute('color', new three.BufferAttribute(colours, 3));
}

export function fileNodeLook(three: ThreeModule, style: NodeStyle, size: number, svg?: SvgLoader): { geometry: Three.BufferGeometry; material: Three.MeshPhysicalMaterial } {
  const geometry = extruded(three, style, size, svg);
  const gradient = style.gradientEnabled === true;
  if (gradient) paintGradient(three, geometry, style);
  const material = new three.MeshPhysicalMaterial({
    // with a gradient the vertex colours carry both colours
    color: gradient ? '#ffffff' : style.color,
    vertexColors: gradient,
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
