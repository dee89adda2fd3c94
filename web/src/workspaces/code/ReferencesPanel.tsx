// The references panel: every place that refers to one definition, read from
// the index a page at a time ("Show more"), grouped by file; each row names
// the symbol it stands in and opens its line. The panel stays while the user
// walks through the places; Escape or × closes it.
import { useEffect, useRef, type KeyboardEvent } from 'react';
import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';
import { X } from 'lucide-react';
import { ApiError } from '../../platform/http';
import { referencesPage, type ReferencePlace, type SymbolCard } from '../../platform/api/search';
import { reason } from '../../base/reason';
import { openFile, openSearchPlace } from './openFile';
import { useIndexChanges } from './indexChanges';

/** A definition as go-to-definition and the symbol card name it: its file, first line and name. */
export interface ReferenceTarget {
  file: string;
  line: number;
  name: string;
}

/** Places one page of the panel reads. */
export const REFERENCES_PAGE = 100;
/** The most places one read may ask for. */
const MOST_PLACES = 1000;

export interface ReferenceRow {
  path: string;
  line: number;
  /** 1-based, in characters (in bytes for the index's places); absent when the place gives none */
  column?: number;
  /** the symbol the place stands in ('' when the source does not say) */
  symbol: string;
  kind: string;
  /** the line's code, trimmed (absent when the source does not give it) */
  text?: string;
  /** the line counts the file's open buffer, not the file as saved */
  inBuffer?: boolean;
  /** the place is the index's: its lines end at "\n" alone and its column counts UTF-8 bytes */
  byIndex?: boolean;
}

interface PanelState {
  name: string;
  /** what a next page is read for; null when every row is here */
  target: ReferenceTarget | null;
  /** the definition the rows are read for, when the index lists them (read again when it changes) */
  definition: ReferenceTarget | null;
  rows: ReferenceRow[];
  total: number;
  loading: boolean;
  error: string | null;
  /** a sentence under the rows (places that cannot be listed, outside ones) */
  note: string | null;
}

const panelStore = createStore<PanelState | null>(() => null);

/** The read in flight; a newer one (or closing) drops its answer. */
let reading: AbortController | null = null;

const rowOf = (r: ReferencePlace): ReferenceRow => ({ path: r.path, line: r.line, column: r.col + 1, symbol: r.name, kind: r.kind, byIndex: true, ...(r.text ? { text: r.text } : {}) });

function readPage(target: ReferenceTarget, offset: number): void {
  reading?.abort();
  const controller = new AbortController();
  reading = controller;
  panelStore.setState((s) => s && { ...s, loading: true, error: null });
  referencesPage(target.file, target.line, target.name, offset, REFERENCES_PAGE, controller.signal).then(
    (page) => {
      if (controller.signal.aborted) return;
      panelStore.setState((s) => {
        if (!s) return s;
        // Rows already shown stay; a page read after the index changed may repeat some.
        const seen = new Set(s.rows.map((r) => `${r.path}\u0000${r.line}\u0000${r.column}`));
        const rows = [...s.rows, ...page.references.map(rowOf).filter((r) => !seen.has(`${r.path}\u0000${r.line}\u0000${r.column}`))];
        const done = page.references.length < REFERENCES_PAGE || rows.length >= page.total;
        return { ...s, rows, total: Math.max(page.total, rows.length), loading: false, target: done ? null : target };
      });
    },
    (error: unknown) => {
      if (controller.signal.aborted) return;
      panelStore.setState((s) => s && { ...s, loading: false, error: reason(error) });
    },
  );
}

/**
 * Opens the panel on a definition's references. When no symbol starts at that
 * place (a module reached from an import line), the card's first places are
 * shown with its count.
 */
export function openReferences(target: ReferenceTarget, card?: SymbolCard | null): void {
  reading?.abort();
  const controller = new AbortController();
  reading = controller;
  panelStore.setState({ name: target.name, target: null, definition: target, rows: [], total: 0, loading: true, error: null, note: null }, true);
  referencesPage(target.file, target.line, target.name, 0, REFERENCES_PAGE, controller.signal).then(
    (page) => {
      if (controller.signal.aborted) return;
      const rows = page.references.map(rowOf);
      const more = rows.length >= REFERENCES_PAGE && rows.length < page.total;
      panelStore.setState({ name: page.definition.name || target.name, target: more ? target : null, definition: target, rows, total: page.total, loading: false, error: null, note: null }, true);
    },
    (error: unknown) => {
      if (controller.signal.aborted) return;
      if (error instanceof ApiError && error.status === 404 && card) {
        const total = card.relationLabel === 'callers' ? card.callersCount : card.refsCount;
        const rows = card.topRefs.map((r) => ({ path: r.path, line: r.line, symbol: r.name, kind: r.kind }));
        const note = total > rows.length ? `The index lists the first ${rows.length} of these by name only.` : null;
        panelStore.setState({ name: card.name, target: null, definition: null, rows, total, loading: false, error: null, note }, true);
        return;
      }
      panelStore.setState((s) => s && { ...s, loading: false, error: error instanceof ApiError && error.status === 404 ? `The index knows no definition of “${target.name}” there.` : reason(error) });
    },
  );
}

/** Opens the panel on places found elsewhere (a language server's answer), all at once. */
export function showReferencePlaces(name: string, rows: ReferenceRow[], note: string | null = null): void {
  reading?.abort();
  reading = null;
  panelStore.setState({ name, target: null, definition: null, rows, total: rows.length, loading: false, error: null, note }, true);
}

/**
 * Reads the listed places again after the index changed (a call edited and
 * saved, an agent's edit, a checkout): as many as are shown, from the first.
 * A definition the index no longer has at its place keeps the rows, and says so.
 */
function readAgain(): void {
  const s = panelStore.getState();
  const definition = s?.definition;
  if (!s || !definition) return;
  reading?.abort();
  const controller = new AbortController();
  reading = controller;
  const limit = Math.min(MOST_PLACES, Math.max(REFERENCES_PAGE, s.rows.length));
  const same = (now: PanelState | null): now is PanelState => !!now && now.definition === definition;
  referencesPage(definition.file, definition.line, definition.name, 0, limit, controller.signal).then(
    (page) => {
      if (controller.signal.aborted) return;
      const rows = page.references.map(rowOf);
      const more = rows.length >= limit && rows.length < page.total;
      panelStore.setState((now) => (same(now) ? { ...now, rows, total: page.total, target: more ? definition : null, loading: false, error: null, note: null } : now));
    },
    (error: unknown) => {
      if (controller.signal.aborted) return;
      const note =
        error instanceof ApiError && error.status === 404
          ? `The index no longer has “${definition.name}” on line ${definition.line} of ${definition.file}; these places are as they were.`
          : `The places were not read again: ${reason(error)}`;
      panelStore.setState((now) => (same(now) ? { ...now, loading: false, note } : now));
    },
  );
}

export function closeReferences(): void {
  reading?.abort();
  reading = null;
  panelStore.setState(null, true);
}

function showMore(): void {
  const s = panelStore.getState();
  if (s?.target && !s.loading) readPage(s.target, s.rows.length);
}

/** Rows of one file together, in the order the rows came. */
function byFile(rows: ReferenceRow[]): { path: string; rows: ReferenceRow[] }[] {
  const groups = new Map<string, ReferenceRow[]>();
  for (const row of rows) {
    const list = groups.get(row.path);
    if (list) list.push(row);
    else groups.set(row.path, [row]);
  }
  return [...groups].map(([path, rows]) => ({ path, rows }));
}

/** The row's place, and what kind of use it is in which symbol. */
function rowTitle(row: ReferenceRow): string {
  const where = `${row.path}:${row.line}`;
  const what = [row.kind, row.symbol && `in ${row.symbol}`].filter(Boolean).join(' ');
  return what ? `${where} · ${what}` : where;
}

const count = new Intl.NumberFormat();
const plural = (n: number, one: string, many: string) => `${count.format(n)} ${n === 1 ? one : many}`;

export function ReferencesPanel() {
  const panel = useStore(panelStore);
  const box = useRef<HTMLElement>(null);
  const changes = useIndexChanges();
  useEffect(() => {
    if (changes) readAgain();
  }, [changes]);
  const loaded = panel !== null && !panel.loading && panel.rows.length > 0;
  // The first row takes the focus once the first page is in, so the keys work at once.
  useEffect(() => {
    if (loaded && !box.current?.contains(document.activeElement)) box.current?.querySelector<HTMLButtonElement>('button.reference-row')?.focus();
  }, [loaded]);
  if (!panel) return null;
  const title = panel.loading && !panel.rows.length ? `References to ${panel.name}` : `${plural(panel.total, 'reference', 'references')} to ${panel.name}`;
  const groups = byFile(panel.rows);
  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'Escape') closeReferences();
    else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      const buttons = [...(box.current?.querySelectorAll<HTMLButtonElement>('button.reference-row') ?? [])];
      const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
      buttons[Math.max(0, Math.min(buttons.length - 1, at + (e.key === 'ArrowDown' ? 1 : -1)))]?.focus();
    } else return;
    e.preventDefault();
  };
  return (
    <section className="references-panel" role="region" aria-label="References" ref={box} onKeyDown={onKey}>
      <header className="references-head">
        <h2 className="references-title">{title}</h2>
        <button className="icon-button" aria-label="Close references" title="Close (Escape)" onClick={closeReferences}>
          <X size={14} aria-hidden="true" />
        </button>
      </header>
      <div className="references-list">
        {panel.loading && !panel.rows.length && <div className="empty-note">Reading the references…</div>}
        {!panel.loading && !panel.error && !panel.rows.length && <div className="empty-note">Nothing in the project refers to “{panel.name}”.</div>}
        {groups.map((group) => (
          <div key={group.path} className="references-file" role="group" aria-label={group.path}>
            <div className="references-file-head" title={group.path}>
              <span className="references-path">{group.path}</span>
              <span className="references-count">{group.rows.length}</span>
            </div>
            {group.rows.map((row) => (
              <button
                key={`${row.line}:${row.column ?? 0}`}
                className="reference-row"
                title={rowTitle(row)}
                onClick={() => (row.byIndex ? openSearchPlace(row.path, row.line, row.column) : openFile(row.path, row.line, row.column, row.inBuffer))}
              >
                <span className="reference-line">{row.line}</span>
                {row.text ? (
                  <>
                    <code className="reference-code">{row.text}</code>
                    <span className="reference-symbol">{row.symbol || '—'}</span>
                  </>
                ) : (
                  // a place known by name only (a module's first places from the card)
                  <span className="reference-symbol reference-symbol-only">{row.symbol || '—'}</span>
                )}
              </button>
            ))}
          </div>
        ))}
        {panel.error && !panel.rows.length && (
          <div className="empty-note error-text" role="alert">
            {panel.error}
          </div>
        )}
        {panel.note && <div className="empty-note">{panel.note}</div>}
      </div>
      {(panel.target || (panel.loading && panel.rows.length > 0)) && (
        <footer className="references-more">
          {panel.error ? (
            <span className="error-text" role="alert">
              The next places were not read: {panel.error}
            </span>
          ) : (
            <span>
              {count.format(panel.rows.length)} of {count.format(panel.total)} shown
            </span>
          )}
          <button className="text-button" disabled={panel.loading} onClick={showMore}>
            {panel.loading ? 'Loading…' : panel.error ? 'Try again' : 'Show more'}
          </button>
        </footer>
      )}
    </section>
  );
}
