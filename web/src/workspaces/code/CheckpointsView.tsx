// Checkpoints of the project's whole tree: the list, making one, what
// restoring one would change file by file, and the restore itself after asking.
import { useCallback, useEffect, useState } from 'react';
import { FileMinus, FilePen, FilePlus, History, RotateCcw } from 'lucide-react';
import { on } from '../../platform/bus';
import { showCard } from '../../services/cards';
import { recheckBuffers } from './buffers';
import { openFile } from './openFile';
import { reason as errorText } from '../../base/reason';
import { checkpointDiff, listCheckpoints, makeCheckpoint, restoreCheckpoint, type Checkpoint, type CheckpointChange } from '../../platform/api/checkpoints';

type Change = CheckpointChange;

// What a restore does to each file, said from the user's side.
const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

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

function Diff({ checkpoint, onRestored }: { checkpoint: Checkpoint; onRestored: () => void }) {
  const [changes, setChanges] = useState<Change[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [restoring, setRestoring] = useState(false);
  const load = useCallback(() => {
    checkpointDiff(checkpoint.id)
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
    if (!window.confirm(`Restore “${checkpoint.label}”? ${count} ${count === 1 ? 'file changes' : 'files change'}. The tree as it is now is kept as a checkpoint first, so this can be undone.`))
      return;
    setRestoring(true);
    try {
      const answer = await restoreCheckpoint(checkpoint.id);
      recheckBuffers();
      showCard({
        key: 'checkpoint-restore',
        tone: 'success',
        title: `Restored “${checkpoint.label}”`,
        text: `${plural(answer?.files_changed ?? count, 'file')} changed. The tree before the restore is kept as a checkpoint.`,
        lifetime: 6000,
      });
      onRestored();
    } catch (e) {
      showCard({ key: 'checkpoint-restore', tone: 'error', title: 'The checkpoint was not restored', text: errorText(e) });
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
  const load = useCallback(() => {
    listCheckpoints(50)
      .then((l) => {
        setList(Array.isArray(l) ? l : []);
        setError(null);
      })
      .catch((e: unknown) => setError(errorText(e)));
  }, []);
  useEffect(load, [load]);
  const make = async () => {
    setMaking(true);
    try {
      const answer = await makeCheckpoint(label.trim());
      setLabel('');
      setChosen(answer.checkpoint.id);
      if (answer.unchanged)
        showCard({ key: 'checkpoint-make', tone: 'info', title: 'Nothing changed', text: `The tree is as “${answer.checkpoint.label}” holds it; no new checkpoint was needed.`, lifetime: 5000 });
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
      </aside>
      {current ? <Diff key={current.id} checkpoint={current} onRestored={load} /> : <div className="empty-note checkpoint-pick">Choose a checkpoint to see what restoring it would change.</div>}
    </div>
  );
}
