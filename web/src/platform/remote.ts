// Calls to the remote service with the account token.
import { remoteBase } from './bases';
import { account } from './account';
import { routeLabel } from './routes';
import { ApiError } from './http';

function detailText(body: unknown, fallback: string): { message: string; code?: string } {
  const detail = body && typeof body === 'object' ? (body as { detail?: unknown }).detail : undefined;
  if (typeof detail === 'string') return { message: detail };
  if (detail && typeof detail === 'object') {
    const d = detail as { message?: unknown; code?: unknown };
    return { message: typeof d.message === 'string' ? d.message : fallback, ...(typeof d.code === 'string' ? { code: d.code } : {}) };
  }
  return { message: fallback };
}

export class RemoteError extends ApiError {
  constructor(
    status: number,
    statusText: string,
    body: unknown,
    route: string,
    message: string,
    readonly code?: string,
  ) {
    super(status, statusText, body, route, message);
    this.name = 'RemoteError';
  }
}

export async function remote<T = unknown>(path: string, options: { method?: string; body?: unknown; timeoutMs?: number } = {}): Promise<T> {
  const method = (options.method ?? 'GET').toUpperCase();
  const url = `${remoteBase}${path}`;
  const headers: Record<string, string> = {};
  const token = await account.ensureToken();
  if (token) headers.Authorization = `Bearer ${token}`;
  if (options.body !== undefined) headers['Content-Type'] = 'application/json';
  const response = await fetch(url, {
    method,
    headers,
    body: options.body === undefined ? undefined : JSON.stringify(options.body),
    signal: AbortSignal.timeout(options.timeoutMs ?? 30_000),
  });
  const text = await response.text();
  let body: unknown = null;
  try {
    body = text ? JSON.parse(text) : null;
  } catch {
    body = text;
  }
  if (!response.ok) {
    const { message, code } = detailText(body, `${response.status} ${response.statusText}`.trim());
    throw new RemoteError(response.status, response.statusText, body, routeLabel(method, url), message, code);
  }
  return body as T;
}
