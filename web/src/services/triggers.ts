// Event triggers of tasks: an enabled task with an "event" trigger and a topic
// fires when the page's bus carries that topic.
import { on } from '../platform/bus';
import { vizede, type DaemonTask } from '../platform/vizede';
import { accountStore } from '../platform/account';
import { accountCheck } from './accountCheck';
import { reportError } from './diagnostics';

const listeners = new Map<string, () => void>();

export function reconcileTriggers(tasks: DaemonTask[]): void {
  const wanted = new Map<string, { id: string; topic: string }>();
  for (const task of tasks) {
    if (task.enabled === false) continue;
    for (const trigger of task.triggers ?? []) {
      if (trigger.type === 'event' && trigger.topic) wanted.set(`${task.id}\u0000${trigger.topic}`, { id: task.id, topic: trigger.topic });
    }
  }
  for (const [key, stop] of listeners) {
    if (!wanted.has(key)) {
      stop();
      listeners.delete(key);
    }
  }
  for (const [key, { id, topic }] of wanted) {
    if (listeners.has(key)) continue;
    listeners.set(
      key,
      on(topic, () => {
        void accountCheck()
          .then(() => vizede.fire(id, { source: 'studio-events', cause: 'event', topic }))
          .catch((e) => reportError('event trigger', e));
      }),
    );
  }
}

function initiatorName(): string {
  const u = accountStore.getState().user;
  return (typeof u?.username === 'string' && u.username) || (typeof u?.email === 'string' && u.email) || 'studio';
}

/** "Run now". */
export function fireNow(id: string): Promise<unknown> {
  return accountCheck().then(() => vizede.fire(id, { source: 'studio', initiator: initiatorName() }));
}
