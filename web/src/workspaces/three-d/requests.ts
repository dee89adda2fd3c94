// Models sent to the 3D editor from outside it (an agent's request): each
// goes into a scene tab, and the workspace shows that scene whether or not it
// is in front.
import { createStore } from 'zustand/vanilla';
import type { ModelSource } from './modelSource';
import { openModelInTab, showScene } from './sceneTabs';

export const threeDRequests = createStore<{ serial: number }>(() => ({ serial: 0 }));

const showScenes = () => threeDRequests.setState((s) => ({ serial: s.serial + 1 }));

/** Opens the model in a tab of the editor and answers the tab. */
export function openModelInEditor(model: ModelSource): string {
  const id = openModelInTab(model);
  showScenes();
  return id;
}

export function bringSceneForward(id: string): void {
  showScene(id);
  showScenes();
}
