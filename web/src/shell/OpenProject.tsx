import { useEffect, useState } from 'react';
import { ArrowUp, Folder, X } from 'lucide-react';
import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';
import { api } from '../net/http';
import { refreshProject } from '../boot/bootstrap';

export const openProjectDialog = createStore<{ open: boolean }>(() => ({ open: false }));

interface Listing {
  path: string;
  parent: string | null;
  entries: { name: string; path: string; has_children: boolean; hidden: boolean }[];
}

/** Picks a folder on this machine through the server and opens it as the project. */
export function OpenProjectDialog() {
  const open = useStore(openProjectDialog, (s) => s.open);
  const [listing, setListing] = useState<Listing | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const browse = (path?: string) => {
    setError(null);
    api
      .get<Listing>(`/api/browse${path ? `?path=${encodeURIComponent(path)}` : ''}`)
      .then(setListing)
      .catch((e: unknown) => setError(e instanceof Error ? e.message : String(e)));
  };

  useEffect(() => {
    if (!open) return;
    browse();
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && openProjectDialog.setState({ open: false });
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [open]);

  if (!open) return null;
  const openHere = async () => {
    if (!listing) return;
    setBusy(true);
    try {
      await api.post('/api/projects/open', { path: listing.path }, { timeoutMs: 60_000 });
      await refreshProject();
      openProjectDialog.setState({ open: false });
      setBusy(false);
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
      setBusy(false);
    }
  };
  return (
    <div className="dialog-backdrop" onPointerDown={(e) => e.target === e.currentTarget && openProjectDialog.setState({ open: false })}>
      <div className="dialog" role="dialog" aria-modal="true" aria-label="Open a project">
        <header className="dialog-header">
          <span>Open a project</span>
          <button className="icon-button" aria-label="Close" onClick={() => openProjectDialog.setState({ open: false })}>
            <X size={14} />
          </button>
        </header>
        <div className="browse-path">
          <button className="icon-button" aria-label="Up one folder" disabled={!listing?.parent} onClick={() => listing?.parent && browse(listing.parent)}>
            <ArrowUp size={14} />
          </button>
          <span title={listing?.path}>{listing?.path ?? '…'}</span>
        </div>
        <div className="browse-list">
          {listing?.entries
            .filter((e) => !e.hidden)
            .map((e) => (
              <button key={e.path} className="browse-entry" onClick={() => browse(e.path)}>
                <Folder size={14} aria-hidden="true" className="icon-folder" />
                <span>{e.name}</span>
              </button>
            ))}
          {listing && listing.entries.filter((e) => !e.hidden).length === 0 && <div className="empty-note">No folders here.</div>}
        </div>
        {error && (
          <div className="dialog-error" role="alert">
            {error}
          </div>
        )}
        <footer className="dialog-footer">
          <button className="text-button" onClick={() => openProjectDialog.setState({ open: false })}>
            Cancel
          </button>
          <button className="text-button primary" disabled={!listing || busy} onClick={() => void openHere()}>
            {busy ? 'Opening…' : 'Open this folder'}
          </button>
        </footer>
      </div>
    </div>
  );
}
