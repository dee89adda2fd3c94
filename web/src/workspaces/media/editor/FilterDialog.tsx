// A pixel filter over the active layer (inside the selection, if any): the crop
// is held once in the desktop's pixel engine, every change previews at the
// adaptive proxy size, the full size follows once the controls settle, and
// closing the dialog lets the crop go.
import { useEffect, useRef, useState } from 'react';
import { X } from 'lucide-react';
import { pixelFilter, type PixelFrame } from '../../../services/pixelFilters';
import { FilterSession } from '../../../services/pixels';
import { selectionBounds, type Layer, type Tab } from './doc';
import { context2d, copyCanvas, makeCanvas, readRgba, writeRgba } from '../../../ui/raster';
import { pictureOf } from './livePixels';
import { editorStore } from './store';
import { selectionPath } from './paint';
import { setStagePreview } from './Stage';
import { commitPixels } from './actions';
import { failureText } from '../../../ui/load';

export const FULL_SIZE_AFTER_MS = 250;

interface Crop {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** The crop held for a filter: the selection grown by the filter's reach, inside the layer. */
export function filterCrop(layer: Layer, tab: Tab, margin: number): { crop: Crop; area: Crop } {
  const sel = selectionBounds(tab.selection);
  if (!sel) return { crop: { x: 0, y: 0, w: layer.width, h: layer.height }, area: { x: 0, y: 0, w: layer.width, h: layer.height } };
  const sx = Math.max(0, Math.floor(sel.x - layer.x));
  const sy = Math.max(0, Math.floor(sel.y - layer.y));
  const ex = Math.min(layer.width, Math.ceil(sel.x - layer.x + sel.w));
  const ey = Math.min(layer.height, Math.ceil(sel.y - layer.y + sel.h));
  if (ex <= sx || ey <= sy) return { crop: { x: 0, y: 0, w: layer.width, h: layer.height }, area: { x: 0, y: 0, w: layer.width, h: layer.height } };
  const x = Math.max(0, sx - margin);
  const y = Math.max(0, sy - margin);
  const crop = { x, y, w: Math.min(layer.width, ex + margin) - x, h: Math.min(layer.height, ey + margin) - y };
  return { crop, area: { x: sx - x, y: sy - y, w: ex - sx, h: ey - sy } };
}

function frameCanvas(frame: PixelFrame): HTMLCanvasElement {
  const c = makeCanvas(frame.width, frame.height);
  writeRgba(c, frame.rgba, frame.width, frame.height);
  return c;
}

export function FilterDialog({ filterId, tab, layer, onClose }: { filterId: string; tab: Tab; layer: Layer; onClose: () => void }) {
  const filter = pixelFilter(filterId);
  const [values, setValues] = useState<Record<string, number>>(() => Object.fromEntries(filter.controls.map((c) => [c.key, c.initial])));
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(true);
  const session = useRef<FilterSession | null>(null);
  const place = useRef(filterCrop(layer, tab, filter.margin));
  const full = useRef<{ key: string; frame: PixelFrame } | null>(null);
  const wanted = useRef(values);
  const running = useRef(false);
  const settle = useRef<ReturnType<typeof setTimeout> | null>(null);

  const show = (frame: PixelFrame) => setStagePreview({ layerId: layer.id, target: 'pixels', canvas: frameCanvas(frame), at: place.current.crop });

  const runPreview = async () => {
    if (running.current || !session.current) return;
    running.current = true;
    try {
      let sent: Record<string, number>;
      do {
        sent = wanted.current;
        show(await session.current.preview(filterId, sent, place.current.area));
      } while (sent !== wanted.current && session.current);
      setError(null);
    } catch (e) {
      setError(failureText(e));
    } finally {
      running.current = false;
    }
  };

  const runFull = async (params: Record<string, number>) => {
    if (!session.current) return null;
    const key = JSON.stringify(params);
    if (full.current?.key === key) return full.current.frame;
    const frame = await session.current.full(filterId, params, place.current.area);
    full.current = { key, frame };
    return frame;
  };

  const changed = (next: Record<string, number>) => {
    wanted.current = next;
    setValues(next);
    void runPreview();
    if (settle.current) clearTimeout(settle.current);
    settle.current = setTimeout(() => {
      const params = wanted.current;
      void runFull(params)
        .then((frame) => frame && wanted.current === params && show(frame))
        .catch((e) => setError(failureText(e)));
    }, FULL_SIZE_AFTER_MS);
  };

  useEffect(() => {
    let gone = false;
    const source = pictureOf(layer.pixels);
    const { crop } = place.current;
    const pixels = source ? copyCanvas(source, layer.width, layer.height) : makeCanvas(layer.width, layer.height);
    FilterSession.open(readRgba(pixels, crop.x, crop.y, crop.w, crop.h), crop.w, crop.h).then(
      (s) => {
        if (gone) return s.close();
        session.current = s;
        setBusy(false);
        changed(wanted.current);
      },
      (e) => {
        setBusy(false);
        setError(failureText(e));
      },
    );
    return () => {
      gone = true;
      if (settle.current) clearTimeout(settle.current);
      session.current?.close();
      session.current = null;
      setStagePreview(null);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once: the preview is set up when the dialog opens and taken down when it closes
  }, []);

  const apply = async () => {
    setBusy(true);
    try {
      const frame = await runFull(wanted.current);
      if (!frame) return;
      const { crop } = place.current;
      // the layer as it is now: strokes made while the dialog was open stay
      const now =
        editorStore
          .getState()
          .tabs.find((t) => t.doc.id === tab.id)
          ?.doc.layers.find((l) => l.id === layer.id) ?? layer;
      const source = pictureOf(now.pixels);
      const pixels = source ? copyCanvas(source, layer.width, layer.height) : makeCanvas(layer.width, layer.height);
      const ctx = context2d(pixels);
      ctx.save();
      // an ellipse or a lasso keeps the filter inside its outline
      if (tab.selection && tab.selection.kind !== 'rect') ctx.clip(selectionPath(tab.selection, layer.x, layer.y));
      ctx.clearRect(crop.x, crop.y, crop.w, crop.h);
      ctx.drawImage(frameCanvas(frame), crop.x, crop.y);
      ctx.restore();
      commitPixels(layer.id, 'pixels', pixels, filter.label, tab.id);
      onClose();
    } catch (e) {
      setError(failureText(e));
      setBusy(false);
    }
  };

  return (
    <div className="editor-dialog" role="dialog" aria-label={filter.label}>
      <div className="editor-panel-head">
        <h4>{filter.label}</h4>
        <button type="button" className="editor-icon" aria-label="Close" onClick={onClose}>
          <X size={14} aria-hidden="true" />
        </button>
      </div>
      <p className="editor-hint">
        {layer.name}
        {tab.selection ? ', inside the selection' : ''}
      </p>
      {filter.controls.map((c) => (
        <label key={c.key} className="editor-field">
          <span>{c.label}</span>
          <input
            type="range"
            aria-label={c.label}
            min={c.log ? Math.log(c.min) : c.min}
            max={c.log ? Math.log(c.max) : c.max}
            step={c.log ? 0.001 : c.step}
            value={c.log ? Math.log(values[c.key]) : values[c.key]}
            onChange={(e) => {
              const raw = Number(e.target.value);
              const v = c.log ? Math.round(Math.exp(raw) / c.step) * c.step : raw;
              changed({ ...wanted.current, [c.key]: Math.min(c.max, Math.max(c.min, Number(v.toFixed(3)))) });
            }}
          />
          <output>
            {values[c.key]} {c.unit}
          </output>
        </label>
      ))}
      {error && (
        <div className="studio-inline-error editor-error" role="alert">
          {error}
        </div>
      )}
      <div className="editor-dialog-actions">
        <button type="button" className="studio-button" onClick={onClose}>
          Cancel
        </button>
        <button type="button" className="studio-button editor-primary" disabled={busy || !!error} onClick={() => void apply()}>
          Apply
        </button>
      </div>
    </div>
  );
}
