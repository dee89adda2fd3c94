// The code graph's layout, in layout.worker when the page can start workers and
// on the main thread otherwise (or when the worker fails), with the same result.
import { layoutGraph, type LayoutNode } from './graphLayout';
import type { LayoutAnswer, LayoutRequest } from './graphLayout';
import { RequestWorker } from '../../platform/requestWorker';

const worker = new RequestWorker<Omit<LayoutRequest, 'id'>, LayoutAnswer>('layout.worker.js');

export async function layoutOffThread(ids: string[], edges: [string, string][]): Promise<Map<string, LayoutNode>> {
  const answer = await worker.request({ ids, edges });
  if (!answer || 'error' in answer) return layoutGraph(ids, edges);
  return new Map(answer.nodes.map((n) => [n.id, n]));
}
