// The model picker's list: the command-line agent the server runs, and the
// models the remote service offers. The choice is kept in the UI state
// "selected-model" as { provider, id }.
import { createStore } from 'zustand/vanilla';
import { api, encodePath } from '../net/http';
import { remote } from '../net/remote';
import { appStore } from '../state/app';

import type { ModelChoice, ModelsState } from './choice';
export type { ModelChoice } from './choice';
export { modelRefusal } from './choice';

export const CLI_MODELS: ModelChoice[] = [
  { provider: 'claude_code', id: 'sonnet', label: 'Claude Code · Sonnet' },
  { provider: 'claude_code', id: 'opus', label: 'Claude Code · Opus' },
  { provider: 'claude_code', id: 'haiku', label: 'Claude Code · Haiku' },
];

export const modelsStore = createStore<ModelsState>(() => ({ status: 'idle', list: CLI_MODELS }));

function readRemoteList(answer: unknown): ModelChoice[] {
  const list = Array.isArray(answer) ? answer : ((answer as { models?: unknown } | null)?.models ?? []);
  if (!Array.isArray(list)) return [];
  return list.flatMap((m) => {
    if (!m || typeof m !== 'object') return [];
    const r = m as Record<string, unknown>;
    if (typeof r.id !== 'string' || !r.id) return [];
    return [{
      provider: typeof r.provider === 'string' && r.provider ? r.provider : 'sdk',
      id: r.id,
      label: typeof r.label === 'string' ? r.label : typeof r.name === 'string' ? r.name : r.id,
      ...(typeof r.supports_tools === 'boolean' ? { tools: r.supports_tools } : {}),
    }];
  });
}

let loading: Promise<void> | null = null;

/** Loads the remote part of the list once per page (again after a failure). */
export function loadModels(): Promise<void> {
  if (modelsStore.getState().status === 'ready') return Promise.resolve();
  loading ??= (async () => {
    modelsStore.setState({ status: 'loading' });
    try {
      const remoteModels = readRemoteList(await remote('/api/v1/models', { timeoutMs: 15_000 }));
      modelsStore.setState({ status: 'ready', list: [...CLI_MODELS, ...remoteModels] });
    } catch {
      // The command-line agents still work without the remote service.
      modelsStore.setState({ status: 'failed', list: CLI_MODELS });
    } finally {
      loading = null;
    }
  })();
  return loading;
}

export function selectedModel(): ModelChoice | null {
  const v = appStore.getState().uiState['selected-model'];
  if (!v || typeof v !== 'object') return null;
  const m = v as Record<string, unknown>;
  if (typeof m.id !== 'string' || !m.id || typeof m.provider !== 'string') return null;
  return { provider: m.provider, id: m.id, ...(typeof m.effort === 'string' ? { effort: m.effort } : {}), ...(typeof m.thinking === 'boolean' ? { thinking: m.thinking } : {}) };
}

export function pickModel(choice: ModelChoice): void {
  const value = { provider: choice.provider, id: choice.id };
  appStore.setState((s) => ({ uiState: { ...s.uiState, 'selected-model': value } }));
  void api.put(`/api/ui-state/${encodePath('selected-model')}`, value).catch(() => {});
}

