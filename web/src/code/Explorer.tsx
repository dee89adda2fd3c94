import { useEffect, useMemo, useRef, useState } from 'react';
import { ChevronRight, File, FileCode2, Folder, FolderOpen, Search } from 'lucide-react';
import { appStore, useApp, type TreeNode } from '../state/app';
import { api } from '../net/http';
import { openDirectory, openFile } from './openFile';
import { folderIconPath } from '../icons/pageIcons';

function sortNodes(nodes: TreeNode[]): TreeNode[] {
  return [...nodes].sort((a, b) => {
    const fa = a.children ? 0 : 1;
    const fb = b.children ? 0 : 1;
    return fa - fb || a.name.localeCompare(b.name, undefined, { sensitivity: 'base' });
  });
}

const CODE_LANGUAGES = new Set(['typescript', 'javascript', 'tsx', 'jsx', 'python', 'rust', 'cpp', 'c', 'go', 'java', 'css', 'html', 'json']);

function TreeRow({ node, depth, open, toggle, selected }: { node: TreeNode; depth: number; open: Set<string>; toggle: (id: string) => void; selected: string | null }) {
  const isFolder = !!node.children;
  const expanded = isFolder && open.has(node.id);
  const Icon = isFolder ? (expanded ? FolderOpen : Folder) : node.language && CODE_LANGUAGES.has(node.language) ? FileCode2 : File;
  return (
    <>
      <div
        role="treeitem"
        aria-expanded={isFolder ? expanded : undefined}
        aria-selected={selected === node.id}
        className={`tree-row${selected === node.id ? ' selected' : ''}`}
        style={{ paddingLeft: 8 + depth * 14 }}
        title={node.id}
        onClick={() => (isFolder ? toggle(node.id) : openFile(node.id))}
        onDoubleClick={() => isFolder && openDirectory(node.id, node.name)}
      >
        <span className={`tree-chevron${expanded ? ' open' : ''}`}>{isFolder && <ChevronRight size={12} />}</span>
        {isFolder ? <img src={folderIconPath(node.name)} width={14} height={14} alt="" className="icon-folder" /> : <Icon size={14} className="icon-file" aria-hidden="true" />}
        <span className="tree-name">{node.name}</span>
        {!!node.error_count && <span className="tree-badge">{node.error_count}</span>}
      </div>
      {expanded && sortNodes(node.children!).map((child) => <TreeRow key={child.id} node={child} depth={depth + 1} open={open} toggle={toggle} selected={selected} />)}
    </>
  );
}

interface SearchHit {
  path?: string;
  file_path?: string;
  name?: string;
  kind?: string;
  line?: number;
  [key: string]: unknown;
}

function SearchTab() {
  const [query, setQuery] = useState('');
  const [result, setResult] = useState<{ files: SearchHit[]; symbols: SearchHit[]; directories: SearchHit[] } | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    const q = query.trim();
    if (!q) {
      setResult(null);
      setError(null);
      return;
    }
    const controller = new AbortController();
    const timer = setTimeout(() => {
      api
        .get<{ files?: SearchHit[]; symbols?: SearchHit[]; directories?: SearchHit[] }>(`/api/search?q=${encodeURIComponent(q)}&limit=50`, { signal: controller.signal })
        .then((r) => {
          setResult({ files: r.files ?? [], symbols: r.symbols ?? [], directories: r.directories ?? [] });
          setError(null);
        })
        .catch((e: unknown) => !controller.signal.aborted && setError(e instanceof Error ? e.message : String(e)));
    }, 150);
    return () => {
      clearTimeout(timer);
      controller.abort();
    };
  }, [query]);
  const pathOf = (h: SearchHit) => String(h.path ?? h.file_path ?? h.id ?? h.name ?? '');
  return (
    <div className="search-tab">
      <label className="search-box">
        <Search size={13} aria-hidden="true" />
        <input autoFocus value={query} onChange={(e) => setQuery(e.target.value)} placeholder="Search files and symbols" aria-label="Search the project" spellCheck={false} />
      </label>
      <div className="search-results">
        {!query.trim() && <div className="empty-note">Files by path, definitions and folders by name.</div>}
        {error && <div className="empty-note error-text">{error}</div>}
        {result && !result.files.length && !result.symbols.length && !result.directories.length && <div className="empty-note">Nothing matches “{query.trim()}”.</div>}
        {result && result.files.length > 0 && <div className="search-group">Files</div>}
        {result?.files.map((h, i) => (
          <div key={`f${i}`} className="search-hit" role="button" tabIndex={0} onClick={() => openFile(pathOf(h))}>
            <File size={13} aria-hidden="true" />
            <span className="hit-name">{pathOf(h).split('/').pop()}</span>
            <span className="hit-path">{pathOf(h)}</span>
          </div>
        ))}
        {result && result.symbols.length > 0 && <div className="search-group">Symbols</div>}
        {result?.symbols.map((h, i) => (
          <div key={`s${i}`} className="search-hit" role="button" tabIndex={0} onClick={() => openFile(String(h.file ?? h.file_path ?? h.path ?? ''), typeof h.line === 'number' ? h.line : undefined)}>
            <FileCode2 size={13} aria-hidden="true" />
            <span className="hit-name">{String(h.name ?? '')}</span>
            <span className="hit-path">{String(h.file ?? h.file_path ?? h.path ?? '')}</span>
          </div>
        ))}
      </div>
    </div>
  );
}

export function Explorer({ width }: { width?: number }) {
  const tree = useApp((s) => s.tree);
  const project = useApp((s) => s.project);
  const tab = useApp((s) => s.explorerTab);
  const selected = useApp((s) => s.selectedPath);
  const saved = useApp((s) => s.uiState['explorer-open-state']);
  const [open, setOpen] = useState<Set<string>>(() => new Set(Array.isArray(saved) ? (saved as string[]) : []));
  const saveTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // A single root folder is shown by its children.
  const roots = useMemo(() => (tree.length === 1 && tree[0]!.children && (tree[0]!.id === '.' || tree[0]!.id === '') ? tree[0]!.children! : tree), [tree]);

  const toggle = (id: string) => {
    setOpen((prev) => {
      const next = new Set(prev);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      if (saveTimer.current) clearTimeout(saveTimer.current);
      saveTimer.current = setTimeout(() => void api.put('/api/ui-state/explorer-open-state', [...next]).catch(() => {}), 400);
      return next;
    });
  };

  return (
    <nav className="explorer" aria-label="Explorer" style={width ? { width } : undefined}>
      <div className="panel-tabs" role="tablist" aria-label="Explorer">
        <button role="tab" aria-selected={tab === 'files'} className={tab === 'files' ? 'active' : ''} onClick={() => appStore.setState({ explorerTab: 'files' })}>
          Files
        </button>
        <button role="tab" aria-selected={tab === 'search'} className={tab === 'search' ? 'active' : ''} onClick={() => appStore.setState({ explorerTab: 'search' })}>
          Search
        </button>
      </div>
      {tab === 'files' ? (
        <div className="tree" role="tree" aria-label="Project files">
          {project && <div className="tree-project">{project.label || project.path.split('/').pop()}</div>}
          {roots.length === 0 ? (
            <div className="empty-note">{project ? 'This project has no files yet.' : 'No project is open.'}</div>
          ) : (
            sortNodes(roots).map((n) => <TreeRow key={n.id} node={n} depth={0} open={open} toggle={toggle} selected={selected} />)
          )}
        </div>
      ) : (
        <SearchTab />
      )}
    </nav>
  );
}
