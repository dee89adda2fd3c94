// The page's shared HTTP client on the server base.
import { routeLabel, diagnoseTimeout, type OpenRequest } from './routes';
import { originOf, remoteBase, serverBase, serverOrigin } from './bases';
import { account } from './account';
import { parseJson } from '../base/json';
import { emit } from './bus';

export class ApiError extends Error {
  constructor(
    readonly status: number,
    readonly statusText: string,
    readonly body: unknown,
    readonly route: string,
    message?: string,
  ) {
    super(message ?? ApiError.describe(status, statusText, body));
    this.name = 'ApiError';
  }

  static describe(status: number, statusText: string, body: unknown): string {
    if (body && typeof body === 'object') {
      const b = body as { error?: unknown; detail?: unknown; message?: unknown };
      for (const v of [b.error, b.detail, b.message]) if (typeof v === 'string' && v) return v;
    }
    if (typeof body === 'string' && body) return body;
    return `${status} ${statusText}`.trim();
  }
}

export interface RequestOptions {
  method?: string;
  body?: unknown;
  headers?: Record<string, string>;
  timeoutMs?: number;
  signal?: AbortSignal;
  /** the request outlives the page (a last save as it goes away; bodies up to 64 KiB) */
  keepalive?: boolean;
  /** how the browser's HTTP cache takes part (its default when absent) */
  cache?: RequestCache;
}

export const DEFAULT_TIMEOUT_MS = 10_000;

interface InFlight {
  label: string;
  started: number;
}

const inFlight = new Set<InFlight>();

/** Sends the account token only where it belongs: the server and the remote service. */
function accountTokenAllowed(url: string): boolean {
  const origin = originOf(url);
  return origin === serverOrigin || origin === originOf(remoteBase);
}

export class HttpClient {
  constructor(private readonly base: string) {}

  url(path: string): string {
    return /^[a-z][a-z0-9+.-]*:/i.test(path) ? path : `${this.base}${path}`;
  }

  async request<T = unknown>(path: string, options: RequestOptions = {}): Promise<T> {
    const text = await (await this.response(path, options)).text();
    if (!text) return undefined as T;
    return JSON.parse(text) as T;
  }

  /** The answer itself, its body unread (bytes, streams); a refusal throws the same ApiError as request(). */
  async response(path: string, options: RequestOptions = {}): Promise<Response> {
    const method = (options.method ?? 'GET').toUpperCase();
    const url = this.url(path);
    const label = routeLabel(method, url);
    const headers = new Headers(options.headers);
    let body: BodyInit | undefined;
    if (options.body instanceof Blob) {
      body = options.body;
      if (!headers.has('Content-Type')) headers.set('Content-Type', options.body.type || 'application/octet-stream');
    } else if (options.body !== undefined) {
      body = JSON.stringify(options.body);
      headers.set('Content-Type', 'application/json');
    }
    const held = account.token();
    if (held && !headers.has('Authorization') && accountTokenAllowed(url)) headers.set('Authorization', `Bearer ${held}`);

    const timeoutMs = options.timeoutMs ?? DEFAULT_TIMEOUT_MS;
    const controller = new AbortController();
    const forward = () => controller.abort(options.signal?.reason);
    options.signal?.addEventListener('abort', forward, { once: true });
    const entry: InFlight = { label, started: performance.now() };
    let timedOut: string | null = null;
    const due = performance.now() + timeoutMs;
    const timer = setTimeout(() => {
      const now = performance.now();
      const others: OpenRequest[] = [...inFlight].filter((r) => r !== entry).map((r) => ({ label: r.label, ageMs: now - r.started }));
      timedOut = diagnoseTimeout({ ms: timeoutMs, others, lateMs: now - due });
      controller.abort();
    }, timeoutMs);
    inFlight.add(entry);
    let response: Response;
    try {
      response = await fetch(url, { method, headers, body, signal: controller.signal, ...(options.keepalive ? { keepalive: true } : {}), ...(options.cache ? { cache: options.cache } : {}) });
    } catch (error) {
      if (timedOut) throw new ApiError(0, 'timeout', null, label, timedOut);
      throw error;
    } finally {
      clearTimeout(timer);
      inFlight.delete(entry);
      options.signal?.removeEventListener('abort', forward);
    }
    if (!response.ok) {
      const text = await response.text();
      let parsed: unknown = null;
      try {
        parsed = text ? JSON.parse(text) : null;
      } catch {
        parsed = null;
      }
      if (response.status === 401 && held) account.signOut();
      // A write the server refused as not found or in conflict: whoever keeps
      // the project's state looks whether its folder is still there.
      if (method !== 'GET' && (response.status === 404 || response.status === 409) && originOf(url) === serverOrigin) emit('server:write-refused', { route: label, status: response.status });
      throw new ApiError(response.status, response.statusText, parsed ?? (text || null), label);
    }
    return response;
  }

  get<T = unknown>(path: string, options?: RequestOptions) {
    return this.request<T>(path, { ...options, method: 'GET' });
  }
  post<T = unknown>(path: string, body?: unknown, options?: RequestOptions) {
    return this.request<T>(path, { ...options, method: 'POST', body });
  }
  put<T = unknown>(path: string, body?: unknown, options?: RequestOptions) {
    return this.request<T>(path, { ...options, method: 'PUT', body });
  }
  delete<T = unknown>(path: string, options?: RequestOptions) {
    return this.request<T>(path, { ...options, method: 'DELETE' });
  }
}

export const api = new HttpClient(serverBase);

/** A path segment or a file path, each piece encoded. */
export function encodePath(path: string): string {
  return path
    .split('/')
    .filter((p) => p.length > 0)
    .map(encodeURIComponent)
    .join('/');
}

/** The bytes at a server address; a refusal carries the server's sentence. Never cached: a saved unwrap changes under the same name. */
export async function readBytes(path: string, signal?: AbortSignal): Promise<ArrayBuffer> {
  return (await bytesResponse(path, signal)).arrayBuffer();
}

/** The answer at a server address as readBytes asks for it, its body unread. */
export async function bytesResponse(path: string, signal?: AbortSignal): Promise<Response> {
  const response = await fetch(api.url(path), { signal, cache: 'no-store' });
  if (!response.ok) {
    const text = await response.text();
    // a plain-text refusal is shown as it is
    const parsed = parseJson(text);
    throw new ApiError(response.status, response.statusText, parsed === undefined ? text || null : parsed, path);
  }
  return response;
}
