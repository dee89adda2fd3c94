// The picture editor's state, kept outside any screen: requests from agents
// and the media-open route land in it even while the Media workspace is hidden.
import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';
import type { ReadProgress } from '../../../platform/workerJob';
import { renameAssets, type Layer, type Tab } from './doc';

export type Tool = 'move' | 'brush' | 'eraser' | 'heal' | 'rect' | 'ellipse' | 'lasso' | 'crop';

export interface EditorTab {
  doc: Tab;
  /** Bumped by every change; the saver compares it with what it last saved. */
  rev: number;
  savedRev: number;
  /** Assets still being read from the project. */
  loading: boolean;
  /** Why the editor does not open this picture (it is over the editor's bounds); it stays in the session as stored. */
  held?: string;
  /** The project's copy as this window last read or wrote it, with its revision; none for a tab never written. */
  base?: Tab | null;
  /**
   * The project's newer copy, written by another window, when this window's
   * changes cannot be laid over it: the tab is not written until the user
   * chooses.
   */
  conflict?: Tab;
}

export interface EditorProject {
  id: string;
  name: string;
}

export type SaveState = { phase: 'idle' } | { phase: 'saving' } | { phase: 'saved'; at: number } | { phase: 'failed'; error: string };

export interface EditorState {
  project: EditorProject | null;
  opening: 'idle' | 'loading' | { error: string };
  /** How far the session being opened has been read: its bytes, then the check of its pictures. */
  openProgress: ReadProgress | null;
  tabs: EditorTab[];
  front: string | null;
  tool: Tool;
  /** The layers (by id) whose mask the brush paints; every other layer takes paint on its pixels. */
  onMask: Record<string, true>;
  color: string;
  size: number;
  hardness: number;
  save: SaveState;
  /** Bumped when decoded pictures arrive, so the stage draws again. */
  drawn: number;
  filterOpen: boolean;
  /** A sentence about an edit the editor refused, shown until the next one. */
  said: string | null;
  /**
   * A sentence about pictures the open project no longer holds: it tells of
   * something lost rather than of an edit, so the next stroke leaves it, and
   * it stays until the user dismisses it or another project opens.
   */
  lost: string | null;
}

export const editorStore = createStore<EditorState>(() => ({
  project: null,
  opening: 'idle',
  openProgress: null,
  tabs: [],
  front: null,
  tool: 'brush',
  onMask: {},
  color: '#e05a47',
  size: 24,
  hardness: 0.8,
  save: { phase: 'idle' },
  drawn: 0,
  filterOpen: false,
  said: null,
  lost: null,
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

/** What the brush paints on a layer: its mask where the user chose it (or where the layer has nothing else), else its pixels. */
export function brushTarget(layer: Layer, state: EditorState = editorStore.getState()): 'pixels' | 'mask' {
  if (!layer.mask) return 'pixels';
  return layer.kind !== 'pixels' || state.onMask[layer.id] ? 'mask' : 'pixels';
}

/** The brush on a layer's mask (true) or its pixels. */
export function paintMask(layerId: string, on: boolean): void {
  editorStore.setState((s) => {
    const onMask = { ...s.onMask };
    if (on) onMask[layerId] = true;
    else delete onMask[layerId];
    return { onMask };
  });
}

/** A tab's document replaced by a change: one more revision to save. */
export function replaceDoc(id: string, doc: Tab): void {
  editorStore.setState((s) => ({ tabs: s.tabs.map((t) => (t.doc.id === id ? { ...t, doc, rev: t.rev + 1 } : t)) }));
}

/** A picture's new name in every tab that names it: one more revision of each such tab. */
export function renameInTabs(from: string, to: string): boolean {
  let any = false;
  editorStore.setState((s) => ({
    tabs: s.tabs.map((t) => {
      const doc = renameAssets(t.doc, (name) => (name === from ? to : name));
      if (doc === t.doc) return t;
      any = true;
      return { ...t, doc, rev: t.rev + 1 };
    }),
  }));
  return any;
}

/** A tab's document shown as it is in the middle of a gesture (no revision: the gesture's end commits one). */
export function showDoc(id: string, doc: Tab): void {
  editorStore.setState((s) => ({ tabs: s.tabs.map((t) => (t.doc.id === id ? { ...t, doc } : t)) }));
}

/** Adds a whole tab (or puts it last again), in front when asked or when none is. */
export function putTab(doc: Tab, inFront: boolean): void {
  editorStore.setState((s) => ({
    tabs: [...s.tabs.filter((t) => t.doc.id !== doc.id), { doc, rev: 1, savedRev: 0, loading: false }],
    front: inFront || !s.front ? doc.id : s.front,
  }));
}

/** Drops a tab; the one beside it comes to the front when it was in front. */
export function dropTab(id: string): void {
  editorStore.setState((s) => {
    const tabs = s.tabs.filter((t) => t.doc.id !== id);
    const at = s.tabs.findIndex((t) => t.doc.id === id);
    const front = s.front === id ? (tabs[Math.min(at, tabs.length - 1)]?.doc.id ?? null) : s.front;
    return { tabs, front };
  });
}

/** Every tab as `change` makes it (the tab itself where it changes nothing). */
export function changeTabs(change: (tab: EditorTab) => EditorTab): void {
  editorStore.setState((s) => ({ tabs: s.tabs.map(change) }));
}

/** A tab replaced, with a new tab right after it. */
export function replaceWithCopy(id: string, tab: EditorTab, copy: Tab): void {
  editorStore.setState((s) => ({ tabs: s.tabs.flatMap((t) => (t.doc.id === id ? [tab, { doc: copy, rev: 1, savedRev: 0, loading: false }] : [t])) }));
}

export function markTabLoaded(id: string): void {
  editorStore.setState((s) => ({ tabs: s.tabs.map((t) => (t.doc.id === id ? { ...t, loading: false } : t)) }));
}

/**
 * What a session write kept: the tabs as they were sent, with the thumbnails
 * made for them; each tab sent whole (`whole`) is the project's copy at its
 * new revision.
 */
export function markSaved(sent: EditorTab[], made: Map<string, Tab>, whole: Map<string, Tab>, revisions: Record<string, string>): void {
  editorStore.setState((s) => ({
    tabs: s.tabs.map((t) => {
      const was = sent.find((x) => x.doc.id === t.doc.id);
      const full = made.get(t.doc.id);
      if (!was) return t;
      const doc = full && t.rev === was.rev ? { ...t.doc, thumb: full.thumb } : t.doc;
      const written = whole.get(t.doc.id);
      const revision = revisions[t.doc.id];
      const base = written && revision ? { ...written, revision } : t.base;
      return { ...t, doc, base, savedRev: was.loading || was.conflict ? t.savedRev : was.rev };
    }),
    save: { phase: 'saved', at: Date.now() },
  }));
}

export function redraw(): void {
  editorStore.setState((s) => ({ drawn: s.drawn + 1 }));
}
