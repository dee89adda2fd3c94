// The design editor alone on the "design" test page, holding a sample design
// with one layer of every kind, for checking it by eye.
import { useEffect } from 'react';
import { showDesign } from '../../workspaces/design/file';
import { defaultLayer, emptyDesign, type DesignDoc, type Layer } from '../../workspaces/design/model';
import { DesignEditor } from '../../workspaces/design/DesignEditor';

function sample(): DesignDoc {
  const card: Layer = { ...defaultLayer('rect', { x: 40, y: 40, width: 310, height: 180 }), name: 'Card', radius: 16 };
  const title: Layer = { ...defaultLayer('text', { x: 64, y: 64, width: 260, height: 40 }), name: 'Title', text: 'Design frame', fontSize: 28, fontWeight: 700 };
  const dot: Layer = { ...defaultLayer('ellipse', { x: 290, y: 160, width: 40, height: 40 }), name: 'Dot', fill: '#f59e0b' };
  const rule: Layer = { ...defaultLayer('line', { x: 40, y: 260, width: 310, height: 0 }), name: 'Rule' };
  const badge: Layer = { ...defaultLayer('rect', { x: 60, y: 300, width: 120, height: 36 }), name: 'Badge', radius: 18, fill: '#6366f1', rotation: -6 };
  const group: Layer = { ...defaultLayer('group', { x: 60, y: 300, width: 120, height: 36 }), name: 'Badge group', children: [badge] };
  return {
    ...emptyDesign(),
    frames: [
      { id: 'sample-phone', name: 'Phone', x: 0, y: 0, width: 390, height: 844, fill: '#ffffff', layers: [card, title, dot, rule, group] },
      { id: 'sample-post', name: 'Post', x: 470, y: 0, width: 1080, height: 1080, fill: '#f1f5f9', layers: [] },
    ],
  };
}

export function DesignEditorTestPage() {
  useEffect(() => showDesign('designs/Sample.design.json', sample()), []);
  return (
    <div className="studio" style={{ height: 560 }}>
      <DesignEditor />
    </div>
  );
}
