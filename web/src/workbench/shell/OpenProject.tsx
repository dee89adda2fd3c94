import { useLayoutEffect, useRef, useState } from 'react';
import { ArrowUp, Folder, FolderPlus, History, X } from 'lucide-react';
import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';
import { refreshProject } from '../../services/project';
import { useSubmit } from '../../ui/useSubmit';
import { reason as errorText } from '../../base/reason';
import { listProjects, openProject, type ProjectEntry } from '../../platform/api/projects';
import { browseFolder, makeFolder as makeFolderIn, type FolderListing } from '../../platform/api/files';
import { logOnce } from '../../services/failures';

export const openProjectDialog = createStore<{ open: boolean }>(() => ({ open: false }));

export type { ProjectEntry };

const close = () => openProjectDialog.setState({ open: false });

/** Shows the dialog that opens a folder as the project. */
export function showOpenProjectDialog(): void {
  openProjectDialog.setState({ open: true });
}

/** Picks a folder on this machine through the server and opens it as the project. */
export function OpenProjectDialog() {
  const open = useStore(openProjectDialog, (s) => s.open);
  const [listing, setListing] = useState<FolderListing | null>(null);
  const [typed, setTyped] = useState('');
  const [error, setError] = useState<string | null>(null);
  const opening = useSubmit();
  const [naming, setNaming] = useState<string | null>(null);
  const [recent, setRecent] = useState<ProjectEntry[]>([]);

  // A listing that arrives after the user typed or went elsewhere is stale: only the latest counts.
  const latest = useRef(0);
  const pathField = useRef<HTMLInputElement>(null);
  const browse = (path?: string) => {
    setError(null);
    const mine = ++latest.current;
    browseFolder(path)
      .then((l) => {
        if (mine !== latest.current) return;
        setListing(l);
        setTyped(l.path);
      })
      .catch((e: unknown) => mine === latest.current && setError(errorText(e)));
  };

  // Before the dialog is painted, so the first listing is asked for before anything can be typed:
  // asked for later, it would count as the newest and write over a path typed in the meantime.
  useLayoutEffect(() => {
    if (!open) return;
    setNaming(null);
    // not the path of the last time the dialog was open: the home folder's listing fills it
    setTyped('');
    browse();
    listProjects()
      .then((l) => setRecent(Array.isArray(l) ? l.slice(0, 6) : []))
      // without the list the dialog shows no recent projects
      .catch((e: unknown) => {
        logOnce('open dialog: the recent projects were not read', e);
        setRecent([]);
      });
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && close();
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [open]);

  if (!open) return null;
  const openPath = (path: string) =>
    opening.run(async () => {
      await openProject(path);
      await refreshProject();
      close();
    });
  const busy = opening.busy;
  const makeFolder = async () => {
    const name = naming?.trim();
    if (!listing || !name) return setNaming(null);
    try {
      const made = await makeFolderIn(listing.path, name);
      setNaming(null);
      browse(made?.path ?? `${listing.path.replace(/\/+$/, '')}/${name}`);
    } catch (e) {
      setError(errorText(e));
    }
  };
  const shown = listing?.entries.filter((e) => !e.hidden) ?? [];
  return (
    <div className="dialog-backdrop" onPointerDown={(e) => e.target === e.currentTarget && close()}>
      <div className="dialog" role="dialog" aria-modal="true" aria-label="Open a project">
        <header className="dialog-header">
          <span>Open a project</span>
          <button className="icon-button" aria-label="Close" onClick={close}>
            <X size={14} />
          </button>
        </header>
        {recent.length > 0 && (
          <div className="recent-projects" aria-label="Recent projects" role="group">
            {recent.map((p) => (
              <button key={p.path} className="browse-entry" title={p.path} disabled={busy} onClick={() => void openPath(p.path)}>
                <History size={13} aria-hidden="true" />
                <span className="recent-label">{p.label || p.path.split('/').pop()}</span>
                <span className="recent-path">{p.path}</span>
              </button>
            ))}
          </div>
        )}
        <form
          className="browse-path"
          onSubmit={(e) => {
            e.preventDefault();
            // The field itself: a submit can come before the render that follows the last keystroke.
            const wanted = (pathField.current?.value ?? typed).trim();
            if (wanted) browse(wanted);
          }}
        >
          <button type="button" className="icon-button" aria-label="Up one folder" disabled={!listing?.parent} onClick={() => listing?.parent && browse(listing.parent)}>
            <ArrowUp size={14} />
          </button>
          <input
            ref={pathField}
            className="browse-path-input"
            aria-label="Folder path"
            value={typed}
            spellCheck={false}
            onChange={(e) => {
              latest.current++;
              setTyped(e.target.value);
            }}
            placeholder="~/code/project"
          />
          <button type="button" className="icon-button" aria-label="New folder" title="New folder here" disabled={!listing} onClick={() => setNaming('')}>
            <FolderPlus size={14} />
          </button>
        </form>
        <div className="browse-list">
          {naming !== null && (
            <form
              className="browse-new"
              onSubmit={(e) => {
                e.preventDefault();
                void makeFolder();
              }}
            >
              <FolderPlus size={14} aria-hidden="true" className="icon-folder" />
              <input
                autoFocus
                aria-label="Name of the new folder"
                value={naming}
                onChange={(e) => setNaming(e.target.value)}
                onKeyDown={(e) => e.key === 'Escape' && (e.stopPropagation(), setNaming(null))}
              />
            </form>
          )}
          {shown.map((e) => (
            <button key={e.path} className="browse-entry" onClick={() => browse(e.path)}>
              <Folder size={14} aria-hidden="true" className="icon-folder" />
              <span>{e.name}</span>
            </button>
          ))}
          {listing && shown.length === 0 && naming === null && <div className="empty-note">No folders here.</div>}
          {!listing && !error && <div className="empty-note">Reading the folder…</div>}
        </div>
        {(error ?? opening.error) && (
          <div className="dialog-error" role="alert">
            {error ?? opening.error}
          </div>
        )}
        <footer className="dialog-footer">
          <button className="text-button" onClick={close}>
            Cancel
          </button>
          <button className="text-button primary" disabled={!listing || busy} onClick={() => listing && void openPath(listing.path)}>
            {busy ? 'Opening…' : 'Open this folder'}
          </button>
        </footer>
      </div>
    </div>
  );
}
