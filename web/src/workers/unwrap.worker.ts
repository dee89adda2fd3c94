// The atlas unwrap off the page's thread: one request of meshes (and the kept
// layouts), the phases as they begin, then the unwrap with its file bytes.
import * as watlas from 'watlas';
import { runUnwrap, UnwrapRefusal, type UnwrapMessage, type UnwrapRequest } from '../workspaces/three-d/unwrap';

const scope = self as unknown as {
  onmessage: ((e: MessageEvent<UnwrapRequest>) => void) | null;
  postMessage(m: UnwrapMessage, transfer?: Transferable[]): void;
};

scope.onmessage = async (e) => {
  try {
    scope.postMessage({ type: 'phase', phase: 'starting' });
    await watlas.Initialize();
    const result = runUnwrap(watlas, e.data, (phase) => scope.postMessage({ type: 'phase', phase }));
    scope.postMessage({ type: 'done', ...result }, [result.file.buffer as ArrayBuffer]);
  } catch (error) {
    // the module's own failures (a broken download, memory) are told as they come
    const message = error instanceof UnwrapRefusal || error instanceof Error ? error.message : String(error);
    scope.postMessage({ type: 'failed', message });
  }
};
