// The code graph's layout, in layout.worker when the page can start workers and
// on the main thread otherwise (or when the worker fails), with the same result.
import { layoutGraph, type LayoutNode } from '../code/graphLayout';
import type { LayoutAnswer, LayoutRequest } from './layout.worker';
import { workerUrl } from './url';

let worker: Worker | null = null;
let broken = false;
let nextId = 1;
const waiting = new Map<number, (answer: LayoutAnswer) => void>();

function layoutWorker(): Worker | null {
  if (broken || typeof Worker === 'undefined') return null;
  if (worker) return worker;
  try {
    worker = new Worker(workerUrl('layout.worker.js'), { type: 'module', name: 'layout.worker' });
  } catch {
    broken = true;
    return null;
  }
  worker.onmessage = (e: MessageEvent<LayoutAnswer>) => {
    waiting.get(e.data.id)?.(e.data);
    waiting.delete(e.data.id);
  };
  // A worker that cannot load answers nothing: hand every open request back to the main thread.
  worker.onerror = () => {
    broken = true;
    worker?.terminate();
    worker = null;
    for (const [id, answer] of waiting) answer({ id, error: 'layout worker failed' });
    waiting.clear();
  };
  return worker;
}

export async function layoutOffThread(ids: string[], edges: [string, string][]): Promise<Map<string, LayoutNode>> {
  const w = layoutWorker();
  if (!w) return layoutGraph(ids, edges);
  const id = nextId++;
  const answer = await new Promise<LayoutAnswer>((resolve) => {
    waiting.set(id, resolve);
    w.postMessage({ id, ids, edges } satisfies LayoutRequest);
  });
  if ('error' in answer) return layoutGraph(ids, edges);
  return new Map(answer.nodes.map((n) => [n.id, n]));
}
