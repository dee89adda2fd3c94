// How a task fires, in words: the one description every screen that lists
// tasks shows, so each names the schedule the task's runs follow (its last
// cron trigger, the one the trigger daemon keeps as its job).
import { cronToWords } from '../../base/cron';
import type { DaemonTask } from '../../platform/vizede';
import { EVENT_TOPICS, firingCronAt } from './form';

type Doc = Record<string, unknown>;

export function triggerWords(task: DaemonTask): string {
  const triggers = (Array.isArray(task.triggers) ? task.triggers : []) as Doc[];
  const follow = triggers.find((t) => t.type === 'task');
  if (follow) return `After ${String(follow.task)} ${follow.on === 'start' ? 'starts' : 'ends'}`;
  const topics = triggers.filter((t) => t.type === 'event').map((t) => EVENT_TOPICS.find((e) => e.id === t.topic)?.label ?? String(t.topic));
  if (topics.length) return `On ${topics.join(', ')}`;
  const cron = triggers[firingCronAt(triggers)];
  if (cron) {
    const expr = String(cron.expr ?? '');
    const words = cronToWords(expr) ?? expr;
    return String(cron.tz ?? '').toLowerCase() === 'utc' ? `${words} (UTC)` : words;
  }
  if (triggers.some((t) => t.type === 'webhook')) return 'On a webhook';
  return 'On demand';
}
