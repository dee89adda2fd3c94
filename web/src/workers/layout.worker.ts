// Runs the code graph's force layout off the page's thread: one request in,
// the positions out, keyed by the request's id.
import { layoutGraph, type LayoutNode } from '../workspaces/code/graphLayout';

export interface LayoutRequest {
  id: number;
  ids: string[];
  edges: [string, string][];
}
export type LayoutAnswer = { id: number; nodes: LayoutNode[] } | { id: number; error: string };

const scope = self as unknown as { onmessage: ((e: MessageEvent<LayoutRequest>) => void) | null; postMessage(m: LayoutAnswer): void };
scope.onmessage = (e) => {
  const { id, ids, edges } = e.data;
  try {
    scope.postMessage({ id, nodes: [...layoutGraph(ids, edges).values()] });
  } catch (error) {
    scope.postMessage({ id, error: error instanceof Error ? error.message : String(error) });
  }
};
