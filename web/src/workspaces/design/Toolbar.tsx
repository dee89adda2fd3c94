// The tools, undo and redo, new frames from the presets, and the zoom.
import { Circle, Frame, Hand, Maximize, Minus, MousePointer2, Redo2, Square, Type, Undo2, ZoomIn, ZoomOut } from 'lucide-react';
import { redo, undo } from './actions';
import { newFrame } from './create';
import { FRAME_PRESETS } from './model';
import { setDesign, useDesign, type Tool } from './store';
import { fitView, setZoom, zoomBy } from './view';

const TOOLS: { tool: Tool; label: string; key: string; Icon: typeof Square }[] = [
  { tool: 'select', label: 'Select', key: 'V', Icon: MousePointer2 },
  { tool: 'hand', label: 'Hand', key: 'H', Icon: Hand },
  { tool: 'frame', label: 'Frame', key: 'F', Icon: Frame },
  { tool: 'rect', label: 'Rectangle', key: 'R', Icon: Square },
  { tool: 'ellipse', label: 'Ellipse', key: 'O', Icon: Circle },
  { tool: 'line', label: 'Line', key: 'L', Icon: Minus },
  { tool: 'text', label: 'Text', key: 'T', Icon: Type },
];

export function Toolbar() {
  const tool = useDesign((s) => s.tool);
  const zoom = useDesign((s) => s.view.zoom);
  const canUndo = useDesign((s) => s.history.past.length > 0);
  const canRedo = useDesign((s) => s.history.future.length > 0);
  const undoLabel = useDesign((s) => s.history.past.at(-1)?.label);
  const redoLabel = useDesign((s) => s.history.future[0]?.label);
  return (
    <div className="design-toolbar" role="toolbar" aria-label="Design tools">
      <div className="design-tools" role="radiogroup" aria-label="Tool">
        {TOOLS.map(({ tool: t, label, key, Icon }) => (
          <button key={t} type="button" role="radio" aria-checked={tool === t} aria-label={label} title={`${label} (${key})`} className={tool === t ? 'on' : ''} onClick={() => setDesign({ tool: t })}>
            <Icon size={15} strokeWidth={1.7} aria-hidden="true" />
          </button>
        ))}
      </div>
      <select
        className="design-select"
        aria-label="New frame"
        value=""
        onChange={(e) => {
          const preset = FRAME_PRESETS[Number(e.target.value)];
          if (preset) newFrame(preset.width, preset.height);
          fitView();
        }}
      >
        <option value="">New frame…</option>
        {FRAME_PRESETS.map((p, i) => (
          <option key={p.label} value={i}>
            {p.label} · {p.width}×{p.height}
          </option>
        ))}
      </select>
      <span className="design-spacer" />
      <button type="button" className="studio-icon-button" aria-label="Undo" title={undoLabel ? `Undo ${undoLabel.toLowerCase()} (Ctrl+Z)` : 'Nothing to undo'} disabled={!canUndo} onClick={undo}>
        <Undo2 size={15} />
      </button>
      <button
        type="button"
        className="studio-icon-button"
        aria-label="Redo"
        title={redoLabel ? `Redo ${redoLabel.toLowerCase()} (Ctrl+Shift+Z)` : 'Nothing to redo'}
        disabled={!canRedo}
        onClick={redo}
      >
        <Redo2 size={15} />
      </button>
      <span className="design-divider" />
      <button type="button" className="studio-icon-button" aria-label="Zoom out" title="Zoom out (-)" onClick={() => zoomBy(0.8)}>
        <ZoomOut size={15} />
      </button>
      <button type="button" className="design-zoom" aria-label="Actual size" title="Actual size (0)" onClick={() => setZoom(1)}>
        {Math.round(zoom * 100)}%
      </button>
      <button type="button" className="studio-icon-button" aria-label="Zoom in" title="Zoom in (+)" onClick={() => zoomBy(1.25)}>
        <ZoomIn size={15} />
      </button>
      <button type="button" className="studio-icon-button" aria-label="Fit everything" title="Fit everything (1)" onClick={() => fitView()}>
        <Maximize size={15} />
      </button>
    </div>
  );
}
