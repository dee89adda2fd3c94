// The server's model providers (libs/server/src/providers, bridge): the
// providers and their catalogs, custom models, favourites, and the bridge's
// binding of a coding agent's model for the composer.
import { api, ApiError, encodePath } from '../http';

/** A provider as the server lists it; the connection's members only when connected. */
export interface ProviderRow {
  kind: string;
  display_name: string;
  base_url?: string;
  icon?: string;
  default_model?: string;
  media?: boolean;
  connected?: boolean;
  key_hint?: string;
  connected_at?: number;
  catalog?: { fetched_at?: number; model_count?: number } | null;
}

/** A model of a provider's catalog. */
export interface CatalogModel {
  id: string;
  name?: string;
  context_length?: number;
  supports_tools?: boolean;
}

export interface CustomModel {
  id: string;
  name: string;
  base_url: string;
  model_id: string;
  /** Whether a key is kept; the key itself never leaves the server. */
  has_key?: boolean;
  /** The kept key's last four characters (empty for a short key). */
  key_last4?: string;
  alias?: string | null;
  context_window?: number | null;
  input_cost_per_mtok?: number | null;
  output_cost_per_mtok?: number | null;
  protocol?: string | null;
}

const providerPath = (kind: string) => `/api/providers/${encodePath(kind)}`;

export function listProviders(): Promise<ProviderRow[]> {
  return api.get<ProviderRow[]>('/api/providers');
}

/** A provider's catalog; `refresh` asks the provider again instead of the kept copy. */
export function providerCatalog(kind: string, refresh = false): Promise<{ models?: CatalogModel[]; stale?: boolean }> {
  return api.get<{ models?: CatalogModel[]; stale?: boolean }>(`${providerPath(kind)}/models${refresh ? '?refresh=true' : ''}`, { timeoutMs: 60_000 });
}

export function connectProvider(kind: string, api_key: string): Promise<void> {
  return api.put(providerPath(kind), { api_key }, { timeoutMs: 60_000 });
}

/** Disconnects a provider; one another window disconnected meanwhile (404) is disconnected, as asked. */
export async function disconnectProvider(kind: string): Promise<void> {
  try {
    await api.delete(providerPath(kind));
  } catch (e) {
    if (!(e instanceof ApiError && e.status === 404)) throw e;
  }
}

/** The kept key, only to hand it to the clipboard. */
export function providerSecret(kind: string): Promise<{ api_key?: string }> {
  return api.get<{ api_key?: string }>(`${providerPath(kind)}/secret`);
}

export function listCustomModels(): Promise<CustomModel[]> {
  return api.get<CustomModel[]>('/api/custom-models');
}

export function createCustomModel(body: Record<string, unknown>): Promise<CustomModel> {
  return api.post<CustomModel>('/api/custom-models', body);
}

export function updateCustomModel(id: string, body: Record<string, unknown>): Promise<CustomModel> {
  return api.put<CustomModel>(`/api/custom-models/${encodePath(id)}`, body);
}

export function deleteCustomModel(id: string): Promise<void> {
  return api.delete(`/api/custom-models/${encodePath(id)}`);
}

export function readFavouriteModels(): Promise<{ ids?: string[] }> {
  return api.get<{ ids?: string[] }>('/api/favorite-models');
}

/** Stores the favourites; the answer is what was stored. */
export function writeFavouriteModels(ids: string[]): Promise<{ ids?: string[] }> {
  return api.put<{ ids?: string[] }>('/api/favorite-models', { ids });
}

/** How the composer reaches a coding agent's model through the bridge. */
export interface BridgeBinding {
  base_url: string;
  api_key: string;
  model_id: string;
}

export function bridgeBinding(model: string): Promise<BridgeBinding> {
  return api.get<BridgeBinding>(`/api/bridge/binding?model=${encodeURIComponent(model)}`);
}
