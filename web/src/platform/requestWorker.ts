// One module worker answering numbered requests, for work the page can also do
// on its own thread: a request answers null when the worker cannot start or
// fails, and the caller then does the work itself. After a failure the worker
// is not tried again in this page load.
import { workerUrl } from './workerUrl';

export class RequestWorker<Request extends object, Answer extends { id: number }> {
  private worker: Worker | null = null;
  private broken = false;
  private nextId = 1;
  private readonly waiting = new Map<number, (answer: Answer | null) => void>();

  constructor(private readonly file: string) {}

  /** The worker's answer to `request` (its `id` is added), or null to do the work here. */
  request(request: Request, transfer: Transferable[] = []): Promise<Answer | null> {
    const w = this.start();
    if (!w) return Promise.resolve(null);
    const id = this.nextId++;
    return new Promise((resolve) => {
      this.waiting.set(id, resolve);
      w.postMessage({ ...request, id }, transfer);
    });
  }

  private start(): Worker | null {
    if (this.broken || typeof Worker === 'undefined') return null;
    if (this.worker) return this.worker;
    let worker: Worker;
    try {
      worker = new Worker(workerUrl(this.file), { type: 'module', name: this.file.replace(/\.js$/, '') });
    } catch {
      this.broken = true;
      return null;
    }
    worker.onmessage = (e: MessageEvent<Answer>) => {
      this.waiting.get(e.data.id)?.(e.data);
      this.waiting.delete(e.data.id);
    };
    // A worker that cannot load answers nothing: every open request goes back to its caller.
    worker.onerror = (e) => {
      e.preventDefault();
      this.broken = true;
      worker.terminate();
      this.worker = null;
      for (const answer of this.waiting.values()) answer(null);
      this.waiting.clear();
    };
    this.worker = worker;
    return worker;
  }
}
