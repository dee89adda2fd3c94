// What each graph channel reads from the index, as one list of nodes and edges.
import { api } from '../../platform/http';
import type { Channel } from '../../services/app';

export interface GraphNode {
  id: string;
  type: string;
  name: string;
  path?: string;
  file?: string;
  line?: number;
  language?: string;
  dominant_language?: string;
  kind?: string;
  symbol_count?: number;
  file_count?: number;
}

export interface GraphEdge {
  source: string;
  target: string | null;
  kind: string;
}

/** Relations a symbol graph leaves for later pages (the server's `more`). */
export interface GraphMore {
  edges_incoming: number;
  edges_outgoing: number;
}

export interface GraphRead {
  nodes: GraphNode[];
  edges: GraphEdge[];
  more?: GraphMore;
}

interface Answer {
  nodes?: GraphNode[] | { files?: GraphNode[]; symbols?: GraphNode[] };
  edges?: GraphEdge[] | { relations?: GraphEdge[]; containment?: GraphEdge[] };
  more?: GraphMore;
}

/** Relations of each symbol a symbol graph page holds, per direction. */
export const SYMBOL_PAGE = 50;

function flatten(answer: Answer): { nodes: GraphNode[]; edges: GraphEdge[] } {
  const n = answer.nodes ?? [];
  const e = answer.edges ?? [];
  return {
    nodes: Array.isArray(n) ? n : [...(n.files ?? []), ...(n.symbols ?? [])],
    edges: Array.isArray(e) ? e : [...(e.containment ?? []), ...(e.relations ?? [])],
  };
}

/** Levels of several folders drawn as one graph: shared nodes once, every edge. */
function merge(levels: Record<string, Answer>): { nodes: GraphNode[]; edges: GraphEdge[] } {
  const nodes = new Map<string, GraphNode>();
  const edges = new Map<string, GraphEdge>();
  for (const level of Object.values(levels)) {
    const flat = flatten(level);
    for (const node of flat.nodes) nodes.set(node.id, node);
    for (const edge of flat.edges) edges.set(`${edge.source}\u0000${edge.target}\u0000${edge.kind}`, edge);
  }
  return { nodes: [...nodes.values()], edges: [...edges.values()] };
}

/**
 * The first `pages` pages of a name's symbol graph as one graph. They are
 * read together, so that what is drawn comes from one state of the index.
 */
async function readSymbolGraph(name: string, pages: number, options: { timeoutMs: number }): Promise<GraphRead> {
  const route = `/api/graph/symbol/${encodeURIComponent(name)}`;
  const answers = await Promise.all(
    Array.from({ length: Math.max(1, pages) }, (_, page) => api.get<Answer>(`${route}?offset=${page * SYMBOL_PAGE}&limit=${SYMBOL_PAGE}`, options)),
  );
  return { ...merge(Object.fromEntries(answers.map((answer, page) => [page, answer]))), more: answers.at(-1)?.more };
}

/** The channel's graph; a symbol graph holds its first `pages` pages. */
export async function readGraph(channel: Channel, pages = 1): Promise<GraphRead> {
  const options = { timeoutMs: 30_000 };
  const path = channel.target_path;
  switch (channel.target_type) {
    case 'file':
      return flatten(await api.get<Answer>(`/api/graph/file/${encodeURIComponent(path)}`, options));
    case 'symbol':
      return readSymbolGraph(path, pages, options);
    case 'graph':
      return flatten(await api.get<Answer>('/api/graph/full', options));
    case 'directories': {
      const answer = await api.post<{ levels?: Record<string, Answer> }>('/api/graph/directories', { paths: path.split('\n').filter(Boolean) }, options);
      return merge(answer.levels ?? {});
    }
    default:
      // The project's root shows the whole project; a folder shows its own level.
      if (path === '.' || path === '') return flatten(await api.get<Answer>('/api/graph/overview', options));
      return flatten(await api.get<Answer>(`/api/graph/directory?path=${encodeURIComponent(path)}`, options));
  }
}
