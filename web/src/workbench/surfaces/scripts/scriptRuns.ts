// The project's package scripts, saved scripts and their runs, kept fresh
// from the server's run and saved-script events.
import { useEffect, useState } from 'react';
import { useApp } from '../../../services/app';
import { on } from '../../../platform/bus';
import type { PackageScripts, SavedScript, ScriptRun } from '../../../platform/api/scripts';
import { listSavedScripts, listScripts } from '../../../platform/api/scripts';

export type { PackageScripts, SavedScript, ScriptRun };

export interface ScriptsState {
  /** the project root the server listed these for */
  project: string | null;
  packages: PackageScripts[];
  runs: ScriptRun[];
  saved: SavedScript[];
}

export const runKey = (r: { dir: string; script: string }) => `${r.dir}\u0000${r.script}`;
/** A saved script runs under the folder "@saved" and its id. */
export const SAVED_DIR = '@saved';

/** What a run is called where it is listed: a saved script's run by its title, not by its id. */
export function runName(run: ScriptRun, saved: SavedScript[]): string {
  if (run.dir !== SAVED_DIR) return run.script;
  return saved.find((s) => s.id === run.script)?.title ?? 'a deleted saved script';
}

/**
 * How a run stands, as its row says it: a failed run by its exit code; one whose program never
 * started (missing, not runnable) or whose end gave no code says so, never an exit with a code nobody knows.
 */
export function runStateText(run: ScriptRun): string {
  if (run.state !== 'failed') return run.state;
  if (typeof run.exit_code === 'number') return `exited with code ${run.exit_code}`;
  return run.started_at == null ? 'did not start' : 'ended';
}

async function readAll(): Promise<ScriptsState> {
  const [scripts, saved] = await Promise.all([listScripts(), listSavedScripts()]);
  return { project: scripts?.project ?? null, packages: scripts?.packages ?? [], runs: scripts?.runs ?? [], saved: saved?.scripts ?? [] };
}

export function withRun(runs: ScriptRun[], run: ScriptRun): ScriptRun[] {
  return [...runs.filter((r) => runKey(r) !== runKey(run)), run];
}

/** The scripts' state: null while the first read runs; a failure in the server's words. */
export function useScripts(): { state: ScriptsState | null; failure: string | null; setRun: (run: ScriptRun) => void; reload: () => void } {
  const [state, setState] = useState<ScriptsState | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [round, setRound] = useState(0);
  // another project opened (or the last one closed): its scripts are read afresh
  const opened = useApp((s) => s.project?.path ?? null);
  useEffect(() => {
    let live = true;
    readAll().then(
      (s) => {
        if (!live) return;
        setState(s);
        setFailure(null);
      },
      (e: Error) => live && setFailure(e.message),
    );
    return () => {
      live = false;
    };
  }, [round, opened]);
  useEffect(() => {
    const offConnected = on('server:connected', () => setRound((r) => r + 1));
    const offEvents = on('server:other', (event) => {
      const e = event as { type?: string; payload?: { run?: ScriptRun } };
      if (e.type === 'SavedScriptsChanged') setRound((r) => r + 1);
      if (e.type === 'ScriptRunChanged' && e.payload?.run) {
        const run = e.payload.run;
        // The runs of a project left behind end after the change: their news is not this project's.
        setState((s) => (s && (!run.project || !s.project || run.project === s.project) ? { ...s, runs: withRun(s.runs, run) } : s));
      }
    });
    return () => {
      offConnected();
      offEvents();
    };
  }, []);
  return { state, failure, setRun: (run) => setState((s) => (s ? { ...s, runs: withRun(s.runs, run) } : s)), reload: () => setRound((r) => r + 1) };
}
