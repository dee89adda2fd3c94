// The server's plugins (libs/server/src/plugins): installed manifests,
// install and uninstall, each plugin's own data keys and its knowledge.
import { api, encodePath } from '../http';

export interface PluginManifest {
  id: string;
  name?: string;
  version?: string;
  description?: string;
  permissions?: string[];
  /** why what it names cannot be served (a path under a dot name, its plugin.json edited since the install) */
  warning?: string;
  contributes?: {
    surfaces?: { id: string; name: string; description?: string }[];
    backgrounds?: { id: string; name: string; entry: string; description?: string }[];
  };
}

/** A plugin folder whose plugin.json does not read or breaks a rule, with why; its files are kept. */
export interface BrokenPlugin {
  id: string;
  source?: string;
  error: string;
}

export function listPlugins(): Promise<{ plugins?: PluginManifest[]; broken?: BrokenPlugin[] }> {
  return api.get<{ plugins?: PluginManifest[]; broken?: BrokenPlugin[] }>('/api/plugins');
}

export function installPlugin(path: string): Promise<{ plugin?: PluginManifest }> {
  return api.post<{ plugin?: PluginManifest }>('/api/plugins/install', { path }, { timeoutMs: 30_000 });
}

export function uninstallPlugin(id: string): Promise<void> {
  return api.post('/api/plugins/uninstall', { id });
}

const dataPath = (pluginId: string, key: string) => `/api/plugins/${encodeURIComponent(pluginId)}/data/${encodeURIComponent(key)}`;

export function readPluginData(pluginId: string, key: string): Promise<unknown> {
  return api.get(dataPath(pluginId, key));
}

export function writePluginData(pluginId: string, key: string, value: unknown): Promise<void> {
  return api.put(dataPath(pluginId, key), { value });
}

export function deletePluginData(pluginId: string, key: string): Promise<unknown> {
  return api.delete(dataPath(pluginId, key));
}

/** What a plugin's folder says of its agent. */
export interface PluginKnowledge {
  agent?: { name?: unknown; identity?: unknown; instructions?: unknown } | null;
  chatTitle?: unknown;
}

export function readPluginKnowledge(pluginId: string): Promise<PluginKnowledge> {
  return api.get<PluginKnowledge>(`/api/plugins/${encodePath(pluginId)}/knowledge`);
}
