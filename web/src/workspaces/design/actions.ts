// Every change to the open document goes through here, one undo step each.
import { allIds, findFrame, findLayer } from './geometry';
import { stepBack, stepForward, record } from './history';
import { editRefusal, type DesignDoc } from './model';
import { copyItems, duplicateItems, groupItems, moveItems, pasteClip, removeItems, restackItems, ungroupItems, type Restack } from './ops';
import { designStore, setDesign } from './store';

let coalescing: { key: string; at: number } | null = null;
const COALESCE_MS = 1000;

/**
 * The document changed as one undo step named `label`. Changes with the same
 * `coalesce` key in quick succession (typing a value, a slider) make one step.
 */
export function commit(label: string, change: (doc: DesignDoc) => DesignDoc, coalesce?: string, selection?: string[]): void {
  const s = designStore.getState();
  if (s.opened.state !== 'open') return;
  const next = change(s.doc);
  if (next === s.doc) return;
  const refusal = editRefusal(s.doc, next, label);
  if (refusal) return setDesign({ note: refusal });
  const now = Date.now();
  const joined = !!coalesce && coalescing?.key === coalesce && now - coalescing.at < COALESCE_MS && s.history.past.length > 0;
  coalescing = coalesce ? { key: coalesce, at: now } : null;
  const history = joined ? { past: s.history.past, future: [] } : record(s.history, label, s.doc);
  setDesign({ doc: next, history, guides: [], ...(selection ? { selection } : {}) });
}

// A drag shows each move at once and makes one undo step when it ends.
let dragBase: DesignDoc | null = null;

export function dragTo(next: DesignDoc): void {
  const s = designStore.getState();
  dragBase ??= s.doc;
  setDesign({ doc: next });
}

export function dragBaseDoc(): DesignDoc {
  return dragBase ?? designStore.getState().doc;
}

export function endDrag(label: string): void {
  const s = designStore.getState();
  const before = dragBase;
  dragBase = null;
  coalescing = null;
  if (!before || before === s.doc) return setDesign({ guides: [] });
  setDesign({ history: record(s.history, label, before), guides: [] });
}

function keepSelection(doc: DesignDoc, selection: string[]): string[] {
  const ids = allIds(doc);
  return selection.filter((id) => ids.has(id));
}

/** One step through the history, back or forward; the selection keeps what still exists. */
function travel(step: typeof stepBack, done: string): void {
  const s = designStore.getState();
  const moved = step(s.history, s.doc);
  if (!moved) return;
  coalescing = null;
  setDesign({ doc: moved.doc, history: moved.history, selection: keepSelection(moved.doc, s.selection), note: `${done} ${moved.label.toLowerCase()}.`, guides: [] });
}

export const undo = () => travel(stepBack, 'Undid');
export const redo = () => travel(stepForward, 'Redid');

export function select(ids: string[]): void {
  setDesign({ selection: ids });
}

/** Shift-click: in or out of the selection. */
export function toggleSelected(id: string): void {
  const { selection } = designStore.getState();
  select(selection.includes(id) ? selection.filter((s) => s !== id) : [...selection, id]);
}

const selected = () => new Set(designStore.getState().selection);

export function deleteSelection(): void {
  const ids = selected();
  if (ids.size) commit(ids.size === 1 ? 'Delete layer' : `Delete ${ids.size} items`, (d) => removeItems(d, ids), undefined, []);
}

export function duplicateSelection(): void {
  const s = designStore.getState();
  const made = duplicateItems(s.doc, new Set(s.selection));
  if (made.ids.length) commit('Duplicate', () => made.doc, undefined, made.ids);
}

export function nudgeSelection(dx: number, dy: number): void {
  const s = designStore.getState();
  const ids = new Set(s.selection.filter((id) => !isLocked(s.doc, id)));
  if (ids.size) commit('Move', (d) => moveItems(d, ids, dx, dy), 'nudge');
}

export function groupSelection(): void {
  const s = designStore.getState();
  const made = groupItems(s.doc, s.selection);
  if (!made) return setDesign({ note: s.selection.length ? 'Only layers side by side in one frame or group can be grouped.' : 'Select the layers to group first.' });
  commit('Group', () => made.doc, undefined, [made.id]);
}

export function ungroupSelection(): void {
  const s = designStore.getState();
  const made = ungroupItems(s.doc, new Set(s.selection));
  if (made.ids.length) commit('Ungroup', () => made.doc, undefined, made.ids);
}

export function restackSelection(how: Restack): void {
  const ids = selected();
  const labels: Record<Restack, string> = { forward: 'Bring forward', backward: 'Send backward', front: 'Bring to front', back: 'Send to back' };
  if (ids.size) commit(labels[how], (d) => restackItems(d, ids, how));
}

export function copySelection(): boolean {
  const s = designStore.getState();
  const clip = copyItems(s.doc, new Set(s.selection));
  if (clip) setDesign({ clip, note: 'Copied.' });
  return !!clip;
}

export function cutSelection(): void {
  if (copySelection()) deleteSelection();
}

/** Pastes into the selected frame (or the selected layer's frame), else where the layers came from. */
export function paste(): void {
  const s = designStore.getState();
  if (!s.clip) return;
  const first = s.selection[0];
  const into = first ? (findFrame(s.doc, first)?.id ?? findLayer(s.doc, first)?.frame.id ?? null) : null;
  const made = pasteClip(s.doc, s.clip, into);
  if (made.ids.length) commit('Paste', () => made.doc, undefined, made.ids);
}

export function isLocked(doc: DesignDoc, id: string): boolean {
  const found = findLayer(doc, id);
  return !!found && (found.layer.locked || !!found.parent?.locked);
}
