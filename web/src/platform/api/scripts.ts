// The server's scripts (libs/server/src/scripts): the project's package
// scripts and saved scripts, their runs, and the sockets that follow a run.
import { api, encodePath } from '../http';
import { inProject } from './paths';
import { serverWsBase } from '../bases';
import { ticketed } from '../tickets';

export interface ScriptRun {
  /** the project root the run was started in */
  project?: string;
  dir: string;
  script: string;
  state: string;
  command?: string;
  url?: string | null;
  exit_code?: number | null;
  /** null when its program never started */
  started_at?: number | null;
}

export interface PackageScripts {
  dir: string;
  name?: string;
  manager?: string;
  scripts: { name: string; command: string }[];
}

export interface SavedScript {
  id: string;
  title: string;
  description?: string;
  command: string;
  shell?: string;
  dir?: string;
  params?: Record<string, string>;
  placeholders?: string[];
  dangerous?: boolean;
  agents_may_run?: boolean;
  saved_by?: { kind?: string };
}

export function listScripts(): Promise<{ project?: string; packages?: PackageScripts[]; runs?: ScriptRun[] }> {
  return api.get<{ project?: string; packages?: PackageScripts[]; runs?: ScriptRun[] }>('/api/scripts');
}

export function listSavedScripts(): Promise<{ scripts?: SavedScript[] }> {
  return api.get<{ scripts?: SavedScript[] }>('/api/scripts/saved');
}

// Each project keeps its own scripts and runs: with `project` the server saves,
// starts, stops or deletes only while that project is the open one (409
// otherwise), so a click in one window just after another opened the next
// project never saves into it nor runs over its files.

/** Starts (or starts again) a package script. */
export function startScript(dir: string, script: string, restart: boolean, project?: string): Promise<ScriptRun> {
  return api.post<ScriptRun>(inProject(restart ? '/api/scripts/restart' : '/api/scripts/start', project), { dir, script }, { timeoutMs: 30_000 });
}

export function stopScript(run: { dir: string; script: string }, project?: string): Promise<void> {
  return api.post(inProject('/api/scripts/stop', project), { dir: run.dir, script: run.script });
}

export function saveScript(body: Record<string, unknown>, project?: string): Promise<SavedScript> {
  return api.post<SavedScript>(inProject('/api/scripts/saved', project), body);
}

export function runSavedScript(id: string, params: Record<string, string>, restart: boolean, project?: string): Promise<ScriptRun> {
  return api.post<ScriptRun>(inProject('/api/scripts/saved/run', project), { id, params, restart }, { timeoutMs: 30_000 });
}

export function deleteSavedScript(id: string, project?: string): Promise<void> {
  return api.delete(inProject(`/api/scripts/saved/${encodePath(id)}`, project));
}

/** The socket address (with its one-time ticket) that shows a run's output; fails with a TicketError when the ticket cannot be had. */
export function scriptSocketAddress(run: { dir: string; script: string }): Promise<string> {
  return ticketed(`${serverWsBase}/api/scripts/attach?${new URLSearchParams({ dir: run.dir, script: run.script })}`);
}
