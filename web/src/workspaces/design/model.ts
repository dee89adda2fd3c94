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

// ---- bounds ---------------------------------------------------------------

/** Frames of one design. */
export const DESIGN_FRAMES_MAX = 1000;
/** Layers of one design in all its frames, the members of groups counted. */
export const DESIGN_LAYERS_MAX = 10_000;
/** Groups inside groups. */
export const DESIGN_DEPTH_MAX = 20;

const count = (n: number) => n.toLocaleString('en-US');

/** The bounds as the guide and the editor state them, one sentence each. */
export const DESIGN_BOUNDS = [
  `A design holds at most ${count(DESIGN_LAYERS_MAX)} layers in all its frames together, the members of groups counted, so that every edit and every drawing stays quick.`,
  `A design holds at most ${count(DESIGN_FRAMES_MAX)} frames.`,
  `Groups nest at most ${DESIGN_DEPTH_MAX} deep: a layer lies inside at most ${DESIGN_DEPTH_MAX} groups.`,
];

export interface DesignSize {
  frames: number;
  layers: number;
  /** How deep the deepest layer lies in groups (0: in no group). */
  depth: number;
}

/** Counts a document's frames, layers and group depth, read or only parsed, without recursion (a file may nest without end). */
export function designSize(value: unknown): DesignSize {
  const frames = value && typeof value === 'object' && Array.isArray((value as { frames?: unknown }).frames) ? ((value as { frames: unknown[] }).frames as unknown[]) : [];
  let layers = 0;
  let depth = 0;
  const stack: { list: unknown[]; depth: number }[] = [];
  for (const f of frames) {
    const list = f && typeof f === 'object' ? (f as { layers?: unknown }).layers : null;
    if (Array.isArray(list)) stack.push({ list, depth: 0 });
  }
  while (stack.length) {
    const { list, depth: d } = stack.pop()!;
    layers += list.length;
    for (const l of list) {
      const children = l && typeof l === 'object' ? (l as { children?: unknown }).children : null;
      if (!Array.isArray(children)) continue;
      depth = Math.max(depth, d + 1);
      stack.push({ list: children, depth: d + 1 });
    }
  }
  return { frames: frames.length, layers, depth };
}

/** Why the editor does not open a document of this size, or null. */
export function boundsRefusal(size: DesignSize): string | null {
  if (size.layers > DESIGN_LAYERS_MAX) return `It has ${count(size.layers)} layers, and the editor opens designs of at most ${count(DESIGN_LAYERS_MAX)} (members of groups counted)`;
  if (size.frames > DESIGN_FRAMES_MAX) return `It has ${count(size.frames)} frames, and the editor opens designs of at most ${count(DESIGN_FRAMES_MAX)}`;
  if (size.depth > DESIGN_DEPTH_MAX) return `Its groups nest ${count(size.depth)} deep, and the editor opens groups at most ${DESIGN_DEPTH_MAX} deep`;
  return null;
}

/** Why an edit is refused (it would take the design past a bound it kept so far), or null. */
export function editRefusal(before: DesignDoc, after: DesignDoc, label: string): string | null {
  const was = designSize(before);
  const now = designSize(after);
  if (now.layers > DESIGN_LAYERS_MAX && now.layers > was.layers) return `${label} was not done: a design holds at most ${count(DESIGN_LAYERS_MAX)} layers.`;
  if (now.frames > DESIGN_FRAMES_MAX && now.frames > was.frames) return `${label} was not done: a design holds at most ${count(DESIGN_FRAMES_MAX)} frames.`;
  if (now.depth > DESIGN_DEPTH_MAX && now.depth > was.depth) return `${label} was not done: groups nest at most ${DESIGN_DEPTH_MAX} deep.`;
  return null;
}

// ---- reading a file -------------------------------------------------------

class DesignFormatError extends Error {}
class DesignBoundsError extends Error {}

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
    // counted before it is read: a document past the bounds is refused at once
    const over = boundsRefusal(designSize(o));
    if (over) throw new DesignBoundsError(`${over}.`);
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

/** A design file's bytes (UTF-8 JSON) read as parseDesign reads its text. */
export function parseDesignBytes(bytes: ArrayBuffer): DesignDoc {
  return parseDesign(new TextDecoder().decode(bytes));
}
