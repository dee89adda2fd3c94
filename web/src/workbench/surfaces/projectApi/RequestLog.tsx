// The requests the project's API answered, newest last. The log is read whole
// at every look: it belongs to the running API, and one started again counts
// its entries from 1, below any entry seen before.
import { useEffect, useState } from 'react';
import { requestLog, type ApiRequestEntry } from '../../../platform/api/projectApi';
import { useApp } from '../../../services/app';

type Entry = ApiRequestEntry;

const KEEP = 200;

export function RequestLog({ running }: { running: boolean }) {
  const [entries, setEntries] = useState<Entry[]>([]);
  const [failure, setFailure] = useState<string | null>(null);
  const [round, setRound] = useState(0);
  // the log of the project shown: one another window opened meanwhile refuses the read
  const project = useApp((s) => s.project?.path);
  useEffect(() => {
    let live = true;
    requestLog(0, project).then(
      (answer) => {
        if (!live) return;
        setFailure(null);
        setEntries((answer?.requests ?? []).slice(-KEEP));
      },
      (e: Error) => live && setFailure(e.message),
    );
    return () => {
      live = false;
    };
  }, [round, running, project]);
  return (
    <section className="set-panel" aria-label="Request log">
      <div className="set-head" style={{ margin: '0 0 8px', maxWidth: 'none' }}>
        <h3>Requests</h3>
        <button type="button" className="text-button" onClick={() => setRound((r) => r + 1)}>
          Read newer
        </button>
      </div>
      {failure && <p className="form-refusal">{failure}</p>}
      {!failure && entries.length === 0 && <p className="set-row-note">No requests yet.</p>}
      {entries.length > 0 && (
        <table className="set-table" aria-label="Requests">
          <tbody>
            {entries.map((e) => (
              <tr key={e.seq}>
                <td>{e.at ? new Date(e.at).toLocaleTimeString() : ''}</td>
                <td className="set-code">{e.method}</td>
                <td className="set-code">{e.path}</td>
                <td>{e.status}</td>
                <td>{e.ms !== undefined ? `${e.ms} ms` : ''}</td>
                <td className="error-text">{e.error}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </section>
  );
}
