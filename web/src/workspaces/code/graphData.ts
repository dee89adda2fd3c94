// What each graph channel reads from the index, as one list of nodes and edges.
import * as graph from '../../platform/api/graph';
import type { GraphAnswer, GraphEdge, GraphMore, GraphNode } from '../../platform/api/graph';
import { appStore, type Channel } from '../../services/app';

export type { GraphEdge, GraphMore, GraphNode };

export interface GraphRead {
  nodes: GraphNode[];
  edges: GraphEdge[];
  more?: GraphMore;
  /** what the whole index's graph holds besides the nodes read */
  left?: { files?: number; symbols?: number; folders?: number; definitions?: number };
}

/** The most boxes the graph view draws; the whole index's, the overview's, a folder's and a file's graphs are read no larger. */
export const MOST_DRAWN = 1500;

/** Relations of each symbol a symbol graph page holds, per direction. */
export const SYMBOL_PAGE = 50;

function flatten(answer: GraphAnswer): { nodes: GraphNode[]; edges: GraphEdge[] } {
  const n = answer.nodes ?? [];
  const e = answer.edges ?? [];
  return {
    nodes: Array.isArray(n) ? n : [...(n.files ?? []), ...(n.symbols ?? [])],
    edges: Array.isArray(e) ? e : [...(e.containment ?? []), ...(e.relations ?? [])],
  };
}

/** Levels of several folders drawn as one graph: shared nodes once, every edge. */
function merge(levels: Record<string, Omit<GraphAnswer, 'more'>>): { nodes: GraphNode[]; edges: GraphEdge[] } {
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
async function readSymbolGraph(name: string, pages: number, project?: string): Promise<GraphRead> {
  const answers = await Promise.all(Array.from({ length: Math.max(1, pages) }, (_, page) => graph.symbolGraph(name, page * SYMBOL_PAGE, SYMBOL_PAGE, project)));
  const last = answers.at(-1);
  return { ...merge(Object.fromEntries(answers.map((answer, page) => [page, answer]))), more: last?.more, ...(last?.matches_left ? { left: { definitions: last.matches_left } } : {}) };
}

/** The channel's graph; a symbol graph holds its first `pages` pages. */
export async function readGraph(channel: Channel, pages = 1): Promise<GraphRead> {
  const path = channel.target_path;
  // the project shown: a read answered once another window opened another project is refused
  const project = appStore.getState().project?.path ?? undefined;
  switch (channel.target_type) {
    case 'file': {
      const answer = await graph.fileGraph(path, MOST_DRAWN, project);
      return { ...flatten({ nodes: answer.nodes, edges: answer.edges }), ...(answer.more?.symbols ? { left: { symbols: answer.more.symbols } } : {}) };
    }
    case 'symbol':
      return readSymbolGraph(path, pages, project);
    case 'graph': {
      const answer = await graph.fullGraph(MOST_DRAWN, project);
      return { ...flatten({ nodes: answer.nodes, edges: answer.edges }), ...(answer.more ? { left: { files: answer.more.files, symbols: answer.more.symbols } } : {}) };
    }
    case 'directories': {
      const answer = await graph.directoriesGraph(path.split('\n').filter(Boolean), MOST_DRAWN, project);
      const levels = Object.values(answer.levels ?? {});
      const files = levels.reduce((n, level) => n + (level.more?.files ?? 0), 0);
      const folders = levels.reduce((n, level) => n + (level.more?.directories ?? 0), 0);
      return { ...merge(answer.levels ?? {}), ...(files || folders ? { left: { files, folders } } : {}) };
    }
    default:
      // The project's root shows the whole project; a folder shows its own level.
      if (path === '.' || path === '') {
        const answer = await graph.overviewGraph(MOST_DRAWN, project);
        return { ...flatten({ nodes: answer.nodes, edges: answer.edges }), ...(answer.more ? { left: { files: answer.more.files, folders: answer.more.directories } } : {}) };
      }
      const level = await graph.directoryGraph(path, MOST_DRAWN, project);
      return { ...flatten({ nodes: level.nodes, edges: level.edges }), ...(level.more ? { left: { files: level.more.files, folders: level.more.directories } } : {}) };
  }
}
