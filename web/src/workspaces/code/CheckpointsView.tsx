// Checkpoints of the project's whole tree: the list, making one, what
// restoring one would change file by file, the restore itself after asking,
// and the notice of a restore that was cut short (a kill, a crash).
import { useCallback, useEffect, useState } from 'react';
import { AlertTriangle, FileMinus, FilePen, FilePlus, History, RotateCcw } from 'lucide-react';
import { on } from '../../platform/bus';
import { showCard } from '../../services/cards';
import { draftStore, draftsUnder, recheckBuffers } from './buffers';
import { openFile } from './openFile';
import { reason as errorText } from '../../base/reason';
import { logOnce } from '../../base/logOnce';
import { appStore } from '../../services/app';
import {
  checkpointDiff,
  dismissRestoreNotice,
  listCheckpoints,
  makeCheckpoint,
  restoreCheckpoint,
  restoreNotice,
  type Checkpoint,
  type CheckpointChange,
  type RestoreCutShort,
} from '../../platform/api/checkpoints';

type Change = CheckpointChange;

/**
 * The project the view shows: every call names it, so one that reaches the server after another
 * window opened another project is refused there, that project's checkpoints and files are left
 * as they are, and its list, changes and notice are never shown as this one's.
 */
const shown = () => appStore.getState().project?.path ?? undefined;

// What a restore does to each file, said from the user's side.
const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;
// a restore answered while a reindex ran: the tree is restored, that reindex rebuilds the index
const INDEXED_LATER = 'A reindex was under way: the index follows once it ends.';
// a restore whose rebuild failed: the tree is restored, the index is the one from before
const notRebuilt = (why: string) => `The index was not rebuilt: ${why}${/[.!?]$/.test(why) ? '' : '.'} Reindex the project once that is mended.`;

const ACTIONS: Record<Change['action'], { label: string; icon: typeof FilePlus }> = {
  create: { label: 'comes back', icon: FilePlus },
  delete: { label: 'is removed', icon: FileMinus },
  overwrite: { label: 'is overwritten', icon: FilePen },
};

function when(ms: number): string {
  const d = new Date(ms);
  const today = new Date();
  const time = d.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
  return d.toDateString() === today.toDateString() ? time : `${d.toLocaleDateString()} ${time}`;
}

/**
 * What a restore of `paths` does to the user's unsaved edits, said in its
 * question: nothing is lost, each stays in its tab over the restored file.
 */
function unsavedNote(paths: readonly string[]): string {
  const unsaved = draftsUnder(paths);
  if (!unsaved.length) return '';
  const after = '(Reload there takes the restored file, Keep mine saves the edits over it).';
  if (unsaved.length === 1) return `\n\n“${unsaved[0]!.split('/').pop()}” has unsaved edits: they stay in its tab, unsaved, over the restored file ${after}`;
  const listed = unsaved.slice(0, 5).join(', ') + (unsaved.length > 5 ? ', …' : '');
  return `\n\n${unsaved.length} files it changes have unsaved edits: ${listed}. They stay in their tabs, unsaved, over the restored files ${after}`;
}

/**
 * Asks before a restore of checkpoint `id`: `question`, and the unsaved edits
 * among the files it changes. `changes` not known (the notice's restores) are
 * read first; when they cannot be, every file with unsaved edits is named.
 */
async function askRestore(question: string, id: string, changes: readonly Change[] | null = null): Promise<boolean> {
  let paths: string[];
  if (changes) paths = changes.map((c) => c.path);
  else {
    try {
      const read = await checkpointDiff(id, shown());
      paths = Array.isArray(read) ? read.map((c) => c.path) : [];
    } catch (failure) {
      logOnce('checkpoints: the changes of a restore, for its question', failure);
      paths = Object.keys(draftStore.getState());
    }
  }
  return window.confirm(question + unsavedNote(paths));
}

/**
 * Restores checkpoint `id`, from the list or from the notice; null when it
 * failed, which a card says. A restore that stopped part-way (at a file it
 * could not write) has changed files all the same, and the server keeps its
 * notice: the card says so, and the open files, the list and the notice look
 * again whatever the outcome. A notice that cannot be read then (refused once
 * another window opened another project, a server failure) tells neither way:
 * the card says only that the restore failed, and that the read did.
 */
async function restoreTree(id: string): Promise<Awaited<ReturnType<typeof restoreCheckpoint>> | null> {
  try {
    return await restoreCheckpoint(id, shown());
  } catch (e) {
    const read = await restoreNotice(shown()).then(
      (n) => ({ cutShort: n?.restore_cut_short ?? null, failure: null }),
      (failure: unknown) => {
        logOnce('checkpoints: the notice after a failed restore', failure);
        return { cutShort: null, failure: errorText(failure) };
      },
    );
    if (read.failure !== null) {
      const said = errorText(e);
      const text = `${said}${/[.!?]$/.test(said) ? '' : '.'} Whether it stopped part-way could not be read: ${read.failure}`;
      showCard({ key: 'checkpoint-restore', tone: 'error', title: 'The restore failed', text });
      return null;
    }
    const partWay = read.cutShort?.restoring === id;
    showCard({ key: 'checkpoint-restore', tone: 'error', title: partWay ? 'The restore stopped part-way' : 'The checkpoint was not restored', text: errorText(e) });
    return null;
  } finally {
    recheckBuffers();
  }
}

function Diff({ checkpoint, onRestored }: { checkpoint: Checkpoint; onRestored: () => void }) {
  const [changes, setChanges] = useState<Change[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [restoring, setRestoring] = useState(false);
  const load = useCallback(() => {
    checkpointDiff(checkpoint.id, shown())
      .then((c) => {
        setChanges(Array.isArray(c) ? c : []);
        setError(null);
      })
      .catch((e: unknown) => setError(errorText(e)));
  }, [checkpoint.id]);
  useEffect(() => {
    setChanges(null);
    load();
    // the tree moves on while the tab is open: what a restore would do moves with it
    let timer: ReturnType<typeof setTimeout> | null = null;
    const later = () => {
      if (timer) clearTimeout(timer);
      timer = setTimeout(load, 400);
    };
    const stops = [on('server:store', later), on('code:recheck', later)];
    return () => {
      if (timer) clearTimeout(timer);
      for (const stop of stops) stop();
    };
  }, [load]);
  const restore = async () => {
    const count = changes?.length ?? 0;
    const question = `Restore “${checkpoint.label}”? ${count} ${count === 1 ? 'file changes' : 'files change'}. The tree as it is now is kept as a checkpoint first, so this can be undone.`;
    if (!(await askRestore(question, checkpoint.id, changes ?? []))) return;
    setRestoring(true);
    try {
      const answer = await restoreTree(checkpoint.id);
      if (!answer) return;
      const changed = `${plural(answer?.files_changed ?? count, 'file')} changed. The tree before the restore is kept as a checkpoint.`;
      showCard({
        key: 'checkpoint-restore',
        tone: answer?.reindex_error ? 'warning' : 'success',
        title: `Restored “${checkpoint.label}”`,
        text: answer?.indexing ? `The tree before the restore is kept as a checkpoint. ${INDEXED_LATER}` : answer?.reindex_error ? `${changed} ${notRebuilt(answer.reindex_error)}` : changed,
        ...(answer?.reindex_error ? {} : { lifetime: 6000 }),
      });
      onRestored();
    } finally {
      setRestoring(false);
    }
  };
  return (
    <section className="checkpoint-diff" aria-label={`Changes of a restore of ${checkpoint.label}`}>
      <header className="checkpoint-diff-head">
        <div>
          <div className="checkpoint-title">{checkpoint.label}</div>
          <div className="checkpoint-meta">
            {checkpoint.kind} · {when(checkpoint.created_at)} · {checkpoint.id.slice(0, 8)}
          </div>
        </div>
        <span className="spacer" />
        <button className="text-button" onClick={load} title="Compare with the tree on disk again">
          Compare again
        </button>
        <button className="text-button primary" disabled={restoring || !changes || !changes.length} onClick={() => void restore()}>
          <RotateCcw size={13} aria-hidden="true" /> {restoring ? 'Restoring…' : 'Restore…'}
        </button>
      </header>
      <div className="checkpoint-diff-note">What restoring this checkpoint would change in the tree as it is now:</div>
      {error && (
        <div className="empty-note error-text" role="alert">
          {error}
        </div>
      )}
      {!error && !changes && <div className="empty-note">Comparing with the tree…</div>}
      {changes && !changes.length && <div className="empty-note">Nothing: the tree is as this checkpoint holds it.</div>}
      {changes && changes.length > 0 && (
        <ul className="checkpoint-changes">
          {changes.map((c) => {
            const { label, icon: Icon } = ACTIONS[c.action] ?? ACTIONS.overwrite;
            return (
              <li key={c.path} className={`checkpoint-change change-${c.action}`}>
                <Icon size={13} aria-hidden="true" />
                {c.action === 'create' ? (
                  <span className="change-path">{c.path}</span>
                ) : (
                  <button className="change-path" onClick={() => openFile(c.path)} title={`Open ${c.path}`}>
                    {c.path}
                  </button>
                )}
                <span className="change-action" data-action={c.action}>
                  {c.action} — {label}
                </span>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}

// A restore that never finished: the tree may hold files of both states.
// Offered: the restore again, or the tree as it was before it; the notice
// stays (here and after restarts) until a restore completes or it is dismissed.
function CutShortNotice({ notice, list, onSettled }: { notice: RestoreCutShort; list: Checkpoint[] | null; onSettled: () => void }) {
  const [busy, setBusy] = useState(false);
  const named = (id: string) => {
    const found = list?.find((c) => c.id === id);
    return found ? `“${found.label}” (${id.slice(0, 8)})` : id.slice(0, 8);
  };
  const restore = async (id: string, what: string) => {
    // busy while the question reads what the restore changes: a second click asks nothing more
    setBusy(true);
    if (!(await askRestore(`${what}? The tree as it is now is kept as a checkpoint first.`, id))) {
      setBusy(false);
      return;
    }
    try {
      const answer = await restoreTree(id);
      if (!answer) return;
      const changed = `${plural(answer?.files_changed ?? 0, 'file')} changed.`;
      showCard({
        key: 'checkpoint-restore',
        tone: answer?.reindex_error ? 'warning' : 'success',
        title: 'Restored',
        text: answer?.indexing ? INDEXED_LATER : answer?.reindex_error ? `${changed} ${notRebuilt(answer.reindex_error)}` : changed,
        ...(answer?.reindex_error ? {} : { lifetime: 6000 }),
      });
    } finally {
      setBusy(false);
      onSettled();
    }
  };
  const dismiss = async () => {
    try {
      await dismissRestoreNotice(shown());
    } catch (e) {
      showCard({ key: 'checkpoint-restore', tone: 'error', title: 'The notice stays', text: errorText(e) });
    }
    onSettled();
  };
  return (
    <section className="checkpoint-cut-short" role="alert" aria-label="A restore was cut short">
      <div className="checkpoint-cut-short-title">
        <AlertTriangle size={14} aria-hidden="true" /> A restore was cut short
      </div>
      <p>
        {notice.restoring ? <>The restore of {named(notice.restoring)}</> : 'A restore'}
        {notice.started_at ? `, begun ${when(notice.started_at)},` : ''} did not finish: the tree may hold files of both that checkpoint and the tree before it.
        {notice.pre_restore ? <> The tree before the restore is kept as {named(notice.pre_restore)}.</> : null}
      </p>
      <div className="checkpoint-cut-short-actions">
        {notice.restoring && (
          <button className="text-button primary" disabled={busy} onClick={() => void restore(notice.restoring, `Restore ${named(notice.restoring)} again`)}>
            <RotateCcw size={13} aria-hidden="true" /> Restore again
          </button>
        )}
        {notice.pre_restore && (
          <button className="text-button" disabled={busy} onClick={() => void restore(notice.pre_restore, 'Go back to the tree before the restore')}>
            Go back to the tree before
          </button>
        )}
        <button className="text-button" disabled={busy} onClick={() => void dismiss()}>
          Dismiss
        </button>
      </div>
    </section>
  );
}

const PAGE = 50;

// The chosen checkpoint outlives the tab's view (only the tab in front is mounted).
let lastChosen: string | null = null;

export function CheckpointsView() {
  const [list, setList] = useState<Checkpoint[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [chosen, choose] = useState<string | null>(lastChosen);
  const setChosen = (id: string) => {
    lastChosen = id;
    choose(id);
  };
  const [label, setLabel] = useState('');
  const [making, setMaking] = useState(false);
  const [cutShort, setCutShort] = useState<RestoreCutShort | null>(null);
  const [noticeError, setNoticeError] = useState<string | null>(null);
  // the newest first, a page at a time: every older one stays reachable
  const [limit, setLimit] = useState(PAGE);
  const load = useCallback(() => {
    listCheckpoints(limit, shown())
      .then((l) => {
        setList(Array.isArray(l) ? l : []);
        setError(null);
      })
      .catch((e: unknown) => setError(errorText(e)));
    // A notice that could not be read (refused for the project left behind, a server failure) is
    // not taken for none: the one shown stays, the failure is said, and the next read (the window
    // back in front, a restore) tells again. Another project taken up has a view of its own.
    restoreNotice(shown())
      .then((n) => {
        setCutShort(n?.restore_cut_short ?? null);
        setNoticeError(null);
      })
      .catch((e: unknown) => setNoticeError(errorText(e)));
  }, [limit]);
  useEffect(load, [load]);
  // a restore or a checkpoint made from another window
  useEffect(() => on('code:recheck', load), [load]);
  const make = async () => {
    setMaking(true);
    try {
      const answer = await makeCheckpoint(label.trim(), shown());
      setLabel('');
      setChosen(answer.checkpoint.id);
      if (answer.unchanged)
        showCard({ key: 'checkpoint-make', tone: 'info', title: 'Nothing changed', text: `The tree is as “${answer.checkpoint.label}” holds it; no new checkpoint was needed.`, lifetime: 5000 });
      else if (answer.skipped?.length)
        showCard({
          key: 'checkpoint-make',
          tone: 'info',
          title: `Made; ${answer.skipped.length} ${answer.skipped.length === 1 ? 'entry' : 'entries'} left out`,
          text: answer.skipped
            .slice(0, 5)
            .map((e) => `${e.path}: ${e.why}`)
            .join('; '),
          lifetime: 8000,
        });
      load();
    } catch (e) {
      showCard({ key: 'checkpoint-make', tone: 'error', title: 'No checkpoint was made', text: errorText(e) });
    } finally {
      setMaking(false);
    }
  };
  const current = list?.find((c) => c.id === chosen) ?? null;
  return (
    <div className="checkpoints-view">
      <aside className="checkpoint-list" aria-label="Checkpoints">
        <form
          className="checkpoint-make"
          onSubmit={(e) => {
            e.preventDefault();
            void make();
          }}
        >
          <input value={label} onChange={(e) => setLabel(e.target.value)} placeholder="Label (optional)" aria-label="Checkpoint label" />
          <button className="text-button primary" type="submit" disabled={making}>
            <History size={13} aria-hidden="true" /> {making ? 'Making…' : 'Make checkpoint'}
          </button>
        </form>
        {cutShort && <CutShortNotice notice={cutShort} list={list} onSettled={load} />}
        {noticeError && noticeError !== error && (
          <div className="empty-note error-text" role="alert">
            Whether a restore was cut short could not be read: {noticeError}
          </div>
        )}
        {error && (
          <div className="empty-note error-text" role="alert">
            {error}
          </div>
        )}
        {!error && !list && <div className="empty-note">Reading the checkpoints…</div>}
        {list && !list.length && <div className="empty-note">No checkpoint yet. Make one before a risky change; restoring it brings the whole tree back.</div>}
        {list?.map((c) => (
          <button key={c.id} className={`checkpoint-row${c.id === chosen ? ' selected' : ''}`} aria-pressed={c.id === chosen} onClick={() => setChosen(c.id)}>
            <span className="checkpoint-title">{c.label}</span>
            <span className="checkpoint-meta">
              {c.kind} · {when(c.created_at)} · {plural(c.files_changed, 'file')}
            </span>
          </button>
        ))}
        {list && list.length >= limit && (
          <button className="text-button checkpoint-older" onClick={() => setLimit((n) => n + PAGE)}>
            Show older checkpoints
          </button>
        )}
      </aside>
      {current ? <Diff key={current.id} checkpoint={current} onRestored={load} /> : <div className="empty-note checkpoint-pick">Choose a checkpoint to see what restoring it would change.</div>}
    </div>
  );
}
