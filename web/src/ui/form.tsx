// Pieces every settings page builds its forms from: a labelled field that
// carries the server's refusal when the sentence names it, and the line that
// reports what the last action did.
import type { ReactNode } from 'react';
import { Pencil, Trash2 } from 'lucide-react';
import { failureText } from './load';
import { ApiError } from '../platform/http';
import { refusalField } from './refusal';
import './settings.css';

export type Outcome = { tone: 'ok' | 'error' | 'busy'; text: string } | null;

/**
 * What a delete of a listed record came to: done, or not there to delete (another window deleted
 * it: the caller reads its list again), or refused.
 */
export async function removalOutcome(name: string, removal: Promise<unknown>): Promise<Outcome> {
  try {
    await removal;
    return { tone: 'ok', text: `Deleted ${name}` };
  } catch (e) {
    if (e instanceof ApiError && e.status === 404) return { tone: 'ok', text: `${name} was already deleted (in another window)` };
    return { tone: 'error', text: `${name} was not deleted: ${failureText(e)}` };
  }
}

/** A refusal split by field: the one that names `field` shows there, any other in the form's own line. */
export interface Refusal {
  message: string;
  field: string | null;
}

export function refusalOf(error: unknown, fields: readonly string[]): Refusal {
  const message = failureText(error);
  return { message, field: refusalField(message, fields) };
}

/** A labelled field; `group` for several controls, which a <label> would wrongly name after itself. */
export function Field({
  label,
  name,
  refusal,
  hint,
  children,
  wide,
  group,
}: {
  label: string;
  name: string;
  refusal?: Refusal | null;
  hint?: string;
  children: ReactNode;
  wide?: boolean;
  group?: boolean;
}) {
  const mine = refusal && refusal.field === name ? refusal.message : null;
  const Wrap = group ? 'div' : 'label';
  return (
    <Wrap className={`form-field${wide ? ' wide' : ''}${mine ? ' refused' : ''}`} {...(group ? { role: 'group', 'aria-label': label } : {})}>
      <span className="form-label">{label}</span>
      {children}
      {hint && !mine && <span className="form-hint">{hint}</span>}
      {mine && (
        <span className="form-refusal" role="alert">
          {mine}
        </span>
      )}
    </Wrap>
  );
}

/** The form's own refusal line: only what no field took. */
export function FormRefusal({ refusal }: { refusal: Refusal | null }) {
  if (!refusal || refusal.field) return null;
  return (
    <p className="form-refusal form-refusal-line" role="alert">
      {refusal.message}
    </p>
  );
}

export function OutcomeLine({ outcome }: { outcome: Outcome }) {
  if (!outcome) return null;
  return (
    <p className={`form-outcome ${outcome.tone}`} role={outcome.tone === 'error' ? 'alert' : 'status'}>
      {outcome.text}
    </p>
  );
}

export function Switch({ label, checked, onChange, disabled }: { label: string; checked: boolean; onChange: (on: boolean) => void; disabled?: boolean }) {
  return <input type="checkbox" role="switch" className="form-switch" aria-label={label} checked={checked} disabled={disabled} onChange={(e) => onChange(e.target.checked)} />;
}

/** A form's closing row: its primary action and the way out. */
export function SaveRow({ onSave, onClose, saveLabel = 'Save', closeLabel = 'Cancel' }: { onSave: () => void; onClose: () => void; saveLabel?: string; closeLabel?: string }) {
  return (
    <div className="form-actions">
      <button type="button" className="text-button primary" onClick={onSave}>
        {saveLabel}
      </button>
      <button type="button" className="text-button" onClick={onClose}>
        {closeLabel}
      </button>
    </div>
  );
}

/** The edit and delete buttons of a listed item, named after it. */
export function EditDelete({ name, onEdit, onDelete, deleteWord = 'Delete' }: { name: string; onEdit: () => void; onDelete: () => void; deleteWord?: string }) {
  return (
    <>
      <button type="button" className="icon-button" aria-label={`Edit ${name}`} onClick={onEdit}>
        <Pencil size={13} />
      </button>
      <button type="button" className="icon-button" aria-label={`${deleteWord} ${name}`} onClick={onDelete}>
        <Trash2 size={13} />
      </button>
    </>
  );
}
