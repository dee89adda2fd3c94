// Surfaces that installed plugins add to the Workspace menu, and the living
// wallpapers they offer to the theme.
import { createStore } from 'zustand/vanilla';
import { readInstalledPlugins } from './manifests';
import { openChannel } from '../project';
import { showWorkspace } from '../app';
import { logFailure } from '../failures';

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

export const pluginSurfaces = createStore<{ surfaces: PluginSurface[]; backgrounds: PluginBackground[] }>(() => ({ surfaces: [], backgrounds: [] }));

export function loadPluginSurfaces(): void {
  readInstalledPlugins()
    .then((plugins) => {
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
