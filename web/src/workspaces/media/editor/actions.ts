// Changes to the front tab, each one undo step, and the opening of pictures as
// tabs or layers. Every change schedules a session write.
import { docState, insertAbove, newId, newTab, pixelsLayer, pushStep, redo, tabAssets, undo, type History, type PixelsStepData, type Step, type Tab } from './doc';
import { decodePicture } from '../../../ui/raster';
import { dropTab, editorStore, frontTab, putTab, redraw, renameInTabs, replaceDoc, setEditor } from './store';
import { keepPixels, keepStroke, releaseSoon, setLivePixelsHooks } from './livePixels';
import type { Stroke } from './paintChain';
import { ensureLoaded, flushSave, loadTabAssets, saveSession, scheduleSave, sessionChanged } from './session';
import { editRefusal } from './bounds';

function replace(id: string, doc: Tab): void {
  replaceDoc(id, doc);
  scheduleSave();
}

/** Changes the tab without an undo step (the view, the selection). */
export function updateTab(id: string, change: (tab: Tab) => Tab): void {
  const entry = editorStore.getState().tabs.find((t) => t.doc.id === id);
  // a picture the editor keeps closed is never changed: it is written back as it is stored
  if (entry && !entry.held) replace(id, change(entry.doc));
}

/**
 * The last change made with a `coalesce` key, and where in its tab's history
 * the step it made lies (steps ever made up to it, let go ones counted).
 */
let lastCoalesce: { key: string; tab: string; at: number; place: number } | null = null;

const placeOfLast = (history: History): number => history.dropped + history.done.length;

/**
 * One change of the layer stack as an undo step. Changes with the same
 * `coalesce` key in quick succession (a slider dragged) make one step. A
 * change that would take the picture past the editor's bounds is refused in
 * a sentence (answered, and shown on the editor); null when it was made.
 */
export function commitDoc(label: string, change: (tab: Tab) => Tab, coalesce?: string): string | null {
  const entry = frontTab();
  if (!entry || entry.held) return null;
  const tab = entry.doc;
  const next = change(tab);
  if (next === tab) return null;
  const refusal = editRefusal(tab.layers, next.layers, label);
  if (refusal) {
    setEditor({ said: refusal });
    return refusal;
  }
  const now = Date.now();
  const last = tab.history.done.at(-1);
  // Only the step the last change of this key made is joined: after an undo or
  // a jump back in the history the step on top is another one, and what it did
  // stays its own (a redo brings the same step back, and it may be joined).
  const joined =
    !!coalesce &&
    !!lastCoalesce &&
    lastCoalesce.key === coalesce &&
    lastCoalesce.tab === tab.id &&
    now - lastCoalesce.at < 1200 &&
    last?.kind === 'doc' &&
    placeOfLast(tab.history) === lastCoalesce.place;
  const before = joined ? (last!.data as { before: unknown }).before : docState(tab);
  const step: Step = { label, kind: 'doc', data: { before, after: docState(next) } };
  if (joined) {
    const done = [...tab.history.done.slice(0, -1), step];
    lastCoalesce = { key: coalesce!, tab: tab.id, at: now, place: placeOfLast(tab.history) };
    replace(tab.id, { ...next, history: { ...tab.history, done, undone: [] } });
    return null;
  }
  const history = pushStep(tab.history, step);
  lastCoalesce = coalesce ? { key: coalesce, tab: tab.id, at: now, place: placeOfLast(history) } : null;
  replace(tab.id, { ...next, history });
  return null;
}

/**
 * New pixels (or a new mask) for one layer, as an undo step, at once: the
 * canvas is the layer's from this moment (it must not be drawn on again);
 * its encoding and upload follow behind.
 */
export function commitPixels(layerId: string, target: 'pixels' | 'mask', canvas: HTMLCanvasElement, label: string, tabId?: string): void {
  commitNamed(layerId, target, () => keepPixels(canvas), label, tabId);
}

/** A stroke's pixels on one layer as an undo step, at once; encoding and upload follow behind. */
export function commitStroke(layerId: string, target: 'pixels' | 'mask', stroke: Stroke, label: string, tabId?: string): void {
  commitNamed(layerId, target, () => keepStroke(stroke), label, tabId);
}

function commitNamed(layerId: string, target: 'pixels' | 'mask', name: () => string, label: string, tabId?: string): void {
  const entry = tabId ? editorStore.getState().tabs.find((t) => t.doc.id === tabId) : frontTab();
  if (!entry) return;
  const tab = entry.doc;
  const layer = tab.layers.find((l) => l.id === layerId);
  if (!layer) return;
  const after = name();
  const data: PixelsStepData = { layer: layerId, target, before: { asset: layer[target] ?? null }, after: { asset: after } };
  const layers = tab.layers.map((l) => (l.id === layerId ? { ...l, [target]: after } : l));
  lastCoalesce = null;
  replace(tab.id, { ...tab, layers, history: pushStep(tab.history, { label, kind: 'pixels', data }) });
  redraw();
}

setLivePixelsHooks({
  names: () => new Set(editorStore.getState().tabs.flatMap((t) => [...tabAssets(t.doc)])),
  shown: () => editorStore.getState().tabs.flatMap((t) => t.doc.layers.flatMap((l) => [l.pixels, l.mask].filter((n): n is string => !!n))),
  renamed: (name, hash) => {
    if (renameInTabs(name, hash)) scheduleSave();
  },
  failed: (error) => {
    if (error) setEditor({ save: { phase: 'failed', error } });
  },
});

// a tab closed, a project left, a step let go: the pictures only they named are let go too
editorStore.subscribe((now, before) => {
  if (now.tabs !== before.tabs || now.project !== before.project) releaseSoon();
});

function afterHistory(tab: Tab): void {
  const project = editorStore.getState().project;
  replace(tab.id, tab);
  if (project) void loadTabAssets(project.id, tab);
}

export function undoFront(): void {
  const entry = frontTab();
  const back = entry && undo(entry.doc);
  if (back) afterHistory(back);
}

export function redoFront(): void {
  const entry = frontTab();
  const again = entry && redo(entry.doc);
  if (again) afterHistory(again);
}

export function showTab(id: string): void {
  if (editorStore.getState().front === id) return;
  setEditor({ front: id });
  ensureLoaded(id);
  sessionChanged();
}

const unsavedTab = (id: string) => {
  const entry = editorStore.getState().tabs.find((t) => t.doc.id === id);
  return entry && entry.rev !== entry.savedRev ? entry : null;
};

/**
 * Closes a tab. A saved picture keeps its file, so its changes not yet
 * written go there first (the write that closes it would leave the file as
 * last written); when they cannot be written, it closes only when the user
 * says so.
 */
export async function closeTab(id: string): Promise<void> {
  if (unsavedTab(id)?.doc.kept) {
    await flushSave();
    if (unsavedTab(id)) await saveSession();
    const still = unsavedTab(id);
    if (!editorStore.getState().tabs.some((t) => t.doc.id === id)) return;
    if (still) {
      const save = editorStore.getState().save;
      const why = save.phase === 'failed' ? `: ${save.error}` : '.';
      if (!window.confirm(`${still.doc.title || 'This picture'} has changes that are not saved in its file${why}\n\nClose it and lose them?`)) return;
    }
  }
  dropTab(id);
  sessionChanged();
}

export interface Landed {
  as: 'tab' | 'layer';
  tab: string;
  title: string;
  layer?: string;
  width: number;
  height: number;
}

/** Adds a whole tab (a saved file opened again, say), in front or behind. */
export function addTab(doc: Tab, inFront: boolean): void {
  putTab(doc, inFront);
  scheduleSave();
}

/**
 * Opens a picture as a tab of its own, or as a layer just above the active
 * layer of the front tab (centred, one undo step; a tab when none is open).
 * `inFront` brings a new tab forward within the editor.
 */
export async function openPicture(blob: Blob, title: string, options: { as?: 'tab' | 'layer'; source?: unknown; inFront?: boolean } = {}): Promise<Landed> {
  const canvas = await decodePicture(blob);
  const pixels = keepPixels(canvas);
  const front = frontTab();
  if (options.as === 'layer' && front && !front.held) {
    const tab = front.doc;
    const x = Math.round((tab.width - canvas.width) / 2);
    const y = Math.round((tab.height - canvas.height) / 2);
    const layer = pixelsLayer(newId('layer'), title, canvas.width, canvas.height, pixels, x, y);
    setEditor({ front: tab.id });
    const refusal = commitDoc(`Add ${title}`, (t) => ({ ...t, layers: insertAbove(t.layers, layer, t.active_layer_id), active_layer_id: layer.id }));
    if (refusal) throw new Error(refusal);
    redraw();
    return { as: 'layer', tab: tab.title ?? 'Untitled', title, layer: layer.id, width: canvas.width, height: canvas.height };
  }
  const doc = newTab(title, canvas.width, canvas.height, pixels, options.source);
  addTab(doc, options.inFront ?? true);
  redraw();
  return { as: 'tab', tab: doc.id, title, width: canvas.width, height: canvas.height };
}
