// A panel's long call that goes with the panel: Stop lets it go, and so does
// the panel's close, so the server ends what it started for it (a tool's
// request, an MCP server's call) rather than running it to its time limit.
import { useCallback, useEffect, useRef } from 'react';

export function useLeavingCall() {
  const current = useRef<AbortController | null>(null);
  useEffect(() => () => current.current?.abort(), []);
  const begin = useCallback(() => {
    current.current?.abort();
    const controller = new AbortController();
    current.current = controller;
    return controller.signal;
  }, []);
  const stop = useCallback(() => current.current?.abort(), []);
  return { begin, stop };
}
