// The bar an editor shows when its file changed on disk while the buffer
// holds unsaved edits, and the comparison of the two texts it can open.
import { useMemo } from 'react';
import { AlertTriangle } from 'lucide-react';
import { bufferDiff } from '../../base/lineDiff';

export interface Conflict {
  /** the disk's text now; null when the file is gone, or is not text */
  disk: string | null;
  /** the file on disk is no longer UTF-8 text: its size in bytes */
  notText?: number;
}

export function DiskConflictBar({
  conflict,
  comparing,
  busy,
  onReload,
  onCompare,
  onKeepMine,
}: {
  conflict: Conflict;
  comparing: boolean;
  busy: boolean;
  onReload: () => void;
  onCompare: () => void;
  onKeepMine: () => void;
}) {
  const notText = conflict.notText !== undefined;
  const gone = conflict.disk === null;
  const title = notText ? 'Not text on disk' : gone ? 'Removed on disk' : 'Changed on disk';
  const said = notText
    ? `The file on disk is no longer UTF-8 text (${conflict.notText} bytes); your text is still here, and a save writes it only by Keep mine.`
    : gone
      ? 'The file was deleted outside the editor; your text is still here.'
      : 'The file was changed outside the editor while you had unsaved edits.';
  return (
    <div className="disk-conflict" role="alert">
      <AlertTriangle size={14} aria-hidden="true" />
      <span className="disk-conflict-title">{title}</span>
      <span className="disk-conflict-text">{said}</span>
      <span className="spacer" />
      {!gone && (
        <>
          <button className="text-button" disabled={busy} onClick={onReload} title="Drop your edits and show the file as it is on disk">
            Reload
          </button>
          <button className="text-button" aria-pressed={comparing} onClick={onCompare} title="Show what differs between your text and the disk's">
            Compare
          </button>
        </>
      )}
      <button
        className="text-button primary"
        disabled={busy}
        onClick={onKeepMine}
        title={notText ? 'Save your text over the file on disk' : gone ? 'Write your text to the file again' : 'Save your text over the disk’s'}
      >
        Keep mine
      </button>
    </div>
  );
}

/** The disk's text against the user's, line by line. */
export function DiskCompare({ disk, mine }: { disk: string; mine: string }) {
  const lines = useMemo(() => bufferDiff(disk, mine), [disk, mine]);
  const changed = lines.some((l) => l.kind !== 'same');
  return (
    <div className="disk-compare" aria-label="Disk and buffer compared">
      <div className="disk-compare-legend">
        <span className="diff-removed-key">− on disk only</span>
        <span className="diff-added-key">+ in your buffer only</span>
      </div>
      {!changed && <div className="empty-note">Your text and the disk’s are the same.</div>}
      <pre className="disk-compare-lines">
        {lines.map((l, i) => (
          <div key={i} className={`diff-line diff-${l.kind}`}>
            <span className="diff-sign">{l.kind === 'removed' ? '−' : l.kind === 'added' ? '+' : ' '}</span>
            {l.text || ' '}
          </div>
        ))}
      </pre>
    </div>
  );
}
