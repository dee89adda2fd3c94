// The design editor: a document's frames and their layers, kept as the
// page's own state while the workspace is open.
import { useState } from 'react';
import { Layers, Plus, Square, Trash2 } from 'lucide-react';
import { StudioFrame } from '../media/load';

interface Frame {
  id: number;
  name: string;
  layers: { id: number; name: string }[];
}

export function DesignWorkspace() {
  const [frames, setFrames] = useState<Frame[]>([]);
  const [selected, setSelected] = useState<number | null>(null);
  const [next, setNext] = useState(1);
  const frame = frames.find((f) => f.id === selected) ?? null;

  const addFrame = () => {
    const made: Frame = { id: next, name: `Frame ${frames.length + 1}`, layers: [] };
    setNext(next + 1);
    setFrames([...frames, made]);
    setSelected(made.id);
  };
  const addLayer = () => {
    if (!frame) return;
    setNext(next + 1);
    setFrames(frames.map((f) => (f.id === frame.id ? { ...f, layers: [...f.layers, { id: next, name: `Layer ${f.layers.length + 1}` }] } : f)));
  };
  const removeFrame = (id: number) => {
    setFrames(frames.filter((f) => f.id !== id));
    if (selected === id) setSelected(null);
  };

  return (
    <StudioFrame
      title="Design Editor"
      note="Frames and the layers inside them."
      actions={<button type="button" className="studio-button" onClick={addFrame}><Plus size={14} aria-hidden="true" /> New frame</button>}
    >
      <div className="studio-split">
        <section className="studio-pane studio-side" aria-label="Frames">
          {frames.length === 0 ? (
            <div className="studio-state studio-empty"><Square size={22} strokeWidth={1.3} aria-hidden="true" /><span>No frames yet.</span></div>
          ) : (
            <ul className="studio-list" aria-label="Frames">
              {frames.map((f) => (
                <li key={f.id} className="studio-row-with-action">
                  <button type="button" className={`studio-row studio-pick${f.id === selected ? ' selected' : ''}`} aria-pressed={f.id === selected} onClick={() => setSelected(f.id)}>
                    <span className="studio-name">{f.name}</span>
                    <span className="studio-meta">{f.layers.length} layers</span>
                  </button>
                  <button type="button" className="studio-icon-button" aria-label={`Delete ${f.name}`} onClick={() => removeFrame(f.id)}><Trash2 size={14} aria-hidden="true" /></button>
                </li>
              ))}
            </ul>
          )}
        </section>
        <section className="studio-pane" aria-label="Layers">
          {!frame ? (
            <div className="studio-state studio-empty">Choose or make a frame.</div>
          ) : (
            <>
              <div className="studio-pane-head">
                <h3>{frame.name}</h3>
                <button type="button" className="studio-button" onClick={addLayer}><Layers size={14} aria-hidden="true" /> New layer</button>
              </div>
              {frame.layers.length === 0 ? (
                <div className="studio-state studio-empty">This frame has no layers yet.</div>
              ) : (
                <ol className="studio-list" aria-label={`Layers of ${frame.name}`}>
                  {[...frame.layers].reverse().map((l) => <li key={l.id} className="studio-row"><span className="studio-name">{l.name}</span></li>)}
                </ol>
              )}
            </>
          )}
        </section>
      </div>
    </StudioFrame>
  );
}
