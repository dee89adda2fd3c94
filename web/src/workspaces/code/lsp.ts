// The file view's language server: TypeScript and JavaScript files, through the
// server's ticketed WebSocket bridge, when the server says one is available.
import { keymap, type EditorView } from '@codemirror/view';
import type { Compartment } from '@codemirror/state';
import type { LSPClient, LSPPlugin } from '@codemirror/lsp-client';
import { appStore } from '../../services/app';
import { languageServerRoot, languageServerSocketAddress } from '../../platform/api/lsp';
import { logOnce } from '../../services/failures';
import { showCard } from '../../services/cards';
import { formatDocument } from './serverEdits';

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

/**
 * A project path for a language server's file address; null for a file
 * outside the project, also one named by a path that leads out of it
 * ("<project>/../elsewhere", "%2e%2e" spelt out) or an address that is no
 * plain file path.
 */
export function projectPathOf(uri: string): string | null {
  const project = appStore.getState().project;
  if (!project || !uri.startsWith('file://')) return null;
  let absolute: string;
  try {
    absolute = decodeURIComponent(uri.slice('file://'.length));
  } catch {
    return null;
  }
  if (absolute.includes('\0') || /[?#]/.test(uri)) return null;
  const parts: string[] = [];
  for (const part of absolute.split('/')) {
    if (part === '' || part === '.') continue;
    if (part === '..') {
      if (!parts.length) return null;
      parts.pop();
    } else parts.push(part);
  }
  const root = project.path.split('/').filter((p) => p && p !== '.');
  if (parts.length <= root.length || root.some((p, i) => parts[i] !== p)) return null;
  return parts.slice(root.length).join('/');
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
  /** settles with the reason once this server has stopped: what it has not answered by then it never will */
  ended: Promise<string>;
}

/** Where this editor's language server is for a rename: started (with its link), still (or again) starting, or given up. */
export type RenameServer = { kind: 'ready'; link: RenameLink } | { kind: 'starting' } | { kind: 'stopped'; reason: string };

const renameLinks = new WeakMap<EditorView, () => RenameServer | null>();

/** The language server of this editor for a rename; null when the file has none. */
export function renameLinkOf(view: EditorView): RenameServer | null {
  return renameLinks.get(view)?.() ?? null;
}

// A language server's start (its process, then its answer to "initialize")
// can take many seconds on a busy machine or a large project; every request
// waits behind it, so it gets the client's whole budget. The page's own
// questions (definitions, references) are asked only once it has started,
// and give up after a few seconds, when the index answers instead.
const START_MS = 300_000;
const ANSWER_MS = 5_000;
// A server that runs on but answers nothing is taken for stopped once this
// many questions in a row went unanswered with not a word from it since the
// first of them (a busy server still talks: diagnostics, progress).
const UNANSWERED = 3;
const SILENT = 'the language server stopped answering';

class LateAnswer extends Error {}

function withinAnswerTime<T>(answer: Promise<T>): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new LateAnswer('the language server did not answer in time')), ANSWER_MS);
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

/** What the file's header shows of its language server. */
export type LanguageServerState =
  | { kind: 'ready' }
  /** it stopped (`reason`) and is being started again */
  | { kind: 'restarting'; reason: string }
  /** it stopped (`reason`) too often in a row and is not started again */
  | { kind: 'stopped'; reason: string };

// A server that stops is started again after a pause; one that stops again
// before it has run a minute counts against a few tries, after which the
// index alone answers until the file is opened again.
const RESTARTS = 3;
const RESTART_PAUSE_MS = 1_000;
const STEADY_MS = 60_000;

export function connectLanguageServer(view: EditorView, slot: Compartment, path: string, onState: (state: LanguageServerState) => void = () => {}): () => void {
  const languageId = languageOf(path);
  const project = appStore.getState().project;
  if (!languageId || !project) return () => {};
  let closed = false;
  let socket: WebSocket | null = null;
  let client: LSPClient | null = null;
  let started = false;
  // the server given up (its reason); null while it is started or (again) starting
  let givenUp: string | null = null;
  let tries = 0;
  let pause: ReturnType<typeof setTimeout> | undefined;
  // the questions gone unanswered in a row on the socket in use, and when the server last said anything
  let unanswered = 0;
  let heard = 0;
  let silentSince = 0;
  let silent = false;
  // the end of the socket in use
  let serverEnded: Promise<string> = new Promise(() => {});
  const absolute = (p: string) => (p.startsWith('/') ? p : `${project.path.replace(/\/+$/, '')}/${p}`);

  const stopped = (reason: string) => {
    started = false;
    socket = null;
    client?.disconnect();
    if (closed) return;
    if (tries >= RESTARTS) {
      logOnce('code editor: the language server stopped; the index answers instead', new Error(reason));
      givenUp = reason;
      onState({ kind: 'stopped', reason });
      return;
    }
    tries += 1;
    onState({ kind: 'restarting', reason });
    pause = setTimeout(() => void start(), RESTART_PAUSE_MS * tries);
  };

  // A question on `ws`, asked at `since`, went unanswered; enough of them with the server silent closes the socket, which ends its process.
  const unansweredOn = (ws: WebSocket, since: number) => {
    // it spoke after the question: busy, not silent
    if (heard >= since) {
      unanswered = 0;
      return;
    }
    if (unanswered === 0 || heard >= silentSince) {
      unanswered = 0;
      silentSince = since;
    }
    unanswered += 1;
    if (unanswered < UNANSWERED || silent) return;
    silent = true;
    ws.close();
  };

  // One socket, one server process: the editor's client is made once and
  // connected again to each new socket, which gives the new server the
  // buffer as it is now, unsaved edits included.
  const start = async () => {
    let ws: WebSocket;
    try {
      const root = await languageServerRoot('typescript', path);
      if (closed) return;
      if (!root.available || !root.root) {
        // gone since the last start (the folder was removed, the file moved out): no more tries
        if (tries > 0) {
          givenUp = root.reason ?? 'the language server is not available';
          onState({ kind: 'stopped', reason: givenUp });
        } else renameLinks.delete(view);
        return;
      }
      const url = await languageServerSocketAddress('typescript', root.root);
      if (closed) return;
      const lspClient = await import('@codemirror/lsp-client');
      const { LSPClient, LSPPlugin } = lspClient;
      ws = new WebSocket(url);
      socket = ws;
      unanswered = 0;
      silent = false;
      const handlers = new Set<(value: string) => void>();
      ws.onmessage = (event) => {
        heard = Date.now();
        for (const h of handlers) h(String(event.data));
      };
      const ended = new Promise<string>((resolve) => ws.addEventListener('close', (event) => resolve(event.reason || 'the language server bridge closed')));
      serverEnded = ended.then((reason) => (silent ? SILENT : reason));
      await Promise.race([new Promise<void>((resolve) => (ws.onopen = () => resolve())), ended.then((reason) => Promise.reject(new Error(reason)))]);
      if (closed) return;
      if (!client) {
        const made = new LSPClient({ rootUri: fileUri(root.root), extensions: serverExtensions(lspClient), notificationHandlers: messageHandlers(), timeout: START_MS });
        client = made;
        made.connect(transportOf(ws, handlers));
        view.dispatch({ effects: slot.reconfigure(made.plugin(fileUri(absolute(path)), languageId)) });
        renameLinks.set(view, () => {
          if (closed) return null;
          if (givenUp !== null) return { kind: 'stopped', reason: givenUp };
          const plugin = LSPPlugin.get(view);
          return plugin && started ? { kind: 'ready', link: { plugin, uriOf: (p) => fileUri(absolute(p)), languageOf, ended: serverEnded } } : { kind: 'starting' };
        });
        sessions.set(view, () => {
          const plugin = LSPPlugin.get(view);
          if (!plugin || closed || !started) return null;
          return {
            uri: plugin.uri,
            request: async <T>(method: string, params: unknown) => {
              plugin.client.sync();
              const asked = socket;
              const since = Date.now();
              try {
                const answer = await withinAnswerTime(plugin.client.request<unknown, T>(method, params));
                if (socket === asked) unanswered = 0;
                return answer;
              } catch (error) {
                if (error instanceof LateAnswer && asked && socket === asked) unansweredOn(asked, since);
                throw error;
              }
            },
            position: (offset: number) => plugin.toPosition(offset),
          };
        });
      } else {
        client.connect(transportOf(ws, handlers));
      }
      const lsp = client;
      const ready = await Promise.race([lsp.initializing.then(() => true), ended.then(() => false)]);
      if (closed) return;
      if (!ready) return stopped(await ended);
      started = true;
      const since = Date.now();
      onState({ kind: 'ready' });
      const reason = await ended;
      if (Date.now() - since >= STEADY_MS) tries = 0;
      stopped(silent ? SILENT : reason);
    } catch (error) {
      if (closed) return;
      stopped(error instanceof Error ? error.message : String(error));
    }
  };
  // from the first moment on, F2 can tell a server still starting from a file that has none
  renameLinks.set(view, () => (closed ? null : givenUp !== null ? { kind: 'stopped', reason: givenUp } : { kind: 'starting' }));
  void start();
  return () => {
    closed = true;
    clearTimeout(pause);
    client?.disconnect();
    socket?.close();
  };
}

/**
 * The language client's parts the editor uses: its completion, hover,
 * signature help, diagnostics and keys, with the editor's own format
 * (Shift+Alt+F), which makes the server's edits only when they fit the text.
 */
function serverExtensions(lsp: typeof import('@codemirror/lsp-client')) {
  const { LSPPlugin, hoverTooltips, jumpToDefinitionKeymap, findReferencesKeymap, renameKeymap, serverCompletion, serverDiagnostics, signatureHelp } = lsp;
  const format = { key: 'Shift-Alt-f', preventDefault: true, run: (view: EditorView) => formatDocument(view, LSPPlugin.get(view)) };
  return [serverCompletion(), hoverTooltips(), keymap.of([format, ...renameKeymap, ...jumpToDefinitionKeymap, ...findReferencesKeymap]), signatureHelp(), serverDiagnostics()];
}

/** How long the messages a server shows are gathered before the latest is shown: a server that floods them shows one a second. */
const MESSAGE_EVERY_MS = 1_000;
/** The most of one message a card shows. */
const MESSAGE_CHARS = 2000;

/**
 * What a language server says to the user (its "showMessage") goes on one
 * card, the latest message replacing the one before, at most once a
 * second; what it logs stays out of the page (the bridge logs its errors).
 */
function messageHandlers(): Record<string, (client: LSPClient, params: unknown) => boolean> {
  let latest: { type?: number; message?: unknown } | null = null;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let shownAt = -Infinity;
  const show = () => {
    timer = undefined;
    const said = latest;
    latest = null;
    if (!said || typeof said.message !== 'string' || !said.message) return;
    shownAt = Date.now();
    const tone = said.type === 1 ? 'error' : said.type === 2 ? 'warning' : 'info';
    showCard({ key: 'language-server-message', tone, title: 'The language server says', text: said.message.slice(0, MESSAGE_CHARS), ...(tone === 'info' ? { lifetime: 8000 } : {}) });
  };
  return {
    'window/showMessage': (_client, params) => {
      const said = (params ?? {}) as { type?: number; message?: unknown };
      // a log line and a debug note are not for the user
      if (typeof said.type === 'number' && said.type > 3) return true;
      latest = said;
      if (timer === undefined) timer = setTimeout(show, Math.max(0, shownAt + MESSAGE_EVERY_MS - Date.now()));
      return true;
    },
    'window/logMessage': () => true,
  };
}

function transportOf(ws: WebSocket, handlers: Set<(value: string) => void>) {
  return {
    send: (message: string) => {
      if (ws.readyState === WebSocket.OPEN) ws.send(message);
    },
    subscribe: (h: (value: string) => void) => handlers.add(h),
    unsubscribe: (h: (value: string) => void) => handlers.delete(h),
  };
}
