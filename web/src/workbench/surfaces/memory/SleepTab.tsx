// Memory → Sleep: the conversations whose turns the memory has not slept on
// yet, their turns, and the stamp and reset of the sleep ledger.
import { useState } from 'react';
import { LoadView, useLoad } from '../../../ui/load';
import { OutcomeLine, type Outcome } from '../../../ui/form';
import * as memory from '../../../platform/api/memory';

type Pending = memory.PendingSleep;
type Turn = memory.SleepTurn;

function Turns({ conversation, onStamped }: { conversation: Pending; onStamped: (text: string) => void }) {
  const [loaded, reload] = useLoad(() => memory.sleepTurns(conversation.id).then((t) => (Array.isArray(t) ? t : [])), [conversation.id]);
  const stamp = async (turns: Turn[]) => {
    const ids = turns.filter((t) => !t.slept).map((t) => t.id);
    try {
      const answer = await memory.stampSlept(conversation.id, ids);
      onStamped(`Marked ${answer?.stamped ?? ids.length} turns of “${conversation.title || conversation.id}” as slept`);
      reload();
    } catch (e) {
      onStamped(`Not marked: ${e instanceof Error ? e.message : String(e)}`);
    }
  };
  return (
    <LoadView loaded={loaded} what="the turns" retry={reload} isEmpty={(t) => t.length === 0} empty="This conversation has no turns.">
      {(turns) => (
        <>
          <table className="set-table" aria-label={`Turns of ${conversation.title || conversation.id}`}>
            <thead>
              <tr>
                <th>Who</th>
                <th>Text</th>
                <th>Slept</th>
              </tr>
            </thead>
            <tbody>
              {turns.map((t) => (
                <tr key={t.id}>
                  <td>{t.role}</td>
                  <td>{t.text.length > 400 ? `${t.text.slice(0, 400)}…` : t.text}</td>
                  <td>{t.slept ? 'yes' : 'owed'}</td>
                </tr>
              ))}
            </tbody>
          </table>
          <div className="form-actions">
            <button type="button" className="text-button" disabled={turns.every((t) => t.slept)} onClick={() => void stamp(turns)}>
              Mark these turns as slept
            </button>
          </div>
        </>
      )}
    </LoadView>
  );
}

export function SleepTab() {
  const [loaded, reload] = useLoad(() => memory.pendingSleep().then((p) => (Array.isArray(p) ? p : [])), []);
  const [open, setOpen] = useState<Pending | null>(null);
  const [outcome, setOutcome] = useState<Outcome>(null);
  const reset = async () => {
    try {
      const answer = await memory.resetSleep();
      setOutcome({ tone: 'ok', text: `The ledger was reset: ${answer?.reset ?? 0} turns are owed again.` });
      setOpen(null);
      reload();
    } catch (e) {
      setOutcome({ tone: 'error', text: `Not reset: ${e instanceof Error ? e.message : String(e)}` });
    }
  };
  return (
    <>
      <div className="set-head">
        <h3>Waiting to be slept on</h3>
        <button type="button" className="text-button" onClick={() => void reset()}>
          Reset the ledger
        </button>
      </div>
      <OutcomeLine outcome={outcome} />
      <LoadView loaded={loaded} what="the pending conversations" retry={reload} isEmpty={(p) => p.length === 0} empty="Nothing is waiting: the memory has slept on every conversation of this project.">
        {(pending) => (
          <div className="set-list" role="list" aria-label="Pending conversations">
            {pending.map((c) => (
              <div key={c.id} className="set-row" role="listitem" aria-label={c.title || c.id}>
                <div className="set-row-text">
                  <div className="set-row-title">{c.title || c.id}</div>
                  {c.memory_agent && <div className="set-row-note">Memory agent {c.memory_agent}</div>}
                </div>
                <button type="button" className="text-button" onClick={() => setOpen(open?.id === c.id ? null : c)}>
                  {open?.id === c.id ? 'Hide turns' : 'Turns'}
                </button>
              </div>
            ))}
          </div>
        )}
      </LoadView>
      {open && (
        <section className="set-panel">
          <h3>{open.title || open.id}</h3>
          <Turns
            conversation={open}
            onStamped={(text) => {
              setOutcome({ tone: text.startsWith('Not') ? 'error' : 'ok', text });
              reload();
            }}
          />
        </section>
      )}
    </>
  );
}
