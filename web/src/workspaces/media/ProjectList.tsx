// The media projects: choose one to open it in the editor, rename it in place,
// delete it after asking.
import { useState } from 'react';
import { FolderOpen, Pencil, Trash2 } from 'lucide-react';
import { failureText, LoadView, type Loaded } from '../../ui/load';
import type { MediaProject } from '../../platform/api/media';
import * as media from '../../platform/api/media';
export type { MediaProject };

function when(t: number | string): string {
  const d = typeof t === 'number' ? new Date(t < 1e12 ? t * 1000 : t) : new Date(t);
  return Number.isNaN(d.getTime()) ? '' : d.toLocaleString();
}

export function ProjectList({
  projects,
  reload,
  open,
  onOpen,
  onGone,
}: {
  projects: Loaded<MediaProject[]>;
  reload: () => void;
  open: string | null;
  onOpen: (p: MediaProject) => void;
  onGone: (id: string) => void;
}) {
  const [renaming, setRenaming] = useState<string | null>(null);
  const [asking, setAsking] = useState<string | null>(null);
  const [name, setName] = useState('');
  const [error, setError] = useState<{ id: string; text: string } | null>(null);
  const [busy, setBusy] = useState(false);

  const rename = async (p: MediaProject) => {
    setBusy(true);
    try {
      const made = await media.renameMediaProject(p.id, name);
      setRenaming(null);
      setError(null);
      reload();
      if (open === p.id) onOpen(made);
    } catch (e) {
      setError({ id: p.id, text: failureText(e) });
    } finally {
      setBusy(false);
    }
  };

  const remove = async (p: MediaProject) => {
    setBusy(true);
    try {
      await media.deleteMediaProject(p.id);
      setAsking(null);
      setError(null);
      onGone(p.id);
      reload();
    } catch (e) {
      setError({ id: p.id, text: failureText(e) });
    } finally {
      setBusy(false);
    }
  };

  return (
    <LoadView
      loaded={projects}
      what="media projects"
      retry={reload}
      isEmpty={(v) => v.length === 0}
      empty={
        <>
          <FolderOpen size={22} strokeWidth={1.3} aria-hidden="true" />
          <span>No media projects yet.</span>
        </>
      }
    >
      {(list) => (
        <ul className="studio-list" aria-label="Media projects">
          {list.map((p) => (
            <li key={p.id} className="media-project">
              {renaming === p.id ? (
                <form
                  className="media-project-form"
                  onSubmit={(e) => {
                    e.preventDefault();
                    void rename(p);
                  }}
                >
                  <input
                    className="studio-input"
                    aria-label="Project name"
                    autoFocus
                    value={name}
                    onChange={(e) => setName(e.target.value)}
                    onKeyDown={(e) => e.key === 'Escape' && setRenaming(null)}
                  />
                  <button type="submit" className="studio-button" disabled={busy}>
                    Rename
                  </button>
                  <button
                    type="button"
                    className="studio-button"
                    onClick={() => {
                      setRenaming(null);
                      setError(null);
                    }}
                  >
                    Cancel
                  </button>
                </form>
              ) : asking === p.id ? (
                <div className="media-project-ask" role="alertdialog" aria-label={`Delete ${p.name}?`}>
                  <span>
                    Delete “{p.name}” with its {p.files} saved pictures and open tabs? This cannot be undone.
                  </span>
                  <div className="media-project-form">
                    <button type="button" className="studio-button media-danger" disabled={busy} onClick={() => void remove(p)}>
                      Delete
                    </button>
                    <button type="button" className="studio-button" onClick={() => setAsking(null)}>
                      Keep it
                    </button>
                  </div>
                </div>
              ) : (
                <div className="studio-row-with-action">
                  <button type="button" className={`studio-row studio-pick studio-stacked${open === p.id ? ' selected' : ''}`} aria-pressed={open === p.id} onClick={() => onOpen(p)}>
                    <span className="studio-name">{p.name}</span>
                    <span className="studio-meta">
                      {p.files} saved · {when(p.updated_at)}
                    </span>
                  </button>
                  <button
                    type="button"
                    className="studio-icon-button studio-quiet"
                    aria-label={`Rename ${p.name}`}
                    title="Rename"
                    onClick={() => {
                      setRenaming(p.id);
                      setName(p.name);
                      setError(null);
                    }}
                  >
                    <Pencil size={13} aria-hidden="true" />
                  </button>
                  <button
                    type="button"
                    className="studio-icon-button"
                    aria-label={`Delete ${p.name}`}
                    title="Delete"
                    onClick={() => {
                      setAsking(p.id);
                      setError(null);
                    }}
                  >
                    <Trash2 size={13} aria-hidden="true" />
                  </button>
                </div>
              )}
              {error?.id === p.id && (
                <div className="studio-inline-error media-project-error" role="alert">
                  {error.text}
                </div>
              )}
            </li>
          ))}
        </ul>
      )}
    </LoadView>
  );
}
