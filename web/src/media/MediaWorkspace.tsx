// The media studio: the user's media projects, each opened to its saved pictures.
import { useState } from 'react';
import { FolderOpen, ImageIcon, Plus } from 'lucide-react';
import { api } from '../net/http';
import { failureText, LoadView, StudioFrame, useLoad } from './load';
import { Gallery } from './Gallery';
import { Generate } from './Generate';

interface MediaProject {
  id: string;
  name: string;
  updated_at: number | string;
  tabs: number;
  files: number;
}

interface MediaFile {
  id: string;
  title: string | null;
  width: number;
  height: number;
  updated_at: number | string;
}

function when(t: number | string): string {
  const d = typeof t === 'number' ? new Date(t < 1e12 ? t * 1000 : t) : new Date(t);
  return Number.isNaN(d.getTime()) ? '' : d.toLocaleString();
}

function ProjectFiles({ project }: { project: MediaProject }) {
  const [files, retry] = useLoad(
    (signal) => api.get<MediaFile[]>(`/api/media/projects/${encodeURIComponent(project.id)}/files`, { signal }),
    [project.id],
  );
  return (
    <section className="studio-pane" aria-label={`Project ${project.name}`}>
      <h3>{project.name}</h3>
      <LoadView
        loaded={files}
        what="the saved pictures"
        retry={retry}
        isEmpty={(v) => v.length === 0}
        empty={<><ImageIcon size={22} strokeWidth={1.3} aria-hidden="true" /><span>No saved pictures in this project yet.</span></>}
      >
        {(list) => (
          <ul className="studio-list" aria-label="Saved pictures">
            {list.map((f) => (
              <li key={f.id} className="studio-row">
                <span className="studio-name">{f.title || 'Untitled'}</span>
                <span className="studio-meta">{f.width} × {f.height}</span>
              </li>
            ))}
          </ul>
        )}
      </LoadView>
    </section>
  );
}

export function MediaWorkspace() {
  const [projects, reload] = useLoad((signal) => api.get<MediaProject[]>('/api/media/projects', { signal }), []);
  const [view, setView] = useState<'projects' | 'generate' | 'gallery'>('projects');
  const [open, setOpen] = useState<MediaProject | null>(null);
  const [generateSeen, setGenerateSeen] = useState(false);
  if (view === 'generate' && !generateSeen) setGenerateSeen(true);
  const [creating, setCreating] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const [name, setName] = useState('');

  const create = async () => {
    const wanted = name.trim();
    if (!wanted) return;
    setCreating(true);
    setError(null);
    try {
      const made = await api.post<MediaProject>('/api/media/projects', { name: wanted });
      setOpen(made);
      setName('');
      reload();
    } catch (e) {
      setError(failureText(e));
    } finally {
      setCreating(false);
    }
  };

  return (
    <StudioFrame
      title="Media"
      note="Your media projects, pictures rendered through the image providers, and the gallery."
      actions={view === 'projects' && 
        <form className="studio-form" onSubmit={(e) => { e.preventDefault(); void create(); }}>
          <input className="studio-input" aria-label="New project name" placeholder="New project name" value={name} onChange={(e) => setName(e.target.value)} />
          <button type="submit" className="studio-button" disabled={creating || !name.trim()}><Plus size={14} aria-hidden="true" /> Create</button>
        </form>
      }
    >
      <div className="studio-tabs" role="tablist" aria-label="Media views">
        <button type="button" role="tab" aria-selected={view === 'projects'} onClick={() => setView('projects')}>Projects</button>
        <button type="button" role="tab" aria-selected={view === 'generate'} onClick={() => setView('generate')}>Generate</button>
        <button type="button" role="tab" aria-selected={view === 'gallery'} onClick={() => setView('gallery')}>Gallery</button>
      </div>
      {error && <div className="studio-inline-error" role="alert">Could not create the project: {error}</div>}
      {/* Renders keep following their jobs while another tab is in front. */}
      {(view === 'generate' || generateSeen) && <div className="studio-view" hidden={view !== 'generate'}><Generate shown={view === 'generate'} /></div>}
      {view === 'gallery' && <Gallery />}
      {view === 'projects' && (
      <div className="studio-split">
        <section className="studio-pane studio-side" aria-label="Media projects">
          <LoadView
            loaded={projects}
            what="media projects"
            retry={reload}
            isEmpty={(v) => v.length === 0}
            empty={<><FolderOpen size={22} strokeWidth={1.3} aria-hidden="true" /><span>No media projects yet.</span></>}
          >
            {(list) => (
              <ul className="studio-list" aria-label="Media projects">
                {list.map((p) => (
                  <li key={p.id}>
                    <button type="button" className={`studio-row studio-pick studio-stacked${open?.id === p.id ? ' selected' : ''}`} aria-pressed={open?.id === p.id} onClick={() => setOpen(p)}>
                      <span className="studio-name">{p.name}</span>
                      <span className="studio-meta">{p.files} saved · {when(p.updated_at)}</span>
                    </button>
                  </li>
                ))}
              </ul>
            )}
          </LoadView>
        </section>
        {open ? <ProjectFiles key={open.id} project={open} /> : <div className="studio-pane studio-state studio-empty">Choose a project to open it.</div>}
      </div>
      )}
    </StudioFrame>
  );
}
