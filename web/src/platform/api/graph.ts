// The server's code graphs over the index (libs/server/src/graph): the
// project overview, a folder's level, several levels, a file, a symbol's
// pages and the whole index. Each answers flat lists of nodes and edges, but
// the whole index, which answers them by kind.
import { api } from '../http';
import { inProject } from './paths';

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

/** A graph as a route answers it: flat lists, or lists by kind. */
export interface GraphAnswer {
  nodes?: GraphNode[] | { files?: GraphNode[]; symbols?: GraphNode[] };
  edges?: GraphEdge[] | { relations?: GraphEdge[]; containment?: GraphEdge[] };
  more?: GraphMore;
  /** definitions of a symbol graph's name that it leaves out (it holds the first 500) */
  matches_left?: number;
}

const options = { timeoutMs: 30_000 };

// Each read names the project the page shows (`project`): the server refuses it once another
// window opened another project, never answering with that project's graph.

/** What the whole holds besides an overview or a folder level held to a number of nodes (the server's `more`). */
export interface OverviewMore {
  files: number;
  directories: number;
  edges: number;
}

/** The project's files and folders, held to its first `limit` nodes (files first, then folders). */
export function overviewGraph(limit: number, project?: string): Promise<Omit<GraphAnswer, 'more'> & { more?: OverviewMore }> {
  return api.get<Omit<GraphAnswer, 'more'> & { more?: OverviewMore }>(inProject(`/api/graph/overview?limit=${limit}`, project), options);
}

/** One folder's level, held to its first `limit` nodes (its folders, its files, itself and the level above). */
export function directoryGraph(path: string, limit: number, project?: string): Promise<Omit<GraphAnswer, 'more'> & { more?: OverviewMore }> {
  return api.get<Omit<GraphAnswer, 'more'> & { more?: OverviewMore }>(inProject(`/api/graph/directory?path=${encodeURIComponent(path)}&limit=${limit}`, project), options);
}

/** Several folders' levels, by folder, sharing `limit` nodes between them. */
export function directoriesGraph(paths: string[], limit: number, project?: string): Promise<{ levels?: Record<string, Omit<GraphAnswer, 'more'> & { more?: OverviewMore }> }> {
  return api.post<{ levels?: Record<string, Omit<GraphAnswer, 'more'> & { more?: OverviewMore }> }>(inProject(`/api/graph/directories?limit=${limit}`, project), { paths }, options);
}

/** One file's graph, held to its first `limit` symbols and the relations between them. */
export function fileGraph(path: string, limit: number, project?: string): Promise<Omit<GraphAnswer, 'more'> & { more?: { symbols: number; relations: number } }> {
  return api.get<Omit<GraphAnswer, 'more'> & { more?: { symbols: number; relations: number } }>(inProject(`/api/graph/file/${encodeURIComponent(path)}?limit=${limit}`, project), options);
}

/** One page of a name's symbol graph (`limit` relations per direction from `offset`). */
export function symbolGraph(name: string, offset: number, limit: number, project?: string): Promise<GraphAnswer> {
  return api.get<GraphAnswer>(inProject(`/api/graph/symbol/${encodeURIComponent(name)}?offset=${offset}&limit=${limit}`, project), options);
}

/** What the whole index holds besides a full graph held to a number of nodes (the server's `more`). */
export interface FullGraphMore {
  files: number;
  symbols: number;
  relations: number;
}

/** The whole index's graph, held to its first `limit` nodes (files first, then symbols). */
export function fullGraph(limit: number, project?: string): Promise<Omit<GraphAnswer, 'more'> & { more?: FullGraphMore }> {
  return api.get<Omit<GraphAnswer, 'more'> & { more?: FullGraphMore }>(inProject(`/api/graph/full?limit=${limit}`, project), options);
}
