// A problem report: what happened in the user's words, the page and machine
// it happened on, and the tail of the server's log, saved as one text file.
import { useState } from 'react';
import { saveDownload } from '../../platform/commands';
import { textToBase64 } from '../../base/base64';
import { OutcomeLine, type Outcome } from '../../ui/form';
import { serverLog } from '../../platform/api/diagnostics';

const LOG_BYTES = 256 * 1024;

export function reportText(what: string, log: string | null, when: Date): string {
  return [
    'Quorvane Studio problem report',
    `When: ${when.toISOString()}`,
    `Page: ${location.origin}${location.pathname}`,
    `Browser: ${navigator.userAgent}`,
    '',
    'What happened:',
    what.trim() || '(not described)',
    '',
    log === null ? 'Server log: not attached' : `Server log (last ${LOG_BYTES / 1024} KiB):\n${log}`,
    '',
  ].join('\n');
}

export function ProblemReport({ onClose }: { onClose: () => void }) {
  const [what, setWhat] = useState('');
  const [attach, setAttach] = useState(true);
  const [outcome, setOutcome] = useState<Outcome>(null);
  const save = async () => {
    setOutcome({ tone: 'busy', text: attach ? 'Reading the server log…' : 'Saving…' });
    let log: string | null = null;
    if (attach) {
      try {
        log = await serverLog(LOG_BYTES);
      } catch (e) {
        log = `(the server log could not be read: ${e instanceof Error ? e.message : String(e)})`;
      }
    }
    const now = new Date();
    const name = `quorvane-problem-${now.toISOString().slice(0, 19).replace(/[:T]/g, '-')}.txt`;
    try {
      const where = await saveDownload(name, textToBase64(reportText(what, log, now)));
      setOutcome({ tone: 'ok', text: where ? `Saved to ${where} ✓` : `Saved as ${name} ✓` });
    } catch (e) {
      setOutcome({ tone: 'error', text: `The report was not saved: ${e instanceof Error ? e.message : String(e)}` });
    }
  };
  return (
    <div
      className="problem-report"
      role="dialog"
      aria-label="Report a problem"
      onKeyDown={(e) => {
        // Escape closes it, as it closes every dialog (what was typed goes with it)
        if (e.key !== 'Escape') return;
        e.stopPropagation();
        onClose();
      }}
    >
      <strong>Report a problem</strong>
      <textarea autoFocus className="form-input" rows={4} aria-label="What happened" placeholder="What did you do, and what went wrong?" value={what} onChange={(e) => setWhat(e.target.value)} />
      <label className="form-check">
        <input type="checkbox" aria-label="Attach the server log" checked={attach} onChange={(e) => setAttach(e.target.checked)} /> Attach the server's log
      </label>
      <div className="form-actions" style={{ marginTop: 4 }}>
        <button type="button" className="text-button primary" onClick={() => void save()}>
          Save the report
        </button>
        <button type="button" className="text-button" onClick={onClose}>
          Close
        </button>
      </div>
      <OutcomeLine outcome={outcome} />
    </div>
  );
}
