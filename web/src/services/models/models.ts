// Every chat-model picker's list: the models of the command-line agents the
// server runs, the connected providers' catalogs, and the user's custom
// models, favourites first. The choice is kept in the UI state
// "selected-model" as { provider, id }.
import { createStore } from 'zustand/vanilla';
import { appStore } from '../app';
import { isRunner, type ModelChoice, type ModelsState } from './choice';
import { CUSTOM_PROVIDER, flatModelId, orderByFavourites } from './modelOrder';
import { keepUiState } from '../uiState';
import { runnerModels as listRunnerModels, runnerProviderOn, runnerProviders } from '../../platform/api/claude';
import { logOnce } from '../failures';
import * as providerApi from '../../platform/api/providers';
import type { CustomModel } from '../../platform/api/providers';
import { readWithRetries } from '../../base/retry';

export type { ModelChoice } from './choice';
export { modelRefusal } from './choice';
export { CUSTOM_PROVIDER, flatModelId, orderByFavourites };

export interface ModelList extends ModelsState {
  /** the favourites' one-string ids, in the user's order */
  favourites: string[];
}

export const modelsStore = createStore<ModelList>(() => ({ status: 'idle', list: [], favourites: [] }));

const text = (v: unknown): string | null => (typeof v === 'string' && v.trim() ? v : null);

/**
 * A part of the list the server refused (or did not answer in time) is left out, the rest
 * listed; one whose request found no server at all fails the whole read, so that the list read
 * last stays: a server that stopped has not taken the models away.
 */
function leftOut<T>(what: string, instead: T): (error: unknown) => T {
  return (error: unknown) => {
    if (error instanceof TypeError) throw error; // fetch's own failure: nothing answered
    logOnce(what, error);
    return instead;
  };
}

async function runnerModels(): Promise<ModelChoice[]> {
  const answer = await runnerProviders().catch(leftOut('models: the coding agents were not read', null));
  // Without the runner's answer, Claude Code is still the studio's own agent.
  const providers = answer ? (answer.providers ?? []).filter((p) => text(p.id) && p.installed !== false && runnerProviderOn(answer, p)) : [{ id: 'claude_code', label: 'Claude Code' }];
  const lists = await Promise.all(
    providers.map(async (p) => {
      const id = String(p.id);
      const label = text(p.label) ?? (id === 'claude_code' ? 'Claude Code' : id);
      // that agent's models are left out of the list
      const models = await listRunnerModels(id, 30_000).catch(leftOut(`models: ${id}'s models were not read`, null));
      return (models?.models ?? []).flatMap((m) => (text(m.id) ? [{ provider: id, id: String(m.id), label: `${label} · ${text(m.label) ?? m.id}`, group: label }] : []));
    }),
  );
  return lists.flat();
}

async function providerModels(): Promise<ModelChoice[]> {
  // no provider's models are listed
  const rows = await providerApi.listProviders().catch(leftOut('models: the providers were not read', [] as providerApi.ProviderRow[]));
  const connected = (Array.isArray(rows) ? rows : []).filter((r) => r.connected);
  const lists = await Promise.all(
    connected.map(async (r) => {
      // that provider's models are left out of the list
      const catalog = await providerApi.providerCatalog(r.kind).catch(leftOut(`models: ${r.kind}'s catalog was not read`, null));
      const group = r.display_name ?? r.kind;
      return (catalog?.models ?? []).flatMap((m) =>
        text(m.id) ? [{ provider: r.kind, id: String(m.id), label: `${text(m.name) ?? m.id}`, group, ...(typeof m.supports_tools === 'boolean' ? { tools: m.supports_tools } : {}) }] : [],
      );
    }),
  );
  return lists.flat();
}

export type { CustomModel };

export async function readCustomModels(): Promise<CustomModel[]> {
  const list = await providerApi.listCustomModels();
  return Array.isArray(list) ? list : [];
}

const customChoice = (m: CustomModel): ModelChoice => ({ provider: CUSTOM_PROVIDER, id: m.id, label: m.alias || m.name || m.model_id, group: 'Custom models' });

/**
 * The favourites' writes run one after another, each from the list the one
 * before it stored, so two quick stars both stay; a list read that overlaps a
 * write keeps the written favourites.
 */
const favouriteWrites = { queue: Promise.resolve() as Promise<unknown>, pending: 0, changes: 0 };
// Whether the favourites shown are the stored ones: a star written over a list
// that could not be read would replace every stored favourite.
let favouritesKnown = false;

let loading: Promise<void> | null = null;
let again = false;

/** Reads the whole list; a call while one runs reads once more after it, so a change made meanwhile is seen. */
export function loadModels(): Promise<void> {
  if (loading) {
    again = true;
    return loading;
  }
  loading = (async () => {
    if (modelsStore.getState().status !== 'ready') modelsStore.setState({ status: 'loading' });
    do {
      again = false;
      const changesBefore = favouriteWrites.changes;
      const [runners, providers, customs, favourites] = await Promise.all([
        runnerModels(),
        providerModels(),
        readCustomModels().catch(leftOut('models: the custom models were not read', [] as CustomModel[])),
        providerApi.readFavouriteModels().then(
          (a) => {
            favouritesKnown = true;
            return a?.ids ?? [];
          },
          leftOut('models: the favourites were not read', [] as string[]),
        ),
      ]);
      // a star written while this read ran wins over what the read found
      const stale = favouriteWrites.pending > 0 || favouriteWrites.changes !== changesBefore;
      const kept = stale ? modelsStore.getState().favourites : favourites;
      const list = orderByFavourites([...runners, ...providers, ...customs.map(customChoice)], kept);
      modelsStore.setState({ status: 'ready', list, favourites: kept });
    } while (again);
  })()
    .catch((error: unknown) => {
      console.warn('models: the list was not read', error);
      modelsStore.setState({ status: 'failed' });
    })
    .finally(() => {
      loading = null;
    });
  return loading;
}

/**
 * Keeps a model among the favourites or drops it; the server answers what it
 * stored. The star goes onto the favourites as stored now, not this page's
 * copy of them: another window may have starred a model since this one read
 * them. When that read fails the copy stands; never read, the star fails.
 */
export function setFavourite(flatId: string, on: boolean): Promise<void> {
  favouriteWrites.pending++;
  const write = favouriteWrites.queue.then(async () => {
    const current = await readWithRetries(providerApi.readFavouriteModels).then(
      (a) => a?.ids ?? [],
      (error: unknown) => {
        if (!favouritesKnown) throw error;
        return modelsStore.getState().favourites;
      },
    );
    favouritesKnown = true;
    modelsStore.setState((s) => ({ favourites: current, list: orderByFavourites(s.list, current) }));
    const ids = on ? [...current.filter((x) => x !== flatId), flatId] : current.filter((x) => x !== flatId);
    const stored = await providerApi.writeFavouriteModels(ids);
    const favourites = stored?.ids ?? ids;
    modelsStore.setState((s) => ({ favourites, list: orderByFavourites(s.list, favourites) }));
  });
  const settled = write.finally(() => {
    favouriteWrites.pending--;
    favouriteWrites.changes++;
  });
  // the caller shows a failed write; the next one starts from what is stored
  favouriteWrites.queue = settled.catch(() => null);
  return settled;
}

/**
 * What a turn on the remote service needs to reach a custom model: the model
 * by its id and its endpoint, read when the turn is sent. The key is not in
 * it: the page never holds it, and the studio's model relay adds it to the
 * calls it carries to that endpoint.
 */
export async function customModelBinding(choice: ModelChoice): Promise<Record<string, unknown> | null> {
  if (choice.provider !== CUSTOM_PROVIDER) return null;
  const m = (await readCustomModels()).find((x) => x.id === choice.id);
  if (!m) return null;
  return { id: m.id, base_url: m.base_url, model_id: m.model_id, ...(m.protocol ? { protocol: m.protocol } : {}) };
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
  keepUiState('selected-model', value);
}

export { isRunner };
