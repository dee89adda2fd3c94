// Ctrl+P: a file finder over the quick search, and Ctrl+Shift+F: the text
// search of the explorer, as editors offer them.
import { useEffect, useRef, useState } from 'react';
import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';
import { File } from 'lucide-react';
import { openFile } from './openFile';
import { focusTextSearch, hitPath, quickSearch } from './search';
import { reason } from '../../base/reason';
import { showExplorerSearch } from '../../services/app';

const finderStore = createStore<{ open: boolean }>(() => ({ open: false }));

export function openFileFinder(): void {
  finderStore.setState({ open: true });
}

export function openTextSearch(): void {
  showExplorerSearch();
  focusTextSearch();
}

/** The workspace's own keys; the app-wide ones live with the shell. */
export function useCodeShortcuts(): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.altKey) return;
      const key = e.key.toLowerCase();
      if (!e.shiftKey && key === 'p') openFileFinder();
      else if (e.shiftKey && key === 'f') openTextSearch();
      else return;
      e.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}

export function FileFinder() {
  const { open } = useStore(finderStore);
  const [query, setQuery] = useState('');
  const [files, setFiles] = useState<string[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [active, setActive] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (!open) return;
    setQuery('');
    setActive(0);
    input.current?.focus();
  }, [open]);
  useEffect(() => {
    if (!open) return;
    const q = query.trim();
    if (!q) {
      setFiles(null);
      return;
    }
    const controller = new AbortController();
    const timer = setTimeout(() => {
      quickSearch(q, controller.signal)
        .then((r) => {
          setFiles(r.files.map(hitPath));
          setError(null);
          setActive(0);
        })
        .catch((e: unknown) => !controller.signal.aborted && setError(reason(e)));
    }, 80);
    return () => {
      clearTimeout(timer);
      controller.abort();
    };
  }, [query, open]);
  if (!open) return null;
  const close = () => finderStore.setState({ open: false });
  const choose = (path: string | undefined) => {
    if (!path) return;
    close();
    openFile(path);
  };
  return (
    <div className="place-picker-backdrop" onPointerDown={(e) => e.target === e.currentTarget && close()}>
      <div className="place-picker file-finder" role="dialog" aria-label="Go to file">
        <input
          ref={input}
          className="file-finder-input"
          value={query}
          placeholder="Go to file by name or path"
          aria-label="File name"
          spellCheck={false}
          onChange={(e) => setQuery(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Escape') close();
            else if (e.key === 'Enter') choose(files?.[active]);
            else if (e.key === 'ArrowDown') setActive((a) => Math.min((files?.length ?? 1) - 1, a + 1));
            else if (e.key === 'ArrowUp') setActive((a) => Math.max(0, a - 1));
            else return;
            e.preventDefault();
          }}
        />
        {error && <div className="empty-note error-text">{error}</div>}
        {!query.trim() && <div className="empty-note">Type part of a file’s name or path.</div>}
        {files && !files.length && <div className="empty-note">No file’s path holds “{query.trim()}”.</div>}
        <div role="listbox" aria-label="Files">
          {files?.map((path, i) => (
            <button key={path} role="option" aria-selected={i === active} className={`place${i === active ? ' active' : ''}`} onMouseEnter={() => setActive(i)} onClick={() => choose(path)}>
              <span className="place-where">
                <File size={12} aria-hidden="true" /> {path.split('/').pop()}
              </span>
              <span className="place-text">{path}</span>
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}
