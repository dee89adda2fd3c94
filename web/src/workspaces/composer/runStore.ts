// The run view shared by the canvas and its node drawings: each node reads
// only its own slice, so streaming text does not redraw the whole canvas.
import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';
import { emptyRunView, feedRun, startingView, stoppedView, type RunView } from './runDisplay';

export const runStore = createStore<RunView>(() => emptyRunView());

/** No run shown. */
export function clearRun(): void {
  runStore.setState(emptyRunView(), true);
}

export function startRun(): void {
  runStore.setState(startingView(), true);
}

/** One message of the run's stream, read into the view. */
export function feedRunView(message: Parameters<typeof feedRun>[1], nodes: Parameters<typeof feedRun>[2], edges: Parameters<typeof feedRun>[3]): void {
  runStore.setState(feedRun(runStore.getState(), message, nodes, edges), true);
}

export function failRun(error: string): void {
  runStore.setState({ phase: 'failed', error });
}

export function stopRunView(): void {
  runStore.setState(stoppedView(runStore.getState()), true);
}

export function useRun<T>(select: (view: RunView) => T): T {
  return useStore(runStore, select);
}
