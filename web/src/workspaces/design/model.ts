// A design document: frames (artboards) on an endless canvas, each holding a
// stack of layers. Pure data and its reader; no DOM, so the rules can be
// tested in node and the file on disk stays plain JSON a person can read.

export const DESIGN_KIND = 'quorvane.design';
export const DESIGN_VERSION = 1;
export const DESIGN_EXTENSION = '.design.json';

export type LayerKind = 'rect' | 'ellipse' | 'line' | 'text' | 'image' | 'group';
export type TextAlign = 'left' | 'center' | 'right';

/** Position and size are in the frame's own units, from its top-left corner. */
export interface Layer {
  id: string;
  kind: LayerKind;
  name: string;
  x: number;
  y: number;
  width: number;
  height: number;
  /** Degrees, clockwise, about the layer's centre. */
  rotation: number;
  fill: string | null;
  stroke: string | null;
  strokeWidth: number;
  opacity: number;
  visible: boolean;
  locked: boolean;
  radius?: number;
  text?: string;
  fontSize?: number;
  fontWeight?: number;
  align?: TextAlign;
  color?: string;
  /** An image's picture: a file of the project, by its path. */
  src?: string;
  /** A group's layers, bottom first, in the same frame units as the group. */
  children?: Layer[];
}

export interface Frame {
  id: string;
  name: string;
  x: number;
  y: number;
  width: number;
  height: number;
  fill: string;
  /** Bottom first: the last layer is drawn on top. */
  layers: Layer[];
}

export interface DesignDoc {
  kind: typeof DESIGN_KIND;
  version: number;
  frames: Frame[];
}

export const FRAME_PRESETS: { label: string; width: number; height: number }[] = [
  { label: 'Desktop', width: 1440, height: 900 },
  { label: 'Laptop', width: 1280, height: 800 },
  { label: 'Tablet', width: 834, height: 1194 },
  { label: 'Phone', width: 390, height: 844 },
  { label: 'Square post', width: 1080, height: 1080 },
  { label: 'Story', width: 1080, height: 1920 },
];

export const LAYER_LABELS: Record<LayerKind, string> = {
  rect: 'Rectangle',
  ellipse: 'Ellipse',
  line: 'Line',
  text: 'Text',
  image: 'Image',
  group: 'Group',
};

export function emptyDesign(): DesignDoc {
  return { kind: DESIGN_KIND, version: DESIGN_VERSION, frames: [] };
}

let counter = 0;
/** Ids unique within a document and across pastes: time and a running count. */
export function newId(prefix: string): string {
  counter = (counter + 1) % 1_000_000;
  return `${prefix}${Date.now().toString(36)}${counter.toString(36)}`;
}

export function defaultLayer(kind: LayerKind, box: { x: number; y: number; width: number; height: number }, name?: string): Layer {
  const layer: Layer = {
    id: newId('l'),
    kind,
    name: name ?? LAYER_LABELS[kind],
    ...box,
    rotation: 0,
    fill: kind === 'line' || kind === 'image' || kind === 'group' || kind === 'text' ? null : '#c7d2fe',
    stroke: kind === 'line' ? '#1f2937' : null,
    strokeWidth: kind === 'line' ? 2 : 1,
    opacity: 1,
    visible: true,
    locked: false,
  };
  if (kind === 'rect') layer.radius = 0;
  if (kind === 'text') Object.assign(layer, { text: 'Text', fontSize: 24, fontWeight: 400, align: 'left', color: '#111827' });
  return layer;
}

// ---- reading a file -------------------------------------------------------

class DesignFormatError extends Error {}

function fail(where: string, what: string): never {
  throw new DesignFormatError(`${where}: ${what}`);
}

function object(value: unknown, where: string): Record<string, unknown> {
  if (!value || typeof value !== 'object' || Array.isArray(value)) fail(where, 'is not an object');
  return value as Record<string, unknown>;
}

function finite(o: Record<string, unknown>, key: string, where: string, fallback?: number): number {
  const v = o[key];
  if (v === undefined && fallback !== undefined) return fallback;
  if (typeof v !== 'number' || !Number.isFinite(v)) fail(where, `"${key}" must be a number`);
  return v;
}

function text(o: Record<string, unknown>, key: string, where: string, fallback?: string): string {
  const v = o[key];
  if (v === undefined && fallback !== undefined) return fallback;
  if (typeof v !== 'string') fail(where, `"${key}" must be a text`);
  return v;
}

const COLOUR = /^#[0-9a-f]{3,8}$/i;

function colour(o: Record<string, unknown>, key: string, where: string): string | null {
  const v = o[key];
  if (v === undefined || v === null) return null;
  if (typeof v !== 'string' || !COLOUR.test(v)) fail(where, `"${key}" must be a colour like #3366ff`);
  return v;
}

const KINDS = new Set<LayerKind>(['rect', 'ellipse', 'line', 'text', 'image', 'group']);
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

function readLayer(value: unknown, where: string, ids: Set<string>): Layer {
  const o = object(value, where);
  const kind = o.kind as LayerKind;
  if (!KINDS.has(kind)) fail(where, `"kind" must be one of ${[...KINDS].join(', ')}`);
  let id = text(o, 'id', where);
  // a repeated id (a file merged by hand) would make two layers move as one
  if (!id || ids.has(id)) id = newId('l');
  ids.add(id);
  const layer: Layer = {
    id,
    kind,
    name: text(o, 'name', where, LAYER_LABELS[kind]),
    x: finite(o, 'x', where),
    y: finite(o, 'y', where),
    width: Math.max(0, finite(o, 'width', where)),
    height: Math.max(0, finite(o, 'height', where)),
    rotation: finite(o, 'rotation', where, 0),
    fill: colour(o, 'fill', where),
    stroke: colour(o, 'stroke', where),
    strokeWidth: Math.max(0, finite(o, 'strokeWidth', where, 1)),
    opacity: clamp(finite(o, 'opacity', where, 1), 0, 1),
    visible: o.visible !== false,
    locked: o.locked === true,
  };
  if (kind === 'rect') layer.radius = Math.max(0, finite(o, 'radius', where, 0));
  if (kind === 'text') {
    layer.text = text(o, 'text', where, '');
    layer.fontSize = clamp(finite(o, 'fontSize', where, 24), 1, 2000);
    layer.fontWeight = clamp(Math.round(finite(o, 'fontWeight', where, 400) / 100) * 100, 100, 900);
    const align = text(o, 'align', where, 'left');
    layer.align = align === 'center' || align === 'right' ? align : 'left';
    layer.color = colour(o, 'color', where) ?? '#111827';
  }
  if (kind === 'image') layer.src = text(o, 'src', where, '');
  if (kind === 'group') {
    if (!Array.isArray(o.children)) fail(where, '"children" must be a list');
    layer.children = o.children.map((c, i) => readLayer(c, `${where}, layer ${i + 1}`, ids));
  }
  return layer;
}

function readFrame(value: unknown, where: string, ids: Set<string>): Frame {
  const o = object(value, where);
  let id = text(o, 'id', where);
  if (!id || ids.has(id)) id = newId('f');
  ids.add(id);
  if (!Array.isArray(o.layers)) fail(where, '"layers" must be a list');
  return {
    id,
    name: text(o, 'name', where, 'Frame'),
    x: finite(o, 'x', where),
    y: finite(o, 'y', where),
    width: Math.max(1, finite(o, 'width', where)),
    height: Math.max(1, finite(o, 'height', where)),
    fill: colour(o, 'fill', where) ?? '#ffffff',
    layers: o.layers.map((l, i) => readLayer(l, `${where}, layer ${i + 1}`, ids)),
  };
}

/** The document in a file's text; a refusal says in a sentence what is wrong and where. */
export function parseDesign(source: string): DesignDoc {
  let value: unknown;
  try {
    value = JSON.parse(source);
  } catch (e) {
    throw new Error(`The file is not JSON: ${e instanceof Error ? e.message : String(e)}`);
  }
  try {
    const o = object(value, 'The document');
    if (o.kind !== DESIGN_KIND) fail('The document', `"kind" must be "${DESIGN_KIND}"`);
    const version = finite(o, 'version', 'The document');
    if (version > DESIGN_VERSION) fail('The document', `it is version ${version}; this editor reads version ${DESIGN_VERSION}`);
    if (!Array.isArray(o.frames)) fail('The document', '"frames" must be a list');
    const ids = new Set<string>();
    return { kind: DESIGN_KIND, version: DESIGN_VERSION, frames: o.frames.map((f, i) => readFrame(f, `Frame ${i + 1}`, ids)) };
  } catch (e) {
    if (e instanceof DesignFormatError) throw new Error(`This is not a design document the editor can read. ${e.message}.`);
    throw e;
  }
}

export function designText(doc: DesignDoc): string {
  return JSON.stringify(doc, null, 2) + '\n';
}

/** A file name for a design the user named: their words, made safe for a path, with the extension. */
export function designFileName(name: string): string | null {
  const clean = name
    .trim()
    .replace(/\.design\.json$/i, '')
    // eslint-disable-next-line no-control-regex -- control characters are what a file name must not hold
    .replace(/[\\/:*?"<>|\u0000-\u001f]+/g, '-')
    .replace(/^\.+/, '')
    .trim();
  return clean ? clean + DESIGN_EXTENSION : null;
}

export function designTitle(path: string): string {
  const base = path.split('/').pop() ?? path;
  return base.endsWith(DESIGN_EXTENSION) ? base.slice(0, -DESIGN_EXTENSION.length) : base;
}
