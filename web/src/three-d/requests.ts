// Models sent to the 3D editor from outside it (an agent's request): the
// workspace opens the latest one, whether or not it is in front.
import { createStore } from 'zustand/vanilla';
import type { ModelSource } from './modelSource';

export const threeDRequests = createStore<{ model: ModelSource | null; serial: number }>(() => ({ model: null, serial: 0 }));

export function openModelInEditor(model: ModelSource): void {
  threeDRequests.setState((s) => ({ model, serial: s.serial + 1 }));
}
