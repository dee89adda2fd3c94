// The tab's undo history: the steps done (the last one current) and those undone.
import type { Tab } from './doc';
import { redoFront, undoFront } from './actions';

export function HistoryPanel({ tab }: { tab: Tab }) {
  const { done, undone, dropped } = tab.history;
  const go = (target: number) => {
    // target: how many steps stay done
    for (let n = done.length; n > target; n--) undoFront();
    for (let n = done.length; n < target; n++) redoFront();
  };
  return (
    <section className="editor-panel" aria-label="History">
      <div className="editor-panel-head">
        <h4>History</h4>
        {dropped > 0 && <span className="studio-meta">{dropped} older steps let go</span>}
      </div>
      <ol className="editor-history" aria-label="Undo steps">
        <li className={done.length === 0 ? 'current' : ''}>
          <button type="button" onClick={() => go(0)}>
            Opened
          </button>
        </li>
        {done.map((s, i) => (
          <li key={`d${i}`} className={i === done.length - 1 ? 'current' : ''}>
            <button type="button" onClick={() => go(i + 1)}>
              {s.label}
            </button>
          </li>
        ))}
        {[...undone].reverse().map((s, i) => (
          <li key={`u${i}`} className="undone">
            <button type="button" onClick={() => go(done.length + i + 1)}>
              {s.label}
            </button>
          </li>
        ))}
      </ol>
    </section>
  );
}
