// The page's side of unwrap.worker: one worker per unwrap, ended at once by a
// stop (nothing it says afterwards is heard).
import type { UnwrapMessage } from './unwrap';
import { UNWRAP_STOPPED, type UnwrapPhase, type UnwrapRequest, type UnwrapResult } from './unwrap';
import { workerUrl } from '../../platform/workerUrl';

export function unwrapWithAtlas(request: UnwrapRequest, { signal, onPhase }: { signal?: AbortSignal; onPhase?: (phase: UnwrapPhase) => void } = {}): Promise<UnwrapResult> {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) return reject(new Error(UNWRAP_STOPPED));
    let worker: Worker;
    try {
      worker = new Worker(workerUrl('unwrap.worker.js'), { type: 'module', name: 'unwrap.worker' });
    } catch (error) {
      return reject(error instanceof Error ? error : new Error(String(error)));
    }
    let settled = false;
    const finish = (outcome: () => void) => {
      if (settled) return;
      settled = true;
      worker.terminate();
      signal?.removeEventListener('abort', stop);
      outcome();
    };
    const stop = () => finish(() => reject(new Error(UNWRAP_STOPPED)));
    signal?.addEventListener('abort', stop, { once: true });
    worker.onmessage = (e: MessageEvent<UnwrapMessage>) => {
      if (settled) return;
      const m = e.data;
      if (m.type === 'phase') onPhase?.(m.phase);
      else if (m.type === 'done') finish(() => resolve({ unwrap: m.unwrap, file: m.file, slivers: m.slivers, islands: m.islands }));
      else finish(() => reject(new Error(m.message)));
    };
    worker.onerror = (e) => {
      e.preventDefault();
      finish(() => reject(new Error(`The atlas unwrapper could not start${e.message ? `: ${e.message}` : '.'}`)));
    };
    worker.postMessage(request);
  });
}
