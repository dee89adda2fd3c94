// The installed plugins' manifests, as the server lists them.
import { listPlugins, type PluginManifest } from '../../platform/api/plugins';

export type { PluginManifest };

async function readOnce(): Promise<PluginManifest[]> {
  const answer = await listPlugins();
  return Array.isArray(answer?.plugins) ? answer.plugins : [];
}

// One read at a time: two reads side by side could answer out of order, and
// the older list (from before an install) would then be the last one used.
// An ask while a read runs waits for the next read, which every ask made
// meanwhile shares, so each caller gets a list read after it asked.
let running: Promise<PluginManifest[]> | null = null;
let next: Promise<PluginManifest[]> | null = null;

/** Every installed plugin's manifest, read after the call (an answer without a list is none). */
export function readInstalledPlugins(): Promise<PluginManifest[]> {
  if (!running) {
    running = readOnce().finally(() => (running = null));
    return running;
  }
  if (!next) {
    // whichever way the running read ends, the next one follows it
    next = Promise.allSettled([running]).then(() => {
      next = null;
      return readInstalledPlugins();
    });
  }
  return next;
}
