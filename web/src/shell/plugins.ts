// Surfaces that installed plugins add to the Workspace menu.
import { createStore } from 'zustand/vanilla';
import { api } from '../net/http';
import { openChannel } from '../boot/bootstrap';
import { showWorkspace } from '../state/app';

export interface PluginSurface {
  plugin: string;
  id: string;
  name: string;
  description: string;
}

export const pluginSurfaces = createStore<{ surfaces: PluginSurface[] }>(() => ({ surfaces: [] }));

interface Manifest {
  id: string;
  contributes?: { surfaces?: { id: string; name: string; description?: string }[] };
}

export function loadPluginSurfaces(): void {
  api
    .get<{ plugins?: Manifest[] }>('/api/plugins')
    .then((answer) => {
      const surfaces: PluginSurface[] = [];
      for (const plugin of answer.plugins ?? []) {
        for (const s of plugin.contributes?.surfaces ?? []) surfaces.push({ plugin: plugin.id, id: s.id, name: s.name || s.id, description: s.description ?? '' });
      }
      pluginSurfaces.setState({ surfaces });
    })
    .catch(() => {});
}

export function openPluginSurface(surface: PluginSurface): void {
  showWorkspace('code');
  void openChannel({ id: `plugin-${surface.plugin}-${surface.id}`, label: surface.name, icon: 'plugin', target_type: 'plugin', target_path: `${surface.plugin}/${surface.id}`, view_mode: 'code' });
}
