// Runs the code graph's force layout off the page's thread: one request in,
// the positions out, keyed by the request's id.
import { layoutGraph, type LayoutAnswer, type LayoutRequest } from '../workspaces/code/graphLayout';

const scope = self as unknown as { onmessage: ((e: MessageEvent<LayoutRequest>) => void) | null; postMessage(m: LayoutAnswer): void };
scope.onmessage = (e) => {
  const { id, ids, edges } = e.data;
  try {
    scope.postMessage({ id, nodes: [...layoutGraph(ids, edges).values()] });
  } catch (error) {
    scope.postMessage({ id, error: error instanceof Error ? error.message : String(error) });
  }
};
