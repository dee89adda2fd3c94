// The canvas's own node shape and the flow document the desktop app stores
// and runs. Both directions live here so a round trip can be checked in one
// place.
import { anyObject, anything, asText, finite, listOf, maybeFinite, maybeText, member, objectsOf, readRecord, text } from '../../base/record';
import * as v from 'valibot';

export type Props = Record<string, unknown>;

export interface CanvasNodeData {
  label: string;
  toolId?: string;
  kind: string;
  props: Props;
  parentPipeline?: string;
  [key: string]: unknown;
}

export interface CanvasNode {
  id: string;
  type?: string;
  position: { x: number; y: number };
  data: CanvasNodeData;
  parentId?: string;
  width?: number;
  height?: number;
  [key: string]: unknown;
}

export interface CanvasEdge {
  id: string;
  source: string;
  target: string;
  sourceHandle?: string | null;
  targetHandle?: string | null;
  [key: string]: unknown;
}

export interface PaletteProperty {
  key: string;
  label: string;
  field: string;
  default?: unknown;
  options?: string[];
  optionsBy?: { key: string; map: Record<string, string[]> };
  placeholder?: string;
}

export interface PaletteComponent {
  name: string;
  toolId?: string;
  nodeType: string;
  inputMatchComponents: string[];
  outputMatchComponents: string[];
  properties: PaletteProperty[];
}

export interface PaletteGroup {
  title: string;
  components: PaletteComponent[];
}

/** Kinds the canvas draws itself; every other kind uses the plain node. */
export const DRAWN_KINDS = ['text_output', 'events_output', 'chat_output', 'image_input', 'message_trigger', 'parallel_pipeline', 'group', 'flow'];

export const DEFAULT_SIZES: Record<string, { width: number; height: number }> = {
  group: { width: 420, height: 280 },
  flow: { width: 420, height: 280 },
  text_output: { width: 256, height: 240 },
  chat_output: { width: 384, height: 340 },
};

const AGENT_CONFIG_KEYS = ['systemPrompt', 'provider', 'modelId', 'maxSteps', 'temperature', 'canStopFeedback', 'reasoningFormat', 'deltaType', 'tools', 'memoryAgent', 'conversationMemory'];

/** The most a flow's file name may hold (the store refuses longer ids). */
const FLOW_ID_MAX = 64;

export function flowId(name: string): string {
  const id = String(name ?? '')
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+/, '')
    .slice(0, FLOW_ID_MAX)
    .replace(/-+$/, '');
  return id || 'untitled-flow';
}

export function kindOf(node: CanvasNode): string {
  return node.data?.kind ?? node.type ?? 'agent';
}

const texts = v.pipe(listOf(v.unknown()), v.mapItems(String));

/** A palette as the desktop app answers it: groups and components that are not objects are left out. */
const StoredPalette = objectsOf(
  v.object({
    title: asText,
    components: objectsOf(
      v.object({
        name: asText,
        toolId: maybeText,
        nodeType: asText,
        inputMatchComponents: texts,
        outputMatchComponents: texts,
        properties: objectsOf(v.custom<PaletteProperty>(() => true)),
      }),
    ),
  }),
);

/** The palette as the desktop app answers it (JSON text or the parsed list). */
export function readPalette(answer: unknown): PaletteGroup[] {
  const value: unknown = typeof answer === 'string' ? JSON.parse(answer) : answer;
  return readRecord(StoredPalette, value).map((group) => ({
    title: group.title,
    components: group.components.map(({ toolId, ...c }) => ({ ...c, ...(toolId !== undefined ? { toolId } : {}) })),
  }));
}

/** The palette entry that describes a node: its tool first, then its kind. */
export function componentFor(palette: PaletteGroup[], node: CanvasNode): PaletteComponent | undefined {
  const all = palette.flatMap((g) => g.components);
  const kind = kindOf(node);
  if (node.data?.toolId) {
    const tool = all.find((c) => c.toolId === node.data.toolId);
    if (tool) return tool;
  }
  return all.find((c) => c.nodeType === kind && c.name === node.data?.label) ?? all.find((c) => c.nodeType === kind);
}

function present(value: unknown): boolean {
  return value !== undefined && value !== null;
}

export interface FlowDocument {
  id: string;
  name: string;
  description: string;
  version: string;
  nodes: Record<string, unknown>[];
  edges: Record<string, unknown>[];
}

export function canvasToDocument({ name, nodes, edges, palette }: { name: string; nodes: CanvasNode[]; edges: CanvasEdge[]; palette: PaletteGroup[] }): FlowDocument {
  const byId = new Map(nodes.map((n) => [n.id, n]));
  const flowNodes = nodes.map((node) => {
    const kind = kindOf(node);
    const props: Props = node.data?.props ?? {};
    const data: Record<string, unknown> = {
      name: typeof props.name === 'string' && props.name ? props.name : (node.data?.label ?? node.id),
      description: typeof props.description === 'string' ? props.description : '',
    };
    if (kind === 'agent') {
      const config: Props = {};
      for (const key of AGENT_CONFIG_KEYS) {
        if (!present(props[key])) continue;
        if (key === 'memoryAgent' && props[key] === 'new') continue;
        config[key] = props[key];
      }
      data.agentConfig = config;
    }
    if (kind === 'feedback_loop' && present(props.maxIterations)) data.maxIterations = props.maxIterations;
    const reads = edges.filter((e) => e.target === node.id && byId.get(e.source) && kindOf(byId.get(e.source)!) === 'image_input').map((e) => e.source);
    if (reads.length) data.reads = [...new Set(reads)];
    if (node.data?.parentPipeline) data.parentPipeline = node.data.parentPipeline;
    if (node.data?.toolId) data.toolId = node.data.toolId;
    const component = componentFor(palette, node);
    const payload: Props = {};
    if (component) {
      for (const p of component.properties) if (present(props[p.key])) payload[p.key] = props[p.key];
    } else {
      Object.assign(payload, props);
    }
    if (Object.keys(payload).length) data.payload = payload;
    const out: Record<string, unknown> = { id: node.id, type: kind, position: { x: node.position.x, y: node.position.y }, data };
    if (node.parentId) out.parentId = node.parentId;
    const { width, height } = node;
    if (present(width) || present(height)) {
      const style: Record<string, unknown> = {};
      if (present(width)) style.width = width;
      if (present(height)) style.height = height;
      out.style = style;
    }
    return out;
  });
  const flowEdges = edges.map((edge) => {
    const out: Record<string, unknown> = { id: edge.id, source: edge.source, target: edge.target, type: 'default' };
    if (edge.sourceHandle) out.sourceHandle = edge.sourceHandle;
    if (edge.targetHandle) out.targetHandle = edge.targetHandle;
    return out;
  });
  return { id: flowId(name), name, description: '', version: '1.0', nodes: flowNodes, edges: flowEdges };
}

/** Parents before children; when they already are, the stored order stays. */
function parentsFirst(nodes: CanvasNode[]): CanvasNode[] {
  const seen = new Set<string>();
  let ordered = true;
  for (const n of nodes) {
    if (n.parentId && !seen.has(n.parentId) && nodes.some((m) => m.id === n.parentId)) ordered = false;
    seen.add(n.id);
  }
  if (ordered) return nodes;
  const byId = new Map(nodes.map((n) => [n.id, n]));
  const depth = (n: CanvasNode): number => {
    let d = 0;
    const visited = new Set<string>([n.id]);
    let parent = n.parentId ? byId.get(n.parentId) : undefined;
    while (parent && !visited.has(parent.id)) {
      visited.add(parent.id);
      d += 1;
      parent = parent.parentId ? byId.get(parent.parentId) : undefined;
    }
    return d;
  };
  return nodes
    .map((n, i) => ({ n, i, d: depth(n) }))
    .sort((a, b) => a.d - b.d || a.i - b.i)
    .map((x) => x.n);
}

/** A stored flow document: what is not an object is read as one with nothing in it. */
const StoredDocument = member({
  id: text(),
  name: text(),
  description: text(),
  nodes: objectsOf(
    v.object({
      id: asText,
      type: text('agent'),
      data: member({
        agentConfig: anyObject,
        maxIterations: anything,
        description: anything,
        payload: anyObject,
        name: maybeText,
        label: maybeText,
        toolId: maybeText,
        parentPipeline: anything,
        parent_pipeline: anything,
      }),
      position: member({ x: finite(0), y: finite(0) }),
      parentId: maybeText,
      style: member({ width: maybeFinite, height: maybeFinite }),
    }),
  ),
  edges: objectsOf(v.object({ id: text(), source: asText, target: asText, sourceHandle: maybeText, targetHandle: maybeText })),
});

/** A stored document as text with its members in name order, so two reads of one file compare equal. */
export function storedText(doc: unknown): string {
  const sorted = (value: unknown): unknown => {
    if (Array.isArray(value)) return value.map(sorted);
    if (value && typeof value === 'object') {
      const entries = Object.entries(value as Record<string, unknown>).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
      return Object.fromEntries(entries.map(([k, v]) => [k, sorted(v)]));
    }
    return value;
  };
  return JSON.stringify(sorted(doc));
}

export function documentToCanvas(doc: unknown): { id: string; name: string; description: string; nodes: CanvasNode[]; edges: CanvasEdge[] } {
  const d = readRecord(StoredDocument, doc);
  const nodes = d.nodes.map((raw) => {
    const data = raw.data;
    const kind = raw.type;
    const props: Props = {
      ...data.agentConfig,
      ...(present(data.maxIterations) ? { maxIterations: data.maxIterations } : {}),
      ...(present(data.description) ? { description: data.description } : {}),
      ...data.payload,
    };
    const id = raw.id;
    const storedName = data.name ?? data.label;
    const label = (typeof props.name === 'string' && props.name) || storedName || id;
    const parentPipeline = data.parentPipeline ?? data.parent_pipeline;
    const node: CanvasNode = {
      id,
      position: { x: raw.position.x, y: raw.position.y },
      data: {
        label,
        kind,
        props,
        ...(data.toolId !== undefined ? { toolId: data.toolId } : {}),
        ...(typeof parentPipeline === 'string' ? { parentPipeline } : {}),
      },
    };
    if (DRAWN_KINDS.includes(kind)) node.type = kind;
    if (raw.parentId !== undefined) node.parentId = raw.parentId;
    const width = raw.style.width ?? DEFAULT_SIZES[kind]?.width;
    const height = raw.style.height ?? DEFAULT_SIZES[kind]?.height;
    if (width !== undefined) node.width = width;
    if (height !== undefined) node.height = height;
    return node;
  });
  const kinds = new Map(nodes.map((n) => [n.id, n.data.kind]));
  const edges = d.edges.map((raw, index) => {
    const { source, target } = raw;
    const edge: CanvasEdge = { id: raw.id || `${source}-${target}-${index}`, source, target };
    if (raw.sourceHandle !== undefined) edge.sourceHandle = raw.sourceHandle;
    if (raw.targetHandle !== undefined) edge.targetHandle = raw.targetHandle;
    else if (kinds.get(source) === 'image_input' && kinds.get(target) === 'agent') edge.targetHandle = 'images';
    return edge;
  });
  return {
    id: d.id || 'untitled-flow',
    name: d.name || 'Untitled Flow',
    description: d.description,
    nodes: parentsFirst(nodes),
    edges,
  };
}
