// The marks drawn over the canvas: the selection's outline with its resize
// handles and turning knob, and the outline of the layer under the pointer.
import { findLayer, type Box } from './geometry';
import { itemBox, selectionBox } from './gestures';
import type { DesignDoc } from './model';
import { HANDLES, type Handle } from './resize';

const CURSORS: Record<Handle, string> = { nw: 'nwse-resize', se: 'nwse-resize', ne: 'nesw-resize', sw: 'nesw-resize', n: 'ns-resize', s: 'ns-resize', e: 'ew-resize', w: 'ew-resize' };
const HANDLE_AT: Record<Handle, [number, number]> = { nw: [0, 0], n: [0.5, 0], ne: [1, 0], e: [1, 0.5], se: [1, 1], s: [0.5, 1], sw: [0, 1], w: [0, 0.5] };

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

export function SelectionMarks({ doc, selection, zoom }: { doc: DesignDoc; selection: string[]; zoom: number }) {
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

export function HoverMark({ doc, id, zoom }: { doc: DesignDoc; id: string; zoom: number }) {
  const found = findLayer(doc, id);
  if (!found) return null;
  const { layer, frame } = found;
  const turn = layer.rotation ? ` rotate(${layer.rotation} ${layer.x + layer.width / 2} ${layer.y + layer.height / 2})` : '';
  return <rect transform={`translate(${frame.x} ${frame.y})${turn}`} x={layer.x} y={layer.y} width={layer.width} height={layer.height} className="design-hover" strokeWidth={1.5 / zoom} />;
}
