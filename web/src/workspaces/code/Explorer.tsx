import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { ChevronRight, File, FileCode2, FilePlus, Folder, FolderOpen, FolderPlus, History, Network } from 'lucide-react';
import { useApp, type TreeNode } from '../../services/app';
import { showCard } from '../../services/cards';
import { openDirectoriesGraph, openDirectory, openFile, openFileGraph, openFullGraph } from './openFile';
import { openContextMenu, type MenuItem } from './ContextMenu';
import { SearchTab } from './SearchTab';
import { copyEntry, createEntry, deleteEntries, moveEntry, nameOf, parentOf, renameEntry } from './fileOps';
import { openCheckpoints } from './openCheckpoints';
import { draftsUnder } from './buffers';
import { reason as errorText } from '../../base/reason';
import { folderIconPath } from '../../ui/pageIcons';
import { openWithItems } from './openWith';
import { keepUiState } from '../../services/uiState';
import { showInFileManager } from '../../platform/api/files';
import { setExplorerTab } from '../../services/app';
import { useLineWindow, type ListView } from '../../ui/lineWindow';

// One collator for every comparison: `localeCompare` with options builds one per call.
const byName = new Intl.Collator(undefined, { sensitivity: 'base' });

function sortNodes(nodes: TreeNode[]): TreeNode[] {
  return [...nodes].sort((a, b) => {
    const fa = a.children ? 0 : 1;
    const fb = b.children ? 0 : 1;
    return fa - fb || byName.compare(a.name, b.name);
  });
}

const CODE_LANGUAGES = new Set(['typescript', 'javascript', 'tsx', 'jsx', 'python', 'rust', 'cpp', 'c', 'go', 'java', 'css', 'html', 'json']);

/** A name being typed in the tree: a new entry in a folder, or a rename. */
interface Pending {
  kind: 'file' | 'directory' | 'rename';
  folder: string;
  path?: string;
  error?: string;
}

function NameField({ pending, depth, onDone }: { pending: Pending; depth: number; onDone: (name: string | null) => void }) {
  const [value, setValue] = useState(pending.kind === 'rename' ? nameOf(pending.path!) : '');
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    const el = input.current;
    if (!el) return;
    el.focus();
    // the name without its extension, as editors select it
    const dot = value.lastIndexOf('.');
    el.setSelectionRange(0, pending.kind === 'rename' && dot > 0 ? dot : value.length);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const label = pending.kind === 'rename' ? `New name for ${nameOf(pending.path!)}` : pending.kind === 'file' ? 'Name of the new file' : 'Name of the new folder';
  return (
    <div className="tree-name-field" style={{ paddingLeft: 8 + depth * 14 + 18 }}>
      <input
        ref={input}
        aria-label={label}
        value={value}
        spellCheck={false}
        aria-invalid={!!pending.error}
        onChange={(e) => setValue(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') onDone(value.trim() || null);
          if (e.key === 'Escape') onDone(null);
          e.stopPropagation();
        }}
        onBlur={() => !pending.error && onDone(value.trim() || null)}
      />
      {pending.error && (
        <div className="tree-name-error" role="alert">
          {pending.error}
        </div>
      )}
    </div>
  );
}

interface RowContext {
  open: Set<string>;
  toggle: (id: string) => void;
  selected: Set<string>;
  select: (id: string, how: 'only' | 'toggle' | 'range') => void;
  pending: Pending | null;
  finish: (name: string | null) => void;
  menu: (e: React.MouseEvent, node: TreeNode | null) => void;
  drop: (folder: string, e: React.DragEvent) => void;
  dropTarget: string | null;
  setDropTarget: (id: string | null) => void;
}

function badgeTitle(n: number): string {
  return `${n} syntax ${n === 1 ? 'problem' : 'problems'} found by the indexer`;
}

/**
 * One line of the tree as shown: an entry's row, or the name field of a
 * rename (in the entry's place) or of a new entry (below its folder).
 */
interface TreeLine {
  kind: 'row' | 'rename' | 'new';
  node: TreeNode;
  depth: number;
}

/** The lines the open folders show, top to bottom. */
function treeLines(nodes: TreeNode[], open: Set<string>, pending: Pending | null, depth = 0, out: TreeLine[] = []): TreeLine[] {
  for (const node of sortNodes(nodes)) {
    out.push({ kind: pending?.kind === 'rename' && pending.path === node.id ? 'rename' : 'row', node, depth });
    if (!node.children) continue;
    if (pending && pending.kind !== 'rename' && pending.folder === node.id) out.push({ kind: 'new', node, depth: depth + 1 });
    if (open.has(node.id)) treeLines(node.children, open, pending, depth + 1, out);
  }
  return out;
}

// A folder may hold thousands of entries: only the lines in view, and this
// many beyond each edge, are drawn; spacers stand for the others.
const OVERSCAN_LINES = 100;
// .tree-row's height, until a drawn row is measured
const DEFAULT_LINE_HEIGHT = 24;

/** How far the view of `scroller` is below the first line of `list`, its height, and a line's height. */
function viewOf(scroller: HTMLElement | null, list: HTMLElement | null): ListView | null {
  if (!scroller || !list) return null;
  const top = scroller.getBoundingClientRect().top - list.getBoundingClientRect().top;
  const lineHeight = list.querySelector<HTMLElement>('.tree-row')?.offsetHeight || DEFAULT_LINE_HEIGHT;
  return { top, height: scroller.clientHeight, lineHeight };
}

function TreeRow({ node, depth, ctx }: { node: TreeNode; depth: number; ctx: RowContext }) {
  const isFolder = !!node.children;
  const expanded = isFolder && ctx.open.has(node.id);
  const Icon = isFolder ? (expanded ? FolderOpen : Folder) : node.language && CODE_LANGUAGES.has(node.language) ? FileCode2 : File;
  return (
    <div
      role="treeitem"
      // named by the entry alone: the problems badge is said as a description
      aria-label={node.name}
      aria-description={node.error_count ? badgeTitle(node.error_count) : undefined}
      aria-expanded={isFolder ? expanded : undefined}
      aria-selected={ctx.selected.has(node.id)}
      data-path={node.id}
      tabIndex={-1}
      className={`tree-row${ctx.selected.has(node.id) ? ' selected' : ''}${ctx.dropTarget === node.id ? ' drop-target' : ''}`}
      style={{ paddingLeft: 8 + depth * 14 }}
      title={node.id}
      draggable
      onDragStart={(e) => {
        const paths = ctx.selected.has(node.id) ? [...ctx.selected] : [node.id];
        e.dataTransfer.setData('application/x-quorvane-paths', JSON.stringify(paths));
        e.dataTransfer.effectAllowed = 'move';
      }}
      onDragOver={(e) => {
        if (!isFolder || !e.dataTransfer.types.includes('application/x-quorvane-paths')) return;
        e.preventDefault();
        ctx.setDropTarget(node.id);
      }}
      onDragLeave={() => ctx.dropTarget === node.id && ctx.setDropTarget(null)}
      onDrop={(e) => isFolder && ctx.drop(node.id, e)}
      onClick={(e) => {
        if (e.ctrlKey || e.metaKey) return ctx.select(node.id, 'toggle');
        if (e.shiftKey) return ctx.select(node.id, 'range');
        ctx.select(node.id, 'only');
        if (isFolder) ctx.toggle(node.id);
        else openFile(node.id);
      }}
      onDoubleClick={() => (isFolder ? openDirectory(node.id, node.name) : openFileGraph(node.id))}
      onContextMenu={(e) => {
        if (!ctx.selected.has(node.id)) ctx.select(node.id, 'only');
        ctx.menu(e, node);
      }}
    >
      <span className={`tree-chevron${expanded ? ' open' : ''}`}>{isFolder && <ChevronRight size={12} />}</span>
      {isFolder ? <img src={folderIconPath(node.name)} width={14} height={14} alt="" className="icon-folder" /> : <Icon size={14} className="icon-file" aria-hidden="true" />}
      <span className="tree-name">{node.name}</span>
      {!!node.error_count && (
        <span className="tree-badge" title={badgeTitle(node.error_count)} aria-hidden="true">
          {node.error_count}
        </span>
      )}
    </div>
  );
}

function findNode(nodes: TreeNode[], id: string): TreeNode | null {
  for (const n of nodes) {
    if (n.id === id) return n;
    const inner = n.children && findNode(n.children, id);
    if (inner) return inner;
  }
  return null;
}

/** What a delete of `paths` takes with it of the user's unsaved edits, said in its question. */
function unsavedWarning(paths: readonly string[]): string {
  const unsaved = draftsUnder(paths);
  if (!unsaved.length) return '';
  if (paths.length === 1 && unsaved.length === 1 && unsaved[0] === paths[0]) return `\n\n“${nameOf(paths[0]!)}” has unsaved edits; they are lost with it.`;
  const listed = unsaved.slice(0, 5).join(', ') + (unsaved.length > 5 ? ', …' : '');
  const count = unsaved.length === 1 ? '1 file in it has' : `${unsaved.length} files in it have`;
  return `\n\n${count} unsaved edits: ${listed}. They are lost with it.`;
}

export function Explorer({ width }: { width?: number }) {
  const tree = useApp((s) => s.tree);
  const project = useApp((s) => s.project);
  const tab = useApp((s) => s.explorerTab);
  const current = useApp((s) => s.selectedPath);
  const saved = useApp((s) => s.uiState['explorer-open-state']);
  const [open, setOpen] = useState<Set<string>>(() => new Set(Array.isArray(saved) ? (saved as string[]) : []));
  const [selected, setSelected] = useState<Set<string>>(() => new Set(current ? [current] : []));
  const [anchor, setAnchor] = useState<string | null>(null);
  const [pending, setPending] = useState<Pending | null>(null);
  const [dropTarget, setDropTarget] = useState<string | null>(null);
  const saveTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // A single root folder is shown by its children.
  const roots = useMemo(() => (tree.length === 1 && tree[0]!.children && (tree[0]!.id === '.' || tree[0]!.id === '') ? tree[0]!.children! : tree), [tree]);
  const lines = useMemo(() => treeLines(roots, open, pending), [roots, open, pending]);
  const [scroller, setScroller] = useState<HTMLDivElement | null>(null);
  const [list, setList] = useState<HTMLDivElement | null>(null);
  const view = useCallback(() => viewOf(scroller, list), [scroller, list]);
  const drawn = useLineWindow(scroller, lines.length, OVERSCAN_LINES, view, DEFAULT_LINE_HEIGHT);

  useEffect(() => {
    if (current) setSelected((s) => (s.has(current) && s.size === 1 ? s : new Set([current])));
  }, [current]);

  // Another project was taken up: the rows chosen, the row a range starts from, a name being
  // typed and the row holding the focus were the last one's. Its rows of the same paths are drawn
  // in their place, so kept they would show as chosen (or focused) there and a key (Delete, F2)
  // would act on them.
  const shownPath = project?.path ?? null;
  const lastShown = useRef(shownPath);
  useEffect(() => {
    if (lastShown.current === shownPath) return;
    lastShown.current = shownPath;
    setSelected(new Set(current ? [current] : []));
    setAnchor(null);
    setPending(null);
    setDropTarget(null);
    const focused = document.activeElement;
    if (focused instanceof HTMLElement && focused.closest('.tree') === scroller && focused.closest('[role="treeitem"]')) focused.blur();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- only another project resets the choice; the chosen path of the same one is followed above
  }, [shownPath]);

  // The open folders kept for the project arrive with the start-up's read (or
  // another project's): taken up unless they are what this tree wrote.
  useEffect(() => {
    if (!Array.isArray(saved)) return;
    const paths = saved.filter((p): p is string => typeof p === 'string');
    setOpen((prev) => (prev.size === paths.length && paths.every((p) => prev.has(p)) ? prev : new Set(paths)));
  }, [saved]);

  const setOpenSaved = (update: (prev: Set<string>) => Set<string>) => {
    setOpen((prev) => {
      const next = update(prev);
      if (saveTimer.current) clearTimeout(saveTimer.current);
      saveTimer.current = setTimeout(() => keepUiState('explorer-open-state', [...next]), 400);
      return next;
    });
  };
  const toggle = (id: string) =>
    setOpenSaved((prev) => {
      const next = new Set(prev);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  const select = (id: string, how: 'only' | 'toggle' | 'range') => {
    if (how === 'only') {
      setSelected(new Set([id]));
      setAnchor(id);
    } else if (how === 'toggle') {
      setSelected((s) => {
        const next = new Set(s);
        if (next.has(id)) next.delete(id);
        else next.add(id);
        return next;
      });
      setAnchor(id);
    } else {
      // the rows as shown, top to bottom, from the row clicked last; when that
      // one is no longer shown (renamed, removed, in a folder closed since),
      // from the one row selected, else from this row alone
      const rows = lines.filter((l) => l.kind !== 'new').map((l) => l.node.id);
      const one = selected.size === 1 ? [...selected][0]! : null;
      const from = [anchor, one].find((p): p is string => p !== null && rows.includes(p)) ?? id;
      const a = rows.indexOf(from);
      const b = rows.indexOf(id);
      setSelected(new Set(rows.slice(Math.min(a, b), Math.max(a, b) + 1)));
      setAnchor(from);
    }
  };

  /** The folder new entries go into: the chosen folder itself, or the chosen file's folder. */
  const folderFor = (node: TreeNode | null) => (!node ? '' : node.children ? node.id : parentOf(node.id));
  const startNew = (kind: 'file' | 'directory', node: TreeNode | null) => {
    const folder = folderFor(node);
    if (folder) setOpenSaved((prev) => new Set(prev).add(folder));
    setPending({ kind, folder });
  };
  // Enter and the blur that follows it must not create the entry twice.
  const finishing = useRef(false);
  const finish = async (name: string | null) => {
    const p = pending;
    if (!p || finishing.current) return;
    if (!name || (p.kind === 'rename' && name === nameOf(p.path!))) return setPending(null);
    finishing.current = true;
    try {
      if (p.kind === 'rename') {
        const to = await renameEntry(p.path!, name);
        setSelected(new Set([to]));
      } else {
        const path = await createEntry(p.folder, name, p.kind);
        setSelected(new Set([path]));
        if (p.kind === 'file') openFile(path);
      }
      setPending(null);
    } catch (error) {
      setPending({ ...p, error: errorText(error) });
    } finally {
      finishing.current = false;
    }
  };
  const run = (title: string, action: () => Promise<void>) => void action().catch((error: unknown) => showCard({ key: 'file-op', tone: 'error', title, text: errorText(error) }));
  const remove = (paths: string[]) => {
    const what = paths.length === 1 ? `“${nameOf(paths[0]!)}”` : `${paths.length} items`;
    if (!window.confirm(`Delete ${what}? It is removed from disk; there is no recycle bin.${unsavedWarning(paths)}`)) return;
    run(paths.length === 1 ? `${nameOf(paths[0]!)} was not deleted` : 'The selection was not deleted', async () => {
      // deepest first, so a folder goes after what it holds
      await deleteEntries([...paths].sort((a, b) => b.split('/').length - a.split('/').length));
      setSelected(new Set());
    });
  };
  const drop = (folder: string, e: React.DragEvent) => {
    e.preventDefault();
    setDropTarget(null);
    let paths: string[] = [];
    try {
      paths = JSON.parse(e.dataTransfer.getData('application/x-quorvane-paths')) as string[];
    } catch {
      return;
    }
    run('The move was refused', async () => {
      for (const path of paths) await moveEntry(path, folder);
      if (folder) setOpenSaved((prev) => new Set(prev).add(folder));
    });
  };
  const menu = (e: React.MouseEvent, node: TreeNode | null) => {
    const many = node && selected.has(node.id) && selected.size > 1 ? [...selected] : null;
    const folders = many ? many.filter((p) => findNode(roots, p)?.children) : [];
    const items: (MenuItem | 'separator')[] = [
      { label: 'New file…', run: () => startNew('file', node) },
      { label: 'New folder…', run: () => startNew('directory', node) },
    ];
    if (node && !many) {
      items.push(
        'separator',
        { label: 'Rename…', keys: 'F2', run: () => setPending({ kind: 'rename', folder: parentOf(node.id), path: node.id }) },
        { label: 'Duplicate', run: () => run(`${node.name} was not copied`, () => copyEntry(node.id)) },
        { label: 'Delete', keys: 'Delete', danger: true, run: () => remove([node.id]) },
        'separator',
        { label: 'Show in graph', run: () => (node.children ? openDirectory(node.id, node.name) : openFileGraph(node.id)) },
        { label: 'Show in the file manager', run: () => run('The file manager did not open', () => showInFileManager(node.id)) },
      );
      if (!node.children) items.push(...openWithItems(node.id));
    }
    if (many) {
      items.push('separator', { label: `Delete ${many.length} selected`, keys: 'Delete', danger: true, run: () => remove(many) });
      if (folders.length > 1) items.push({ label: `Show ${folders.length} folders in graph`, run: () => openDirectoriesGraph(folders) });
    }
    items.push('separator', { label: 'Full graph', run: openFullGraph }, { label: 'Checkpoints', run: openCheckpoints });
    openContextMenu(e, node ? node.name : 'Project', items);
  };

  const onKey = (e: React.KeyboardEvent) => {
    if (pending) return;
    const one = selected.size === 1 ? [...selected][0]! : null;
    if (e.key === 'F2' && one) {
      e.preventDefault();
      setPending({ kind: 'rename', folder: parentOf(one), path: one });
    } else if ((e.key === 'Delete' || (e.key === 'Backspace' && e.metaKey)) && selected.size) {
      e.preventDefault();
      remove([...selected]);
    }
  };

  const ctx: RowContext = { open, toggle, selected, select, pending, finish: (n) => void finish(n), menu, drop, dropTarget, setDropTarget };
  return (
    <nav className="explorer" aria-label="Explorer" style={width ? { width } : undefined}>
      <div className="panel-tabs" role="tablist" aria-label="Explorer">
        <button role="tab" aria-selected={tab === 'files'} className={tab === 'files' ? 'active' : ''} onClick={() => setExplorerTab('files')}>
          Files
        </button>
        <button role="tab" aria-selected={tab === 'search'} className={tab === 'search' ? 'active' : ''} onClick={() => setExplorerTab('search')}>
          Search
        </button>
      </div>
      {tab === 'files' ? (
        <div
          ref={setScroller}
          className="tree"
          role="tree"
          aria-label="Project files"
          aria-multiselectable="true"
          onKeyDown={onKey}
          onContextMenu={(e) => e.target === e.currentTarget && project && menu(e, null)}
          onDragOver={(e) => e.target === e.currentTarget && e.dataTransfer.types.includes('application/x-quorvane-paths') && e.preventDefault()}
          onDrop={(e) => e.target === e.currentTarget && drop('', e)}
        >
          {project && (
            <div
              className={`tree-project${dropTarget === '' ? ' drop-target' : ''}`}
              onDragOver={(e) => {
                if (!e.dataTransfer.types.includes('application/x-quorvane-paths')) return;
                e.preventDefault();
                setDropTarget('');
              }}
              onDragLeave={() => dropTarget === '' && setDropTarget(null)}
              onDrop={(e) => drop('', e)}
              onContextMenu={(e) => menu(e, null)}
            >
              <span className="tree-project-name" title={project.path}>
                {project.label || project.path.split('/').pop()}
              </span>
              <span className="tree-tools">
                <button aria-label="New file" title="New file" onClick={() => startNew('file', selected.size === 1 ? findNode(roots, [...selected][0]!) : null)}>
                  <FilePlus size={13} aria-hidden="true" />
                </button>
                <button aria-label="New folder" title="New folder" onClick={() => startNew('directory', selected.size === 1 ? findNode(roots, [...selected][0]!) : null)}>
                  <FolderPlus size={13} aria-hidden="true" />
                </button>
                <button aria-label="Checkpoints" title="Checkpoints" onClick={openCheckpoints}>
                  <History size={13} aria-hidden="true" />
                </button>
                <button aria-label="Full graph" title="Full graph: every file and symbol" onClick={openFullGraph}>
                  <Network size={13} aria-hidden="true" />
                </button>
              </span>
            </div>
          )}
          {pending && pending.kind !== 'rename' && pending.folder === '' && <NameField pending={pending} depth={0} onDone={ctx.finish} />}
          {roots.length === 0 ? (
            <div className="empty-note">{project ? 'This project has no files yet.' : 'No project is open.'}</div>
          ) : (
            <div ref={setList} role="none">
              <div style={{ height: drawn.first * drawn.lineHeight }} aria-hidden="true" />
              {lines
                .slice(drawn.first, drawn.end)
                .map((line) =>
                  line.kind === 'row' ? (
                    <TreeRow key={line.node.id} node={line.node} depth={line.depth} ctx={ctx} />
                  ) : (
                    <NameField key={`${line.kind}:${line.node.id}`} pending={pending!} depth={line.depth} onDone={ctx.finish} />
                  ),
                )}
              <div style={{ height: (lines.length - drawn.end) * drawn.lineHeight }} aria-hidden="true" />
            </div>
          )}
        </div>
      ) : (
        <SearchTab />
      )}
    </nav>
  );
}
