// The records of one collection of the project's API: a page at a time, each
// editable as JSON, and a form to add one.
import { useEffect, useState } from 'react';
import { Pencil, Trash2 } from 'lucide-react';
import { on } from '../../../platform/bus';
import { LoadView, useLoad } from '../../../ui/load';
import { OutcomeLine, type Outcome } from '../../../ui/form';
import * as projectApi from '../../../platform/api/projectApi';
import type { ApiField } from '../../../platform/api/projectApi';
import { shownProject } from '../../../services/app';

export type { ApiField };

type Obj = Record<string, unknown>;

const PER_PAGE = 20;
const SYSTEM = new Set(['id', 'created', 'updated']);
const failed = (e: unknown) => (e instanceof Error ? e.message : String(e));

function cell(v: unknown): string {
  if (v === null || v === undefined) return '';
  return typeof v === 'string' ? v : JSON.stringify(v);
}

/** A typed value back from the text a user wrote in a field of this kind. */
function valueOf(field: ApiField, text: string): unknown {
  if (text === '') return undefined;
  if (field.type === 'number') return Number.isFinite(Number(text)) ? Number(text) : text;
  if (field.type === 'bool') return text === 'true' ? true : text === 'false' ? false : text;
  if (field.type === 'json') {
    try {
      return JSON.parse(text);
    } catch {
      return text;
    }
  }
  return text;
}

/** A stored value as its field's text: a JSON field's as JSON, so a text "42" stays a text when read back. */
function fieldText(field: ApiField, v: unknown): string {
  if (field.type === 'json' && v !== null && v !== undefined) return JSON.stringify(v);
  return cell(v);
}

function RecordForm({ fields, initial, submit, label }: { fields: ApiField[]; initial: Obj | null; submit: (body: Obj) => Promise<void>; label: string }) {
  const [start] = useState<Record<string, string>>(() => Object.fromEntries(fields.map((f) => [f.name, initial ? fieldText(f, initial[f.name]) : ''])));
  const [values, setValues] = useState<Record<string, string>>(start);
  const [refusal, setRefusal] = useState<string | null>(null);
  const send = async () => {
    const body: Obj = {};
    for (const f of fields) {
      // an edit sends only what was changed: the text of a value left alone
      // is not read back into a value, which could differ from the stored one
      if (initial && values[f.name] === start[f.name]) continue;
      const v = valueOf(f, values[f.name] ?? '');
      if (v !== undefined) body[f.name] = v;
      else if (initial && initial[f.name] !== undefined) body[f.name] = null;
    }
    setRefusal(null);
    try {
      await submit(body);
    } catch (e) {
      setRefusal(failed(e));
    }
  };
  return (
    <div role="form" aria-label={label}>
      <div className="form-grid">
        {fields.map((f) => (
          <label key={f.name} className="form-field">
            <span className="form-label">
              {f.name}
              {f.required ? ' *' : ''} <span className="muted">{f.type}</span>
            </span>
            <input type="text" aria-label={`Field ${f.name}`} value={values[f.name] ?? ''} onChange={(e) => setValues({ ...values, [f.name]: e.target.value })} />
          </label>
        ))}
      </div>
      {refusal && (
        <p className="form-refusal form-refusal-line" role="alert">
          {refusal}
        </p>
      )}
      <div className="form-actions">
        <button type="button" className="text-button primary" onClick={() => void send()}>
          {label}
        </button>
      </div>
    </div>
  );
}

export function ApiRecords({ collection, fields }: { collection: string; fields: ApiField[] }) {
  const [page, setPage] = useState(1);
  const [round, setRound] = useState(0);
  const [outcome, setOutcome] = useState<Outcome>(null);
  const [editing, setEditing] = useState<Obj | null>(null);
  // Records added or deleted in another window or by an agent's tool: the page is read anew, on a count
  // of its own (a form being filled in is not cleared, as this list's own changes clear it), and kept on
  // screen while it is read.
  const [elsewhere, setElsewhere] = useState(0);
  useEffect(() => on('server:other', (e) => (e as { type?: string }).type === 'ProjectApiChanged' && setElsewhere((n) => n + 1)), []);
  const [loaded, retry] = useLoad(() => projectApi.listRecords(collection, page, PER_PAGE), [collection, page, round, elsewhere], { keep: true });
  const changed = (text: string) => {
    setOutcome({ tone: 'ok', text });
    setEditing(null);
    setRound((r) => r + 1);
  };
  const columns = fields.filter((f) => !SYSTEM.has(f.name));
  return (
    <>
      <LoadView loaded={loaded} what="the records" retry={retry} isEmpty={(p) => !p.items?.length && page === 1} empty={`No records in ${collection} yet.`}>
        {(p) => {
          const total = p.total ?? 0;
          const pages = Math.max(1, Math.ceil(total / (p.perPage ?? PER_PAGE)));
          return (
            <>
              <div style={{ overflowX: 'auto' }}>
                <table className="set-table" aria-label={`Records of ${collection}`}>
                  <thead>
                    <tr>
                      <th>id</th>
                      {columns.map((f) => (
                        <th key={f.name}>{f.name}</th>
                      ))}
                      <th />
                    </tr>
                  </thead>
                  <tbody>
                    {(p.items ?? []).map((r) => (
                      <tr key={String(r.id)}>
                        <td className="set-code">{String(r.id)}</td>
                        {columns.map((f) => (
                          <td key={f.name}>{cell(r[f.name])}</td>
                        ))}
                        <td style={{ whiteSpace: 'nowrap' }}>
                          <button
                            type="button"
                            className="icon-button"
                            aria-label={`Edit record ${String(r.id)}`}
                            onClick={() => {
                              // a new edit starts without the last one's outcome, so a later "saved" is this edit's
                              setOutcome(null);
                              setEditing(r);
                            }}
                          >
                            <Pencil size={12} />
                          </button>
                          <button
                            type="button"
                            className="icon-button"
                            aria-label={`Delete record ${String(r.id)}`}
                            onClick={() =>
                              void projectApi.deleteRecord(collection, String(r.id), shownProject()).then(
                                () => changed('Record deleted'),
                                (e) => setOutcome({ tone: 'error', text: failed(e) }),
                              )
                            }
                          >
                            <Trash2 size={12} />
                          </button>
                        </td>
                      </tr>
                    ))}
                  </tbody>
                </table>
              </div>
              <div className="form-actions">
                <button type="button" className="text-button" disabled={page <= 1} onClick={() => setPage(page - 1)}>
                  Newer
                </button>
                <span className="muted">
                  Page {page} of {pages} · {total} records
                </span>
                <button type="button" className="text-button" disabled={page >= pages} onClick={() => setPage(page + 1)}>
                  Older
                </button>
              </div>
            </>
          );
        }}
      </LoadView>
      <OutcomeLine outcome={outcome} />
      {editing ? (
        <section className="set-panel" style={{ marginTop: 12 }}>
          <h3>Edit {String(editing.id)}</h3>
          <RecordForm
            key={String(editing.id)}
            fields={columns}
            initial={editing}
            label="Save the record"
            submit={(body) => projectApi.updateRecord(collection, String(editing.id), body, shownProject()).then(() => changed('Record saved ✓'))}
          />
        </section>
      ) : (
        <section className="set-panel" style={{ marginTop: 12 }}>
          <h3>Add a record</h3>
          <RecordForm
            key={`new-${round}`}
            fields={columns}
            initial={null}
            label="Add the record"
            submit={(body) => projectApi.createRecord(collection, body, shownProject()).then(() => changed('Record added ✓'))}
          />
        </section>
      )}
    </>
  );
}
