// The project's script runs, each with how busy its output is. A running
// script keeps an attachment open only to measure its output; opening one
// joins it in a terminal.
import { useEffect, useState } from 'react';
import { Square, SquareTerminal, X } from 'lucide-react';
import { showCard } from '../../services/cards';
import { appStore } from '../../services/app';
import { ActivityMeter, activityLevel } from '../../base/commandText';
import { TerminalView, type TerminalTarget } from '../../ui/TerminalView';
import { runKey as keyOf, runName, runStateText, SAVED_DIR, useScripts, type ScriptRun } from '../surfaces/scripts/scriptRuns';
import { scriptSocketAddress, stopScript } from '../../platform/api/scripts';
import { logOnce } from '../../base/logOnce';

const logTicket = (error: unknown) => logOnce('a script run could not be measured', error);

/** 0…1: the run's output rate on a log scale, sampled every second. */
function useActivity(run: ScriptRun): number {
  const [level, setLevel] = useState(0);
  useEffect(() => {
    if (run.state !== 'running') return;
    let socket: WebSocket | null = null;
    let closed = false;
    const meter = new ActivityMeter(performance.now());
    let peak = 0;
    void scriptSocketAddress(run).then((url) => {
      if (closed) return;
      socket = new WebSocket(url);
      socket.binaryType = 'arraybuffer';
      socket.onmessage = (m) => meter.add(performance.now(), typeof m.data === 'string' ? m.data.length : (m.data as ArrayBuffer).byteLength);
      // no ticket: the meter stays still (the run's terminal says why when it is opened)
    }, logTicket);
    const timer = setInterval(() => {
      const rate = meter.rate(performance.now());
      peak = Math.max(peak, rate);
      setLevel(activityLevel(rate, peak));
    }, 1000);
    return () => {
      closed = true;
      clearInterval(timer);
      socket?.close();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the socket follows the run by its folder, script and state; a fresh record of the same run keeps it
  }, [run.dir, run.script, run.state]);
  return level;
}

function RunRow({ run, name, onOpen }: { run: ScriptRun; name: string; onOpen: () => void }) {
  const level = useActivity(run);
  const stop = () =>
    stopScript(run, appStore.getState().project?.path).catch((e: Error) => showCard({ key: 'script-stop', tone: 'error', title: 'The script did not stop', text: e.message, lifetime: 6000 }));
  const ended = runStateText(run);
  return (
    <div className={`script-row script-${run.state}`} role="listitem" aria-label={name}>
      <span className="script-name">{name}</span>
      <span className="script-dir">{run.dir === '.' || run.dir === '' || run.dir === SAVED_DIR ? '' : run.dir}</span>
      {run.state === 'running' ? (
        <span className="script-activity" role="meter" aria-label={`Output of ${name}`} aria-valuemin={0} aria-valuemax={1} aria-valuenow={Number(level.toFixed(2))}>
          <i style={{ transform: `scaleX(${level})` }} />
        </span>
      ) : (
        <span className="script-state">{ended}</span>
      )}
      <button className="icon-button" aria-label={`Open ${name}`} title="Open in a terminal" onClick={onOpen}>
        <SquareTerminal size={13} />
      </button>
      {run.state === 'running' && (
        <button className="icon-button" aria-label={`Stop ${name}`} title="Stop" onClick={() => void stop()}>
          <Square size={12} />
        </button>
      )}
    </div>
  );
}

export function ScriptsPanel() {
  const { state, failure } = useScripts();
  const [open, setOpen] = useState<{ target: TerminalTarget; name: string } | null>(null);
  if (open) {
    return (
      <div className="scripts-open">
        <div className="scripts-open-head">
          <span>{open.name}</span>
          <button className="icon-button" aria-label="Back to the scripts" onClick={() => setOpen(null)}>
            <X size={13} />
          </button>
        </div>
        <TerminalView target={open.target} label={`Script ${open.name}`} />
      </div>
    );
  }
  if (failure && !state) return <div className="empty-note">The scripts could not be read: {failure}</div>;
  if (!state) return <div className="empty-note">Reading the scripts…</div>;
  if (!state.runs.length) return <div className="empty-note">No scripts have run in this project yet.</div>;
  return (
    <div className="script-list" role="list" aria-label="Scripts">
      {state.runs.map((r) => {
        const name = runName(r, state.saved);
        return <RunRow key={keyOf(r)} run={r} name={name} onOpen={() => setOpen({ target: { script: { dir: r.dir, script: r.script } }, name })} />;
      })}
    </div>
  );
}
