// The page's network for agent turns: the remote service with the account
// token (a 401 signs the user out), and the server's own routes.
import { account } from '../../../platform/account';
import { remoteBase, serverBase } from '../../../platform/bases';
import type { TurnIo } from './turn';

async function authHeaders(): Promise<Record<string, string>> {
  const headers: Record<string, string> = { 'Content-Type': 'application/json' };
  const token = await account.ensureToken().catch(() => null);
  if (token) headers.Authorization = `Bearer ${token}`;
  return headers;
}

export const pageIo: TurnIo = {
  remote: async (path, body, signal) => {
    const res = await fetch(`${remoteBase}${path}`, { method: 'POST', headers: await authHeaders(), body: JSON.stringify(body), signal });
    if (res.status === 401) account.signOut();
    return res;
  },
  server: async (path, body, signal) => fetch(`${serverBase}${path}`, { method: 'POST', headers: await authHeaders(), body: JSON.stringify(body), signal }),
};
