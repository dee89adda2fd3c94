// The video editor: a bin of imported clips, a timeline, and export through
// the server. Nothing is invented: a refusal of the server is the failure shown.
import { useRef, useState } from 'react';
import { Clapperboard, Film, Plus, X } from 'lucide-react';
import { api } from '../net/http';
import { serverBase } from '../net/bases';
import '../workspaces.css';

interface Clip { id: string; name: string; duration?: number }
const errText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function VideoEditor() {
  const [bin, setBin] = useState<Clip[]>([]);
  const [timeline, setTimeline] = useState<Clip[]>([]);
  const [busy, setBusy] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [done, setDone] = useState<string | null>(null);
  const picker = useRef<HTMLInputElement>(null);

  const importFile = async (file: File) => {
    setBusy(`Importing ${file.name}…`);
    setFailure(null);
    try {
      const res = await fetch(`${serverBase}/api/video/import?name=${encodeURIComponent(file.name)}`, { method: 'POST', body: file, headers: { 'Content-Type': file.type || 'application/octet-stream' } });
      const text = await res.text();
      let body: { id?: string; name?: string; duration?: number; detail?: string; error?: string } = {};
      try { body = text ? JSON.parse(text) : {}; } catch { /* not JSON */ }
      if (!res.ok) throw new Error(body.detail ?? body.error ?? `The server refused the import (${res.status}).`);
      if (!body.id) throw new Error('The server did not name the imported clip.');
      setBin((b) => [...b, { id: body.id!, name: body.name ?? file.name, duration: body.duration }]);
    } catch (e) {
      setFailure(errText(e));
    } finally {
      setBusy(null);
    }
  };

  const exportTimeline = async () => {
    setBusy('Exporting…');
    setFailure(null);
    setDone(null);
    try {
      const a = await api.post<{ path?: string }>('/api/video/export', { clips: timeline.map((c) => c.id) }, { timeoutMs: 600_000 });
      setDone(a?.path ? `Exported to ${a.path}` : 'Exported');
    } catch (e) {
      setFailure(errText(e));
    } finally {
      setBusy(null);
    }
  };

  return (
    <div className="ws-surface" aria-label="Video editor">
      <header className="ws-head">
        <Clapperboard size={15} aria-hidden="true" /><h2>Video Editor</h2>
        <input ref={picker} type="file" accept="video/*" hidden onChange={(e) => { const f = e.target.files?.[0]; if (f) void importFile(f); e.target.value = ''; }} />
        <button className="text-button" onClick={() => picker.current?.click()} disabled={!!busy}><Plus size={12} /> Import clip</button>
        <button className="text-button primary" onClick={() => void exportTimeline()} disabled={!!busy || timeline.length === 0}>Export</button>
      </header>
      {busy && <div className="ws-note" role="status" aria-busy="true">{busy}</div>}
      {failure && <div className="ws-fail" role="alert">{failure}</div>}
      {done && <div className="ws-note" role="status">{done}</div>}
      <h3 className="ws-sub">Bin</h3>
      {bin.length === 0 ? (
        <div className="ws-empty">No clips yet. Import a clip to start.</div>
      ) : (
        <div className="ws-list">
          {bin.map((c) => (
            <div key={c.id} className="ws-item">
              <Film size={12} aria-hidden="true" /><span>{c.name}</span>
              {c.duration !== undefined && <span className="ws-note">{c.duration.toFixed(1)} s</span>}
              <button className="text-button" onClick={() => setTimeline((t) => [...t, c])}>Add to timeline</button>
            </div>
          ))}
        </div>
      )}
      <h3 className="ws-sub">Timeline</h3>
      <div className="ws-timeline" aria-label="Timeline">
        {timeline.length === 0 ? <span className="ws-note">Add clips from the bin; they play in this order.</span> : timeline.map((c, i) => (
          <span key={`${c.id}-${i}`} className="ws-clip">{c.name}<button className="icon-button" aria-label={`Remove ${c.name}`} onClick={() => setTimeline((t) => t.filter((_, j) => j !== i))}><X size={10} /></button></span>
        ))}
      </div>
    </div>
  );
}
