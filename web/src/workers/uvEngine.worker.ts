// Unwraps off the page's thread: one message {parts, margin, relax} in, one
// answer out ({kind: "done", layouts, ms} with the layouts' arrays handed over,
// or {kind: "failed", message}). The page ends the worker to stop it.
import { fetchUvEngine, layoutTransferables, runUvRequest, UV_ENGINE_FILE, type UvAnswer, type UvRequest } from '../workspaces/three-d/uvEngine';

const scope = self as unknown as {
  location: Location;
  onmessage: ((e: MessageEvent<UvRequest>) => void) | null;
  postMessage(m: UvAnswer, transfer?: Transferable[]): void;
};

scope.onmessage = async (e) => {
  let answer: UvAnswer;
  try {
    // the module sits beside this worker in /assets/
    answer = await runUvRequest(e.data, () => fetchUvEngine(new URL(UV_ENGINE_FILE, scope.location.href)));
  } catch (error) {
    answer = { kind: 'failed', message: `The UV engine failed: ${error instanceof Error ? error.message : String(error)}` };
  }
  scope.postMessage(answer, answer.kind === 'done' ? layoutTransferables(answer.layouts) : []);
};
