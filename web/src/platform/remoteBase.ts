// The remote service's base address and the comparison that tells whether the
// task daemon works for the same service as the page.

declare const __QUORVANE_PUBLIC_API_BASE__: string;

export const REMOTE_FALLBACK_BASE = 'http://localhost:8002';

export function trimBase(base: string): string {
  let out = base.trim();
  while (out.endsWith('/')) out = out.slice(0, -1);
  return out;
}

/** The build's remote base, or the development service on this machine. */
export function resolveRemoteBase(configured: string): string {
  return trimBase(configured) || REMOTE_FALLBACK_BASE;
}

export const remoteBase: string = resolveRemoteBase(typeof __QUORVANE_PUBLIC_API_BASE__ === 'string' ? __QUORVANE_PUBLIC_API_BASE__ : '');

function comparable(base: string): string {
  return trimBase(base).replace('//localhost', '//127.0.0.1').toLowerCase();
}

/** Two spellings of one remote service ("localhost" and a trailing "/" are not differences). */
export function sameRemote(a: string, b: string): boolean {
  return comparable(a) === comparable(b);
}
