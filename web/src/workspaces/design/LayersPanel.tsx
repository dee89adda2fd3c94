// The layers of every frame as a tree, top of the stack first: select,
// rename by double-click, hide, lock, and reorder by dragging.
import { useCallback, useMemo, useRef, useState } from 'react';
import { ChevronRight, Circle, Eye, EyeOff, Folder, Frame as FrameIcon, Image, Lock, Minus, Square, Type, Unlock } from 'lucide-react';
import { commit, select, toggleSelected } from './actions';
import type { Frame, Layer, LayerKind } from './model';
import { patchFrame, patchLayer, placeLayer, type Place } from './ops';
import { useDesign } from './store';
import { useLineWindow } from '../../ui/lineWindow';

const ICONS: Record<LayerKind, typeof Square> = { rect: Square, ellipse: Circle, line: Minus, text: Type, image: Image, group: Folder };
const DRAG_TYPE = 'application/x-quorvane-design-layer';

function NameEdit({ name, label, done: finish }: { name: string; label: string; done: (name: string | null) => void }) {
  const [value, setValue] = useState(name);
  // Enter ends the edit and the blur that follows must not end it again
  const ended = useRef(false);
  const done = (result: string | null) => {
    if (ended.current) return;
    ended.current = true;
    finish(result);
  };
  return (
    <input
      className="design-rename"
      aria-label={label}
      value={value}
      autoFocus
      onFocus={(e) => e.target.select()}
      onChange={(e) => setValue(e.target.value)}
      onBlur={() => done(value.trim() || null)}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === 'Enter') done(value.trim() || null);
        if (e.key === 'Escape') done(null);
      }}
    />
  );
}

interface RowProps {
  depth: number;
  selection: string[];
  renaming: string | null;
  setRenaming: (id: string | null) => void;
  drop: { id: string; place: Place } | null;
  setDrop: (d: { id: string; place: Place } | null) => void;
}

function placeFor(e: React.DragEvent, canHold: boolean): Place {
  const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
  const t = (e.clientY - r.top) / r.height;
  if (canHold && t > 0.3 && t < 0.7) return 'inside';
  // the list shows the top of the stack first: the upper half is above
  return t < 0.5 ? 'above' : 'below';
}

/** A row a dragged layer may land on: above, below or inside it, as `placeOf` reads the pointer. */
function dropTarget(p: RowProps, target: string, placeOf: (e: React.DragEvent) => Place, label: string) {
  return {
    onDragOver: (e: React.DragEvent) => {
      if (!e.dataTransfer.types.includes(DRAG_TYPE)) return;
      e.preventDefault();
      p.setDrop({ id: target, place: placeOf(e) });
    },
    onDragLeave: () => p.drop?.id === target && p.setDrop(null),
    onDrop: (e: React.DragEvent) => {
      e.preventDefault();
      const id = e.dataTransfer.getData(DRAG_TYPE);
      const place = placeOf(e);
      p.setDrop(null);
      if (id) commit(label, (d) => placeLayer(d, id, target, place));
    },
  };
}

function LayerRow({ layer, open, setOpen, ...p }: RowProps & { layer: Layer; open: boolean; setOpen: (open: boolean) => void }) {
  const Icon = ICONS[layer.kind];
  const selected = p.selection.includes(layer.id);
  const rename = (name: string | null) => {
    p.setRenaming(null);
    if (name && name !== layer.name) commit('Rename layer', (d) => patchLayer(d, layer.id, { name }));
  };
  const dropClass = p.drop?.id === layer.id ? ` drop-${p.drop.place}` : '';
  return (
    <li role="none">
      <div
        role="treeitem"
        aria-selected={selected}
        aria-label={layer.name}
        aria-level={p.depth + 1}
        aria-expanded={layer.children ? open : undefined}
        className={`design-row${selected ? ' selected' : ''}${layer.visible ? '' : ' hidden-layer'}${dropClass}`}
        style={{ paddingLeft: 8 + p.depth * 14 }}
        draggable={p.renaming !== layer.id}
        onDragStart={(e) => {
          e.dataTransfer.setData(DRAG_TYPE, layer.id);
          e.dataTransfer.effectAllowed = 'move';
        }}
        {...dropTarget(p, layer.id, (e) => placeFor(e, layer.kind === 'group'), 'Reorder layers')}
        onClick={(e) => (e.shiftKey || e.metaKey || e.ctrlKey ? toggleSelected(layer.id) : select([layer.id]))}
        onDoubleClick={() => p.setRenaming(layer.id)}
      >
        {layer.children ? (
          <button
            type="button"
            className={`design-twisty${open ? ' open' : ''}`}
            aria-label={open ? `Fold ${layer.name}` : `Unfold ${layer.name}`}
            onClick={(e) => {
              e.stopPropagation();
              setOpen(!open);
            }}
          >
            <ChevronRight size={12} aria-hidden="true" />
          </button>
        ) : (
          <span className="design-twisty" />
        )}
        <Icon size={13} strokeWidth={1.6} aria-hidden="true" />
        {p.renaming === layer.id ? <NameEdit name={layer.name} label={`New name for ${layer.name}`} done={rename} /> : <span className="design-row-name">{layer.name}</span>}
        <button
          type="button"
          className="design-row-tool"
          aria-label={layer.visible ? `Hide ${layer.name}` : `Show ${layer.name}`}
          aria-pressed={!layer.visible}
          onClick={(e) => {
            e.stopPropagation();
            commit(layer.visible ? 'Hide layer' : 'Show layer', (d) => patchLayer(d, layer.id, { visible: !layer.visible }));
          }}
        >
          {layer.visible ? <Eye size={13} aria-hidden="true" /> : <EyeOff size={13} aria-hidden="true" />}
        </button>
        <button
          type="button"
          className={`design-row-tool${layer.locked ? ' on' : ''}`}
          aria-label={layer.locked ? `Unlock ${layer.name}` : `Lock ${layer.name}`}
          aria-pressed={layer.locked}
          onClick={(e) => {
            e.stopPropagation();
            commit(layer.locked ? 'Unlock layer' : 'Lock layer', (d) => patchLayer(d, layer.id, { locked: !layer.locked }));
          }}
        >
          {layer.locked ? <Lock size={13} aria-hidden="true" /> : <Unlock size={13} aria-hidden="true" />}
        </button>
      </div>
    </li>
  );
}

function FrameRow({ frame, ...p }: RowProps & { frame: Frame }) {
  const selected = p.selection.includes(frame.id);
  const rename = (name: string | null) => {
    p.setRenaming(null);
    if (name && name !== frame.name) commit('Rename frame', (d) => patchFrame(d, frame.id, { name }));
  };
  return (
    <>
      <div
        role="treeitem"
        aria-selected={selected}
        aria-label={frame.name}
        aria-level={1}
        aria-expanded
        className={`design-row design-frame-row${selected ? ' selected' : ''}${p.drop?.id === frame.id ? ' drop-inside' : ''}`}
        {...dropTarget(p, frame.id, () => 'inside', 'Move layer to frame')}
        onClick={(e) => (e.shiftKey || e.metaKey || e.ctrlKey ? toggleSelected(frame.id) : select([frame.id]))}
        onDoubleClick={() => p.setRenaming(frame.id)}
      >
        <FrameIcon size={13} strokeWidth={1.6} aria-hidden="true" />
        {p.renaming === frame.id ? <NameEdit name={frame.name} label={`New name for ${frame.name}`} done={rename} /> : <span className="design-row-name">{frame.name}</span>}
        <span className="design-row-meta">
          {frame.width}×{frame.height}
        </span>
      </div>
    </>
  );
}

/** One line of the layers list: a frame, or a layer at its depth (frames' layers at 1). */
type Row = { kind: 'frame'; frame: Frame } | { kind: 'layer'; frame: Frame; layer: Layer; depth: number };

/** Every line of the list in order, top of each stack first; a folded group's members are left out. */
function rowsOf(frames: Frame[], folded: ReadonlySet<string>): Row[] {
  const rows: Row[] = [];
  for (const frame of frames) {
    rows.push({ kind: 'frame', frame });
    // groups nest at most a bounded depth, so the walk is shallow
    const walk = (layers: Layer[], depth: number) => {
      for (let i = layers.length - 1; i >= 0; i--) {
        const layer = layers[i];
        rows.push({ kind: 'layer', frame, layer, depth });
        if (layer.children && !folded.has(layer.id)) walk(layer.children, depth + 1);
      }
    };
    walk(frame.layers, 1);
  }
  return rows;
}

/** The height of a line (.design-row), and the lines drawn beyond the shown ones each way. */
const ROW_HEIGHT = 26;
const OVERSCAN = 12;

export function LayersPanel() {
  const frames = useDesign((s) => s.doc.frames);
  const selection = useDesign((s) => s.selection);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [drop, setDrop] = useState<{ id: string; place: Place } | null>(null);
  const [folded, setFolded] = useState<ReadonlySet<string>>(new Set());
  const [box, setBox] = useState<HTMLDivElement | null>(null);
  const rows = useMemo(() => rowsOf(frames, folded), [frames, folded]);
  const empty = frames.length === 0;
  const view = useCallback(() => (box ? { top: box.scrollTop, height: box.clientHeight, lineHeight: ROW_HEIGHT } : null), [box]);
  const { first, end: last } = useLineWindow(box, rows.length, OVERSCAN, view, ROW_HEIGHT);

  const fold = (id: string, open: boolean) =>
    setFolded((was) => {
      const next = new Set(was);
      if (open) next.delete(id);
      else next.add(id);
      return next;
    });
  const props: RowProps = { depth: 0, selection, renaming, setRenaming, drop, setDrop };

  // only the lines in view are drawn; the list keeps the height of all of them
  const pieces: { frame: Frame; head: boolean; layers: Extract<Row, { kind: 'layer' }>[] }[] = [];
  for (const row of rows.slice(first, last)) {
    const piece = pieces.at(-1);
    if (row.kind === 'frame') pieces.push({ frame: row.frame, head: true, layers: [] });
    else if (piece && piece.frame === row.frame) piece.layers.push(row);
    else pieces.push({ frame: row.frame, head: false, layers: [row] });
  }
  return (
    <section className="design-panel design-layers" aria-label="Layers">
      <h4>Layers</h4>
      {empty ? (
        <p className="design-quiet">No frames yet. Pick a size under New frame, or draw one with the Frame tool (F).</p>
      ) : (
        <div className="design-tree-box" ref={setBox}>
          <ul role="tree" aria-label="Layers" className="design-tree" style={{ height: rows.length * ROW_HEIGHT, paddingTop: first * ROW_HEIGHT }}>
            {pieces.map((piece) => (
              <li role="none" key={piece.frame.id}>
                {piece.head && <FrameRow frame={piece.frame} {...props} />}
                {piece.layers.length > 0 && (
                  <ul role="group" aria-label={`Layers of ${piece.frame.name}`}>
                    {piece.layers.map((r) => (
                      <LayerRow key={r.layer.id} layer={r.layer} {...props} depth={r.depth} open={!folded.has(r.layer.id)} setOpen={(open) => fold(r.layer.id, open)} />
                    ))}
                  </ul>
                )}
              </li>
            ))}
          </ul>
        </div>
      )}
    </section>
  );
}
