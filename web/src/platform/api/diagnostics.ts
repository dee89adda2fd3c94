// The server's diagnostics (libs/server/src/diagnostics): what the page reports
// of itself, fire-and-forget and kept alive across an unload, and the server's
// own log for a problem report.
import { api } from '../http';
import { serverBase } from '../bases';

let unsent = false;

/**
 * Posts a report without waiting for it. A report that cannot be sent is not
 * reported again (that would loop): the first such failure is logged.
 */
function post(path: string, body: unknown): void {
  const failed = (error: unknown) => {
    if (unsent) return;
    unsent = true;
    console.warn('diagnostics: a report was not sent to the server', error);
  };
  try {
    fetch(`${serverBase}${path}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
      keepalive: true,
    }).catch(failed);
  } catch (error) {
    // a body over the keep-alive quota throws at once
    failed(error);
  }
}

/** An error (or, with `error` false, a warning card) the page met. */
export function postStudioError(message: string, error: boolean): void {
  post('/api/diagnostics/studio-error', { message, error });
}

/** Lines for the server's 3D editor log. */
export function postThreeDLines(lines: string[]): void {
  post('/api/diagnostics/three-d', { lines });
}

/** Why the page (re)loaded. */
export function postPageLoad(message: string): void {
  post('/api/diagnostics/page-load', { message });
}

/** The tail of the server's log (at most `maxBytes`). */
export async function serverLog(maxBytes: number): Promise<string> {
  return (await api.response(`/api/diagnostics/server-log?max_bytes=${maxBytes}`)).text();
}
