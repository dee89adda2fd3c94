// The installed plugins' manifests, as the server lists them.
import { listPlugins, type BrokenPlugin, type PluginManifest } from '../../platform/api/plugins';

export type { BrokenPlugin, PluginManifest };

export interface PluginListing {
  plugins: PluginManifest[];
  /** folders whose plugin.json was broken (by hand): listed apart, never run */
  broken: BrokenPlugin[];
}

async function readOnce(): Promise<PluginListing> {
  const answer = await listPlugins();
  const broken = Array.isArray(answer?.broken) ? answer.broken.filter((b) => typeof b?.id === 'string' && typeof b?.error === 'string') : [];
  return { plugins: Array.isArray(answer?.plugins) ? answer.plugins : [], broken };
}

// One read at a time: two reads side by side could answer out of order, and
// the older list (from before an install) would then be the last one used.
// An ask while a read runs waits for the next read, which every ask made
// meanwhile shares, so each caller gets a list read after it asked.
let running: Promise<PluginListing> | null = null;
let next: Promise<PluginListing> | null = null;

/** Every installed plugin's manifest, read after the call (an answer without a list is none). */
export async function readInstalledPlugins(): Promise<PluginManifest[]> {
  return (await readPluginListing()).plugins;
}

/** The installed plugins and, apart, the broken ones, read after the call. */
export function readPluginListing(): Promise<PluginListing> {
  if (!running) {
    running = readOnce().finally(() => (running = null));
    return running;
  }
  if (!next) {
    // whichever way the running read ends, the next one follows it
    next = Promise.allSettled([running]).then(() => {
      next = null;
      return readPluginListing();
    });
  }
  return next;
}
