import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { Search, Trash2 } from 'lucide-react';
import { useApp } from '../../services/app';
import { filterLogLines, logTone } from '../../base/logLines';
import { setLogs } from '../../services/app';

export function ServerLog({ height, tabs, hidden }: { height?: number; tabs?: ReactNode; hidden?: boolean }) {
  const logs = useApp((s) => s.logs);
  const [filter, setFilter] = useState('');
  const shown = useMemo(() => filterLogLines(logs, filter), [logs, filter]);
  const scroller = useRef<HTMLDivElement>(null);
  const pinned = useRef(true);

  useEffect(() => {
    const el = scroller.current;
    if (el && pinned.current) el.scrollTop = el.scrollHeight;
  }, [shown]);

  let empty: string | null = null;
  if (logs.length === 0) empty = 'No server logs yet — activity will stream here.';
  else if (shown.length === 0) empty = `No logs match “${filter}”.`;

  return (
    <section className="server-log" aria-label="Server log" style={height ? { height } : undefined} hidden={hidden}>
      <header className="panel-header">
        {tabs ?? <span className="panel-title">Server log</span>}
        <span className="panel-count">{logs.length ? `${shown.length} / ${logs.length}` : ''}</span>
        <label className="log-filter">
          <Search size={12} aria-hidden="true" />
          <input value={filter} onChange={(e) => setFilter(e.target.value)} placeholder="Filter" aria-label="Filter server log" spellCheck={false} />
        </label>
        <button className="icon-button" aria-label="Clear server log" title="Clear" onClick={() => setLogs([])}>
          <Trash2 size={13} />
        </button>
      </header>
      <div
        className="log-lines"
        ref={scroller}
        onScroll={(e) => {
          const el = e.currentTarget;
          pinned.current = el.scrollHeight - el.scrollTop - el.clientHeight < 24;
        }}
      >
        {empty ? (
          <div className="empty-note">{empty}</div>
        ) : (
          shown.map((l) => (
            <div key={l.n} className={`log-line log-${logTone(l.line)}${l.stream === 'stderr' ? ' log-stderr' : ''}`}>
              {l.line}
            </div>
          ))
        )}
      </div>
    </section>
  );
}
