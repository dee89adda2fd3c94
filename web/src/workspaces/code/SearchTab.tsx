// The explorer's search tab: names (files, definitions, folders) as you type,
// or text in every file, grouped by file with the matching lines.
import { useEffect, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { CaseSensitive, File, FileCode2, Folder, Regex, Search } from 'lucide-react';
import { openDirectory, openFile, openSearchPlace } from './openFile';
import { hitPath, NAME_LIMIT, quickSearch, type QuickSearch, type SearchMode, searchStore, setSearch, matchesByFile, shownHit, TEXT_LIMIT, type TextResult, textSearch } from './search';
import { reason as errorText } from '../../base/reason';
import { on } from '../../platform/bus';
import { useIndexChanges } from './indexChanges';
import { useApp } from '../../services/app';
import { reindexShownProject } from '../../services/project';

function useDebounced<T>(value: T, ms: number): T {
  const [v, setV] = useState(value);
  useEffect(() => {
    const t = setTimeout(() => setV(value), ms);
    return () => clearTimeout(t);
  }, [value, ms]);
  return v;
}

/**
 * Counts the changes of the index since the tab was shown: a name answer
 * read while the index was being built (a project just opened), or before a
 * file was saved, renamed or checked out, holds what the index held then, so
 * it is read again. The stream opening again counts too: the change may have
 * come while it was closed.
 */
function useIndexBuilds(): number {
  const [openings, setOpenings] = useState(0);
  const changes = useIndexChanges();
  useEffect(() => on('server:connected', () => setOpenings((n) => n + 1)), []);
  return openings + changes;
}

/**
 * The project's index build failed, with the server's reason: the names
 * listed are only those the server saw change since. Reindex builds it
 * again; the search is read again when that build ends, either way.
 */
function UnbuiltIndex({ reason }: { reason: string }) {
  const [running, setRunning] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const again = () => {
    setRunning(true);
    setFailure(null);
    reindexShownProject()
      .catch((e: unknown) => setFailure(errorText(e)))
      .finally(() => setRunning(false));
  };
  return (
    <div className="empty-note search-cut error-text index-failure" role="alert">
      <p>The index of this project could not be built: {reason}</p>
      <p>Only the files changed since are searched. Free what stands in the way (room on the disk, a folder that cannot be written) and reindex.</p>
      {failure && <p>The reindex failed too: {failure}</p>}
      <button type="button" className="text-button" disabled={running} onClick={again}>
        {running ? 'Reindexing…' : 'Reindex'}
      </button>
    </div>
  );
}

function NameResults({ query, builds }: { query: string; builds: number }) {
  const [result, setResult] = useState<QuickSearch | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    const controller = new AbortController();
    quickSearch(query, controller.signal)
      .then((r) => {
        setResult(r);
        setError(null);
      })
      .catch((e: unknown) => !controller.signal.aborted && setError(errorText(e)));
    return () => controller.abort();
  }, [query, builds]);
  if (error) return <div className="empty-note error-text">{error}</div>;
  if (!result) return <div className="empty-note">Searching…</div>;
  const empty = !result.files.length && !result.symbols.length && !result.directories.length;
  // Read while the project's first index is built: what it holds so far.
  // The answer is read again once the build is done (useIndexBuilds); a
  // build that failed says why, and another one is the way out.
  const building =
    result.indexError !== null ? (
      <UnbuiltIndex reason={result.indexError} />
    ) : (
      result.partial && (
        <div className="empty-note search-cut" role="note">
          The project is still being indexed: these are the names found so far.
        </div>
      )
    );
  if (empty)
    return result.indexError !== null ? (
      building
    ) : result.partial ? (
      <div className="empty-note" role="note">
        No file, definition or folder is named like “{query}” yet: the project is still being indexed.
      </div>
    ) : (
      <div className="empty-note">No file, definition or folder is named like “{query}”.</div>
    );
  // A list as long as the limit stopped there: the index may hold more of that kind.
  const cut = (n: number, what: string) =>
    n >= NAME_LIMIT && (
      <div className="empty-note search-cut" role="note">
        The first {NAME_LIMIT} {what}; the search stopped there. Type more of the name to narrow it.
      </div>
    );
  return (
    <>
      {building}
      {result.files.length > 0 && <div className="search-group">Files</div>}
      {result.files.map((h, i) => (
        <button key={`f${i}`} className="search-hit" onClick={() => openFile(hitPath(h))} title={hitPath(h)}>
          <File size={13} aria-hidden="true" />
          <span className="hit-name">{hitPath(h).split('/').pop()}</span>
          <span className="hit-path">{hitPath(h)}</span>
        </button>
      ))}
      {cut(result.files.length, 'files')}
      {result.symbols.length > 0 && <div className="search-group">Definitions</div>}
      {result.symbols.map((h, i) => (
        <button key={`s${i}`} className="search-hit" onClick={() => openFile(h.file, h.line)} title={`${h.file}:${h.line}`}>
          <FileCode2 size={13} aria-hidden="true" />
          <span className="hit-name">{h.name}</span>
          <span className="hit-path">{h.file}</span>
        </button>
      ))}
      {cut(result.symbols.length, 'definitions')}
      {result.directories.length > 0 && <div className="search-group">Folders</div>}
      {result.directories.map((h, i) => (
        <button key={`d${i}`} className="search-hit" onClick={() => openDirectory(hitPath(h), hitPath(h).split('/').pop() || hitPath(h))} title={hitPath(h)}>
          <Folder size={13} aria-hidden="true" />
          <span className="hit-name">{hitPath(h).split('/').pop()}</span>
          <span className="hit-path">{hitPath(h)}</span>
        </button>
      ))}
      {cut(result.directories.length, 'folders')}
    </>
  );
}

/** How much of the line a hit shows before its match, once the match is further in than a narrow list shows; and how much in all. */
const BEFORE_MATCH = 12;
const FAR_IN = 20;
const SHOWN_CHARS = 240;

/** The line's text with the matched part marked (`col`: its UTF-16 column from 1, when known), from a little before the match when it lies far in. */
function MatchLine({ text, col, length }: { text: string; col: number | null; length: number }) {
  const trimmed = text.replace(/^\s+/, '');
  const cut = text.length - trimmed.length;
  const start = col === null ? 0 : Math.min(trimmed.length, Math.max(0, col - 1 - cut));
  // the match in view however long the line (minified code) and narrow the list
  const from = start > FAR_IN ? start - BEFORE_MATCH : 0;
  const to = Math.min(trimmed.length, from + Math.max(SHOWN_CHARS, start - from + length));
  const head = from > 0 ? '…' : '';
  const tail = to < trimmed.length ? '…' : '';
  if (col === null || length <= 0) return <span className="match-text">{head + trimmed.slice(from, to) + tail}</span>;
  return (
    <span className="match-text">
      {head + trimmed.slice(from, start)}
      <mark>{trimmed.slice(start, start + length)}</mark>
      {trimmed.slice(start + length, to) + tail}
    </span>
  );
}

function TextResults({ query, regex, ignoreCase }: { query: string; regex: boolean; ignoreCase: boolean }) {
  // Each answer and failure is kept with the search it answers: the render that follows a new
  // query comes before its effect, and must not show the last search's lines under the new query.
  const key = JSON.stringify([query, regex, ignoreCase]);
  const [answer, setAnswer] = useState<{ key: string; result: TextResult | null; error: string | null } | null>(null);
  // the next page of the same search: its read, or why it failed
  const [more, setMore] = useState<{ key: string; reading: boolean; error: string | null } | null>(null);
  const reading = useRef<AbortController | null>(null);
  useEffect(() => {
    const controller = new AbortController();
    reading.current?.abort();
    reading.current = controller;
    textSearch(query, { regex, ignoreCase }, controller.signal)
      .then((r) => setAnswer({ key, result: r, error: null }))
      .catch((e: unknown) => !controller.signal.aborted && setAnswer({ key, result: null, error: errorText(e) }));
    return () => controller.abort();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- `key` holds the query and its switches
  }, [key]);
  const result = answer?.key === key ? answer.result : null;
  const error = answer?.key === key ? answer.error : null;
  const moreState = more?.key === key ? more : null;
  const readMore = () => {
    if (!result || moreState?.reading) return;
    const controller = new AbortController();
    reading.current = controller;
    setMore({ key, reading: true, error: null });
    textSearch(query, { regex, ignoreCase, offset: result.matches.length }, controller.signal).then(
      (next) => {
        if (controller.signal.aborted) return;
        setAnswer({ key, result: { matches: [...result.matches, ...next.matches], truncated: next.truncated }, error: null });
        setMore(null);
      },
      (e: unknown) => !controller.signal.aborted && setMore({ key, reading: false, error: errorText(e) }),
    );
  };
  if (error)
    return (
      <div className="empty-note error-text" role="alert">
        {error}
      </div>
    );
  if (!result) return <div className="empty-note">Searching the project’s files…</div>;
  if (!result.matches.length)
    return (
      <div className="empty-note search-summary" data-query={query}>
        No line holds “{query}”.
      </div>
    );
  const count = result.matches.length;
  const files = matchesByFile(result.matches);
  return (
    <>
      <div className="search-summary" data-query={query} data-count={count}>
        {count} {count === 1 ? 'match' : 'matches'} in {files.length} {files.length === 1 ? 'file' : 'files'}
        {result.truncated && ` — the first ${count}; the search stopped there`}
      </div>
      {files.map((f) => (
        <div key={f.path} className="text-hit-file" role="group" aria-label={f.path}>
          <div className="search-group text-hit-path" title={f.path}>
            <File size={12} aria-hidden="true" /> <span>{f.path}</span>
            <span className="text-hit-count">{f.matches.length}</span>
          </div>
          {f.matches.map((m, i) => {
            const shown = shownHit(m);
            return (
              <button key={i} className="search-hit text-hit" onClick={() => openSearchPlace(f.path, m.line, m.col ?? undefined)} title={`${f.path}:${shown.line}`}>
                <span className="hit-line">{shown.line}</span>
                <MatchLine text={shown.text} col={shown.column} length={regex ? 0 : query.length} />
              </button>
            );
          })}
        </div>
      ))}
      {result.truncated && (
        <div className="search-more">
          {moreState?.error && (
            <span className="error-text" role="alert">
              The next matches were not read: {moreState.error}
            </span>
          )}
          <button className="text-button" disabled={moreState?.reading} onClick={readMore}>
            {moreState?.reading ? 'Searching…' : moreState?.error ? 'Try again' : `Show the next ${TEXT_LIMIT}`}
          </button>
        </div>
      )}
    </>
  );
}

export function SearchTab() {
  const { mode, query, regex, ignoreCase, focus } = useStore(searchStore);
  const input = useRef<HTMLInputElement>(null);
  const q = useDebounced(query.trim(), mode === 'text' ? 250 : 120);
  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, [focus, mode]);
  // Answers belong to the project they were read in: another one reads them anew.
  const project = useApp((s) => s.project?.path ?? '');
  const builds = useIndexBuilds();
  const setMode = (m: SearchMode) => setSearch({ mode: m });
  return (
    <div className="search-tab">
      <div className="search-modes" role="radiogroup" aria-label="Search by">
        {(['names', 'text'] as const).map((m) => (
          <button key={m} role="radio" aria-checked={mode === m} className={mode === m ? 'active' : ''} onClick={() => setMode(m)}>
            {m === 'names' ? 'Names' : 'Text'}
          </button>
        ))}
      </div>
      <div className="search-box">
        <Search size={13} aria-hidden="true" />
        <input
          ref={input}
          value={query}
          onChange={(e) => setSearch({ query: e.target.value })}
          placeholder={mode === 'names' ? 'Files, definitions and folders by name' : 'Text in every file'}
          aria-label={mode === 'names' ? 'Search the project' : 'Search text'}
          spellCheck={false}
        />
        {mode === 'text' && (
          <>
            <button className={`search-toggle${!ignoreCase ? ' on' : ''}`} aria-pressed={!ignoreCase} title="Match case" onClick={() => setSearch({ ignoreCase: !ignoreCase })}>
              <CaseSensitive size={14} aria-hidden="true" />
            </button>
            <button className={`search-toggle${regex ? ' on' : ''}`} aria-pressed={regex} title="Use a regular expression" onClick={() => setSearch({ regex: !regex })}>
              <Regex size={14} aria-hidden="true" />
            </button>
          </>
        )}
      </div>
      <div className="search-results">
        {!q && <div className="empty-note">{mode === 'names' ? 'Files by path, definitions and folders by name.' : 'Every line that holds the text, file by file (ignored folders left out).'}</div>}
        {q && mode === 'names' && <NameResults key={project} query={q} builds={builds} />}
        {q && mode === 'text' && <TextResults key={project} query={q} regex={regex} ignoreCase={ignoreCase} />}
      </div>
    </div>
  );
}
