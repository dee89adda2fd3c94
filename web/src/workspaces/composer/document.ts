// The canvas's own node shape and the flow document the desktop app stores
// and runs. Both directions live here so a round trip can be checked in one
// place.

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

export function flowId(name: string): string {
  const id = String(name ?? '')
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '');
  return id || 'untitled-flow';
}

export function kindOf(node: CanvasNode): string {
  return node.data?.kind ?? node.type ?? 'agent';
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** The palette as the desktop app answers it (JSON text or the parsed list). */
export function readPalette(answer: unknown): PaletteGroup[] {
  const value = typeof answer === 'string' ? JSON.parse(answer) : answer;
  if (!Array.isArray(value)) return [];
  return value.filter(isObject).map((group) => ({
    title: String(group.title ?? ''),
    components: (Array.isArray(group.components) ? group.components : []).filter(isObject).map((c) => ({
      name: String(c.name ?? ''),
      ...(typeof c.toolId === 'string' ? { toolId: c.toolId } : {}),
      nodeType: String(c.nodeType ?? ''),
      inputMatchComponents: Array.isArray(c.inputMatchComponents) ? c.inputMatchComponents.map(String) : [],
      outputMatchComponents: Array.isArray(c.outputMatchComponents) ? c.outputMatchComponents.map(String) : [],
      properties: (Array.isArray(c.properties) ? c.properties : []).filter(isObject).map((p) => p as unknown as PaletteProperty),
    })),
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

function finite(value: unknown): number | undefined {
  return typeof value === 'number' && Number.isFinite(value) ? value : undefined;
}

export function documentToCanvas(doc: unknown): { id: string; name: string; description: string; nodes: CanvasNode[]; edges: CanvasEdge[] } {
  const d = isObject(doc) ? doc : {};
  const rawNodes = Array.isArray(d.nodes) ? d.nodes.filter(isObject) : [];
  const nodes = rawNodes.map((raw) => {
    const data = isObject(raw.data) ? raw.data : {};
    const kind = typeof raw.type === 'string' ? raw.type : 'agent';
    const props: Props = {
      ...(isObject(data.agentConfig) ? data.agentConfig : {}),
      ...(present(data.maxIterations) ? { maxIterations: data.maxIterations } : {}),
      ...(present(data.description) ? { description: data.description } : {}),
      ...(isObject(data.payload) ? data.payload : {}),
    };
    const id = String(raw.id ?? '');
    const storedName = typeof data.name === 'string' ? data.name : typeof data.label === 'string' ? data.label : undefined;
    const label = (typeof props.name === 'string' && props.name) || storedName || id;
    const parentPipeline = data.parentPipeline ?? data.parent_pipeline;
    const position = isObject(raw.position) ? raw.position : {};
    const node: CanvasNode = {
      id,
      position: { x: finite(position.x) ?? 0, y: finite(position.y) ?? 0 },
      data: {
        label,
        kind,
        props,
        ...(typeof data.toolId === 'string' ? { toolId: data.toolId } : {}),
        ...(typeof parentPipeline === 'string' ? { parentPipeline } : {}),
      },
    };
    if (DRAWN_KINDS.includes(kind)) node.type = kind;
    if (typeof raw.parentId === 'string') node.parentId = raw.parentId;
    const style = isObject(raw.style) ? raw.style : {};
    const width = finite(style.width) ?? DEFAULT_SIZES[kind]?.width;
    const height = finite(style.height) ?? DEFAULT_SIZES[kind]?.height;
    if (width !== undefined) node.width = width;
    if (height !== undefined) node.height = height;
    return node;
  });
  const kinds = new Map(nodes.map((n) => [n.id, n.data.kind]));
  const rawEdges = Array.isArray(d.edges) ? d.edges.filter(isObject) : [];
  const edges = rawEdges.map((raw, index) => {
    const source = String(raw.source ?? '');
    const target = String(raw.target ?? '');
    const edge: CanvasEdge = { id: typeof raw.id === 'string' && raw.id ? raw.id : `${source}-${target}-${index}`, source, target };
    if (typeof raw.sourceHandle === 'string') edge.sourceHandle = raw.sourceHandle;
    if (typeof raw.targetHandle === 'string') edge.targetHandle = raw.targetHandle;
    else if (kinds.get(source) === 'image_input' && kinds.get(target) === 'agent') edge.targetHandle = 'images';
    return edge;
  });
  return {
    id: typeof d.id === 'string' && d.id ? d.id : 'untitled-flow',
    name: typeof d.name === 'string' && d.name ? d.name : 'Untitled Flow',
    description: typeof d.description === 'string' ? d.description : '',
    nodes: parentsFirst(nodes),
    edges,
  };
}
