// The picture editor's state, kept outside any screen: requests from agents
// and the media-open route land in it even while the Media workspace is hidden.
import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';
import type { Tab } from './doc';

export type Tool = 'move' | 'brush' | 'eraser' | 'heal' | 'rect' | 'ellipse' | 'lasso' | 'crop';

export interface EditorTab {
  doc: Tab;
  /** Bumped by every change; the saver compares it with what it last saved. */
  rev: number;
  savedRev: number;
  /** Assets still being read from the project. */
  loading: boolean;
}

export interface EditorProject {
  id: string;
  name: string;
}

export type SaveState = { phase: 'idle' } | { phase: 'saving' } | { phase: 'saved'; at: number } | { phase: 'failed'; error: string };

export interface EditorState {
  project: EditorProject | null;
  opening: 'idle' | 'loading' | { error: string };
  tabs: EditorTab[];
  front: string | null;
  tool: Tool;
  paintOn: 'pixels' | 'mask';
  color: string;
  size: number;
  hardness: number;
  save: SaveState;
  /** Bumped when decoded pictures arrive, so the stage draws again. */
  drawn: number;
  filterOpen: boolean;
}

export const editorStore = createStore<EditorState>(() => ({
  project: null,
  opening: 'idle',
  tabs: [],
  front: null,
  tool: 'brush',
  paintOn: 'pixels',
  color: '#e05a47',
  size: 24,
  hardness: 0.8,
  save: { phase: 'idle' },
  drawn: 0,
  filterOpen: false,
}));

export function useEditor<T>(pick: (s: EditorState) => T): T {
  return useStore(editorStore, pick);
}

export function frontTab(state: EditorState = editorStore.getState()): EditorTab | null {
  return state.tabs.find((t) => t.doc.id === state.front) ?? null;
}

export function setEditor(patch: Partial<EditorState>): void {
  editorStore.setState(patch);
}

export function redraw(): void {
  editorStore.setState((s) => ({ drawn: s.drawn + 1 }));
}
