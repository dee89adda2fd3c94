// The server's language servers (libs/server/src/lsp): the root a file
// belongs to, and the socket that speaks the language server protocol.
import { api } from '../http';
import { serverWsBase } from '../bases';
import { withTicket } from '../tickets';

export function languageServerRoot(server: string, path: string): Promise<{ available: boolean; root: string | null; reason: string | null }> {
  return api.get<{ available: boolean; root: string | null; reason: string | null }>(`/api/lsp/root?server=${encodeURIComponent(server)}&path=${encodeURIComponent(path)}`);
}

export function languageServerSocketAddress(server: string, root: string): Promise<string> {
  return withTicket(`${serverWsBase}/api/lsp/ws?server=${encodeURIComponent(server)}&root=${encodeURIComponent(root)}`);
}
