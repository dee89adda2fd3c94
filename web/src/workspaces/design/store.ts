// The design editor's state, outside any screen: the open document, its file,
// the undo history, the selection and the view of the canvas.
import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';
import type { ReadProgress } from '../../platform/workerJob';
import { emptyDesign, type DesignDoc } from './model';
import { emptyHistory, type History } from './history';
import type { Clip } from './ops';
import type { Guide } from './snap';

export type Tool = 'select' | 'hand' | 'frame' | 'rect' | 'ellipse' | 'line' | 'text';

export interface View {
  /** Screen = canvas × zoom + pan. */
  panX: number;
  panY: number;
  zoom: number;
}

export type Opened =
  | { state: 'none' }
  | { state: 'loading'; path: string; progress: ReadProgress | null }
  | { state: 'failed'; path: string; error: string }
  /** Remembered, and not opened again at start: `why` says so. */
  | { state: 'held'; path: string; why: string }
  | { state: 'open'; path: string };

export type SaveState = { phase: 'idle' } | { phase: 'saving' } | { phase: 'failed'; error: string };

export interface DesignState {
  opened: Opened;
  doc: DesignDoc;
  /** The document as last written (or read); the file is unsaved while `doc` is another. */
  savedDoc: DesignDoc;
  history: History;
  selection: string[];
  tool: Tool;
  view: View;
  clip: Clip | null;
  save: SaveState;
  guides: Guide[];
  /** A short sentence about the last thing done or refused. */
  note: string | null;
}

const blank = emptyDesign();

export const designStore = createStore<DesignState>(() => ({
  opened: { state: 'none' },
  doc: blank,
  savedDoc: blank,
  history: emptyHistory(),
  selection: [],
  tool: 'select',
  view: { panX: 40, panY: 40, zoom: 0.5 },
  clip: null,
  save: { phase: 'idle' },
  guides: [],
  note: null,
}));

export function useDesign<T>(pick: (s: DesignState) => T): T {
  return useStore(designStore, pick);
}

export function setDesign(patch: Partial<DesignState>): void {
  designStore.setState(patch);
}

export const isDirty = (s: DesignState = designStore.getState()) => s.opened.state === 'open' && s.doc !== s.savedDoc;
