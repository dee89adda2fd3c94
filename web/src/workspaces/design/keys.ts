// The design editor's keys, as users of other design tools expect them.
import { copySelection, cutSelection, deleteSelection, duplicateSelection, groupSelection, nudgeSelection, paste, redo, restackSelection, select, undo, ungroupSelection } from './actions';
import { findLayer } from './geometry';
import { saveDesign } from './file';
import { designStore, setDesign, type Tool } from './store';
import { zoomBy, zoomKey } from './view';

const TOOL_KEYS: Record<string, Tool> = { v: 'select', h: 'hand', f: 'frame', a: 'frame', r: 'rect', o: 'ellipse', l: 'line', t: 'text' };

let space = false;
/** Whether the space bar is down: a drag then pans, as in other design tools. */
export const spaceHeld = () => space;

function typing(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  return !!el && (el.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(el.tagName));
}

/** The same-level neighbours of the selection (or every frame's top layers) for select-all. */
function everything(): string[] {
  const { doc, selection } = designStore.getState();
  const first = selection[0] ? findLayer(doc, selection[0]) : null;
  if (first) return first.siblings.map((l) => l.id);
  const frame = doc.frames.find((f) => selection.includes(f.id));
  return frame ? frame.layers.map((l) => l.id) : doc.frames.map((f) => f.id);
}

/** Handles one key press; true when it was the editor's. */
export function designKey(e: KeyboardEvent): boolean {
  if (e.type === 'keyup') {
    if (e.key === ' ') space = false;
    return false;
  }
  const mod = e.ctrlKey || e.metaKey;
  const key = e.key.toLowerCase();
  if (mod && key === 's') {
    void saveDesign();
    return true;
  }
  if (typing(e.target)) return false;
  if (designStore.getState().opened.state !== 'open') return false;
  if (e.key === ' ') {
    space = true;
    return true;
  }
  if (mod) {
    if (key === 'z' && e.shiftKey) redo();
    else if (key === 'z') undo();
    else if (key === 'y') redo();
    else if (key === 'd') duplicateSelection();
    else if (key === 'g' && e.shiftKey) ungroupSelection();
    else if (key === 'g') groupSelection();
    else if (key === 'c') copySelection();
    else if (key === 'x') cutSelection();
    else if (key === 'v') paste();
    else if (key === 'a') select(everything());
    else if (e.key === ']') restackSelection(e.shiftKey ? 'front' : 'forward');
    else if (e.key === '[') restackSelection(e.shiftKey ? 'back' : 'backward');
    else if (e.key === '=' || e.key === '+') zoomBy(1.25);
    else if (e.key === '-') zoomBy(0.8);
    else return false;
    return true;
  }
  if (e.altKey) return false;
  const step = e.shiftKey ? 10 : 1;
  const arrows: Record<string, [number, number]> = { ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, -step], ArrowDown: [0, step] };
  const arrow = arrows[e.key];
  if (arrow) {
    nudgeSelection(arrow[0], arrow[1]);
    return true;
  }
  if (e.key === 'Delete' || e.key === 'Backspace') {
    deleteSelection();
    return true;
  }
  if (e.key === 'Escape') {
    setDesign({ selection: [], tool: 'select' });
    return true;
  }
  if (e.key === '+' || e.key === '=') {
    zoomBy(1.25);
    return true;
  }
  if (e.key === '-') {
    zoomBy(0.8);
    return true;
  }
  // shift+0/1/2 as well, where the keyboard gives the digit in `code`
  const digit = /^Digit(\d)$/.exec(e.code)?.[1] ?? (/^\d$/.test(e.key) ? e.key : null);
  if (digit && zoomKey(digit)) return true;
  const tool = !e.shiftKey ? TOOL_KEYS[key] : undefined;
  if (tool) {
    setDesign({ tool });
    return true;
  }
  return false;
}
