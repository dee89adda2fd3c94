// The design editor: frames and their layers, kept as UI state so the
// document is there again after a restart.
import { useEffect, useState } from 'react';
import { Frame, Layers, Plus, Trash2 } from 'lucide-react';
import { api } from '../net/http';
import { appStore, useApp } from '../state/app';
import { showCard } from '../state/cards';
import '../workspaces.css';

interface Layer { id: string; name: string; x: number; y: number; w: number; h: number }
interface DesignFrame { id: string; name: string; layers: Layer[] }
interface DesignDoc { frames: DesignFrame[] }

const KEY = 'design.document';
const newId = () => Math.random().toString(36).slice(2, 10);

function readDoc(v: unknown): DesignDoc {
  const frames = (v as DesignDoc | undefined)?.frames;
  return { frames: Array.isArray(frames) ? frames.filter((f) => f && typeof f.id === 'string' && Array.isArray(f.layers)) : [] };
}

async function writeDoc(doc: DesignDoc) {
  appStore.setState((s) => ({ uiState: { ...s.uiState, [KEY]: doc } }));
  try {
    await api.put(`/api/ui-state/${KEY}`, doc);
  } catch (e) {
    showCard({ key: 'design-save', tone: 'error', title: 'The design was not saved', text: e instanceof Error ? e.message : String(e), lifetime: 6000 });
  }
}

export function DesignEditor() {
  const stored = useApp((s) => s.uiState[KEY]);
  const doc = readDoc(stored);
  const [active, setActive] = useState<string | null>(null);
  const [load, setLoad] = useState<'loading' | 'ready' | string>(stored === undefined ? 'loading' : 'ready');
  useEffect(() => {
    if (stored !== undefined) return;
    api.get<unknown>(`/api/ui-state/${KEY}`)
      .then((value) => {
        appStore.setState((s) => ({ uiState: { ...s.uiState, [KEY]: value ?? { frames: [] } } }));
        setLoad('ready');
      })
      .catch((e) => setLoad(`The design could not be read: ${e instanceof Error ? e.message : String(e)}`));
  }, []); // eslint-disable-line react-hooks/exhaustive-deps
  if (load !== 'ready') {
    return (
      <div className="ws-surface" aria-label="Design editor">
        {load === 'loading' ? <div className="ws-note" aria-busy="true">Reading the design…</div> : <div className="ws-fail" role="alert">{load}</div>}
      </div>
    );
  }
  const frame = doc.frames.find((f) => f.id === active) ?? doc.frames[0] ?? null;
  const change = (f: (d: DesignDoc) => DesignDoc) => void writeDoc(f(doc));
  const addFrame = () => {
    const id = newId();
    change((d) => ({ frames: [...d.frames, { id, name: `Frame ${d.frames.length + 1}`, layers: [] }] }));
    setActive(id);
  };
  const addLayer = () => frame && change((d) => ({ frames: d.frames.map((f) => (f.id === frame.id ? { ...f, layers: [...f.layers, { id: newId(), name: `Layer ${f.layers.length + 1}`, x: 20 + f.layers.length * 16, y: 20 + f.layers.length * 16, w: 160, h: 90 }] } : f)) }));
  const removeLayer = (id: string) => frame && change((d) => ({ frames: d.frames.map((f) => (f.id === frame.id ? { ...f, layers: f.layers.filter((l) => l.id !== id) } : f)) }));
  const removeFrame = (id: string) => change((d) => ({ frames: d.frames.filter((f) => f.id !== id) }));
  return (
    <div className="ws-surface" aria-label="Design editor">
      <header className="ws-head"><Frame size={15} aria-hidden="true" /><h2>Design Editor</h2>
        <button className="text-button" onClick={addFrame}><Plus size={12} /> Frame</button>
        <button className="text-button" onClick={addLayer} disabled={!frame}><Layers size={12} /> Layer</button>
      </header>
      {doc.frames.length === 0 ? (
        <div className="ws-empty">No frames yet. Add a frame, then layers on it.</div>
      ) : (
        <div className="ws-split">
          <div className="ws-list" aria-label="Frames">
            {doc.frames.map((f) => (
              <div key={f.id} className={`ws-item${f.id === frame?.id ? ' active' : ''}`}>
                <button className="text-button" onClick={() => setActive(f.id)}>{f.name}</button>
                <span className="ws-note">{f.layers.length} layer{f.layers.length === 1 ? '' : 's'}</span>
                <button className="icon-button" aria-label={`Delete ${f.name}`} onClick={() => removeFrame(f.id)}><Trash2 size={11} /></button>
              </div>
            ))}
          </div>
          <div className="ws-canvas" aria-label={frame ? `${frame.name} canvas` : 'Canvas'}>
            {frame?.layers.map((l) => (
              <div key={l.id} className="ws-layer" style={{ left: l.x, top: l.y, width: l.w, height: l.h }}>
                {l.name}
                <button className="icon-button" aria-label={`Delete ${l.name}`} onClick={() => removeLayer(l.id)}><Trash2 size={10} /></button>
              </div>
            ))}
            {frame && frame.layers.length === 0 && <div className="ws-note" style={{ padding: 12 }}>This frame is empty. Add a layer.</div>}
          </div>
        </div>
      )}
    </div>
  );
}
