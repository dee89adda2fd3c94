// The task daemon's tasks as the Task Manager shows them, read again whenever
// the daemon says they changed or its stream (re)connects.
import { createStore } from 'zustand/vanilla';
import { vizede, VizedeError, type DaemonTask } from '../../platform/vizede';
import { on } from '../../platform/bus';
import { accountCheck } from '../accountCheck';
import { account } from '../../platform/account';
import { createMemoryAgent, createSharedChannel } from '../../platform/api/remoteService';
import { RemoteError } from '../../platform/remote';
import { agentLike, StaleTaskError, type TaskForm } from './form';

interface TaskState {
  status: 'loading' | 'ready' | 'failed';
  tasks: DaemonTask[];
  error: string | null;
}

export const taskStore = createStore<TaskState>(() => ({ status: 'loading', tasks: [], error: null }));

let reading = 0;

/** Why the daemon has not read the account's task list, in its status's words; null when it has (or an older daemon does not say). */
async function unreadList(): Promise<string | null> {
  try {
    const why = (await vizede.status()).tasks_error;
    return typeof why === 'string' && why.trim() ? why.trim() : null;
  } catch {
    return null;
  }
}

function sentence(text: string): string {
  const first = text.charAt(0).toUpperCase() + text.slice(1);
  return /[.?!]$/.test(first) ? first : `${first}.`;
}

/**
 * An empty list from a daemon that could not read the account's tasks is not
 * "no tasks": the page says the list could not be read, and why; a list read
 * before is shown with a note that it may be out of date.
 */
export async function refreshTasks(): Promise<void> {
  const mine = ++reading;
  try {
    const [tasks, unread] = await Promise.all([vizede.tasks(), unreadList()]);
    if (mine !== reading) return;
    tasks.sort((a, b) => String(a.name ?? a.id).localeCompare(String(b.name ?? b.id)));
    if (unread && tasks.length === 0) taskStore.setState({ status: 'failed', tasks: [], error: `${sentence(unread)} Your tasks are not lost — they show here once the list is read.` });
    else taskStore.setState({ status: 'ready', tasks, error: unread ? `${sentence(unread)} The tasks shown are the list as last read.` : null });
  } catch (error) {
    if (mine !== reading) return;
    const text = error instanceof Error ? error.message : String(error);
    taskStore.setState((s) => ({ status: s.status === 'ready' ? 'ready' : 'failed', error: /fetch|network/i.test(text) ? 'The Task Manager service is not running.' : text }));
  }
}

/** Follows the daemon's events while a task view is shown. */
export function followTaskEvents(): () => void {
  return on('tasks:event', (payload) => {
    const type = (payload as { type?: unknown } | null)?.type;
    if (type === 'tasks_changed' || type === 'connected' || type === 'run_finished' || type === 'run_started') void refreshTasks();
  });
}

/** Every write goes after the account check; its failure is the write's failure. */
export async function writeTask<T>(what: () => Promise<T>): Promise<T> {
  await accountCheck();
  return what();
}

/** The sentence for a save of a task that is no longer stored. */
export function deletedMeanwhile(name: string): string {
  return `${name} was deleted in the meantime (in another window, or by an agent), so nothing was saved.`;
}

/**
 * Saves a change to the stored task `id` over the daemon's copy as it is now,
 * not the page's: `change` gets that copy and answers the document to write,
 * so what another window saved since stands. A task deleted meanwhile is not
 * written back. The save names that copy as its base, so a save that lands
 * between this read and this write is not undone: the daemon refuses, and so
 * does this (a StaleTaskError, with the daemon's sentence as its `refusal`).
 * With `retry` (a caller with no form to show the other change in, such as an
 * agent's tool) the change is made once more over the copy as it is then
 * before that refusal stands. With `check` the daemon's checks run first.
 * Runs after the account check.
 */
export async function saveTaskChange(id: string, name: string, change: (now: DaemonTask) => Record<string, unknown>, { check = false, retry = false } = {}): Promise<void> {
  await writeTask(async () => {
    for (let attempt = 0; ; attempt++) {
      const now = (await vizede.tasks()).find((t) => t.id === id);
      if (!now) throw new Error(deletedMeanwhile(name));
      const doc = change(now);
      if (check) await refuseProblems(doc);
      try {
        await vizede.save(id, doc, now);
        return;
      } catch (error) {
        if (error instanceof VizedeError && error.status === 409 && /deleted since it was loaded/.test(error.message)) throw new Error(deletedMeanwhile(name));
        if (error instanceof VizedeError && error.status === 409 && /changed since it was loaded/.test(error.message)) {
          if (retry && attempt === 0) continue;
          throw new StaleTaskError(`Not saved: ${name} was changed elsewhere (in another window, or by an agent) while this was being saved. Reload it to see that change.`, error.message);
        }
        throw error;
      }
    }
  });
}

/**
 * The daemon's checks before a form's save: what the page cannot judge (a
 * cron expression its scheduler cannot read, a followed task that is gone, a
 * project that is not one of the user's) is refused with the first problem,
 * rather than saved as a task that never fires.
 */
async function refuseProblems(doc: Record<string, unknown>): Promise<void> {
  const answer = await vizede.validate(doc);
  const first = answer?.problems?.find((p) => typeof p.message === 'string' && p.message);
  if (answer?.ok !== false || !first?.message) return;
  throw new Error(`Not saved: ${first.message}${/[.?!]$/.test(first.message) ? '' : '.'}`);
}

/**
 * Saves a new task after the daemon's checks; an id already stored is refused
 * rather than written over, also one that another window or an agent creates
 * while this save is under way. Runs after the account check.
 */
export async function saveNewTask(doc: Record<string, unknown>): Promise<void> {
  const id = String(doc.id);
  const taken = () => new Error(`A task named ${id} already exists — pick another name.`);
  await writeTask(async () => {
    if ((await vizede.tasks()).some((t) => t.id === id)) throw taken();
    await refuseProblems(doc);
    try {
      await vizede.create(id, doc);
    } catch (error) {
      if (error instanceof VizedeError && error.status === 409 && /already exists/.test(error.message)) throw taken();
      throw error;
    }
  });
}

/**
 * An agent task whose memory is "New" gets its memory made here, on the
 * account's service, and wears it from then on: the answer is the form with
 * that memory as an existing one. A name already taken gets "-" and four
 * base-36 digits of the clock, once. Any other form is answered as it is.
 */
export async function withMadeMemory(form: TaskForm): Promise<TaskForm> {
  if (form.kind !== 'agent' || form.memory !== 'new') return form;
  const name = form.name.trim();
  const description = `Long-term memory of the task ${name} — grown by its runs`;
  const make = async (agent: string): Promise<string | null> => {
    try {
      const made = await createMemoryAgent(agent, description);
      if (typeof made?.id !== 'string' || !made.id) throw new Error('The memory agent was made without an id.');
      return made.id;
    } catch (error) {
      if (error instanceof RemoteError && error.status === 409) return null;
      throw error;
    }
  };
  const id = (await make(name)) ?? (await make(`${name}-${Date.now().toString(36).slice(-4)}`));
  if (!id) throw new Error(`A memory agent named "${name}" exists already.`);
  return { ...form, memory: 'existing', memoryAgent: id };
}

/**
 * The form with its "New shared" channel made on the account's service: from
 * then on the form names it as an existing shared channel, so a save that
 * fails afterwards does not make a second one.
 */
export async function withMadeChannel(form: TaskForm): Promise<TaskForm> {
  if (!agentLike(form.kind) || form.channel !== 'new') return form;
  const made = await createSharedChannel(form.channelName.trim());
  if (typeof made?.id !== 'string' || !made.id) throw new Error('The shared channel was made without an id.');
  return { ...form, channel: 'shared', sharedChannel: made.id };
}

export function initiator(): string {
  return account.userId() ?? 'studio';
}
