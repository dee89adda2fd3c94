// The tools and the picture's commands: painting and selection tools, brush
// settings, undo and redo, filters, cropping, copy and paste, export.
import { Brush, Crop, Eraser, Lasso, Move, Redo2, RectangleHorizontal, Circle, Undo2, Bandage, Scissors, SquareDashed } from 'lucide-react';
import { PIXEL_FILTERS } from '../../../services/pixelFilters';
import { selectionBounds, type Tab } from './doc';
import { editorStore, setEditor, useEditor, type Tool } from './store';
import { redoFront, undoFront, updateTab } from './actions';
import { cropTo } from './Stage';

const TOOLS: { id: Tool; label: string; key: string; icon: typeof Brush }[] = [
  { id: 'move', label: 'Move', key: 'V', icon: Move },
  { id: 'brush', label: 'Brush', key: 'B', icon: Brush },
  { id: 'eraser', label: 'Eraser', key: 'E', icon: Eraser },
  { id: 'heal', label: 'Healing brush', key: 'J', icon: Bandage },
  { id: 'rect', label: 'Rectangle selection', key: 'M', icon: RectangleHorizontal },
  { id: 'ellipse', label: 'Ellipse selection', key: 'O', icon: Circle },
  { id: 'lasso', label: 'Lasso selection', key: 'L', icon: Lasso },
  { id: 'crop', label: 'Crop', key: 'C', icon: Crop },
];

export function toolForKey(key: string): Tool | null {
  return TOOLS.find((t) => t.key.toLowerCase() === key.toLowerCase())?.id ?? null;
}

export function Toolbar({ tab, onFilter, onExport, onCopy, onKeep }: { tab: Tab | null; onFilter: (id: string) => void; onExport: (type: string) => void; onCopy: () => void; onKeep: () => void }) {
  const tool = useEditor((s) => s.tool);
  const color = useEditor((s) => s.color);
  const size = useEditor((s) => s.size);
  const hardness = useEditor((s) => s.hardness);
  const canUndo = !!tab && tab.history.done.length > 0;
  const canRedo = !!tab && tab.history.undone.length > 0;
  const active = tab?.layers.find((l) => l.id === tab.active_layer_id);
  const bounds = selectionBounds(tab?.selection);
  return (
    <div className="editor-toolbar" role="toolbar" aria-label="Picture tools">
      <div className="editor-tool-group" role="radiogroup" aria-label="Tool">
        {TOOLS.map((t) => (
          <button
            key={t.id}
            type="button"
            role="radio"
            aria-checked={tool === t.id}
            aria-label={t.label}
            title={`${t.label} (${t.key})`}
            className="editor-tool"
            onClick={() => setEditor({ tool: t.id })}
          >
            <t.icon size={15} strokeWidth={1.6} aria-hidden="true" />
          </button>
        ))}
      </div>
      <span className="editor-sep" />
      <label className="editor-color" title="Brush colour">
        <input type="color" aria-label="Brush colour" value={color} onChange={(e) => setEditor({ color: e.target.value })} />
      </label>
      <label className="editor-inline-field">
        <span>Size</span>
        <input type="range" min={1} max={300} value={size} aria-label="Brush size" onChange={(e) => setEditor({ size: Number(e.target.value) })} />
        <output>{size}</output>
      </label>
      <label className="editor-inline-field">
        <span>Hardness</span>
        <input type="range" min={0} max={100} value={Math.round(hardness * 100)} aria-label="Brush hardness" onChange={(e) => setEditor({ hardness: Number(e.target.value) / 100 })} />
      </label>
      <span className="editor-sep" />
      <button type="button" className="editor-tool" aria-label="Undo" title="Undo (Ctrl+Z)" disabled={!canUndo} onClick={undoFront}>
        <Undo2 size={15} aria-hidden="true" />
      </button>
      <button type="button" className="editor-tool" aria-label="Redo" title="Redo (Ctrl+Shift+Z)" disabled={!canRedo} onClick={redoFront}>
        <Redo2 size={15} aria-hidden="true" />
      </button>
      <span className="editor-sep" />
      <select
        className="editor-menu"
        aria-label="Filter"
        value=""
        disabled={!tab || active?.kind !== 'pixels' || active.lock_pixels}
        title={active?.kind !== 'pixels' ? 'Filters work on a pixels layer' : active.lock_pixels ? "The layer's pixels are locked" : 'Run a filter on the layer'}
        onChange={(e) => e.target.value && onFilter(e.target.value)}
      >
        <option value="">Filter…</option>
        {[...new Set(PIXEL_FILTERS.map((f) => f.group))].map((group) => (
          <optgroup key={group} label={group}>
            {PIXEL_FILTERS.filter((f) => f.group === group).map((f) => (
              <option key={f.id} value={f.id}>
                {f.label}
              </option>
            ))}
          </optgroup>
        ))}
      </select>
      <button type="button" className="editor-tool" aria-label="Crop to selection" title="Crop to selection" disabled={!bounds} onClick={() => bounds && cropTo(bounds)}>
        <Scissors size={15} aria-hidden="true" />
      </button>
      <button
        type="button"
        className="editor-tool"
        aria-label="Deselect"
        title="Deselect (Esc)"
        disabled={!tab?.selection}
        onClick={() => tab && updateTab(tab.id, (t) => ({ ...t, selection: null }))}
      >
        <SquareDashed size={15} aria-hidden="true" />
      </button>
      <span className="editor-spacer" />
      <select
        className="editor-menu"
        aria-label="Export"
        value=""
        disabled={!tab}
        onChange={(e) => {
          const v = e.target.value;
          if (v === 'copy') onCopy();
          else if (v === 'keep') onKeep();
          else if (v) onExport(v);
        }}
      >
        <option value="">Export…</option>
        <optgroup label="Save as">
          <option value="image/png">PNG</option>
          <option value="image/jpeg">JPEG</option>
          <option value="image/webp">WebP</option>
        </optgroup>
        <option value="copy">Copy to the clipboard</option>
        <option value="keep">Add to my assets</option>
        <option value="open">Open in another app</option>
      </select>
    </div>
  );
}

/** The editor's keys: tools by letter, undo and redo. Typing in a field is left alone. */
export function editorKey(e: KeyboardEvent): boolean {
  const target = e.target as HTMLElement | null;
  if (target && (target.tagName === 'INPUT' || target.tagName === 'TEXTAREA' || target.tagName === 'SELECT' || target.isContentEditable)) return false;
  const mod = e.ctrlKey || e.metaKey;
  if (mod && e.key.toLowerCase() === 'z') {
    if (e.shiftKey) redoFront();
    else undoFront();
    return true;
  }
  if (mod && e.key.toLowerCase() === 'y') {
    redoFront();
    return true;
  }
  if (mod || e.altKey) return false;
  if (e.key === 'Escape') {
    const state = editorStore.getState();
    const tab = state.tabs.find((t) => t.doc.id === state.front);
    if (!tab?.doc.selection) return false;
    updateTab(tab.doc.id, (t) => ({ ...t, selection: null }));
    return true;
  }
  const tool = toolForKey(e.key);
  if (tool) {
    setEditor({ tool });
    return true;
  }
  return false;
}
