// API: the project's own backend: whether it runs and where, its collections
// with their fields and rules, their records, and the requests it answered.
import { useEffect, useState } from 'react';
import type { Channel } from '../../services/app';
import { shownProject, useApp } from '../../services/app';
import { on } from '../../platform/bus';
import { LoadView, useLoad } from '../../ui/load';
import { OutcomeLine, Switch, type Outcome } from '../../ui/form';
import { ApiRecords, type ApiField } from './projectApi/ApiRecords';
import { RequestLog } from './projectApi/RequestLog';
import '../../ui/settings.css';
import * as projectApi from '../../platform/api/projectApi';
import { logFailure } from '../../services/failures';

type Obj = Record<string, unknown>;
type Collection = projectApi.ApiCollection;
type Status = projectApi.ProjectApiStatus;

const failed = (e: unknown) => (e instanceof Error ? e.message : String(e));

/** A step of the plan in the engine's words; a delete says that it waits for deletes to be allowed. */
function stepWords(step: unknown): string {
  if (typeof step === 'string') return step;
  const s = (step ?? {}) as projectApi.PendingStep;
  if (typeof s.words !== 'string') return JSON.stringify(step);
  return s.deletes ? `${s.words} (held until deletes are allowed)` : s.words;
}

function fieldNote(f: ApiField & Obj): string {
  const bits = [f.type, f.required ? 'required' : null, f.unique ? 'unique' : null, typeof f.to === 'string' ? `→ ${f.to}` : null];
  return bits.filter(Boolean).join(', ');
}

function CollectionCard({ c, running }: { c: Collection; running: boolean }) {
  const [open, setOpen] = useState(false);
  return (
    <section className="set-panel" aria-label={`Collection ${c.name}`}>
      <div className="set-head" style={{ margin: 0, maxWidth: 'none' }}>
        <h3>
          {c.name} <span className="muted">· {c.records ?? 0} records</span>
        </h3>
        <button type="button" className="text-button" disabled={!running} title={running ? '' : 'Switch the API on to read its records'} onClick={() => setOpen(!open)}>
          {open ? 'Hide records' : 'Records'}
        </button>
      </div>
      {c.description && <p className="set-row-note">{c.description}</p>}
      <table className="set-table" aria-label={`Fields of ${c.name}`} style={{ marginTop: 8 }}>
        <tbody>
          {(c.fields ?? []).map((f) => (
            <tr key={f.name}>
              <td className="set-code">{f.name}</td>
              <td>{fieldNote(f)}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <p className="set-row-note" style={{ marginTop: 6 }}>
        Rules:{' '}
        {c.access
          ? Object.entries(c.access)
              .map(([op, who]) => `${op} ${who}`)
              .join(' · ')
          : 'open to anyone'}
        {c.owner ? ` · owner field ${c.owner}` : ''}
      </p>
      {open && running && <ApiRecords collection={c.name} fields={c.fields ?? []} />}
    </section>
  );
}

const COLLECTION_TEMPLATE = JSON.stringify(
  {
    name: 'notes',
    description: 'Short notes',
    fields: [
      { name: 'title', type: 'text', required: true },
      { name: 'body', type: 'text' },
    ],
  },
  null,
  2,
);

/** A collection written as its definition file holds it; the server checks it and applies it. */
function CollectionEditor({ onSaved }: { onSaved: (s: Status) => void }) {
  const [open, setOpen] = useState(false);
  const [text, setText] = useState(COLLECTION_TEMPLATE);
  const [outcome, setOutcome] = useState<Outcome>(null);
  const save = async () => {
    let body: unknown;
    try {
      body = JSON.parse(text);
    } catch (e) {
      setOutcome({ tone: 'error', text: `That is not JSON: ${failed(e)}` });
      return;
    }
    try {
      const answer = await projectApi.saveCollection(body, shownProject());
      if (answer && typeof answer === 'object' && 'collections' in answer) onSaved(answer);
      setOutcome({ tone: 'ok', text: 'Saved and applied ✓' });
    } catch (e) {
      setOutcome({ tone: 'error', text: failed(e) });
    }
  };
  if (!open)
    return (
      <div className="form-actions" style={{ marginTop: 0, marginBottom: 12 }}>
        <button type="button" className="text-button" onClick={() => setOpen(true)}>
          Define a collection…
        </button>
      </div>
    );
  return (
    <section className="set-panel" role="form" aria-label="Define a collection">
      <h3>Define a collection</h3>
      <p className="set-row-note">Its name, description, fields (text, number, bool, date, json, relation, user) and optional access rules, as api/collections/&lt;name&gt;.json holds them.</p>
      <textarea
        className="form-input"
        aria-label="Collection definition"
        rows={10}
        style={{ fontFamily: 'var(--font-mono, monospace)', fontSize: 'calc(12px * var(--ui-text-scale, 1))', marginTop: 8 }}
        value={text}
        onChange={(e) => setText(e.target.value)}
      />
      <div className="form-actions">
        <button type="button" className="text-button primary" onClick={() => void save()}>
          Save and apply
        </button>
        <button type="button" className="text-button" onClick={() => setOpen(false)}>
          Close
        </button>
      </div>
      <OutcomeLine outcome={outcome} />
    </section>
  );
}

function StatusView({ status, setStatus }: { status: Status; setStatus: (s: Status) => void }) {
  const [outcome, setOutcome] = useState<Outcome>(null);
  const [allowDelete, setAllowDelete] = useState(false);
  // A switch-on and a turn-on answer the status even when the start failed:
  // whether the API runs afterwards is what says they worked.
  const act = async (label: string, work: () => Promise<Status>, starts = false) => {
    setOutcome({ tone: 'busy', text: `${label}…` });
    try {
      const next = await work();
      setStatus(next);
      if (starts && !next.running)
        setOutcome({ tone: 'error', text: `${label}, but the API did not start` }); // its reason is the status's error
      else setOutcome({ tone: 'ok', text: `${label} ✓` });
    } catch (e) {
      setOutcome({ tone: 'error', text: failed(e) });
    }
  };
  const pending: unknown[] = Array.isArray(status.pending) ? status.pending : [];
  const blocked = Array.isArray(status.blocked) ? status.blocked.filter((b): b is string => typeof b === 'string') : [];
  return (
    <>
      <section className="set-panel" aria-label="API status">
        <div className="set-row" style={{ padding: 0 }}>
          <div className="set-row-text">
            <div className="set-row-title">
              <strong>{status.running ? 'Running' : status.enabled ? 'Switched off' : 'Not set up'}</strong>
              {status.url && status.running && <code>{status.url}</code>}
            </div>
            {status.error && (
              <div className="form-refusal" role="alert">
                {status.error}
              </div>
            )}
          </div>
          {status.enabled ? (
            <Switch label="API running" checked={status.running === true} onChange={(on) => void act(on ? 'Switched on' : 'Switched off', () => projectApi.switchProjectApi(on, shownProject()), on)} />
          ) : (
            <button type="button" className="text-button primary" onClick={() => void act('Turned on', () => projectApi.turnOnProjectApi(shownProject()), true)}>
              Turn on
            </button>
          )}
        </div>
        {status.enabled && (
          <div className="form-actions">
            <button
              type="button"
              className="text-button"
              onClick={() =>
                void act('Applied the definition', async () => {
                  const next = await projectApi.applyProjectApi(allowDelete, shownProject());
                  // deletes are allowed for the apply they were ticked for, not for the next one
                  setAllowDelete(false);
                  return next;
                })
              }
            >
              Apply the definition files
            </button>
            <label className="form-check">
              <input type="checkbox" aria-label="Allow deletes" checked={allowDelete} onChange={(e) => setAllowDelete(e.target.checked)} /> also delete fields and collections the files dropped
            </label>
          </div>
        )}
        {pending.length > 0 && (
          <div className="set-row-note">
            Waiting to be applied:
            <ul aria-label="Waiting to be applied" style={{ margin: '4px 0 0', paddingLeft: 18 }}>
              {pending.map((p, i) => (
                <li key={i}>{stepWords(p)}</li>
              ))}
            </ul>
          </div>
        )}
        {blocked.length > 0 && (
          <div className="form-refusal">
            An apply is blocked until these are settled:
            <ul aria-label="Blocking the apply" style={{ margin: '4px 0 0', paddingLeft: 18 }}>
              {blocked.map((b, i) => (
                <li key={i}>{b}</li>
              ))}
            </ul>
          </div>
        )}
        {(status.problems ?? []).map((p, i) => (
          <p key={i} className="form-refusal">
            {p.at}: {p.message}
          </p>
        ))}
        <OutcomeLine outcome={outcome} />
      </section>
      {status.enabled && (
        <>
          <CollectionEditor onSaved={setStatus} />
          {/* the collections are read from the running API: switched off it names none, which is not "none" */}
          {!status.running ? (
            <div className="empty-note">The API is switched off: switch it on to see its collections and their records.</div>
          ) : (status.collections ?? []).length === 0 ? (
            <div className="empty-note">No collections yet: add a file under api/collections/ and apply it.</div>
          ) : (
            <div className="surface-columns" style={{ gridTemplateColumns: '1fr' }}>
              {(status.collections ?? []).map((c) => (
                <CollectionCard key={c.name} c={c} running={status.running === true} />
              ))}
            </div>
          )}
          <div style={{ marginTop: 16, maxWidth: 1100 }}>
            <RequestLog running={status.running === true} />
          </div>
        </>
      )}
    </>
  );
}

export function ProjectApiSurface(_props: { channel: Channel }) {
  const project = useApp((s) => s.project);
  // the status of the project shown: a read another window's opening of the next project
  // overtook is refused, never shown as this one's (its own take-up reads that one's)
  const [loaded, reload] = useLoad(() => projectApi.projectApiStatus(project?.path), [project?.path]);
  const [status, setStatus] = useState<Status | null>(null);
  useEffect(() => setStatus(loaded.state === 'ready' ? loaded.value : null), [loaded]);
  // a change re-reads the status in place, so open record lists stay open
  useEffect(
    () =>
      on(
        'server:other',
        (e) => (e as { type?: string }).type === 'ProjectApiChanged' && void projectApi.projectApiStatus(shownProject()).then(setStatus, logFailure('API surface: the status was not read again')),
      ),
    [],
  );
  return (
    <div className="surface-page" aria-label="API">
      <h2>API</h2>
      <p className="settings-description">The project's own API: collections, records and the requests it answered.</p>
      {!project ? (
        <div className="empty-note">Open a project to see its API.</div>
      ) : (
        <LoadView loaded={loaded} what="the API's status" retry={reload} isEmpty={() => false} empty={null}>
          {() => (status ? <StatusView status={status} setStatus={setStatus} /> : null)}
        </LoadView>
      )}
    </div>
  );
}
