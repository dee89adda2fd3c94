// Reads a design file off the page's thread: the text decoded, parsed,
// counted against the editor's bounds before anything else, then read and
// checked whole, so a file of any size never holds the page. In: {id, bytes}
// (handed over). Out: {id, doc} or {id, error} (the reader's sentence).
import { parseDesignBytes, type DesignDoc } from '../workspaces/design/model';

const scope = self as unknown as {
  onmessage: ((e: MessageEvent<{ id: number; bytes: ArrayBuffer }>) => void) | null;
  postMessage(m: { id: number; doc: DesignDoc } | { id: number; error: string }): void;
};

scope.onmessage = (e) => {
  const { id, bytes } = e.data;
  try {
    scope.postMessage({ id, doc: parseDesignBytes(bytes) });
  } catch (error) {
    scope.postMessage({ id, error: error instanceof Error ? error.message : String(error) });
  }
};
