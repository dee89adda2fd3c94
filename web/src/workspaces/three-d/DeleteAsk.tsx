// The question a delete asks first, in a library row or a scene row.
import type { ReactNode } from 'react';

export function DeleteAsk({ label, busy = false, onDelete, onKeep, children }: { label: string; busy?: boolean; onDelete: () => void; onKeep: () => void; children: ReactNode }) {
  return (
    <div className="media-project-ask" role="alertdialog" aria-label={label}>
      <span>{children}</span>
      <div className="media-project-form">
        <button type="button" className="studio-button media-danger" disabled={busy} onClick={onDelete}>
          Delete
        </button>
        <button type="button" className="studio-button" onClick={onKeep}>
          Keep it
        </button>
      </div>
    </div>
  );
}
