// The look of the 3D graph's file nodes, layered key by key: the built-in
// default, the shipped override file (and the preset it names), then the
// user's preference "graph3d.nodeStyle".

export interface NodeStyle {
  color: string;
  emissive?: string;
  metalness: number;
  roughness: number;
  clearcoat: number;
  clearcoatRoughness: number;
  envMapIntensity: number;
  emissiveIntensity?: number;
  opacity?: number;
  depth: number;
  bevelThickness: number;
  bevelSize: number;
  bevelSegments: number;
  gradientEnabled?: boolean;
  gradientMode?: 'linear' | 'radial';
  gradientColor?: string;
  gradientAngle?: number;
  shapeSvg?: string | null;
}

export const DEFAULT_NODE_STYLE: NodeStyle = {
  color: '#1e1e1e',
  metalness: 1,
  roughness: 0.35,
  clearcoat: 0,
  clearcoatRoughness: 0.2,
  envMapIntensity: 1.2,
  depth: 0.18,
  bevelThickness: 0.03,
  bevelSize: 0.025,
  bevelSegments: 4,
};

export const CURVE_SEGMENTS = 24;

const STRINGS = ['color', 'emissive', 'gradientColor'];
const NUMBERS = [
  'metalness',
  'roughness',
  'clearcoat',
  'clearcoatRoughness',
  'envMapIntensity',
  'emissiveIntensity',
  'opacity',
  'depth',
  'bevelThickness',
  'bevelSize',
  'bevelSegments',
  'gradientAngle',
];

type Flat = Partial<NodeStyle>;

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/** The keys of a flat style object that have the right type; every other key is ignored. */
export function flatStyle(value: unknown): Flat {
  if (!isObject(value)) return {};
  const out: Record<string, unknown> = {};
  for (const key of STRINGS) if (typeof value[key] === 'string') out[key] = value[key];
  for (const key of NUMBERS) if (typeof value[key] === 'number' && Number.isFinite(value[key])) out[key] = value[key];
  if (typeof value.gradientEnabled === 'boolean') out.gradientEnabled = value.gradientEnabled;
  if (value.gradientMode === 'linear' || value.gradientMode === 'radial') out.gradientMode = value.gradientMode;
  if (typeof value.shapeSvg === 'string' || value.shapeSvg === null) out.shapeSvg = value.shapeSvg;
  return out as Flat;
}

/** One part of a versioned document (its `base`, or an override of a node kind) read as a flat object. */
function documentPart(part: Record<string, unknown>): Flat {
  const gradient = isObject(part.gradient) ? part.gradient : {};
  const shape = isObject(part.shape) ? part.shape : {};
  return {
    ...flatStyle(part.material),
    ...flatStyle(part.geometry),
    ...flatStyle(part.node),
    ...flatStyle({ gradientEnabled: gradient.enabled, gradientMode: gradient.mode, gradientColor: gradient.color, gradientAngle: gradient.angle, ...('svg' in shape ? { shapeSvg: shape.svg } : {}) }),
  };
}

/**
 * A preference that is a versioned document (version 1, `base`) read as a
 * flat object for one kind of node: the base, and over it the override of
 * that kind, key by key.
 */
function preferenceStyle(value: unknown, kind: NodeKind): Flat {
  if (!isObject(value)) return {};
  if (value.version !== 1 || !isObject(value.base)) return flatStyle(value);
  const override = isObject(value.overrides) && isObject(value.overrides[kind]) ? documentPart(value.overrides[kind]) : {};
  return { ...documentPart(value.base), ...override };
}

/** The graph's node kinds, as its answers name them; the style is drawn on "file" nodes. */
export type NodeKind = 'file' | 'directory' | 'symbol';

export function layerNodeStyle(override: unknown, preset: unknown, preference: unknown, kind: NodeKind = 'file'): NodeStyle {
  return { ...DEFAULT_NODE_STYLE, ...flatStyle(preset), ...flatStyle(override), ...preferenceStyle(preference, kind) };
}

/** Depth and bevels are shares of the shape's larger side. */
export function extrusion(style: NodeStyle, width: number, height: number) {
  const side = Math.max(width, height);
  return {
    depth: style.depth * side,
    bevelThickness: style.bevelThickness * side,
    bevelSize: style.bevelSize * side,
    bevelSegments: style.bevelSegments,
    curveSegments: CURVE_SEGMENTS,
    steps: 1,
    bevelEnabled: style.bevelThickness > 0 || style.bevelSize > 0,
  };
}

export interface Bounds {
  minX: number;
  maxX: number;
  minY: number;
  maxY: number;
}

/**
 * Where a point of the face lies along the gradient: 0 at `color`, 1 at
 * `gradientColor`. Linear gradients run as in CSS (0° upwards, 90° to the
 * right, the line long enough to reach the corners); radial ones from the
 * centre out to the corners.
 */
export function gradientShare(mode: 'linear' | 'radial', angleDeg: number, x: number, y: number, box: Bounds): number {
  const cx = (box.minX + box.maxX) / 2;
  const cy = (box.minY + box.maxY) / 2;
  const hw = (box.maxX - box.minX) / 2;
  const hh = (box.maxY - box.minY) / 2;
  const clamp = (t: number) => (Number.isFinite(t) ? Math.min(1, Math.max(0, t)) : 0);
  if (mode === 'radial') return clamp(Math.hypot(x - cx, y - cy) / Math.hypot(hw, hh));
  const a = (angleDeg * Math.PI) / 180;
  const dx = Math.sin(a);
  const dy = Math.cos(a);
  const half = Math.abs(hw * dx) + Math.abs(hh * dy);
  return clamp(((x - cx) * dx + (y - cy) * dy) / (2 * half) + 0.5);
}

async function fresh(path: string): Promise<unknown> {
  try {
    const response = await fetch(path, { cache: 'no-store' });
    return response.ok ? await response.json() : null;
  } catch {
    return null;
  }
}

/** The shipped layers, read once when the graph starts; a missing or broken file is skipped. */
export async function shippedNodeStyle(): Promise<{ override: unknown; preset: unknown }> {
  const override = await fresh('/config/node-material.json');
  const name = isObject(override) && typeof override.preset === 'string' && /^[\w.-]+$/.test(override.preset) ? override.preset : null;
  const preset = name ? await fresh(`/config/presets/${name}.json`) : null;
  return { override, preset };
}
