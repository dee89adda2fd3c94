// The layers of a frame as SVG, in frame units. Each element names its layer
// (data-layer) so the canvas knows what a pointer landed on.
import type { Layer } from './model';
import { FONT_FAMILY, lineEnds, textLines } from './look';
import { usePicture } from './pictures';

function ImageShape({ layer }: { layer: Layer }) {
  const picture = usePicture(layer.src);
  if (picture?.state === 'ready') return <image href={picture.url} x={layer.x} y={layer.y} width={layer.width} height={layer.height} preserveAspectRatio="none" />;
  return (
    <g>
      <rect x={layer.x} y={layer.y} width={layer.width} height={layer.height} fill="#e5e7eb" stroke="#9ca3af" strokeDasharray="6 4" />
      <text
        x={layer.x + layer.width / 2}
        y={layer.y + layer.height / 2}
        textAnchor="middle"
        dominantBaseline="middle"
        fontSize={Math.max(10, Math.min(24, layer.width / 12))}
        fill="#6b7280"
        fontFamily={FONT_FAMILY}
      >
        {picture?.state === 'failed' ? 'Picture not found' : layer.src ? 'Loading picture…' : 'No picture chosen'}
      </text>
    </g>
  );
}

function Body({ layer, editing }: { layer: Layer; editing: boolean }) {
  const paint = { fill: layer.fill ?? 'none', stroke: layer.stroke ?? 'none', strokeWidth: layer.stroke ? layer.strokeWidth : 0 };
  switch (layer.kind) {
    case 'rect':
      return <rect x={layer.x} y={layer.y} width={layer.width} height={layer.height} rx={Math.min(layer.radius ?? 0, layer.width / 2, layer.height / 2)} {...paint} />;
    case 'ellipse':
      return <ellipse cx={layer.x + layer.width / 2} cy={layer.y + layer.height / 2} rx={layer.width / 2} ry={layer.height / 2} {...paint} />;
    case 'line': {
      const [x1, y1, x2, y2] = lineEnds(layer);
      return (
        <g>
          {/* a wide clear stroke so a thin line is easy to hit */}
          <line x1={x1} y1={y1} x2={x2} y2={y2} stroke="transparent" strokeWidth={Math.max(10, layer.strokeWidth + 8)} />
          <line x1={x1} y1={y1} x2={x2} y2={y2} stroke={layer.stroke ?? 'none'} strokeWidth={layer.strokeWidth} strokeLinecap="round" />
        </g>
      );
    }
    case 'text': {
      const anchor = layer.align === 'center' ? 'middle' : layer.align === 'right' ? 'end' : 'start';
      return (
        <g opacity={editing ? 0 : 1}>
          <rect x={layer.x} y={layer.y} width={layer.width} height={layer.height} fill="transparent" />
          <text
            fontFamily={FONT_FAMILY}
            fontSize={layer.fontSize}
            fontWeight={layer.fontWeight}
            fill={layer.color}
            textAnchor={anchor}
            dominantBaseline="text-before-edge"
            style={{ whiteSpace: 'pre' }}
          >
            {textLines(layer).map((line, i) => (
              <tspan key={i} x={line.x} y={line.y}>
                {line.text || ' '}
              </tspan>
            ))}
          </text>
        </g>
      );
    }
    case 'image':
      return (
        <g>
          {layer.fill && <rect x={layer.x} y={layer.y} width={layer.width} height={layer.height} fill={layer.fill} />}
          <ImageShape layer={layer} />
          {layer.stroke && <rect x={layer.x} y={layer.y} width={layer.width} height={layer.height} fill="none" stroke={layer.stroke} strokeWidth={layer.strokeWidth} />}
        </g>
      );
    case 'group':
      return null;
  }
}

export function Shape({ layer, editing, locked = false }: { layer: Layer; editing: string | null; locked?: boolean }) {
  if (!layer.visible) return null;
  const stuck = locked || layer.locked;
  const transform = layer.rotation ? `rotate(${layer.rotation} ${layer.x + layer.width / 2} ${layer.y + layer.height / 2})` : undefined;
  return (
    <g data-layer={layer.id} transform={transform} opacity={layer.opacity} pointerEvents={stuck ? 'none' : undefined}>
      {layer.kind === 'group' ? layer.children!.map((c) => <Shape key={c.id} layer={c} editing={editing} locked={stuck} />) : <Body layer={layer} editing={editing === layer.id} />}
    </g>
  );
}
