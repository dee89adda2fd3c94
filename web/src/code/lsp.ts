// The file view's language server: TypeScript and JavaScript files, through the
// server's ticketed WebSocket bridge, when the server says one is available.
import type { EditorView } from '@codemirror/view';
import type { Compartment } from '@codemirror/state';
import { api } from '../net/http';
import { serverWsBase } from '../net/bases';
import { withTicket } from '../net/tickets';
import { appStore } from '../state/app';

const LANGUAGE_IDS: Record<string, string> = {
  ts: 'typescript',
  mts: 'typescript',
  cts: 'typescript',
  tsx: 'typescriptreact',
  js: 'javascript',
  mjs: 'javascript',
  cjs: 'javascript',
  jsx: 'javascriptreact',
};

function fileUri(path: string): string {
  return 'file://' + path.split('/').map(encodeURIComponent).join('/').replace(/^\/*/, '/');
}

export function connectLanguageServer(view: EditorView, slot: Compartment, path: string): () => void {
  const languageId = LANGUAGE_IDS[path.split('.').pop()?.toLowerCase() ?? ''];
  const project = appStore.getState().project;
  if (!languageId || !project) return () => {};
  let closed = false;
  let socket: WebSocket | null = null;
  let client: { disconnect(): void } | null = null;
  void (async () => {
    try {
      const root = await api.get<{ available: boolean; root: string | null }>(`/api/lsp/root?server=typescript&path=${encodeURIComponent(path)}`);
      if (!root.available || !root.root || closed) return;
      const url = await withTicket(`${serverWsBase}/api/lsp/ws?server=typescript&root=${encodeURIComponent(root.root)}`);
      if (closed) return;
      const { LSPClient, languageServerExtensions } = await import('@codemirror/lsp-client');
      const ws = new WebSocket(url);
      socket = ws;
      const handlers = new Set<(value: string) => void>();
      ws.onmessage = (event) => {
        for (const h of handlers) h(String(event.data));
      };
      await new Promise<void>((resolve, reject) => {
        ws.onopen = () => resolve();
        ws.onerror = () => reject(new Error('the language server bridge did not open'));
      });
      if (closed) return;
      const lsp = new LSPClient({ rootUri: fileUri(root.root), extensions: languageServerExtensions() }).connect({
        send: (message) => ws.send(message),
        subscribe: (h) => handlers.add(h),
        unsubscribe: (h) => handlers.delete(h),
      });
      client = lsp;
      const absolute = path.startsWith('/') ? path : `${project.path.replace(/\/+$/, '')}/${path}`;
      view.dispatch({ effects: slot.reconfigure(lsp.plugin(fileUri(absolute), languageId)) });
    } catch {
      // The editor works without a language server.
    }
  })();
  return () => {
    closed = true;
    client?.disconnect();
    socket?.close();
  };
}
