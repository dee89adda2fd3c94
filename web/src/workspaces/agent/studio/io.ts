// The page's network for agent turns: the remote service with the account
// token (a 401 signs the user out), and the server's own routes.
import { remoteBase, serverBase } from '../../../platform/bases';
import { postWithAccount } from '../../../platform/turns';
import type { TurnIo } from './turn';

export const pageIo: TurnIo = {
  remote: (path, body, signal) => postWithAccount(`${remoteBase}${path}`, body, signal, { signOutOn401: true }),
  server: (path, body, signal) => postWithAccount(`${serverBase}${path}`, body, signal),
};
