// Reads a picture editor session off the page's thread: the JSON parsed and
// every tab checked against the editor's bounds, so a session of any size the
// server keeps never holds the page. In: {id, bytes} (handed over). Out: {id,
// session} or {id, error}.
import { openSessionBytes, type OpenedSession } from '../workspaces/media/editor/sessionCheck';

const scope = self as unknown as {
  onmessage: ((e: MessageEvent<{ id: number; bytes: ArrayBuffer }>) => void) | null;
  postMessage(m: { id: number; session: OpenedSession } | { id: number; error: string }): void;
};

scope.onmessage = (e) => {
  const { id, bytes } = e.data;
  try {
    scope.postMessage({ id, session: openSessionBytes(bytes) });
  } catch (error) {
    scope.postMessage({ id, error: error instanceof Error ? error.message : String(error) });
  }
};
