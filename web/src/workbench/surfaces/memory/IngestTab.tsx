// Memory → Ingest: hand the project's conversations to the memory service one
// at a time, follow the job, steer it, and read how the last run ended.
import { useEffect, useState } from 'react';
import { useStore } from 'zustand';
import { on } from '../../../platform/bus';
import { useApp } from '../../../services/app';
import { openSurface } from '../../../services/actions';
import { privacyStore } from '../../../services/privacy';
import { focusSettings } from '../../../services/settingsSections';
import { accountStore } from '../../../platform/account';
import { SignInButton } from '../../../ui/SignIn';
import { useLoad } from '../../../ui/load';
import { Field, OutcomeLine, type Outcome } from '../../../ui/form';
import { projectName } from '../projectActions';
import * as memory from '../../../platform/api/memory';

type Obj = Record<string, unknown>;
const num = (v: unknown) => (typeof v === 'number' ? v : 0);

/** A record, or null when there is none yet (the server's 404 says so). */
function JobView({ job }: { job: Obj }) {
  const current = job.current && typeof job.current === 'object' ? (job.current as Obj) : null;
  const total = num(job.total);
  const done = num(job.done);
  return (
    <div aria-label="Ingest job">
      <div className="set-row-title">
        <strong>{String(job.status ?? 'unknown')}</strong>
        <span className="muted">
          {done} of {total} conversations · {num(job.skipped)} skipped · {num(job.failed)} failed
        </span>
      </div>
      <progress max={Math.max(total, 1)} value={done} style={{ width: '100%', marginTop: 6 }} aria-label="Ingest progress" />
      {current && (
        <p className="set-row-note">
          Now: “{String(current.title ?? current.conversation_id ?? '')}” — {String(current.phase ?? '')}
        </p>
      )}
      {typeof job.error === 'string' && job.error && (
        <p className="form-refusal" role="alert">
          {job.error}
        </p>
      )}
    </div>
  );
}

export function IngestTab() {
  const project = useApp((s) => s.project);
  const localOnly = useStore(privacyStore, (p) => p.localOnly);
  const signedIn = useStore(accountStore, (a) => a.token !== null);
  const [round, setRound] = useState(0);
  const [job] = useLoad(() => memory.currentIngest<Obj>(), [round]);
  const [last] = useLoad(() => memory.lastIngestRun<Obj>(), [round]);
  const [delay, setDelay] = useState('0');
  const [order, setOrder] = useState<'oldest' | 'newest'>('oldest');
  const [outcome, setOutcome] = useState<Outcome>(null);
  useEffect(() => {
    const off = on('server:other', (event) => {
      const type = (event as { type?: string }).type;
      if (type === 'MemoryIngestProgress' || type === 'MemoryIngestCompleted') setRound((r) => r + 1);
    });
    return off;
  }, []);
  const act = async (what: string, work: () => Promise<unknown>) => {
    try {
      await work();
      setOutcome({ tone: 'ok', text: what });
    } catch (e) {
      setOutcome({ tone: 'error', text: e instanceof Error ? e.message : String(e) });
    }
    setRound((r) => r + 1);
  };
  if (!project) return <div className="empty-note">Open a project: ingest reads its conversations.</div>;
  const remoteId = typeof project.remoteId === 'string' ? project.remoteId : null;
  const value = job.state === 'ready' ? job.value : null;
  const status = String(value?.status ?? '');
  const running = status === 'running' || status === 'paused' || status === 'pausing';
  const control = (action: string, label: string) => (
    <button type="button" className="text-button" onClick={() => void act(`${label} ✓`, () => memory.steerIngest(action))}>
      {label}
    </button>
  );
  return (
    <>
      <section className="set-panel" aria-label="Start an ingest">
        <h3>Ingest {projectName(project)}</h3>
        {!remoteId && localOnly && signedIn ? (
          <div className="form-actions">
            <span className="set-row-note">
              Everything stays on this machine (Settings → Privacy): no conversation is handed to the memory service. Turn Quorvane Memory on to ingest this project.
            </span>
            <button
              type="button"
              className="text-button"
              onClick={() => {
                focusSettings('Privacy');
                openSurface('settings');
              }}
            >
              Privacy settings…
            </button>
          </div>
        ) : !remoteId ? (
          <div className="form-actions">
            <span className="set-row-note">The memory service keeps memories per project of your account: sign in first.</span>
            <SignInButton />
          </div>
        ) : (
          <>
            <div className="form-grid">
              <Field label="Rest between conversations (seconds)" name="delay_seconds">
                <input type="number" min={0} aria-label="Rest between conversations" value={delay} onChange={(e) => setDelay(e.target.value)} />
              </Field>
              <Field label="Order" name="order">
                <select aria-label="Order" value={order} onChange={(e) => setOrder(e.target.value as 'oldest' | 'newest')}>
                  <option value="oldest">oldest first</option>
                  <option value="newest">newest first</option>
                </select>
              </Field>
            </div>
            <div className="form-actions">
              <button
                type="button"
                className="text-button primary"
                disabled={running}
                onClick={() =>
                  void act('The ingest started ✓', () =>
                    memory.startIngest({ project_id: remoteId, label: projectName(project), project: project.path, delay_seconds: Math.max(0, Number(delay) || 0), order }),
                  )
                }
              >
                Start
              </button>
            </div>
          </>
        )}
        <OutcomeLine outcome={outcome} />
      </section>
      <section className="set-panel" aria-label="Current job">
        <h3>Current job</h3>
        {job.state === 'loading' && <p className="set-row-note">Reading the job…</p>}
        {job.state === 'failed' && <p className="form-refusal">The job could not be read: {job.error}</p>}
        {job.state === 'ready' && !value && <p className="set-row-note">No ingest has started since the server did.</p>}
        {value && <JobView job={value} />}
        {running && (
          <div className="form-actions">
            {status === 'paused' ? control('resume', 'Resume') : control('pause', 'Pause')}
            {control('skip', 'Skip this conversation')}
            {control('restart', 'Restart this conversation')}
            <button type="button" className="text-button" onClick={() => void act('The ingest stops before the next conversation', () => memory.stopIngest())}>
              Stop
            </button>
          </div>
        )}
      </section>
      <section className="set-panel" aria-label="Last run">
        <h3>Last run</h3>
        {last.state === 'loading' && <p className="set-row-note">Reading…</p>}
        {last.state === 'failed' && <p className="form-refusal">The last run could not be read: {last.error}</p>}
        {last.state === 'ready' && !last.value && <p className="set-row-note">No ingest has run in this project.</p>}
        {last.state === 'ready' && last.value && <JobView job={last.value} />}
      </section>
    </>
  );
}
