// While the remote service cannot be reached, cron-triggered tasks cannot run:
// name the ones that fall due within the hour.
import { remoteBase } from '../platform/bases';
import { vizede, type DaemonTask } from '../platform/vizede';
import { dueWithinHour } from './dueSoon';
import { closeCard, showCard } from './cards';
import { createStore } from 'zustand/vanilla';

export { dueWithinHour };

const CARD_KEY = 'remote-unreachable';

/** Whether the remote service answered the last probe (null before the first). */
export const reachabilityStore = createStore<{ reachable: boolean | null }>(() => ({ reachable: null }));

export const UNREACHABLE_SENTENCE = 'The Quorvane service cannot be reached right now; everything on this machine keeps working.';

/** Probes the remote service now; answers whether it was reached. */
export async function remoteReachable(): Promise<boolean> {
  let ok = false;
  try {
    await fetch(remoteBase, { signal: AbortSignal.timeout(4000), mode: 'no-cors' });
    ok = true;
  } catch {
    ok = false;
  }
  const was = reachabilityStore.getState().reachable;
  if (ok !== was) {
    reachabilityStore.setState({ reachable: ok });
    void changed(ok);
  }
  return ok;
}

async function changed(ok: boolean): Promise<void> {
  if (ok) {
    closeCard(CARD_KEY);
    return;
  }
  let tasks: DaemonTask[] = [];
  try {
    tasks = await vizede.tasks();
  } catch {
    tasks = [];
  }
  const due = dueWithinHour(tasks, Date.now());
  // Nothing would be missed: no need to interrupt.
  if (!due.length) return;
  const list = due.map((d) => `${d.name} at ${new Date(d.at).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' })}`).join(', ');
  showCard({
    key: CARD_KEY,
    tone: 'warning',
    title: 'The Quorvane service cannot be reached',
    text: `Scheduled tasks due within the hour will not run: ${list}.`,
  });
}

export function startReachabilityWatch(): void {
  const probe = () => void remoteReachable();
  probe();
  setInterval(probe, 30_000);
  window.addEventListener('online', probe);
  window.addEventListener('offline', probe);
}
