// The properties of the selection: a frame's size and ground, a layer's box,
// look and kind-specific settings, and what several selected items share.
import { ArrowDownToLine, ArrowUpToLine, ChevronDown, ChevronUp, Download, Group, Ungroup } from 'lucide-react';
import { commit, groupSelection, restackSelection, ungroupSelection } from './actions';
import { findFrame, findLayer } from './geometry';
import { ColourField, NumberField, SliderField } from './fields';
import { FRAME_PRESETS, LAYER_LABELS, type Frame, type Layer, type TextAlign } from './model';
import { patchFrame, patchLayer, replaceLayer, scaled } from './ops';
import { textHeight } from './look';
import { exportFramePng } from './exportPng';
import { PicturePicker } from './PicturePicker';
import { useDesign } from './store';

const WEIGHTS = [100, 200, 300, 400, 500, 600, 700, 800, 900];
const WEIGHT_NAMES: Record<number, string> = { 100: 'Thin', 200: 'Extra light', 300: 'Light', 400: 'Regular', 500: 'Medium', 600: 'Semi bold', 700: 'Bold', 800: 'Extra bold', 900: 'Black' };

function setLayer(layer: Layer, label: string, patch: Partial<Layer>, key: string): void {
  commit(label, (d) => patchLayer(d, layer.id, patch), `${key}:${layer.id}`);
}

/** Position and size: a group carries its layers along, in proportion. */
function setBox(layer: Layer, patch: Partial<Pick<Layer, 'x' | 'y' | 'width' | 'height'>>, key: string): void {
  const to = { x: layer.x, y: layer.y, width: layer.width, height: layer.height, ...patch };
  commit(key === 'x' || key === 'y' ? 'Move' : 'Resize', (d) => replaceLayer(d, layer.id, layer.kind === 'group' ? scaled(layer, layer, to) : { ...layer, ...to }), `${key}:${layer.id}`);
}

function Arrange() {
  return (
    <div className="design-buttons" role="group" aria-label="Arrange">
      <button type="button" className="studio-icon-button" title="Bring forward (Ctrl+])" aria-label="Bring forward" onClick={() => restackSelection('forward')}>
        <ChevronUp size={14} />
      </button>
      <button type="button" className="studio-icon-button" title="Send backward (Ctrl+[)" aria-label="Send backward" onClick={() => restackSelection('backward')}>
        <ChevronDown size={14} />
      </button>
      <button type="button" className="studio-icon-button" title="Bring to front (Ctrl+Shift+])" aria-label="Bring to front" onClick={() => restackSelection('front')}>
        <ArrowUpToLine size={14} />
      </button>
      <button type="button" className="studio-icon-button" title="Send to back (Ctrl+Shift+[)" aria-label="Send to back" onClick={() => restackSelection('back')}>
        <ArrowDownToLine size={14} />
      </button>
      <button type="button" className="studio-icon-button" title="Group (Ctrl+G)" aria-label="Group" onClick={groupSelection}>
        <Group size={14} />
      </button>
      <button type="button" className="studio-icon-button" title="Ungroup (Ctrl+Shift+G)" aria-label="Ungroup" onClick={ungroupSelection}>
        <Ungroup size={14} />
      </button>
    </div>
  );
}

function FrameProperties({ frame }: { frame: Frame }) {
  const set = (label: string, patch: Partial<Frame>, key: string) => commit(label, (d) => patchFrame(d, frame.id, patch), `${key}:${frame.id}`);
  const preset = FRAME_PRESETS.find((p) => p.width === frame.width && p.height === frame.height);
  return (
    <>
      <label className="design-field design-wide">
        <span>Name</span>
        <input aria-label="Frame name" value={frame.name} onChange={(e) => set('Rename frame', { name: e.target.value }, 'name')} />
      </label>
      <label className="design-field design-wide">
        <span>Size</span>
        <select
          aria-label="Frame size"
          value={preset ? `${preset.width}x${preset.height}` : 'custom'}
          onChange={(e) => {
            const p = FRAME_PRESETS.find((q) => `${q.width}x${q.height}` === e.target.value);
            if (p) set('Resize frame', { width: p.width, height: p.height }, 'preset');
          }}
        >
          {FRAME_PRESETS.map((p) => (
            <option key={p.label} value={`${p.width}x${p.height}`}>
              {p.label} · {p.width}×{p.height}
            </option>
          ))}
          <option value="custom" disabled>
            Custom
          </option>
        </select>
      </label>
      <div className="design-grid">
        <NumberField label="X" value={frame.x} onChange={(x) => set('Move frame', { x }, 'x')} />
        <NumberField label="Y" value={frame.y} onChange={(y) => set('Move frame', { y }, 'y')} />
        <NumberField label="W" value={frame.width} min={1} onChange={(width) => set('Resize frame', { width }, 'w')} />
        <NumberField label="H" value={frame.height} min={1} onChange={(height) => set('Resize frame', { height }, 'h')} />
      </div>
      <ColourField label="Fill" value={frame.fill} allowNone={false} onChange={(fill) => fill && set('Frame fill', { fill }, 'fill')} />
      <PicturePicker frameId={frame.id} />
      <div className="design-buttons">
        <button type="button" className="studio-button" onClick={() => void exportFramePng(frame.id, 1)}>
          <Download size={14} aria-hidden="true" /> Export PNG
        </button>
        <button type="button" className="studio-button" onClick={() => void exportFramePng(frame.id, 2)}>
          2×
        </button>
      </div>
    </>
  );
}

function TextProperties({ layer }: { layer: Layer }) {
  const setText = (patch: Partial<Layer>, key: string) => {
    const next = { ...layer, ...patch };
    setLayer(layer, 'Text', { ...patch, height: Math.max(layer.height, textHeight(next)) }, key);
  };
  return (
    <>
      <label className="design-field design-wide">
        <span>Text</span>
        <textarea aria-label="Text" rows={3} value={layer.text} onChange={(e) => setText({ text: e.target.value }, 'text')} />
      </label>
      <NumberField label="Font size" value={layer.fontSize ?? 24} min={1} max={2000} suffix="px" onChange={(fontSize) => setText({ fontSize }, 'size')} />
      <label className="design-field design-wide">
        <span>Weight</span>
        <select aria-label="Weight" value={layer.fontWeight} onChange={(e) => setText({ fontWeight: Number(e.target.value) }, 'weight')}>
          {WEIGHTS.map((w) => (
            <option key={w} value={w}>
              {WEIGHT_NAMES[w]} · {w}
            </option>
          ))}
        </select>
      </label>
      <div className="design-segments" role="radiogroup" aria-label="Alignment">
        {(['left', 'center', 'right'] as TextAlign[]).map((a) => (
          <button key={a} type="button" role="radio" aria-checked={layer.align === a} className={layer.align === a ? 'on' : ''} onClick={() => setText({ align: a }, 'align')}>
            {a === 'center' ? 'Centre' : a[0]!.toUpperCase() + a.slice(1)}
          </button>
        ))}
      </div>
      <ColourField label="Colour" value={layer.color ?? '#111827'} allowNone={false} onChange={(color) => color && setText({ color }, 'color')} />
    </>
  );
}

function LayerProperties({ layer }: { layer: Layer }) {
  const group = layer.kind === 'group';
  return (
    <>
      <label className="design-field design-wide">
        <span>Name</span>
        <input aria-label="Layer name" value={layer.name} onChange={(e) => setLayer(layer, 'Rename layer', { name: e.target.value }, 'name')} />
      </label>
      <div className="design-grid">
        <NumberField label="X" value={layer.x} onChange={(x) => setBox(layer, { x }, 'x')} />
        <NumberField label="Y" value={layer.y} onChange={(y) => setBox(layer, { y }, 'y')} />
        <NumberField label="W" value={layer.width} min={1} onChange={(width) => setBox(layer, { width }, 'w')} />
        <NumberField label="H" value={layer.height} min={layer.kind === 'line' ? 0 : 1} onChange={(height) => setBox(layer, { height }, 'h')} />
      </div>
      {!group && <NumberField label="Rotation" value={layer.rotation} min={-360} max={360} suffix="°" onChange={(rotation) => setLayer(layer, 'Rotate', { rotation }, 'rotation')} />}
      {layer.kind === 'rect' && <NumberField label="Radius" value={layer.radius ?? 0} min={0} onChange={(radius) => setLayer(layer, 'Corner radius', { radius }, 'radius')} />}
      <SliderField label="Opacity" value={Math.round(layer.opacity * 100)} min={0} max={100} format={(v) => `${v}%`} onChange={(v) => setLayer(layer, 'Opacity', { opacity: v / 100 }, 'opacity')} />
      {!group && layer.kind !== 'text' && layer.kind !== 'line' && <ColourField label="Fill" value={layer.fill} onChange={(fill) => setLayer(layer, 'Fill', { fill }, 'fill')} />}
      {!group && layer.kind !== 'text' && (
        <>
          <ColourField label="Stroke" value={layer.stroke} onChange={(stroke) => setLayer(layer, 'Stroke', { stroke }, 'stroke')} />
          {layer.stroke && (
            <NumberField label="Stroke width" value={layer.strokeWidth} min={0} max={500} suffix="px" onChange={(strokeWidth) => setLayer(layer, 'Stroke width', { strokeWidth }, 'strokeWidth')} />
          )}
        </>
      )}
      {layer.kind === 'text' && <TextProperties layer={layer} />}
      {layer.kind === 'image' && <PicturePicker layer={layer} />}
      <div className="design-checks">
        <label>
          <input type="checkbox" checked={layer.visible} onChange={(e) => setLayer(layer, e.target.checked ? 'Show layer' : 'Hide layer', { visible: e.target.checked }, 'visible')} /> Visible
        </label>
        <label>
          <input type="checkbox" checked={layer.locked} onChange={(e) => setLayer(layer, e.target.checked ? 'Lock layer' : 'Unlock layer', { locked: e.target.checked }, 'locked')} /> Locked
        </label>
      </div>
    </>
  );
}

export function Properties() {
  const doc = useDesign((s) => s.doc);
  const selection = useDesign((s) => s.selection);
  const one = selection.length === 1 ? selection[0]! : null;
  const frame = one ? findFrame(doc, one) : null;
  const layer = one && !frame ? findLayer(doc, one)?.layer : null;
  const title = frame ? 'Frame' : layer ? LAYER_LABELS[layer.kind] : selection.length > 1 ? `${selection.length} selected` : 'Properties';
  return (
    <section className="design-panel design-properties" aria-label="Properties">
      <h4>{title}</h4>
      {frame && <FrameProperties frame={frame} />}
      {layer && <LayerProperties layer={layer} />}
      {(layer || selection.length > 1) && <Arrange />}
      {!selection.length && <p className="design-quiet">Select a frame or a layer to change it. Shift-click or drag a marquee to select several.</p>}
    </section>
  );
}
