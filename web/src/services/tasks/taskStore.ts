// The task daemon's tasks as the Task Manager shows them, read again whenever
// the daemon says they changed or its stream (re)connects.
import { createStore } from 'zustand/vanilla';
import { vizede, type DaemonTask } from '../../platform/vizede';
import { on } from '../../platform/bus';
import { accountCheck } from '../accountCheck';
import { account } from '../../platform/account';

interface TaskState {
  status: 'loading' | 'ready' | 'failed';
  tasks: DaemonTask[];
  error: string | null;
}

export const taskStore = createStore<TaskState>(() => ({ status: 'loading', tasks: [], error: null }));

let reading = 0;

export async function refreshTasks(): Promise<void> {
  const mine = ++reading;
  try {
    const tasks = await vizede.tasks();
    if (mine !== reading) return;
    tasks.sort((a, b) => String(a.name ?? a.id).localeCompare(String(b.name ?? b.id)));
    taskStore.setState({ status: 'ready', tasks, error: null });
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

export function initiator(): string {
  return account.userId() ?? 'studio';
}
