// The run view shared by the canvas and its node drawings: each node reads
// only its own slice, so streaming text does not redraw the whole canvas.
import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';
import { emptyRunView, type RunView } from './runDisplay';

export const runStore = createStore<RunView>(() => emptyRunView());

export function useRun<T>(select: (view: RunView) => T): T {
  return useStore(runStore, select);
}
