// Memory → Import: Claude Code's own transcripts brought into the project as
// conversations. Pick a transcript folder, tick its sessions, follow the
// import to its result; a second look marks what is already here.
import { useCallback, useEffect, useRef, useState } from 'react';
import { FolderOpen } from 'lucide-react';
import { ApiError } from '../../platform/http';
import { useApp } from '../../services/app';
import { bumpRevision } from './store';
import { ago } from './when';
import './agent.css';
import './surfaces.css';
import './import.css';
import * as claude from '../../platform/api/claude';
import { logFailure, logOnce, tryAction } from '../../services/failures';

const POLL_MS = 700;
const reason = (error: unknown) => (error instanceof Error ? error.message : String(error));
const size = (b: number) => (b >= 1 << 20 ? `${(b / (1 << 20)).toFixed(1)} MB` : `${Math.max(1, Math.round(b / 1024))} KB`);

const STATUS: Record<claude.ImportSession['status'], string> = {
  new: 'New',
  changed: 'Changed since its import',
  imported: 'Already imported',
  already_in_studio: 'Already in the studio',
  elsewhere: 'Imported into another project',
};
const RELATION: Record<claude.ImportFolder['relation'], string> = { exact: 'This project', inside: 'Inside this project', unrelated: 'Another folder' };
const wanted = (s: claude.ImportSession) => s.status === 'new' || s.status === 'changed';

function JobView({ job, onCancel }: { job: claude.ImportJob; onCancel: () => void }) {
  const share = job.total ? (job.done / job.total) * 100 : 0;
  return (
    <section className="import-job" aria-label="Import progress">
      {job.running ? (
        <>
          <div className="import-progress" role="progressbar" aria-valuemin={0} aria-valuemax={job.total} aria-valuenow={job.done}>
            <span style={{ width: `${share}%` }} />
          </div>
          <p>
            Importing {job.done} of {job.total}
            {job.current ? ` · ${job.current}` : ''}
          </p>
          <button className="text-button" onClick={onCancel}>
            Stop after this session
          </button>
        </>
      ) : (
        <p className="import-result" role="status">
          {job.cancelled ? 'Stopped. ' : 'Done. '}
          Imported {job.imported} {job.imported === 1 ? 'session' : 'sessions'} ({job.rows_added} messages)
          {job.skipped ? `, ${job.skipped} left alone` : ''}
          {job.failed ? `, ${job.failed} failed` : ''}.
        </p>
      )}
      {job.errors.length > 0 && (
        <ul className="import-errors" role="alert">
          {job.errors.map((e) => (
            <li key={e}>{e}</li>
          ))}
        </ul>
      )}
    </section>
  );
}

function ImportedCount({ revision, onRemoved }: { revision: number; onRemoved: () => void }) {
  const [count, setCount] = useState<number | null>(null);
  const [asking, setAsking] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  useEffect(() => {
    claude.importedCount().then(
      (a) => setCount(a?.conversations ?? 0),
      (e: unknown) => {
        // without the count the line is not shown
        logOnce('transcript import: the imported count was not read', e);
        setCount(null);
      },
    );
  }, [revision]);
  if (!count) return null;
  const remove = () => {
    setAsking(false);
    claude.removeImported().then(onRemoved, (error) => setFailure(reason(error)));
  };
  return (
    <div className="import-imported">
      <span>
        {count} imported {count === 1 ? 'conversation is' : 'conversations are'} in this project.
      </span>
      {asking ? (
        <>
          <span>Remove all of them from the studio? The transcripts stay.</span>
          <button className="text-button danger" onClick={remove}>
            Remove
          </button>
          <button className="text-button" onClick={() => setAsking(false)}>
            Keep
          </button>
        </>
      ) : (
        <button className="text-button" onClick={() => setAsking(true)}>
          Remove imported…
        </button>
      )}
      {failure && (
        <span className="trail-failure" role="alert">
          {failure}
        </span>
      )}
    </div>
  );
}

export function TranscriptImport() {
  const project = useApp((s) => s.project);
  const [folders, setFolders] = useState<claude.ImportFolder[] | null>(null);
  const [folderFailure, setFolderFailure] = useState<string | null>(null);
  const [dir, setDir] = useState<string | null>(null);
  const [sessions, setSessions] = useState<claude.ImportSession[] | null>(null);
  const [sessionFailure, setSessionFailure] = useState<string | null>(null);
  const [picked, setPicked] = useState<Set<string>>(new Set());
  const [job, setJob] = useState<claude.ImportJob | null>(null);
  const [startFailure, setStartFailure] = useState<string | null>(null);
  const [revision, setRevision] = useState(0);
  const polling = useRef<ReturnType<typeof setInterval> | null>(null);

  useEffect(() => {
    if (!project) return;
    claude.importFolders().then(
      (list) => {
        const all = Array.isArray(list) ? list : [];
        setFolders(all);
        setDir((d) => d ?? all[0]?.dir ?? null);
      },
      (error) => setFolderFailure(reason(error)),
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps -- read again when another project (by its folder) opens
  }, [project?.path]);

  const readSessions = useCallback(() => {
    if (!dir) return;
    setSessionFailure(null);
    claude.importSessions(dir).then(
      (a) => {
        const list = Array.isArray(a?.sessions) ? a.sessions : [];
        setSessions(list);
        setPicked(new Set(list.filter(wanted).map((s) => s.session_id)));
      },
      (error) => setSessionFailure(reason(error)),
    );
  }, [dir]);
  useEffect(() => {
    setSessions(null);
    readSessions();
  }, [readSessions]);

  const follow = useCallback(() => {
    if (polling.current) return;
    polling.current = setInterval(() => {
      claude.currentImport().then(
        (j) => {
          setJob(j);
          if (!j.running && polling.current) {
            clearInterval(polling.current);
            polling.current = null;
            // what came in is listed with the conversations, and marked here
            bumpRevision();
            setRevision((r) => r + 1);
            readSessions();
          }
        },
        // the next tick asks again
        logFailure('transcript import: the job was not read'),
      );
    }, POLL_MS);
  }, [readSessions]);
  // A job started earlier (or by the home agent) is followed too.
  useEffect(() => {
    claude.currentImport().then(
      (j) => {
        if (j.running) {
          setJob(j);
          follow();
        }
      },
      // no job to follow: the page shows none
      logFailure('transcript import: the running job was not read'),
    );
    return () => {
      if (polling.current) clearInterval(polling.current);
      polling.current = null;
    };
  }, [follow]);

  const start = async () => {
    if (!dir) return;
    setStartFailure(null);
    try {
      setJob(await claude.startImport(dir, [...picked]));
      follow();
    } catch (error) {
      setStartFailure(error instanceof ApiError ? error.message : reason(error));
    }
  };
  const cancel = () => void tryAction('transcript-import-cancel', 'The import was not cancelled', claude.cancelImport);

  if (!project) return <div className="empty-note">Open a project to import Claude Code’s sessions into it.</div>;
  const running = job?.running === true;
  return (
    <div className="import-view" aria-label="Import transcripts">
      <p className="stats-note">Claude Code keeps a transcript of every session. Import the ones you want, and they become conversations of this project you can open, search and resume.</p>
      {folderFailure ? (
        <div className="trail-failure" role="alert">
          The transcript folders could not be read: {folderFailure}
        </div>
      ) : folders === null ? (
        <div className="empty-note" aria-busy="true">
          Looking for Claude Code’s transcripts…
        </div>
      ) : folders.length === 0 ? (
        <div className="empty-note">No Claude Code transcripts on this machine yet.</div>
      ) : (
        <label className="import-folder">
          <FolderOpen size={13} aria-hidden="true" />
          <select aria-label="Transcript folder" value={dir ?? ''} onChange={(e) => setDir(e.target.value)} disabled={running}>
            {folders.map((f) => (
              <option key={f.dir} value={f.dir}>
                {(f.cwd ?? f.name) + ` — ${RELATION[f.relation]}, ${f.sessions} ${f.sessions === 1 ? 'session' : 'sessions'}`}
              </option>
            ))}
          </select>
        </label>
      )}
      {dir &&
        (sessionFailure ? (
          <div className="trail-failure" role="alert">
            The sessions could not be read: {sessionFailure}
          </div>
        ) : sessions === null ? (
          <div className="empty-note" aria-busy="true">
            Reading the sessions…
          </div>
        ) : sessions.length === 0 ? (
          <div className="empty-note">This folder has no session with a prompt.</div>
        ) : (
          <ul className="import-sessions" aria-label="Sessions">
            {sessions.map((s) => (
              <li key={s.session_id} className={`import-session status-${s.status}`}>
                <label>
                  <input
                    type="checkbox"
                    checked={picked.has(s.session_id)}
                    disabled={running || !wanted(s)}
                    onChange={(e) =>
                      setPicked((p) => {
                        const next = new Set(p);
                        if (e.target.checked) next.add(s.session_id);
                        else next.delete(s.session_id);
                        return next;
                      })
                    }
                  />
                  <span className="import-title">{s.title || s.session_id}</span>
                </label>
                <span className="import-meta">
                  {s.prompts} {s.prompts === 1 ? 'prompt' : 'prompts'} · {size(s.bytes)} · {ago(s.last_ts_ms)}
                </span>
                <span className="import-status">{STATUS[s.status]}</span>
              </li>
            ))}
          </ul>
        ))}
      {startFailure && (
        <div className="trail-failure" role="alert">
          {startFailure}
        </div>
      )}
      {job && <JobView job={job} onCancel={cancel} />}
      <div className="import-actions">
        <button className="text-button primary" onClick={() => void start()} disabled={running || picked.size === 0}>
          {picked.size ? `Import ${picked.size} ${picked.size === 1 ? 'session' : 'sessions'}` : 'Nothing new to import'}
        </button>
        <ImportedCount
          revision={revision}
          onRemoved={() => {
            bumpRevision();
            setRevision((r) => r + 1);
            readSessions();
          }}
        />
      </div>
    </div>
  );
}
