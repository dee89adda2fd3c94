// The file view's language server: TypeScript and JavaScript files, through the
// server's ticketed WebSocket bridge, when the server says one is available.
import type { EditorView } from '@codemirror/view';
import type { Compartment } from '@codemirror/state';
import type { LSPPlugin } from '@codemirror/lsp-client';
import { appStore } from '../../services/app';
import { languageServerRoot, languageServerSocketAddress } from '../../platform/api/lsp';
import { logOnce } from '../../services/failures';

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

const languageOf = (path: string): string | undefined => LANGUAGE_IDS[path.split('.').pop()?.toLowerCase() ?? ''];

/** A project path for a language server's file address; null for a file outside the project. */
export function projectPathOf(uri: string): string | null {
  const project = appStore.getState().project;
  if (!project || !uri.startsWith('file://')) return null;
  const absolute = decodeURIComponent(uri.slice('file://'.length));
  const root = project.path.replace(/\/+$/, '') + '/';
  return absolute.startsWith(root) ? absolute.slice(root.length) : null;
}

interface LspPosition {
  line: number;
  character: number;
}

export interface LspLocation {
  uri: string;
  range: { start: LspPosition; end: LspPosition };
}

/** What the editor asks the language server directly (definitions, references). */
export interface LspSession {
  request<T>(method: string, params: unknown): Promise<T>;
  uri: string;
  position(offset: number): LspPosition;
}

const sessions = new WeakMap<EditorView, () => LspSession | null>();

/** What a rename across files needs of the editor's language server: its plugin, and the file addresses and language ids of other files. */
export interface RenameLink {
  plugin: LSPPlugin;
  /** the file address of a project path */
  uriOf(path: string): string;
  /** the language id the server reads a file as; undefined for a file it does not read */
  languageOf(path: string): string | undefined;
}

const renameLinks = new WeakMap<EditorView, () => RenameLink | null>();

/** The language server of this editor for a rename, once one is connected (it may still be starting). */
export function renameLinkOf(view: EditorView): RenameLink | null {
  return renameLinks.get(view)?.() ?? null;
}

// A language server's start (its process, then its answer to "initialize")
// can take many seconds on a busy machine or a large project; every request
// waits behind it, so it gets the client's whole budget. The page's own
// questions (definitions, references) are asked only once it has started,
// and give up after a few seconds, when the index answers instead.
const START_MS = 300_000;
const ANSWER_MS = 5_000;

function withinAnswerTime<T>(answer: Promise<T>): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error('the language server did not answer in time')), ANSWER_MS);
  });
  return Promise.race([answer, late]).finally(() => clearTimeout(timer));
}

/** The language server of this editor, when one is connected and running. */
export function lspOf(view: EditorView): LspSession | null {
  return sessions.get(view)?.() ?? null;
}

/** Locations of an answer that may be one Location, a list of them, or LocationLinks. */
export function locationsOf(answer: unknown): LspLocation[] {
  const list = Array.isArray(answer) ? answer : answer ? [answer] : [];
  return list
    .map((l: { uri?: string; range?: LspLocation['range']; targetUri?: string; targetSelectionRange?: LspLocation['range'] }) =>
      l.targetUri && l.targetSelectionRange ? { uri: l.targetUri, range: l.targetSelectionRange } : l.uri && l.range ? { uri: l.uri, range: l.range } : null,
    )
    .filter((l): l is LspLocation => !!l);
}

export function connectLanguageServer(view: EditorView, slot: Compartment, path: string, onReady: () => void = () => {}): () => void {
  const languageId = languageOf(path);
  const project = appStore.getState().project;
  if (!languageId || !project) return () => {};
  let closed = false;
  let socket: WebSocket | null = null;
  let client: { disconnect(): void } | null = null;
  void (async () => {
    try {
      const root = await languageServerRoot('typescript', path);
      if (!root.available || !root.root || closed) return;
      const url = await languageServerSocketAddress('typescript', root.root);
      if (closed) return;
      const { LSPClient, LSPPlugin, languageServerExtensions } = await import('@codemirror/lsp-client');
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
      const lsp = new LSPClient({ rootUri: fileUri(root.root), extensions: languageServerExtensions(), timeout: START_MS }).connect({
        send: (message) => ws.send(message),
        subscribe: (h) => handlers.add(h),
        unsubscribe: (h) => handlers.delete(h),
      });
      client = lsp;
      const absolute = (p: string) => (p.startsWith('/') ? p : `${project.path.replace(/\/+$/, '')}/${p}`);
      view.dispatch({ effects: slot.reconfigure(lsp.plugin(fileUri(absolute(path)), languageId)) });
      renameLinks.set(view, () => {
        const plugin = LSPPlugin.get(view);
        return plugin && !closed ? { plugin, uriOf: (p) => fileUri(absolute(p)), languageOf } : null;
      });
      let started = false;
      sessions.set(view, () => {
        const plugin = LSPPlugin.get(view);
        if (!plugin || closed || !started) return null;
        return {
          uri: plugin.uri,
          request: <T>(method: string, params: unknown) => {
            plugin.client.sync();
            return withinAnswerTime(plugin.client.request<unknown, T>(method, params));
          },
          position: (offset: number) => plugin.toPosition(offset),
        };
      });
      await lsp.initializing;
      started = true;
      if (!closed) onReady();
    } catch (error) {
      // The editor works without a language server.
      logOnce('code editor: no language server; the index answers instead', error);
    }
  })();
  return () => {
    closed = true;
    client?.disconnect();
    socket?.close();
  };
}
