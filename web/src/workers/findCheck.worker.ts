// Runs a find-in-file regular expression over a document off the page's
// thread, the way the editor's search runs it, so that one that backtracks
// without end holds this worker (which the page then ends), not the page.
import { runFindPattern, type FindCheckAnswer, type FindCheckRequest } from '../workspaces/code/findCheck';

const scope = self as unknown as { onmessage: ((e: MessageEvent<FindCheckRequest>) => void) | null; postMessage(m: FindCheckAnswer): void };
let text = '';
scope.onmessage = (e) => {
  const { id, source, ignoreCase } = e.data;
  if (e.data.text !== undefined) text = e.data.text;
  try {
    scope.postMessage({ id, matches: runFindPattern(text, source, ignoreCase) });
  } catch (error) {
    scope.postMessage({ id, error: error instanceof Error ? error.message : String(error) });
  }
};
