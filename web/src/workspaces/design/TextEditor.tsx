// Typing into a text layer where it stands on the canvas.
import { useEffect, useRef } from 'react';
import { commit } from './actions';
import { fontOf, textHeight } from './look';
import type { Frame, Layer } from './model';
import { patchLayer } from './ops';

export function TextEditor({ frame, layer, done }: { frame: Frame; layer: Layer; done: () => void }) {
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
