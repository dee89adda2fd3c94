// The server's event stream as the page's own events.

export type PageEvent =
  | { kind: 'index'; type: string; payload: Record<string, unknown> }
  | { kind: 'project'; type: string; payload: Record<string, unknown> }
  | { kind: 'store'; type: 'created' | 'deleted'; payload: Record<string, unknown> }
  | { kind: 'preference'; key: string; value: unknown }
  | { kind: 'other'; type: string; payload: Record<string, unknown> };

const INDEX = new Set(['IndexScanStarted', 'IndexStarted', 'IndexFileProcessed', 'IndexRelationsResolved', 'IndexCompleted', 'IndexFailed']);
const PROJECT = new Set(['ProjectOpened', 'ProjectAdded', 'ProjectRemoved', 'ProjectRenamed', 'ProjectFolderGone', 'ProjectFolderBack']);
const OTHER = new Set([
  'FileChanged',
  'ClaudeImportProgress',
  'ClaudeImportCompleted',
  'MemoryIngestProgress',
  'MemoryIngestCompleted',
  'BrowserSignInFinished',
  'StudioToolRequested',
  'AgentTurnStarted',
  'ScriptRunChanged',
  'SavedScriptsChanged',
  'ProjectApiChanged',
  'PluginsChanged',
  'ConversationDeleted',
  'ConversationSaved',
]);
const STORE: Record<string, { type: 'created' | 'deleted'; kind: 'file' | 'directory' }> = {
  StoreFileUpserted: { type: 'created', kind: 'file' },
  StoreDirectoryCreated: { type: 'created', kind: 'directory' },
  StoreFileRemoved: { type: 'deleted', kind: 'file' },
  StoreDirectoryRemoved: { type: 'deleted', kind: 'directory' },
};

/** One message of the stream; null for unknown types, bad JSON and the page's own preference echoes. */
export function mapServerEvent(text: string, ownOrigin: string): PageEvent | null {
  let message: unknown;
  try {
    message = JSON.parse(text);
  } catch {
    return null;
  }
  if (!message || typeof message !== 'object') return null;
  const { type, payload: raw } = message as { type?: unknown; payload?: unknown };
  if (typeof type !== 'string') return null;
  const payload = raw && typeof raw === 'object' && !Array.isArray(raw) ? (raw as Record<string, unknown>) : {};
  if (type === 'PreferenceChanged') {
    if (payload.origin === ownOrigin) return null;
    if (typeof payload.key !== 'string') return null;
    return { kind: 'preference', key: payload.key, value: payload.value === undefined ? null : payload.value };
  }
  const store = STORE[type];
  if (store) return { kind: 'store', type: store.type, payload: { ...payload, kind: store.kind, origin: 'watcher' } };
  if (INDEX.has(type)) return { kind: 'index', type, payload };
  if (PROJECT.has(type)) return { kind: 'project', type, payload };
  if (OTHER.has(type)) return { kind: 'other', type, payload };
  return null;
}

/** The next wait after a closed stream: doubling from 1 s up to 30 s. */
export function nextBackoff(ms: number): number {
  return Math.min(30_000, Math.max(1000, ms * 2));
}
