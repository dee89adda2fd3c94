// Base addresses, fixed when the page's modules load.
export { remoteBase } from './remoteBase';

function configuredServerBase(): string | null {
  const given = typeof window !== 'undefined' ? window.__QUORVANE_API_BASE__ : undefined;
  return typeof given === 'string' && given.trim() ? given.trim().replace(/\/+$/, '') : null;
}

/** Whether the shell (or a lab page) named the server; without it tickets are not fetched. */
export const serverBaseGiven: boolean = configuredServerBase() !== null;

export const serverBase: string = configuredServerBase() ?? 'http://localhost:3001';

export const serverWsBase: string = serverBaseGiven ? serverBase.replace(/^http/, 'ws') : `ws://${typeof location !== 'undefined' ? location.hostname : 'localhost'}:3001`;

export const VIZEDE_BASE = 'http://localhost:8056';

export function originOf(url: string): string | null {
  try {
    return new URL(url, typeof location !== 'undefined' ? location.href : undefined).origin;
  } catch {
    return null;
  }
}

export const serverOrigin = originOf(serverBase);
export const vizedeOrigin = originOf(VIZEDE_BASE);

/** The page's own tag, sent with preference writes so their echo can be ignored. */
export const pageOrigin = `studio:${typeof crypto !== 'undefined' && 'randomUUID' in crypto ? crypto.randomUUID() : String(Math.random()).slice(2)}`;
