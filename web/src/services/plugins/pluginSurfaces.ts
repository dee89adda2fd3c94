// Surfaces that installed plugins add to the Workspace menu, and the living
// wallpapers they offer to the theme.
import { createStore } from 'zustand/vanilla';
import { readInstalledPlugins } from './manifests';
import { closePluginChannels, openChannel } from '../project';
import { appStore, showWorkspace } from '../app';
import { logFailure } from '../failures';
import { on } from '../../platform/bus';

export interface PluginSurface {
  plugin: string;
  id: string;
  name: string;
  description: string;
}

export interface PluginBackground {
  plugin: string;
  pluginName: string;
  permissions: string[];
  id: string;
  name: string;
  /** the page, relative to the plugin's folder */
  entry: string;
  description: string;
}

/** `changes` counts the installs and uninstalls told since the page loaded (in any window), for views that list the plugins. */
export const pluginSurfaces = createStore<{ surfaces: PluginSurface[]; backgrounds: PluginBackground[]; changes: number }>(() => ({ surfaces: [], backgrounds: [], changes: 0 }));

let following = false;

/**
 * Reads the installed plugins again whenever one is installed or uninstalled, here or in another
 * window, and whenever the server's stream opens again: an install told while it was down (it is
 * started anew at each project switch) is heard of nowhere else.
 */
function followPluginChanges(): void {
  if (following) return;
  following = true;
  const changed = () => {
    pluginSurfaces.setState((s) => ({ changes: s.changes + 1 }));
    loadPluginSurfaces({ closeGone: true });
  };
  on('server:other', (event) => {
    if ((event as { type?: string }).type === 'PluginsChanged') changed();
  });
  on('server:reconnected', changed);
}

/** The tabs of plugin pages whose plugin is not installed any more close: no page of it stays open or lends its tools. */
function closeGonePlugins(installed: Set<string>): void {
  const gone = new Set<string>();
  for (const c of appStore.getState().channels) {
    if (c.target_type !== 'plugin') continue;
    const plugin = c.target_path.split('/')[0];
    if (plugin && !installed.has(plugin)) gone.add(plugin);
  }
  for (const plugin of gone) closePluginChannels(plugin);
}

/**
 * Reads the installed plugins: their surfaces and wallpapers. After a told
 * install or uninstall (`closeGone`) the pages of plugins no longer listed
 * close too; a start-up read leaves the tabs as they were restored.
 */
export function loadPluginSurfaces({ closeGone = false }: { closeGone?: boolean } = {}): void {
  followPluginChanges();
  readInstalledPlugins()
    .then((plugins) => {
      if (closeGone) closeGonePlugins(new Set(plugins.map((p) => p.id)));
      const surfaces: PluginSurface[] = [];
      const backgrounds: PluginBackground[] = [];
      for (const plugin of plugins) {
        for (const s of plugin.contributes?.surfaces ?? []) surfaces.push({ plugin: plugin.id, id: s.id, name: s.name || s.id, description: s.description ?? '' });
        for (const b of plugin.contributes?.backgrounds ?? []) {
          backgrounds.push({
            plugin: plugin.id,
            pluginName: plugin.name || plugin.id,
            permissions: plugin.permissions ?? [],
            id: b.id,
            name: b.name || b.id,
            entry: b.entry,
            description: b.description ?? '',
          });
        }
      }
      pluginSurfaces.setState({ surfaces, backgrounds });
    })
    // without the list no plugin adds a surface or a wallpaper until the next read
    .catch(logFailure('plugins: the installed plugins were not read'));
}

export function openPluginSurface(surface: PluginSurface): void {
  showWorkspace('code');
  void openChannel({ id: `plugin-${surface.plugin}-${surface.id}`, label: surface.name, icon: 'plugin', target_type: 'plugin', target_path: `${surface.plugin}/${surface.id}`, view_mode: 'code' });
}
