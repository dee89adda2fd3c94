// The endless canvas: frames and their layers with the marks over them,
// snapping guides, and every pointer gesture (select, marquee, move, resize,
// turn, draw, pan) and wheel zoom.
import { useEffect, useRef, useState } from 'react';
import { dragBaseDoc, dragTo, endDrag, isLocked, select, toggleSelected } from './actions';
import { drawWith } from './create';
import { findLayer, intersects, layerBounds, spanned, type Box, type Point } from './geometry';
import type { Frame, Layer } from './model';
import { marqueeHits, moveResult, resizeResult } from './gestures';
import { patchLayer } from './ops';
import type { Handle } from './resize';
import { HoverMark, SelectionMarks } from './Marks';
import { clickTarget } from './pick';
import { TextEditor } from './TextEditor';
import { Shape } from './Shapes';
import { designStore, setDesign, useDesign, type View } from './store';
import { toCanvas, viewport, zoomAround } from './view';
import { spaceHeld } from './keys';

type Gesture =
  | { kind: 'pan'; from: Point; view: View }
  | { kind: 'move'; start: Point; ids: string[]; moved: boolean }
  | { kind: 'resize'; start: Point; ids: string[]; handle: Handle }
  | { kind: 'rotate'; id: string; centre: Point; from: number; rotation: number }
  | { kind: 'marquee'; start: Point; now: Point; frame: string | null; base: string[] }
  | { kind: 'draw'; start: Point; now: Point };

const angleOf = (c: Point, p: Point) => (Math.atan2(p.y - c.y, p.x - c.x) * 180) / Math.PI;

/** The part of the canvas on screen, in canvas units, with a margin so a pan shows no gap before the next drawing. */
function shownArea(view: View, size: { width: number; height: number }): { box: Box; zoom: number } {
  const margin = Math.max(size.width, size.height) / 4;
  const from = toCanvas(view, { x: -margin, y: -margin });
  const to = toCanvas(view, { x: size.width + margin, y: size.height + margin });
  return { box: { x: from.x, y: from.y, width: to.x - from.x, height: to.y - from.y }, zoom: view.zoom };
}

/**
 * Only what is on screen is drawn: the frames the shown area touches and, in
 * each, the layers it touches that are big enough to see (half a screen pixel).
 */
function onScreen(frames: Frame[], { box, zoom }: { box: Box; zoom: number }): { frame: Frame; layers: Layer[] }[] {
  const out: { frame: Frame; layers: Layer[] }[] = [];
  const tiny = 0.5 / zoom;
  for (const frame of frames) {
    if (!intersects(frame, box)) continue;
    const local = { ...box, x: box.x - frame.x, y: box.y - frame.y };
    const layers = frame.layers.filter((l) => {
      const b = layerBounds(l);
      return (b.width >= tiny || b.height >= tiny) && intersects({ ...b, width: Math.max(b.width, tiny), height: Math.max(b.height, tiny) }, local);
    });
    out.push({ frame, layers });
  }
  return out;
}

export function DesignCanvas() {
  const doc = useDesign((s) => s.doc);
  const view = useDesign((s) => s.view);
  const selection = useDesign((s) => s.selection);
  const tool = useDesign((s) => s.tool);
  const guides = useDesign((s) => s.guides);
  const [gesture, setGesture] = useState<Gesture | null>(null);
  const [editing, setEditing] = useState<string | null>(null);
  const [panning, setPanning] = useState(false);
  const [hover, setHover] = useState<string | null>(null);
  const [size, setSize] = useState({ width: viewport.width, height: viewport.height });
  const svg = useRef<SVGSVGElement>(null);
  const live = useRef<Gesture | null>(null);
  // the layer a press landed on: with the pointer captured, the click events that follow name the canvas instead
  const pressed = useRef<string | null>(null);

  const screenPoint = (e: { clientX: number; clientY: number }): Point => {
    const r = svg.current!.getBoundingClientRect();
    return { x: e.clientX - r.left, y: e.clientY - r.top };
  };
  const canvasPoint = (e: { clientX: number; clientY: number }) => toCanvas(designStore.getState().view, screenPoint(e));
  const begin = (g: Gesture) => {
    live.current = g;
    setGesture(g);
  };

  useEffect(() => {
    const el = svg.current;
    if (!el) return;
    const measure = () => {
      viewport.width = el.clientWidth;
      viewport.height = el.clientHeight;
      setSize((was) => (was.width === el.clientWidth && was.height === el.clientHeight ? was : { width: el.clientWidth, height: el.clientHeight }));
    };
    // measured now as well: the editor fits a new design before the first resize report
    measure();
    const resized = new ResizeObserver(measure);
    resized.observe(el);
    // a wheel listener that may hold back the page's own scrolling and zoom
    const wheel = (e: WheelEvent) => {
      e.preventDefault();
      const v = designStore.getState().view;
      if (e.ctrlKey || e.metaKey) setDesign({ view: zoomAround(v, Math.exp(-e.deltaY * 0.01), screenPoint(e)) });
      else {
        const dx = e.shiftKey && !e.deltaX ? e.deltaY : e.deltaX;
        const dy = e.shiftKey && !e.deltaX ? 0 : e.deltaY;
        setDesign({ view: { ...v, panX: v.panX - dx, panY: v.panY - dy } });
      }
    };
    el.addEventListener('wheel', wheel, { passive: false });
    return () => {
      resized.disconnect();
      el.removeEventListener('wheel', wheel);
    };
  }, []);

  const down = (e: React.PointerEvent) => {
    if (editing) return;
    const s = designStore.getState();
    const p = canvasPoint(e);
    pressed.current = (e.target as Element).closest('[data-layer]')?.getAttribute('data-layer') ?? null;
    svg.current!.setPointerCapture(e.pointerId);
    if (e.button === 1 || tool === 'hand' || spaceHeld()) {
      e.preventDefault();
      setPanning(true);
      return begin({ kind: 'pan', from: screenPoint(e), view: s.view });
    }
    if (e.button !== 0) return;
    const target = e.target as Element;
    const handle = target.closest('[data-handle]')?.getAttribute('data-handle') as Handle | null;
    if (handle) return begin({ kind: 'resize', start: p, ids: s.selection.filter((id) => !isLocked(s.doc, id)), handle });
    const turning = target.closest('[data-rotate]') ? findLayer(s.doc, s.selection[0] ?? '') : null;
    if (turning) {
      const { layer, frame } = turning;
      const centre = { x: frame.x + layer.x + layer.width / 2, y: frame.y + layer.y + layer.height / 2 };
      return begin({ kind: 'rotate', id: layer.id, centre, from: angleOf(centre, p), rotation: layer.rotation });
    }
    if (tool !== 'select') return begin({ kind: 'draw', start: p, now: p });
    const layerId = target.closest('[data-layer]')?.getAttribute('data-layer');
    const frameId = target.closest('[data-frame]')?.getAttribute('data-frame') ?? null;
    const onLabel = !!target.closest('[data-frame-label]');
    if (layerId) {
      const id = clickTarget(s.doc, layerId, s.selection, false);
      if (e.shiftKey) toggleSelected(id);
      else if (!s.selection.includes(id)) select([id]);
      const ids = designStore.getState().selection.filter((i) => !isLocked(s.doc, i));
      return begin({ kind: 'move', start: p, ids, moved: false });
    }
    if (frameId && (onLabel || s.selection.includes(frameId))) {
      if (e.shiftKey) toggleSelected(frameId);
      else if (!s.selection.includes(frameId)) select([frameId]);
      return begin({ kind: 'move', start: p, ids: designStore.getState().selection, moved: false });
    }
    begin({ kind: 'marquee', start: p, now: p, frame: frameId, base: e.shiftKey ? s.selection : [] });
  };

  const move = (e: React.PointerEvent) => {
    const g = live.current;
    if (!g) {
      // what a click would pick, outlined while the pointer rests on it
      const over = (e.target as Element).closest('[data-layer]')?.getAttribute('data-layer');
      const s = designStore.getState();
      const next = over && tool === 'select' ? clickTarget(s.doc, over, s.selection, false) : null;
      if (next !== hover) setHover(next);
      return;
    }
    const s = designStore.getState();
    const p = canvasPoint(e);
    const snap = e.ctrlKey || e.metaKey ? null : 6 / s.view.zoom;
    switch (g.kind) {
      case 'pan': {
        const now = screenPoint(e);
        setDesign({ view: { ...g.view, panX: g.view.panX + now.x - g.from.x, panY: g.view.panY + now.y - g.from.y } });
        break;
      }
      case 'move': {
        let delta = { x: p.x - g.start.x, y: p.y - g.start.y };
        if (!g.moved && Math.hypot(delta.x, delta.y) * s.view.zoom < 3) return;
        // shift holds the move to one axis
        if (e.shiftKey) delta = Math.abs(delta.x) > Math.abs(delta.y) ? { x: delta.x, y: 0 } : { x: 0, y: delta.y };
        live.current = { ...g, moved: true };
        const result = moveResult(dragBaseDoc(), g.ids, delta, snap);
        dragTo(result.doc);
        setDesign({ guides: result.guides });
        break;
      }
      case 'resize': {
        const result = resizeResult(dragBaseDoc(), g.ids, g.handle, { x: p.x - g.start.x, y: p.y - g.start.y }, e.shiftKey, snap);
        dragTo(result.doc);
        setDesign({ guides: result.guides });
        break;
      }
      case 'rotate': {
        let rotation = g.rotation + angleOf(g.centre, p) - g.from;
        // Shift turns in steps of 15°
        if (e.shiftKey) rotation = Math.round(rotation / 15) * 15;
        rotation = Math.round(((((rotation % 360) + 540) % 360) - 180) * 10) / 10;
        dragTo(patchLayer(dragBaseDoc(), g.id, { rotation }));
        break;
      }
      case 'marquee':
      case 'draw': {
        const next = { ...g, now: p };
        live.current = next;
        setGesture(next);
        if (g.kind === 'marquee') {
          const hits = marqueeHits(s.doc, spanned(g.start, p), g.frame);
          select([...new Set([...g.base, ...hits])]);
        }
        break;
      }
    }
  };

  const up = (e: React.PointerEvent) => {
    const g = live.current;
    live.current = null;
    setGesture(null);
    setPanning(false);
    if (!g) return;
    const s = designStore.getState();
    const p = canvasPoint(e);
    const slop = 3 / s.view.zoom;
    if (g.kind === 'move') endDrag('Move');
    else if (g.kind === 'resize') endDrag('Resize');
    else if (g.kind === 'rotate') endDrag('Rotate');
    else if (g.kind === 'marquee' && Math.hypot(p.x - g.start.x, p.y - g.start.y) <= slop) {
      // a click on a frame's empty ground selects the frame; on the canvas, nothing
      select(g.frame ? (e.shiftKey ? [...new Set([...g.base, g.frame])] : [g.frame]) : g.base);
    } else if (g.kind === 'draw') {
      const made = drawWith(s.tool, g.start, p, e.shiftKey, slop);
      setDesign({ tool: 'select' });
      if (made && findLayer(designStore.getState().doc, made)?.layer.kind === 'text') setEditing(made);
    }
  };

  const doubleClick = () => {
    const id = pressed.current;
    if (!id || tool !== 'select') return;
    const s = designStore.getState();
    // a double-click goes into groups, down to the layer under the pointer
    const target = clickTarget(s.doc, id, s.selection, true);
    select([target]);
    if (findLayer(s.doc, target)?.layer.kind === 'text' && !isLocked(s.doc, target)) setEditing(target);
  };

  const editingFound = editing ? findLayer(doc, editing) : null;
  const shown = shownArea(view, size);
  const preview = gesture && (gesture.kind === 'marquee' || gesture.kind === 'draw') ? spanned(gesture.start, gesture.now) : null;
  const cursor = panning ? 'grabbing' : tool === 'hand' ? 'grab' : tool === 'select' ? 'default' : 'crosshair';

  return (
    <svg
      ref={svg}
      className="design-canvas"
      role="application"
      aria-label="Design canvas"
      style={{ cursor }}
      onPointerDown={down}
      onPointerMove={move}
      onPointerUp={up}
      onPointerCancel={up}
      onPointerLeave={() => setHover(null)}
      onDoubleClick={doubleClick}
      // the middle button pans here; it must not also paste (X11's selection) or scroll the page
      onMouseDown={(e) => e.button === 1 && e.preventDefault()}
      onAuxClick={(e) => e.preventDefault()}
      onContextMenu={(e) => e.preventDefault()}
    >
      <g transform={`translate(${view.panX} ${view.panY}) scale(${view.zoom})`}>
        {onScreen(doc.frames, shown).map(({ frame: f, layers }) => (
          <g key={f.id} data-frame={f.id} aria-label={`Frame ${f.name}`}>
            <text data-frame-label className="design-frame-label" x={f.x} y={f.y - 6 / view.zoom} fontSize={12 / view.zoom}>
              {f.name}
            </text>
            <clipPath id={`design-clip-${f.id}`}>
              <rect x={f.x} y={f.y} width={f.width} height={f.height} />
            </clipPath>
            <rect className="design-frame" x={f.x} y={f.y} width={f.width} height={f.height} fill={f.fill} strokeWidth={1 / view.zoom} />
            <g clipPath={`url(#design-clip-${f.id})`} transform={`translate(${f.x} ${f.y})`}>
              {layers.map((l) => (
                <Shape key={l.id} layer={l} editing={editing} />
              ))}
            </g>
          </g>
        ))}
        {hover && !gesture && !selection.includes(hover) && <HoverMark doc={doc} id={hover} zoom={view.zoom} />}
        {!editing && <SelectionMarks doc={doc} selection={selection} zoom={view.zoom} />}
        {guides.map((g, i) =>
          g.axis === 'x' ? (
            <line key={i} className="design-guide" x1={g.at} x2={g.at} y1={g.from} y2={g.to} strokeWidth={1 / view.zoom} />
          ) : (
            <line key={i} className="design-guide" y1={g.at} y2={g.at} x1={g.from} x2={g.to} strokeWidth={1 / view.zoom} />
          ),
        )}
        {preview && <rect className={gesture!.kind === 'draw' ? 'design-draw' : 'design-marquee'} {...preview} strokeWidth={1 / view.zoom} />}
        {editingFound && <TextEditor frame={editingFound.frame} layer={editingFound.layer} done={() => setEditing(null)} />}
      </g>
    </svg>
  );
}
