// Ctrl+P: quick open, a fuzzy match over the project's whole file list (the
// explorer's tree), and Ctrl+Shift+F: the text search of the explorer, as
// editors offer them.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';
import { File } from 'lucide-react';
import { openFile } from './openFile';
import { focusTextSearch } from './search';
import { rankFiles } from './fileMatch';
import { recentFiles } from './recentFiles';
import { showExplorerSearch, useApp } from '../../services/app';
import type { TreeNode } from '../../platform/api/files';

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

/** Every file of the project tree, by its path in the project. */
function filesOf(tree: TreeNode[]): string[] {
  const out: string[] = [];
  const walk = (nodes: TreeNode[]) => {
    for (const node of nodes) {
      if (node.children) walk(node.children);
      else out.push(node.id);
    }
  };
  walk(tree);
  return out;
}

/** The text with the matched letters marked. */
function Marked({ text, from, positions }: { text: string; from: number; positions: Set<number> }) {
  const parts: { text: string; hit: boolean }[] = [];
  for (let i = 0; i < text.length; i++) {
    const hit = positions.has(from + i);
    const last = parts.at(-1);
    if (last && last.hit === hit) last.text += text[i];
    else parts.push({ text: text[i]!, hit });
  }
  return (
    <>
      {parts.map((p, i) =>
        p.hit ? (
          <mark key={i} className="finder-hit">
            {p.text}
          </mark>
        ) : (
          p.text
        ),
      )}
    </>
  );
}

/**
 * Whether a pointer event over a row is the mouse really moving. The browser
 * also sends mouse events when the rows move under a resting pointer (the
 * list redrawn as the user types); those must not take the keyboard's choice.
 */
function usePointerMoved(): (e: React.MouseEvent) => boolean {
  const last = useRef<{ x: number; y: number } | null>(null);
  return (e) => {
    const was = last.current;
    last.current = { x: e.screenX, y: e.screenY };
    return was !== null && (was.x !== e.screenX || was.y !== e.screenY);
  };
}

export function FileFinder() {
  const { open } = useStore(finderStore);
  // made anew at every opening, so the first keys typed meet an empty field
  return open ? <FinderDialog /> : null;
}

function FinderDialog() {
  const tree = useApp((s) => s.tree);
  const hasProject = useApp((s) => !!s.project);
  const [query, setQuery] = useState('');
  const [active, setActive] = useState(0);
  // read when the finder opens, so the files opened meanwhile count
  const [recent] = useState<string[]>(() => recentFiles());
  const input = useRef<HTMLInputElement>(null);
  const moved = usePointerMoved();
  const files = useMemo(() => filesOf(tree), [tree]);
  const rows = useMemo(() => rankFiles(query, files, { recent }), [query, files, recent]);
  useLayoutEffect(() => input.current?.focus(), []);
  const close = () => finderStore.setState({ open: false });
  const choose = (path: string | undefined) => {
    if (!path) return;
    close();
    openFile(path);
  };
  const typed = query.trim();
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
          onChange={(e) => {
            setQuery(e.target.value);
            setActive(0);
          }}
          onKeyDown={(e) => {
            if (e.key === 'Escape') close();
            // the rows of what is typed now, however far the list has drawn
            else if (e.key === 'Enter') choose(rankFiles(e.currentTarget.value, files, { recent, limit: active + 1 })[active]?.path);
            else if (e.key === 'ArrowDown') setActive((a) => Math.min(rows.length - 1, a + 1));
            else if (e.key === 'ArrowUp') setActive((a) => Math.max(0, a - 1));
            else return;
            e.preventDefault();
          }}
        />
        {!hasProject && <div className="empty-note">No project is open.</div>}
        {hasProject && !files.length && <div className="empty-note">The project has no files yet.</div>}
        {typed && files.length > 0 && !rows.length && <div className="empty-note">No file’s name or path matches “{typed}”.</div>}
        {!typed && recent.length > 0 && <div className="finder-heading">Recently opened first</div>}
        <div role="listbox" aria-label="Files">
          {rows.map((row, i) => {
            const cut = row.path.lastIndexOf('/') + 1;
            const marks = new Set(row.positions);
            return (
              <button
                key={row.path}
                role="option"
                aria-selected={i === active}
                className={`place${i === active ? ' active' : ''}`}
                onMouseMove={(e) => moved(e) && i !== active && setActive(i)}
                onClick={() => choose(row.path)}
              >
                <span className="place-where">
                  <File size={12} aria-hidden="true" /> <Marked text={row.path.slice(cut)} from={cut} positions={marks} />
                </span>
                <span className="place-text">
                  <Marked text={row.path} from={0} positions={marks} />
                </span>
              </button>
            );
          })}
        </div>
      </div>
    </div>
  );
}
