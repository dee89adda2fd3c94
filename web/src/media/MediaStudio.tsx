// The media studio: generate pictures through the image providers the server
// knows, follow the render jobs, and keep the gallery (delete, save to disk).
import { useCallback, useEffect, useState } from 'react';
import { Download, ImagePlus, Trash2 } from 'lucide-react';
import { api, encodePath } from '../net/http';
import { serverBase } from '../net/bases';
import { saveMediaImage } from '../platform/commands';
import { showCard } from '../state/cards';
import { base64 } from '../theme/themeState';
import '../workspaces.css';

interface CatalogModel { id: string; label?: string; vendor?: string; connected?: boolean }
interface GalleryItem { id: string; prompt: string; model: string; images: string[]; created_at?: string }
type Load<T> = { state: 'loading' } | { state: 'ready'; value: T } | { state: 'failed'; text: string };

const errText = (e: unknown) => (e instanceof Error ? e.message : String(e));


export function MediaStudio() {
  const [catalog, setCatalog] = useState<Load<CatalogModel[]>>({ state: 'loading' });
  const [gallery, setGallery] = useState<Load<GalleryItem[]>>({ state: 'loading' });
  const [model, setModel] = useState('');
  const [prompt, setPrompt] = useState('');
  const [job, setJob] = useState<{ id: string; state: 'running' | 'error'; text?: string } | null>(null);

  const readGallery = useCallback(() => {
    api.get<{ items?: GalleryItem[] }>('/api/images/gallery')
      .then((a) => setGallery({ state: 'ready', value: a?.items ?? [] }))
      .catch((e) => setGallery({ state: 'failed', text: errText(e) }));
  }, []);

  useEffect(() => {
    api.get<{ models?: CatalogModel[] }>('/api/images/catalog')
      .then((a) => {
        const models = (a?.models ?? []).filter((m) => m && typeof m.id === 'string');
        setCatalog({ state: 'ready', value: models });
        setModel((m) => m || models[0]?.id || '');
      })
      .catch((e) => setCatalog({ state: 'failed', text: errText(e) }));
    readGallery();
  }, [readGallery]);

  useEffect(() => {
    if (!job || job.state !== 'running') return;
    let stop = false;
    const poll = async () => {
      while (!stop) {
        try {
          const j = await api.get<{ status: string; error?: string | null }>(`/api/images/jobs/${encodePath(job.id)}`);
          if (stop) return;
          if (j.status === 'done') { setJob(null); readGallery(); return; }
          if (j.status === 'error') { setJob({ ...job, state: 'error', text: j.error ?? 'The render failed.' }); return; }
        } catch (e) {
          if (!stop) setJob({ ...job, state: 'error', text: errText(e) });
          return;
        }
        await new Promise((r) => setTimeout(r, 1500));
      }
    };
    void poll();
    return () => { stop = true; };
  }, [job, readGallery]);

  const generate = async () => {
    try {
      const a = await api.post<{ id: string }>('/api/images/generate', { model, prompt: prompt.trim() });
      setJob({ id: a.id, state: 'running' });
    } catch (e) {
      setJob({ id: '', state: 'error', text: errText(e) });
    }
  };

  const remove = async (id: string) => {
    try {
      await api.delete(`/api/images/gallery/${encodePath(id)}`);
      readGallery();
    } catch (e) {
      showCard({ key: 'gallery-delete', tone: 'error', title: 'The picture was not deleted', text: errText(e), lifetime: 6000 });
    }
  };

  const save = async (name: string) => {
    try {
      const res = await fetch(`${serverBase}/api/images/file/${encodePath(name)}`);
      if (!res.ok) throw new Error(`the server answered ${res.status}`);
      const where = await saveMediaImage(name, base64(new Uint8Array(await res.arrayBuffer())));
      showCard({ key: 'gallery-save', tone: 'success', title: 'Saved', text: where ?? name, lifetime: 4000 });
    } catch (e) {
      showCard({ key: 'gallery-save', tone: 'error', title: 'The picture was not saved', text: errText(e), lifetime: 6000 });
    }
  };

  return (
    <div className="ws-surface" aria-label="Media studio">
      <header className="ws-head"><ImagePlus size={15} aria-hidden="true" /><h2>Media</h2></header>
      <form className="ws-row" onSubmit={(e) => { e.preventDefault(); void generate(); }}>
        {catalog.state === 'loading' && <span className="ws-note">Reading the image models…</span>}
        {catalog.state === 'failed' && <span className="ws-fail" role="alert">The image models could not be read: {catalog.text}</span>}
        {catalog.state === 'ready' && (catalog.value.length ? (
          <select aria-label="Image model" value={model} onChange={(e) => setModel(e.target.value)}>
            {catalog.value.map((m) => <option key={m.id} value={m.id}>{m.label ?? m.id}</option>)}
          </select>
        ) : <span className="ws-note">No image model is on offer: connect an image provider in Settings → Models.</span>)}
        <input aria-label="Prompt" placeholder="Describe the picture" value={prompt} onChange={(e) => setPrompt(e.target.value)} />
        <button className="text-button primary" disabled={!model || !prompt.trim() || job?.state === 'running'}>Generate</button>
      </form>
      {job?.state === 'running' && <div className="ws-note" role="status" aria-busy="true">Rendering…</div>}
      {job?.state === 'error' && <div className="ws-fail" role="alert">{job.text}</div>}
      <h3 className="ws-sub">Gallery</h3>
      {gallery.state === 'loading' && <div className="ws-note">Reading the gallery…</div>}
      {gallery.state === 'failed' && <div className="ws-fail" role="alert">The gallery could not be read: {gallery.text}</div>}
      {gallery.state === 'ready' && gallery.value.length === 0 && <div className="ws-empty">No pictures yet. Generated pictures appear here.</div>}
      {gallery.state === 'ready' && gallery.value.length > 0 && (
        <div className="ws-grid">
          {gallery.value.flatMap((item) => item.images.map((name) => (
            <figure key={name} className="ws-tile">
              <img src={`${serverBase}/api/images/file/${encodePath(name)}`} alt={item.prompt} loading="lazy" />
              <figcaption>
                <span title={item.prompt}>{item.prompt || item.model}</span>
                <button className="icon-button" aria-label={`Save ${name}`} onClick={() => void save(name)}><Download size={12} /></button>
                <button className="icon-button" aria-label={`Delete ${name}`} onClick={() => void remove(item.id)}><Trash2 size={12} /></button>
              </figcaption>
            </figure>
          )))}
        </div>
      )}
    </div>
  );
}
