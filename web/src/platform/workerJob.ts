// One piece of work in a module worker of its own, started for it and ended
// with it, so it can be stopped in the middle (a large document's reading
// given up): aborting the signal ends the worker at once.
import { workerUrl } from './workerUrl';
import { readBody } from '../base/readBody';

/** Thrown when the signal ends the work. */
export class WorkCancelled extends Error {
  constructor() {
    super('Cancelled.');
    this.name = 'WorkCancelled';
  }
}

/**
 * The worker's one answer to `message`, or null when the page cannot start
 * the worker or it fails to load (the caller then does the work itself, or
 * says it cannot). An answer with `error`, or a failure inside the worker,
 * rejects with its sentence.
 */
export function workerJob<Answer extends object>(file: string, message: object, transfer: Transferable[], signal?: AbortSignal): Promise<Answer | null> {
  if (signal?.aborted) return Promise.reject(new WorkCancelled());
  if (typeof Worker === 'undefined') return Promise.resolve(null);
  let worker: Worker;
  try {
    worker = new Worker(workerUrl(file), { type: 'module', name: file.replace(/\.js$/, '') });
  } catch {
    return Promise.resolve(null);
  }
  return new Promise<Answer | null>((resolve, reject) => {
    const end = () => {
      worker.terminate();
      signal?.removeEventListener('abort', cancel);
    };
    const cancel = () => {
      end();
      reject(new WorkCancelled());
    };
    signal?.addEventListener('abort', cancel, { once: true });
    worker.onmessage = (e: MessageEvent<Answer & { error?: unknown }>) => {
      end();
      if (typeof e.data.error === 'string') reject(new Error(e.data.error));
      else resolve(e.data);
    };
    // a worker that did not load answers nothing; one that failed on the way says why
    worker.onerror = (e) => {
      e.preventDefault();
      end();
      if (e instanceof ErrorEvent && e.message) reject(new Error(e.message));
      else resolve(null);
    };
    worker.postMessage(message, transfer);
  });
}

/** The largest document read on the page's own thread when no worker can start. */
const HERE_READ_MAX = 1 << 20;

export interface ReadProgress {
  received: number;
  total: number | null;
  /** The bytes are in; the worker reads and checks them. */
  checking: boolean;
}

/**
 * A large document read without holding the page: its answer's body piece by
 * piece (`progress` hears how far, at most ten times a second), then read and
 * checked in the worker `file`, which takes `{id, bytes}` and answers
 * `{id, [key]: result}` or `{id, error}`. Without a worker a small document is
 * read here with `here`; a large one is refused.
 */
export async function readInWorker<T>(
  response: Response,
  worker: { file: string; key: string; here: (bytes: ArrayBuffer) => T },
  signal: AbortSignal,
  progress: (p: ReadProgress) => void,
): Promise<T> {
  let shown = 0;
  const bytes = await readBody(response, (received, total) => {
    const now = performance.now();
    if (now - shown < 100) return;
    shown = now;
    progress({ received, total, checking: false });
  });
  if (signal.aborted) throw new WorkCancelled();
  progress({ received: bytes.byteLength, total: bytes.byteLength, checking: true });
  // a small document goes over as a copy, so it can still be read here should the worker not start
  const small = bytes.byteLength <= HERE_READ_MAX;
  const sent = small ? bytes.slice(0) : bytes;
  const answer = await workerJob<Record<string, T>>(worker.file, { id: 1, bytes: sent }, [sent], signal);
  if (answer) return answer[worker.key];
  if (!small) throw new Error('This window cannot start the reader it needs for a document this large.');
  return worker.here(bytes);
}
