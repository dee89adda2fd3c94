// The installed plugins' manifests, as the server lists them.
import { listPlugins, type PluginManifest } from '../../platform/api/plugins';

export type { PluginManifest };

/** Every installed plugin's manifest, read anew (an answer without a list is none). */
export async function readInstalledPlugins(): Promise<PluginManifest[]> {
  const answer = await listPlugins();
  return Array.isArray(answer?.plugins) ? answer.plugins : [];
}
