// The Scripts surface's controller: the project's scripts and their runs (kept
// fresh by the server's events), the run attached to a terminal, the saved
// script being edited, the placeholder values typed, and the last outcome.
import { useState } from 'react';
import { useApp } from '../../../services/app';
import type { TerminalTarget } from '../../../ui/TerminalView';
import type { Outcome } from '../../../ui/form';
import { useKeptState } from '../../../ui/keptForm';
import { runKey, useScripts, type SavedScript, type ScriptRun } from './scriptRuns';
import { deleteSavedScript, runSavedScript, startScript } from '../../../platform/api/scripts';

const failed = (e: unknown) => (e instanceof Error ? e.message : String(e));

/**
 * The values a run is given: a field left blank where the script has a default runs with that default,
 * which the field shows (a field typed into and cleared again too); one without a default keeps the
 * empty text it was given.
 */
function valuesToRun(s: SavedScript, typed: Record<string, string> = {}): Record<string, string> {
  return Object.fromEntries(Object.entries(typed).filter(([name, value]) => value !== '' || s.params?.[name] === undefined));
}

export function useScriptsSurface() {
  const project = useApp((s) => s.project);
  const { state, failure, setRun, reload } = useScripts();
  const [outcome, setOutcome] = useState<Outcome>(null);
  const [attached, setAttached] = useState<{ target: TerminalTarget; title: string } | null>(null);
  // the form open (and what is typed into it) stays while another view is in front; each project has its own
  const keep = `scripts.saved-form:${project?.path ?? ''}`;
  const [editing, setEditing] = useKeptState<{ script: SavedScript | null } | null>(keep, null);
  const [values, setValues] = useState<Record<string, Record<string, string>>>({});
  const runOf = (dir: string, script: string) => state?.runs.find((r) => runKey(r) === runKey({ dir, script }));
  const attach = (run: ScriptRun, title: string) => setAttached({ target: { script: { dir: run.dir, script: run.script } }, title });
  const startPackage = async (dir: string, script: string, restart: boolean) => {
    try {
      const run = await startScript(dir, script, restart, project?.path);
      setRun(run);
      attach(run, script);
      setOutcome(null);
    } catch (e) {
      setOutcome({ tone: 'error', text: `${script} did not start: ${failed(e)}` });
    }
  };
  const runSaved = async (s: SavedScript, restart: boolean) => {
    try {
      const run = await runSavedScript(s.id, valuesToRun(s, values[s.id]), restart, project?.path);
      setRun(run);
      attach(run, s.title);
      setOutcome(null);
    } catch (e) {
      setOutcome({ tone: 'error', text: `${s.title} did not run: ${failed(e)}` });
    }
  };
  const remove = async (s: SavedScript) => {
    try {
      await deleteSavedScript(s.id, project?.path);
      setOutcome({ tone: 'ok', text: `Deleted ${s.title}` });
      reload();
    } catch (e) {
      setOutcome({ tone: 'error', text: `${s.title} was not deleted: ${failed(e)}` });
    }
  };
  return {
    project,
    state,
    failure,
    outcome,
    attached,
    detach: () => setAttached(null),
    editing,
    /** the key under which the open form keeps what is typed into it */
    editingKeep: `${keep}/form`,
    edit: (script: SavedScript | null) => setEditing({ script }),
    stopEditing: () => setEditing(null),
    saved: (s: SavedScript) => {
      setEditing(null);
      setOutcome({ tone: 'ok', text: `Saved ${s.title} ✓` });
      reload();
    },
    valueOf: (id: string, name: string) => values[id]?.[name] ?? '',
    setValue: (id: string, name: string, value: string) => setValues({ ...values, [id]: { ...(values[id] ?? {}), [name]: value } }),
    runOf,
    attach,
    startPackage,
    runSaved,
    remove,
  };
}

export type ScriptsController = ReturnType<typeof useScriptsSurface>;
