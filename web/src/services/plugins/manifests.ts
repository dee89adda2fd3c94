// The installed plugins' manifests, as the server lists them.
import { api } from '../../platform/http';

export interface PluginManifest {
  id: string;
  name?: string;
  version?: string;
  description?: string;
  permissions?: string[];
  contributes?: {
    surfaces?: { id: string; name: string; description?: string }[];
    backgrounds?: { id: string; name: string; entry: string; description?: string }[];
  };
}

/** Every installed plugin's manifest, read anew (an answer without a list is none). */
export async function readInstalledPlugins(): Promise<PluginManifest[]> {
  const answer = await api.get<{ plugins?: PluginManifest[] }>('/api/plugins');
  return Array.isArray(answer?.plugins) ? answer.plugins : [];
}
