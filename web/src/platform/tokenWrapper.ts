// Every fetch of the page passes here: the server's origin gets the local
// token (the desktop's, or the one the served page's address carried), the
// task daemon's origin its own token (and no write without it), and any other
// origin neither.
import { originOf, serverOrigin, vizedeOrigin } from './bases';
import { localToken, vizedeToken } from './commands';
import { takePageToken } from './pageToken';

const SERVER_HEADER = 'x-quorvane-token';
const VIZEDE_HEADER = 'x-quorvane-tasksd-token';

let installed = false;

function withHeader(input: RequestInfo | URL, init: RequestInit | undefined, name: string, value: string): [RequestInfo | URL, RequestInit] {
  const headers = new Headers(init?.headers ?? (input instanceof Request ? input.headers : undefined));
  headers.set(name, value);
  return [input, { ...init, headers }];
}

// A stream is read by the first send; there is nothing left to send again.
// A Request object keeps any body as a stream, so one with a body counts too.
function hasStreamBody(input: RequestInfo | URL, init: RequestInit | undefined): boolean {
  if (init?.body !== undefined && init.body !== null) return typeof ReadableStream !== 'undefined' && init.body instanceof ReadableStream;
  return input instanceof Request && input.body !== null;
}

export function installTokenWrapper(): void {
  if (installed || typeof window === 'undefined') return;
  installed = true;
  // before anything reads the address: a token in its fragment leaves the address bar at once
  takePageToken();
  const plain = window.fetch.bind(window);

  const wrapped = async (input: RequestInfo | URL, init?: RequestInit): Promise<Response> => {
    const url = input instanceof Request ? input.url : String(input);
    const origin = originOf(url);
    if (origin !== null && origin === vizedeOrigin) {
      const token = await vizedeToken();
      // Without a token (none handed out, or the desktop found another user's
      // program on the daemon's fixed port) only reads go there: a write may
      // carry the account token, a task or the open projects.
      if (!token) {
        const method = (init?.method ?? (input instanceof Request ? input.method : 'GET')).toUpperCase();
        if (method === 'GET' || method === 'HEAD') return plain(input, init);
        throw new TypeError("the task daemon's token is missing, so nothing was sent to it");
      }
      const retryable = !hasStreamBody(input, init);
      const first = await plain(...withHeader(input, init, VIZEDE_HEADER, token));
      if (first.status !== 403 || !retryable) return first;
      const fresh = await vizedeToken(true);
      if (!fresh || fresh === token) return first;
      return plain(...withHeader(input, init, VIZEDE_HEADER, fresh));
    }
    if (origin !== null && origin === serverOrigin) {
      const token = await localToken();
      if (!token) return plain(input, init);
      return plain(...withHeader(input, init, SERVER_HEADER, token));
    }
    return plain(input, init);
  };
  window.fetch = wrapped as typeof window.fetch;
}
