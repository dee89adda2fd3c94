// Changes to the front tab, each one undo step, and the opening of pictures as
// tabs or layers. Every change schedules a session write.
import { docState, insertAbove, newId, newTab, pixelsLayer, pushStep, redo, undo, type PixelsStepData, type Tab } from './doc';
import { decodePicture, storeCanvas } from '../../../ui/raster';
import { dropTab, editorStore, frontTab, putTab, redraw, replaceDoc, setEditor } from './store';
import { loadTabAssets, scheduleSave, sessionChanged } from './session';

function replace(id: string, doc: Tab): void {
  replaceDoc(id, doc);
  scheduleSave();
}

/** Changes the tab without an undo step (the view, the selection). */
export function updateTab(id: string, change: (tab: Tab) => Tab): void {
  const entry = editorStore.getState().tabs.find((t) => t.doc.id === id);
  if (entry) replace(id, change(entry.doc));
}

let lastCoalesce: { key: string; tab: string; at: number } | null = null;

/**
 * One change of the layer stack as an undo step. Changes with the same
 * `coalesce` key in quick succession (a slider dragged) make one step.
 */
export function commitDoc(label: string, change: (tab: Tab) => Tab, coalesce?: string): void {
  const entry = frontTab();
  if (!entry) return;
  const tab = entry.doc;
  const next = change(tab);
  if (next === tab) return;
  const now = Date.now();
  const last = tab.history.done.at(-1);
  const joined = coalesce && lastCoalesce && lastCoalesce.key === coalesce && lastCoalesce.tab === tab.id && now - lastCoalesce.at < 1200 && last?.kind === 'doc';
  lastCoalesce = coalesce ? { key: coalesce, tab: tab.id, at: now } : null;
  if (joined) {
    const before = (last!.data as { before: unknown }).before;
    const done = [...tab.history.done.slice(0, -1), { label, kind: 'doc' as const, data: { before, after: docState(next) } }];
    replace(tab.id, { ...next, history: { ...tab.history, done, undone: [] } });
    return;
  }
  replace(tab.id, { ...next, history: pushStep(tab.history, { label, kind: 'doc', data: { before: docState(tab), after: docState(next) } }) });
}

/** New pixels (or a new mask) for one layer, as an undo step. */
export async function commitPixels(layerId: string, target: 'pixels' | 'mask', canvas: HTMLCanvasElement, label: string, tabId?: string): Promise<void> {
  const hash = await storeCanvas(canvas);
  const entry = tabId ? editorStore.getState().tabs.find((t) => t.doc.id === tabId) : frontTab();
  if (!entry) return;
  const tab = entry.doc;
  const layer = tab.layers.find((l) => l.id === layerId);
  if (!layer) return;
  const before = layer[target] ?? null;
  if (before === hash) return;
  const data: PixelsStepData = { layer: layerId, target, before: { asset: before }, after: { asset: hash } };
  const layers = tab.layers.map((l) => (l.id === layerId ? { ...l, [target]: hash } : l));
  lastCoalesce = null;
  replace(tab.id, { ...tab, layers, history: pushStep(tab.history, { label, kind: 'pixels', data }) });
  redraw();
}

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
  sessionChanged();
}

export function closeTab(id: string): void {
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
  const hash = await storeCanvas(canvas);
  const front = frontTab();
  if (options.as === 'layer' && front) {
    const tab = front.doc;
    const x = Math.round((tab.width - canvas.width) / 2);
    const y = Math.round((tab.height - canvas.height) / 2);
    const layer = pixelsLayer(newId('layer'), title, canvas.width, canvas.height, hash, x, y);
    setEditor({ front: tab.id });
    commitDoc(`Add ${title}`, (t) => ({ ...t, layers: insertAbove(t.layers, layer, t.active_layer_id), active_layer_id: layer.id }));
    redraw();
    return { as: 'layer', tab: tab.title ?? 'Untitled', title, layer: layer.id, width: canvas.width, height: canvas.height };
  }
  const doc = newTab(title, canvas.width, canvas.height, hash, options.source);
  addTab(doc, options.inFront ?? true);
  redraw();
  return { as: 'tab', tab: doc.id, title, width: canvas.width, height: canvas.height };
}
