// The picture itself: drawn from its layers, scaled to fit, with the tools'
// pointer work (painting, masks, moving, selections, cropping, healing).
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { selectionBounds, type Layer, type Selection, type Tab } from './doc';
import { composeTab, shadowReach, type LiveLayer, type Region } from './compose';
import { context2d, copyCanvas, makeCanvas, readRgba, writeRgba } from '../../../ui/raster';
import { beginStroke, canvasChanges, pictureOf, prepareStroke } from './livePixels';
import { fullHex, selectionPath, strokeSegment, type Brush } from './paint';
import type { Stroke } from './paintChain';
import { brushTarget, editorStore, showDoc, useEditor, type EditorTab } from './store';
import { commitDoc, commitPixels, commitStroke, updateTab } from './actions';
import { heal } from '../../../services/pixels';
import { failureText } from '../../../ui/load';

type Drag =
  | { kind: 'paint'; layer: Layer; target: 'pixels' | 'mask'; stroke: Stroke; last: [number, number]; erase: boolean; clip: Path2D | null }
  | { kind: 'heal'; layer: Layer; cover: HTMLCanvasElement; last: [number, number]; first: [number, number] }
  | { kind: 'move'; original: Tab; layerId: string; from: [number, number] }
  | { kind: 'select'; shape: 'rect' | 'ellipse' | 'crop'; from: [number, number] }
  | { kind: 'lasso'; points: [number, number][] };

/** The live preview a filter dialog draws over its layer. */
export const stagePreview: { live: LiveLayer | null; listeners: Set<() => void> } = { live: null, listeners: new Set() };
let previews = 0;
export function setStagePreview(live: LiveLayer | null): void {
  stagePreview.live = live;
  previews++;
  stagePreview.listeners.forEach((f) => f());
}

const canvasIds = new WeakMap<HTMLCanvasElement, number>();
let canvasCount = 0;

function canvasKey(canvas: HTMLCanvasElement | null): string {
  if (!canvas) return '-';
  let id = canvasIds.get(canvas);
  if (id === undefined) canvasIds.set(canvas, (id = ++canvasCount));
  return `${id}.${canvasChanges(canvas)}`;
}

/**
 * What the stage shows, as text: every layer's look and the pictures it is
 * drawn from (by canvas, not by name: a stroke's pixels keep their canvas
 * when they get their name). The same text means the same picture.
 */
function sceneKey(doc: Tab, live: LiveLayer | null, width: number, height: number): string {
  const source = (l: Layer, target: 'pixels' | 'mask') => {
    if (live && live.layerId === l.id && live.target === target) return live.at ? `preview${previews}` : canvasKey(live.canvas);
    return canvasKey(pictureOf(target === 'pixels' ? l.pixels : l.mask));
  };
  const layers = doc.layers.map((l) =>
    JSON.stringify([
      l.id,
      l.kind,
      l.parent ?? null,
      l.visible,
      l.opacity,
      l.blend,
      l.x,
      l.y,
      l.width,
      l.height,
      l.clipped,
      !!l.mask,
      l.mask_enabled,
      l.adjustment ?? null,
      l.effects ?? null,
      source(l, 'pixels'),
      source(l, 'mask'),
    ]),
  );
  return [doc.width, doc.height, width, height, ...layers].join('\n');
}

function union(a: Region, b: Region): Region {
  const x = Math.min(a.x, b.x);
  const y = Math.min(a.y, b.y);
  return { x, y, w: Math.max(a.x + a.w, b.x + b.w) - x, h: Math.max(a.y + a.h, b.y + b.h) - y };
}

/** The brush as the tool and target say: on a mask the brush hides (black) and the eraser shows again (white). */
function brushOf(target: 'pixels' | 'mask', erase: boolean, state: { color: string; size: number; hardness: number }): Brush {
  return target === 'mask'
    ? { color: erase ? '#ffffff' : '#000000', size: state.size, hardness: state.hardness, erase: false }
    : { color: fullHex(state.color), size: state.size, hardness: state.hardness, erase };
}

/** A copy of what the layer holds now (its pixels or its mask) to draw on. */
function layerCanvas(layer: Layer, target: 'pixels' | 'mask'): HTMLCanvasElement {
  const stored = pictureOf(target === 'pixels' ? layer.pixels : layer.mask);
  if (stored) return copyCanvas(stored, layer.width, layer.height);
  const blank = makeCanvas(layer.width, layer.height);
  if (target === 'mask') {
    const ctx = context2d(blank);
    ctx.fillStyle = '#ffffff';
    ctx.fillRect(0, 0, blank.width, blank.height);
  }
  return blank;
}

export function Stage({ entry, onNote }: { entry: EditorTab; onNote: (text: string | null) => void }) {
  const tab = entry.doc;
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const wrapRef = useRef<HTMLDivElement>(null);
  const drag = useRef<Drag | null>(null);
  const [scale, setScale] = useState(1);
  const scaleRef = useRef(1);
  scaleRef.current = scale;
  const [band, setBand] = useState<Selection | null>(null);
  const [healFrom, setHealFrom] = useState<[number, number] | null>(null);
  const [, setPreviewTick] = useState(0);
  const tool = useEditor((s) => s.tool);
  const drawn = useEditor((s) => s.drawn);
  const zoom = (tab.view as { zoom?: unknown } | null)?.zoom;

  useEffect(() => {
    const tick = () => setPreviewTick((n) => n + 1);
    stagePreview.listeners.add(tick);
    return () => void stagePreview.listeners.delete(tick);
  }, []);

  useLayoutEffect(() => {
    const wrap = wrapRef.current;
    if (!wrap) return;
    const fit = () => {
      const s = Math.min((wrap.clientWidth - 32) / tab.width, (wrap.clientHeight - 32) / tab.height, 8);
      setScale(typeof zoom === 'number' && zoom > 0 ? zoom : Math.max(0.02, s));
    };
    fit();
    const observer = new ResizeObserver(fit);
    observer.observe(wrap);
    return () => observer.disconnect();
  }, [tab.width, tab.height, zoom]);

  // the layer the brush would paint is made ready while the page is idle, so a stroke starts at once
  const active = tab.layers.find((l) => l.id === tab.active_layer_id) ?? null;
  const onMask = useEditor((s) => (active ? !!s.onMask[active.id] : false));
  const readyTarget = active && (tool === 'brush' || tool === 'eraser') ? brushTarget(active, editorStore.getState()) : null;
  const readyName = active && readyTarget ? (readyTarget === 'pixels' ? active.pixels : active.mask) : null;
  useEffect(() => {
    if (!active || !readyTarget || !readyName || (readyTarget === 'pixels' && (active.kind !== 'pixels' || active.lock_pixels))) return;
    const { width, height } = active;
    const fill = readyTarget === 'mask' ? '#ffffff' : null;
    const idle = window.requestIdleCallback ?? ((f: () => void) => window.setTimeout(f, 200));
    const cancel = window.cancelIdleCallback ?? window.clearTimeout;
    const handle = idle(() => prepareStroke(readyName, width, height, fill));
    return () => cancel(handle);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- made ready again only when the picture the brush would paint changes
  }, [readyName, readyTarget, active?.width, active?.height, onMask]);

  const paintLive = useRef<LiveLayer | null>(null);
  const frame = useRef(0);
  /** What the stage shows, as sceneKey gives it; null before the first drawing. */
  const shownKey = useRef<string | null>(null);
  /** The part of the picture a stroke changed since the stage last drew. */
  const dirty = useRef<Region | null>(null);
  const draw = () => {
    const canvas = canvasRef.current;
    if (!canvas) return;
    // the tab as the store holds it now: a frame asked for before the last change drew is drawn with it
    const doc = editorStore.getState().tabs.find((t) => t.doc.id === tab.id)?.doc ?? tab;
    const live = paintLive.current ?? stagePreview.live;
    // never more pixels than the stage shows
    const k = Math.min(1, scaleRef.current * (window.devicePixelRatio || 1));
    const width = Math.max(1, Math.round(doc.width * k));
    const height = Math.max(1, Math.round(doc.height * k));
    const key = sceneKey(doc, live, width, height);
    const part = dirty.current;
    dirty.current = null;
    const ctx = context2d(canvas);
    if (key !== shownKey.current || canvas.width !== width || canvas.height !== height) {
      if (canvas.width !== width || canvas.height !== height) {
        canvas.width = width;
        canvas.height = height;
      } else ctx.clearRect(0, 0, width, height);
      ctx.drawImage(composeTab(doc, live, { scale: width / doc.width }), 0, 0);
      shownKey.current = key;
      return;
    }
    if (!part) return;
    // only where the stroke went (and as far as a shadow reaches), in whole stage pixels
    const reach = shadowReach(doc);
    const kx = width / doc.width;
    const ky = height / doc.height;
    const x0 = Math.max(0, Math.floor((part.x - reach) * kx) - 1);
    const y0 = Math.max(0, Math.floor((part.y - reach) * ky) - 1);
    const x1 = Math.min(width, Math.ceil((part.x + part.w + reach) * kx) + 1);
    const y1 = Math.min(height, Math.ceil((part.y + part.h + reach) * ky) + 1);
    if (x1 <= x0 || y1 <= y0) return;
    const region = { x: x0 / kx, y: y0 / ky, w: (x1 - x0) / kx, h: (y1 - y0) / ky };
    ctx.clearRect(x0, y0, x1 - x0, y1 - y0);
    ctx.drawImage(composeTab(doc, live, { region, scale: kx }), x0, y0);
  };
  useEffect(draw);
  void drawn;

  const schedule = () => {
    if (frame.current) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      draw();
    });
  };

  /** A stroke painted picture pixels in `r`: the stage draws them at its next frame. */
  const changed = (r: Region) => {
    const d = dirty.current;
    dirty.current = d ? union(d, r) : r;
    schedule();
  };

  /** The stage shows `doc` with the live layer as it is: what the stroke paints from now on is drawn where it goes. */
  const accept = (doc: Tab) => {
    const canvas = canvasRef.current;
    if (!canvas || shownKey.current === null) return;
    // only when the stage shows the document as it is (no change waits for its frame)
    if (sceneKey(doc, stagePreview.live, canvas.width, canvas.height) === shownKey.current) shownKey.current = sceneKey(doc, paintLive.current, canvas.width, canvas.height);
  };

  /** Paints from one layer point to the next, keeping what it covers for the undo step first. */
  const paintAlong = (d: Extract<Drag, { kind: 'paint' }>, from: [number, number], to: [number, number], brush: Brush) => {
    const r = brush.size / 2 + 2;
    const x0 = Math.floor(Math.min(from[0], to[0]) - r);
    const y0 = Math.floor(Math.min(from[1], to[1]) - r);
    const x1 = Math.ceil(Math.max(from[0], to[0]) + r);
    const y1 = Math.ceil(Math.max(from[1], to[1]) + r);
    // layer pixels to canvas pixels (a layer's canvas may be drawn at another size)
    const sx = d.stroke.canvas.width / d.layer.width;
    const sy = d.stroke.canvas.height / d.layer.height;
    d.stroke.touch(Math.floor(x0 * sx), Math.floor(y0 * sy), Math.ceil(x1 * sx), Math.ceil(y1 * sy));
    strokeSegment(d.stroke.canvas, from, to, brush, d.clip);
    changed({ x: d.layer.x + x0, y: d.layer.y + y0, w: x1 - x0, h: y1 - y0 });
  };

  const point = (e: React.PointerEvent): [number, number] => {
    const rect = canvasRef.current!.getBoundingClientRect();
    return [((e.clientX - rect.left) / rect.width) * tab.width, ((e.clientY - rect.top) / rect.height) * tab.height];
  };

  const down = (e: React.PointerEvent) => {
    if (e.button !== 0) return;
    const p = point(e);
    onNote(null);
    const state = editorStore.getState();
    // the tab as it is now: the stroke just ended is already its layer's pixels
    const now = state.tabs.find((t) => t.doc.id === tab.id)?.doc ?? tab;
    const active = now.layers.find((l) => l.id === now.active_layer_id) ?? null;
    if (tool === 'rect' || tool === 'ellipse' || tool === 'crop') {
      drag.current = { kind: 'select', shape: tool, from: p };
      setBand({ kind: tool === 'ellipse' ? 'ellipse' : 'rect', x: p[0], y: p[1], w: 0, h: 0 });
    } else if (tool === 'lasso') {
      drag.current = { kind: 'lasso', points: [p] };
      setBand({ kind: 'lasso', points: [p] });
    } else if (tool === 'move') {
      if (!active) return;
      if (active.lock_position) return onNote(`${active.name} is locked in place.`);
      drag.current = { kind: 'move', original: now, layerId: active.id, from: p };
    } else if (tool === 'heal') {
      if (!active || active.kind !== 'pixels') return onNote('Heal works on a pixels layer: choose one first.');
      if (active.lock_pixels) return onNote(`${active.name}'s pixels are locked.`);
      if (e.altKey) {
        setHealFrom(p);
        return onNote('Source point set: now paint over what to heal.');
      }
      if (!healFrom) return onNote('Alt-click first to pick the source the healing copies from.');
      const cover = makeCanvas(active.width, active.height);
      const lp: [number, number] = [p[0] - active.x, p[1] - active.y];
      strokeSegment(cover, lp, lp, { color: '#ffffff', size: state.size, hardness: state.hardness, erase: false }, null);
      drag.current = { kind: 'heal', layer: active, cover, last: lp, first: lp };
      paintLive.current = null;
    } else {
      if (!active) return;
      const target = brushTarget(active, state);
      if (target === 'pixels' && active.kind !== 'pixels')
        return onNote(`${active.name} is ${active.kind === 'group' ? 'a group' : 'an adjustment layer'} and has no pixels: add a mask to paint where it applies.`);
      if (target === 'pixels' && active.lock_pixels) return onNote(`${active.name}'s pixels are locked.`);
      // the stroke paints the layer's own canvas where nothing else shows it; the stage shows it as it is
      const stroke = beginStroke(target === 'pixels' ? active.pixels : active.mask, active.width, active.height, target === 'mask' ? '#ffffff' : null);
      const canvas = stroke.canvas;
      const clip = now.selection ? selectionPath(now.selection, active.x, active.y, active.width / canvas.width, active.height / canvas.height) : null;
      const erase = tool === 'eraser';
      const lp: [number, number] = [p[0] - active.x, p[1] - active.y];
      paintLive.current = { layerId: active.id, target, canvas };
      accept(now);
      drag.current = { kind: 'paint', layer: active, target, stroke, last: lp, erase, clip };
      paintAlong(drag.current, lp, lp, brushOf(target, erase, state));
    }
    (e.target as HTMLElement).setPointerCapture(e.pointerId);
  };

  const move = (e: React.PointerEvent) => {
    const d = drag.current;
    if (!d) return;
    const p = point(e);
    const state = editorStore.getState();
    if (d.kind === 'paint') {
      const lp: [number, number] = [p[0] - d.layer.x, p[1] - d.layer.y];
      paintAlong(d, d.last, lp, brushOf(d.target, d.erase, state));
      d.last = lp;
    } else if (d.kind === 'heal') {
      const lp: [number, number] = [p[0] - d.layer.x, p[1] - d.layer.y];
      strokeSegment(d.cover, d.last, lp, { color: '#ffffff', size: state.size, hardness: state.hardness, erase: false }, null);
      d.last = lp;
      setBand({ kind: 'lasso', points: [...((band?.kind === 'lasso' && band.points) || []), p] });
    } else if (d.kind === 'move') {
      const dx = Math.round(p[0] - d.from[0]);
      const dy = Math.round(p[1] - d.from[1]);
      const layer = d.original.layers.find((l) => l.id === d.layerId)!;
      showDoc(tab.id, { ...d.original, layers: d.original.layers.map((l) => (l.id === layer.id ? { ...l, x: layer.x + dx, y: layer.y + dy } : l)) });
    } else if (d.kind === 'select') {
      const x = Math.min(d.from[0], p[0]);
      const y = Math.min(d.from[1], p[1]);
      setBand({ kind: d.shape === 'ellipse' ? 'ellipse' : 'rect', x, y, w: Math.abs(p[0] - d.from[0]), h: Math.abs(p[1] - d.from[1]) });
    } else if (d.kind === 'lasso') {
      d.points.push(p);
      setBand({ kind: 'lasso', points: [...d.points] });
    }
  };

  const up = async () => {
    const d = drag.current;
    drag.current = null;
    if (!d) return;
    if (d.kind === 'paint') {
      const label = d.target === 'mask' ? 'Paint mask' : d.erase ? 'Erase' : 'Brush';
      commitStroke(d.layer.id, d.target, d.stroke, label, tab.id);
      // the stage already shows what the stroke made: the layer's canvas is its picture now
      paintLive.current = null;
      schedule();
    } else if (d.kind === 'heal') {
      setBand(null);
      await healStroke(tab.id, d.layer, d.cover, d.first, healFrom!).catch((e) => onNote(`Healing failed: ${failureText(e)}`));
    } else if (d.kind === 'move') {
      const moved = editorStore.getState().tabs.find((t) => t.doc.id === tab.id)?.doc;
      showDoc(tab.id, d.original);
      if (moved && moved !== d.original) commitDoc('Move layer', () => ({ ...d.original, layers: moved.layers }));
    } else if (d.kind === 'select' || d.kind === 'lasso') {
      const sel = band;
      setBand(null);
      const bounds = selectionBounds(sel);
      if (d.kind === 'select' && d.shape === 'crop') {
        if (bounds && bounds.w >= 1 && bounds.h >= 1) cropTo(bounds);
        return;
      }
      updateTab(tab.id, (t) => ({ ...t, selection: bounds && bounds.w >= 1 && bounds.h >= 1 ? sel : null }));
    }
  };

  const shown = band ?? tab.selection ?? null;
  const cursor = tool === 'move' ? 'move' : 'crosshair';
  return (
    <div className="editor-stage" ref={wrapRef}>
      <div className="editor-canvas-wrap" style={{ width: tab.width * scale, height: tab.height * scale }}>
        <canvas
          ref={canvasRef}
          className="editor-canvas"
          aria-label={`Picture ${tab.title ?? 'Untitled'}`}
          style={{ width: tab.width * scale, height: tab.height * scale, cursor }}
          onPointerDown={down}
          onPointerMove={move}
          onPointerUp={() => void up()}
          onPointerCancel={() => void up()}
        />
        {shown && (
          <svg className="editor-selection" viewBox={`0 0 ${tab.width} ${tab.height}`} preserveAspectRatio="none" aria-hidden="true">
            <SelectionShape sel={shown} crop={tool === 'crop' && !!band} />
          </svg>
        )}
      </div>
    </div>
  );
}

function SelectionShape({ sel, crop }: { sel: Selection; crop: boolean }) {
  const props = { className: crop ? 'editor-crop-band' : 'editor-ants', vectorEffect: 'non-scaling-stroke' as const };
  if (sel.kind === 'rect') return <rect x={sel.x} y={sel.y} width={sel.w} height={sel.h} {...props} />;
  if (sel.kind === 'ellipse') return <ellipse cx={sel.x + sel.w / 2} cy={sel.y + sel.h / 2} rx={sel.w / 2} ry={sel.h / 2} {...props} />;
  return <polygon points={sel.points.map((p) => p.join(',')).join(' ')} {...props} />;
}

/** Crops the picture: every layer keeps its pixels and moves with the new corner. */
export function cropTo(bounds: { x: number; y: number; w: number; h: number }): void {
  commitDoc('Crop', (t) => {
    const x = Math.max(0, bounds.x);
    const y = Math.max(0, bounds.y);
    const w = Math.min(t.width - x, bounds.w);
    const h = Math.min(t.height - y, bounds.h);
    if (w < 1 || h < 1) return t;
    return { ...t, width: w, height: h, selection: null, layers: t.layers.map((l) => ({ ...l, x: l.x - x, y: l.y - y })) };
  });
}

/** Heals the stroke's box: the pixels at the source point blended in under the stroke's cover. */
async function healStroke(tabId: string, layer: Layer, cover: HTMLCanvasElement, first: [number, number], from: [number, number]): Promise<void> {
  const rgba = readRgba(cover);
  let x0 = cover.width,
    y0 = cover.height,
    x1 = -1,
    y1 = -1;
  for (let y = 0; y < cover.height; y++)
    for (let x = 0; x < cover.width; x++)
      if (rgba[(y * cover.width + x) * 4 + 3] > 0) {
        if (x < x0) x0 = x;
        if (y < y0) y0 = y;
        if (x > x1) x1 = x;
        if (y > y1) y1 = y;
      }
  if (x1 < 0) return;
  const w = x1 - x0 + 1;
  const h = y1 - y0 + 1;
  const pixels = layerCanvas(layer, 'pixels');
  const dx = Math.round(from[0] - layer.x - first[0]);
  const dy = Math.round(from[1] - layer.y - first[1]);
  const source = makeCanvas(w, h);
  context2d(source).drawImage(pixels, -(x0 + dx), -(y0 + dy));
  const dest = readRgba(pixels, x0, y0, w, h);
  const mask = new Uint8Array(w * h);
  const coverPart = readRgba(cover, x0, y0, w, h);
  for (let i = 0; i < mask.length; i++) mask[i] = coverPart[i * 4 + 3];
  const healed = await heal(dest, readRgba(source), mask, w, h);
  const patch = makeCanvas(w, h);
  writeRgba(patch, healed, w, h);
  // the healed box goes onto the layer as it is now: strokes made while the engine healed stay
  const entry = editorStore.getState().tabs.find((t) => t.doc.id === tabId);
  const current = entry?.doc.layers.find((l) => l.id === layer.id);
  if (!current) return;
  const onto = layerCanvas(current, 'pixels');
  context2d(onto).drawImage(patch, x0, y0);
  commitPixels(layer.id, 'pixels', onto, 'Heal', tabId);
}
