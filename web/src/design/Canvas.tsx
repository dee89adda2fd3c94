// The endless canvas: frames and their layers, the selection with its
// handles, snapping guides, and every pointer gesture (select, marquee, move,
// resize, draw, pan) and wheel zoom.
import { useEffect, useRef, useState } from 'react';
import { dragBaseDoc, dragTo, endDrag, isLocked, select, toggleSelected, commit } from './actions';
import { drawWith } from './create';
import { findLayer, spanned, type Box, type Point } from './geometry';
import { itemBox, marqueeHits, moveResult, resizeResult, selectionBox } from './gestures';
import { fontOf, textHeight } from './look';
import type { DesignDoc, Frame, Layer } from './model';
import { patchLayer } from './ops';
import { HANDLES, type Handle } from './resize';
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

const CURSORS: Record<Handle, string> = { nw: 'nwse-resize', se: 'nwse-resize', ne: 'nesw-resize', sw: 'nesw-resize', n: 'ns-resize', s: 'ns-resize', e: 'ew-resize', w: 'ew-resize' };
const HANDLE_AT: Record<Handle, [number, number]> = { nw: [0, 0], n: [0.5, 0], ne: [1, 0], e: [1, 0.5], se: [1, 1], s: [0.5, 1], sw: [0, 1], w: [0, 0.5] };

const angleOf = (c: Point, p: Point) => (Math.atan2(p.y - c.y, p.x - c.x) * 180) / Math.PI;

/** What a click on a layer selects: the top of its frame, unless the selection is already inside that group. */
function clickTarget(doc: DesignDoc, id: string, selection: string[], deep: boolean): string {
  const chain: string[] = [];
  let found = findLayer(doc, id);
  while (found) {
    chain.unshift(found.layer.id);
    found = found.parent ? findLayer(doc, found.parent.id) : null;
  }
  if (deep) return chain.at(-1) ?? id;
  // the first level whose siblings hold the selection, else the top
  for (let i = chain.length - 1; i > 0; i--) {
    const parent = findLayer(doc, chain[i - 1]!)?.layer;
    if (parent?.children?.some((c) => selection.includes(c.id))) return chain[i]!;
  }
  return chain[0] ?? id;
}

function Handles({ box, rotation, zoom, transform, rotatable }: { box: Box; rotation: number; zoom: number; transform?: string; rotatable: boolean }) {
  const size = 8 / zoom;
  const knob = { x: box.x + box.width / 2, y: box.y - 22 / zoom };
  const rotate = rotation ? `rotate(${rotation} ${box.x + box.width / 2} ${box.y + box.height / 2})` : '';
  return (
    <g transform={`${transform ?? ''} ${rotate}`.trim() || undefined}>
      <rect x={box.x} y={box.y} width={box.width} height={box.height} className="design-selection" strokeWidth={1.5 / zoom} />
      {rotatable && (
        <>
          <line x1={knob.x} y1={knob.y} x2={knob.x} y2={box.y} className="design-selection" strokeWidth={1 / zoom} />
          <circle data-rotate cx={knob.x} cy={knob.y} r={5 / zoom} className="design-handle" strokeWidth={1 / zoom} aria-label="Rotate" style={{ cursor: 'grab' }} />
        </>
      )}
      {HANDLES.map((h) => {
        const [tx, ty] = HANDLE_AT[h];
        return (
          <rect
            key={h}
            data-handle={h}
            aria-label={`Resize ${h}`}
            className="design-handle"
            x={box.x + box.width * tx - size / 2}
            y={box.y + box.height * ty - size / 2}
            width={size}
            height={size}
            strokeWidth={1 / zoom}
            style={{ cursor: CURSORS[h] }}
          />
        );
      })}
    </g>
  );
}

function SelectionMarks({ doc, selection, zoom }: { doc: DesignDoc; selection: string[]; zoom: number }) {
  if (!selection.length) return null;
  const single = selection.length === 1 ? findLayer(doc, selection[0]!) : null;
  const rotatable = !!single && single.layer.kind !== 'group' && !single.layer.locked;
  if (single && single.layer.rotation) {
    const f = single.frame;
    return <Handles box={single.layer} rotation={single.layer.rotation} zoom={zoom} transform={`translate(${f.x} ${f.y})`} rotatable={rotatable} />;
  }
  const box = selectionBox(doc, selection);
  if (!box) return null;
  return (
    <g>
      {selection.length > 1 &&
        selection.map((id) => {
          const b = itemBox(doc, id);
          return b && <rect key={id} x={b.x} y={b.y} width={b.width} height={b.height} className="design-selection" strokeWidth={1 / zoom} />;
        })}
      <Handles box={box} rotation={0} zoom={zoom} rotatable={rotatable} />
    </g>
  );
}

function HoverMark({ doc, id, zoom }: { doc: DesignDoc; id: string; zoom: number }) {
  const found = findLayer(doc, id);
  if (!found) return null;
  const { layer, frame } = found;
  const turn = layer.rotation ? ` rotate(${layer.rotation} ${layer.x + layer.width / 2} ${layer.y + layer.height / 2})` : '';
  return <rect transform={`translate(${frame.x} ${frame.y})${turn}`} x={layer.x} y={layer.y} width={layer.width} height={layer.height} className="design-hover" strokeWidth={1.5 / zoom} />;
}

function TextEditor({ frame, layer, done }: { frame: Frame; layer: Layer; done: () => void }) {
  const area = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    area.current?.focus();
    area.current?.select();
  }, []);
  return (
    <foreignObject x={frame.x + layer.x} y={frame.y + layer.y} width={Math.max(layer.width, 40)} height={Math.max(layer.height, textHeight(layer))}>
      <textarea
        ref={area}
        className="design-text-editor"
        aria-label={`Text of ${layer.name}`}
        value={layer.text}
        style={{ font: fontOf(layer), color: layer.color, textAlign: layer.align, lineHeight: 1.25 }}
        onChange={(e) => {
          const text = e.target.value;
          commit('Edit text', (d) => patchLayer(d, layer.id, { text, height: textHeight({ ...layer, text }) }), `text:${layer.id}`);
        }}
        onBlur={done}
        onKeyDown={(e) => {
          e.stopPropagation();
          if (e.key === 'Escape') done();
        }}
      />
    </foreignObject>
  );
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
        rotation = Math.round((((rotation % 360) + 540) % 360 - 180) * 10) / 10;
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
        {doc.frames.map((f) => (
          <g key={f.id} data-frame={f.id} aria-label={`Frame ${f.name}`}>
            <text data-frame-label className="design-frame-label" x={f.x} y={f.y - 6 / view.zoom} fontSize={12 / view.zoom}>
              {f.name}
            </text>
            <clipPath id={`design-clip-${f.id}`}>
              <rect x={f.x} y={f.y} width={f.width} height={f.height} />
            </clipPath>
            <rect className="design-frame" x={f.x} y={f.y} width={f.width} height={f.height} fill={f.fill} strokeWidth={1 / view.zoom} />
            <g clipPath={`url(#design-clip-${f.id})`} transform={`translate(${f.x} ${f.y})`}>
              {f.layers.map((l) => (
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

