// The active layer's settings: opacity, blend mode, locks, clipping, its mask,
// an adjustment layer's values and the drop shadow effect.
import { ADJUSTMENTS, BLEND_MODES, type Adjustment, type Effects, type Layer, type Tab } from './doc';
import { readAdjustment } from './adjust';
import { context2d, makeCanvas } from '../../../ui/raster';
import { keepPixels } from './livePixels';
import { commitDoc } from './actions';
import { brushTarget, paintMask, useEditor } from './store';

function change(layer: Layer, label: string, patch: Partial<Layer>, coalesce?: string): void {
  commitDoc(label, (t) => ({ ...t, layers: t.layers.map((l) => (l.id === layer.id ? { ...l, ...patch } : l)) }), coalesce);
}

function addMask(layer: Layer): void {
  const mask = makeCanvas(layer.width, layer.height);
  const ctx = context2d(mask);
  ctx.fillStyle = '#ffffff';
  ctx.fillRect(0, 0, mask.width, mask.height);
  // the brush goes to the new mask in the same moment it appears, on this layer
  paintMask(layer.id, true);
  change(layer, 'Add mask', { mask: keepPixels(mask), mask_enabled: true });
}

function Slider({ label, value, min, max, step = 1, onChange }: { label: string; value: number; min: number; max: number; step?: number; onChange: (v: number) => void }) {
  return (
    <label className="editor-field">
      <span>{label}</span>
      <input type="range" min={min} max={max} step={step} value={value} aria-label={label} onChange={(e) => onChange(Number(e.target.value))} />
      <output>{Number.isInteger(step) ? Math.round(value) : value.toFixed(2)}</output>
    </label>
  );
}

function AdjustmentFields({ layer, adjustment }: { layer: Layer; adjustment: Adjustment }) {
  const set = (patch: Partial<Adjustment>) => change(layer, 'Adjust', { adjustment: { ...adjustment, ...patch } as Adjustment }, `adjust:${layer.id}`);
  switch (adjustment.type) {
    case 'brightness_contrast':
      return (
        <>
          <Slider label="Brightness" value={adjustment.brightness} min={-100} max={100} onChange={(v) => set({ brightness: v })} />
          <Slider label="Contrast" value={adjustment.contrast} min={-100} max={100} onChange={(v) => set({ contrast: v })} />
        </>
      );
    case 'hue_saturation':
      return (
        <>
          <Slider label="Hue" value={adjustment.hue} min={-180} max={180} onChange={(v) => set({ hue: v })} />
          <Slider label="Saturation" value={adjustment.saturation} min={-100} max={100} onChange={(v) => set({ saturation: v })} />
          <Slider label="Lightness" value={adjustment.lightness} min={-100} max={100} onChange={(v) => set({ lightness: v })} />
        </>
      );
    case 'levels':
      return (
        <>
          <Slider label="Black point" value={adjustment.black} min={0} max={254} onChange={(v) => set({ black: Math.min(v, adjustment.white - 1) })} />
          <Slider label="Gamma" value={adjustment.gamma} min={0.1} max={3} step={0.01} onChange={(v) => set({ gamma: v })} />
          <Slider label="White point" value={adjustment.white} min={1} max={255} onChange={(v) => set({ white: Math.max(v, adjustment.black + 1) })} />
        </>
      );
    case 'curves':
      return (
        <>
          {adjustment.points.map(([x, y], i) =>
            i === 0 || i === adjustment.points.length - 1 ? null : (
              <Slider
                key={i}
                label={`Output at ${x}`}
                value={y}
                min={0}
                max={255}
                onChange={(v) => set({ points: adjustment.points.map((p, j) => (j === i ? [p[0], v] : p)) as [number, number][] })}
              />
            ),
          )}
        </>
      );
  }
}

const NO_SHADOW: NonNullable<Effects['shadow']> = { on: false, dx: 6, dy: 6, blur: 12, color: '#000000', opacity: 0.6 };

export function LayerSettings({ tab }: { tab: Tab }) {
  const layer = tab.layers.find((l) => l.id === tab.active_layer_id);
  const target = useEditor((s) => (layer ? brushTarget(layer, s) : 'pixels'));
  if (!layer) return null;
  const adjustment = layer.kind === 'adjustment' ? readAdjustment(layer.adjustment) : null;
  const shadow = layer.effects?.shadow ?? NO_SHADOW;
  const below = tab.layers
    .slice(
      0,
      tab.layers.findIndex((l) => l.id === layer.id),
    )
    .filter((l) => (l.parent ?? null) === (layer.parent ?? null));
  return (
    <section className="editor-panel" aria-label="Layer settings">
      <div className="editor-panel-head">
        <h4>{layer.name}</h4>
        <span className="studio-meta">
          {layer.kind === 'adjustment' ? (ADJUSTMENTS.find((a) => a.type === adjustment?.type)?.label ?? 'Adjustment') : layer.kind === 'group' ? 'Group' : `${layer.width} × ${layer.height}`}
        </span>
      </div>
      <Slider label="Opacity" value={Math.round(layer.opacity * 100)} min={0} max={100} onChange={(v) => change(layer, 'Opacity', { opacity: v / 100 }, `opacity:${layer.id}`)} />
      <label className="editor-field">
        <span>Blend</span>
        <select aria-label="Blend mode" value={layer.blend} onChange={(e) => change(layer, 'Blend mode', { blend: e.target.value })}>
          {BLEND_MODES.map(([id, label]) => (
            <option key={id} value={id}>
              {label}
            </option>
          ))}
        </select>
      </label>
      <div className="editor-checks">
        <label>
          <input type="checkbox" checked={layer.lock_pixels} onChange={(e) => change(layer, e.target.checked ? 'Lock pixels' : 'Unlock pixels', { lock_pixels: e.target.checked })} /> Lock pixels
        </label>
        <label>
          <input type="checkbox" checked={layer.lock_position} onChange={(e) => change(layer, e.target.checked ? 'Lock position' : 'Unlock position', { lock_position: e.target.checked })} /> Lock
          position
        </label>
        <label title={below.length ? 'Show this layer only where the layer below it is' : 'There is no layer below to clip to'}>
          <input
            type="checkbox"
            checked={layer.clipped}
            disabled={!below.length && !layer.clipped}
            onChange={(e) => change(layer, e.target.checked ? 'Clip to layer below' : 'Release clipping', { clipped: e.target.checked })}
          />{' '}
          Clip to layer below
        </label>
      </div>
      <div className="editor-mask-row">
        {layer.mask ? (
          <>
            <label>
              <input type="checkbox" checked={layer.mask_enabled} onChange={(e) => change(layer, e.target.checked ? 'Enable mask' : 'Disable mask', { mask_enabled: e.target.checked })} /> Mask on
            </label>
            {layer.kind === 'pixels' ? (
              <div className="studio-tabs editor-paint-on" role="radiogroup" aria-label="Paint on">
                <button type="button" role="radio" aria-checked={target === 'pixels'} onClick={() => paintMask(layer.id, false)}>
                  Pixels
                </button>
                <button type="button" role="radio" aria-checked={target === 'mask'} onClick={() => paintMask(layer.id, true)}>
                  Mask
                </button>
              </div>
            ) : (
              <span className="studio-meta">The brush paints the mask.</span>
            )}
            <button
              type="button"
              className="studio-button"
              onClick={() => {
                change(layer, 'Delete mask', { mask: null });
                paintMask(layer.id, false);
              }}
            >
              Delete mask
            </button>
          </>
        ) : (
          <button type="button" className="studio-button" onClick={() => addMask(layer)}>
            Add mask
          </button>
        )}
      </div>
      {target === 'mask' && <p className="editor-hint">On the mask the brush hides the layer and the eraser shows it again.</p>}
      {adjustment && <AdjustmentFields layer={layer} adjustment={adjustment} />}
      {layer.kind !== 'adjustment' && (
        <div className="editor-effect">
          <label>
            <input
              type="checkbox"
              checked={shadow.on}
              onChange={(e) => change(layer, e.target.checked ? 'Add drop shadow' : 'Remove drop shadow', { effects: { ...(layer.effects ?? {}), shadow: { ...shadow, on: e.target.checked } } })}
            />{' '}
            Drop shadow
          </label>
          {shadow.on && (
            <>
              <Slider
                label="Shadow distance"
                value={shadow.dx}
                min={0}
                max={100}
                onChange={(v) => change(layer, 'Drop shadow', { effects: { ...layer.effects, shadow: { ...shadow, dx: v, dy: v } } }, `shadow:${layer.id}`)}
              />
              <Slider
                label="Shadow blur"
                value={shadow.blur}
                min={0}
                max={100}
                onChange={(v) => change(layer, 'Drop shadow', { effects: { ...layer.effects, shadow: { ...shadow, blur: v } } }, `shadow:${layer.id}`)}
              />
            </>
          )}
        </div>
      )}
    </section>
  );
}
