// A file from anywhere on this machine, outside the open project, shown as it
// is (read-only): its text, or its picture. The desktop app reads it
// (read_external_file, read_external_bytes); a browser tab says it cannot.
import { useEffect, useRef, useState } from 'react';
import { X } from 'lucide-react';
import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';
import { readExternalBytes, readExternalFile } from '../../platform/commands';
import { useApp } from '../../services/app';
import { reason } from '../../base/reason';
import { shownPicture } from '../../ui/raster';
import { useEscapeCloses } from './useEscape';

const PICTURE_TYPES: Record<string, string> = { png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', gif: 'image/gif', webp: 'image/webp', bmp: 'image/bmp', svg: 'image/svg+xml' };

export const externalFileDialog = createStore<{ open: boolean }>(() => ({ open: false }));

const close = () => externalFileDialog.setState({ open: false });

export function showExternalFileDialog(): void {
  externalFileDialog.setState({ open: true });
}

type Shown = { kind: 'text'; path: string; text: string; size: number } | { kind: 'picture'; path: string; url: string; size: number } | { kind: 'binary'; path: string; size: number };

function pictureType(path: string): string | null {
  const ext = path.slice(path.lastIndexOf('.') + 1).toLowerCase();
  return PICTURE_TYPES[ext] ?? null;
}

async function readShown(path: string, projectRoot: string | null): Promise<Shown> {
  const type = pictureType(path);
  if (type) {
    const bytes = await readExternalBytes(path, projectRoot);
    // a huge picture shows as the server's scaled copy, never decoded whole here
    const shown = await shownPicture(new Blob([bytes as BlobPart], { type }));
    return { kind: 'picture', path, url: URL.createObjectURL(shown), size: bytes.length };
  }
  const file = await readExternalFile(path, projectRoot);
  const size = file.size ?? new TextEncoder().encode(file.content).length;
  return file.binary ? { kind: 'binary', path, size } : { kind: 'text', path, text: file.content, size };
}

/** Asks for an absolute path and shows that file. */
export function ExternalFileDialog() {
  const open = useStore(externalFileDialog, (s) => s.open);
  const projectRoot = useApp((s) => s.project?.path ?? null);
  const [path, setPath] = useState('');
  const [shown, setShown] = useState<Shown | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const latest = useRef(0);

  useEscapeCloses(open, close);
  // a picture's address lives as long as it is shown
  useEffect(() => () => (shown?.kind === 'picture' ? URL.revokeObjectURL(shown.url) : undefined), [shown]);

  if (!open) return null;
  const read = async () => {
    const wanted = path.trim();
    if (!wanted) return;
    const mine = ++latest.current;
    setBusy(true);
    setError(null);
    try {
      const next = await readShown(wanted, projectRoot);
      if (mine === latest.current) setShown(next);
    } catch (e) {
      if (mine === latest.current) {
        setShown(null);
        setError(reason(e));
      }
    } finally {
      if (mine === latest.current) setBusy(false);
    }
  };
  return (
    <div className="dialog-backdrop" onPointerDown={(e) => e.target === e.currentTarget && close()}>
      <div className="dialog external-file-dialog" role="dialog" aria-modal="true" aria-label="Open a file outside the project">
        <header className="dialog-header">
          <span>Open a file outside the project</span>
          <button className="icon-button" aria-label="Close" onClick={close}>
            <X size={14} />
          </button>
        </header>
        <form
          className="browse-path"
          onSubmit={(e) => {
            e.preventDefault();
            void read();
          }}
        >
          <input autoFocus className="browse-path-input" aria-label="File path" value={path} spellCheck={false} placeholder="/etc/hosts" onChange={(e) => setPath(e.target.value)} />
          <button type="submit" className="text-button primary" disabled={busy || !path.trim()}>
            {busy ? 'Reading…' : 'Open'}
          </button>
        </form>
        {error && (
          <div className="dialog-error" role="alert">
            {error}
          </div>
        )}
        {shown && (
          <section className="external-file" aria-label={`The file ${shown.path}`}>
            <div className="set-row-note">
              <code>{shown.path}</code> · {shown.size.toLocaleString()} bytes · read-only
            </div>
            {shown.kind === 'text' && <pre className="external-file-text">{shown.text}</pre>}
            {shown.kind === 'picture' && <img className="external-file-picture" src={shown.url} alt={shown.path} />}
            {shown.kind === 'binary' && <p className="empty-note">This file is not text, and not a picture the studio shows.</p>}
          </section>
        )}
        <footer className="dialog-footer">
          <button className="text-button" onClick={close}>
            Close
          </button>
        </footer>
      </div>
    </div>
  );
}
