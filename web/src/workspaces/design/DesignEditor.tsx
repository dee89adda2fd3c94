// The open design: tools above, the canvas in the middle, layers on the left,
// properties on the right, and a line for what just happened.
import { useEffect, useRef } from 'react';
import { DesignCanvas } from './Canvas';
import { designKey } from './keys';
import { LayersPanel } from './LayersPanel';
import { Properties } from './Properties';
import { Toolbar } from './Toolbar';
import { setDesign, useDesign } from './store';
import { fitView } from './view';
import './design.css';

export function DesignEditor() {
  const root = useRef<HTMLDivElement>(null);
  const note = useDesign((s) => s.note);
  const path = useDesign((s) => (s.opened.state === 'open' ? s.opened.path : null));

  useEffect(() => {
    const el = root.current;
    if (!el) return;
    // keys count only while this workspace is the one shown
    const keys = (e: KeyboardEvent) => {
      if (el.closest('[hidden]')) return;
      if (designKey(e)) e.preventDefault();
    };
    window.addEventListener('keydown', keys);
    window.addEventListener('keyup', keys);
    return () => {
      window.removeEventListener('keydown', keys);
      window.removeEventListener('keyup', keys);
    };
  }, []);

  // a newly opened document is shown whole
  useEffect(() => {
    if (path) requestAnimationFrame(() => fitView());
  }, [path]);

  useEffect(() => {
    if (!note) return;
    const t = setTimeout(() => setDesign({ note: null }), 6000);
    return () => clearTimeout(t);
  }, [note]);

  return (
    <div ref={root} className="design-editor">
      <Toolbar />
      <div className="design-main">
        <LayersPanel />
        <div className="design-stage">
          <DesignCanvas />
          {note && (
            <p className="design-note" role="status">
              {note}
            </p>
          )}
        </div>
        <Properties />
      </div>
    </div>
  );
}
