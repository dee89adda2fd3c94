// The cron-triggered tasks that fall due within the next hour: what the page
// names while the remote service cannot be reached.
import { cronDue } from '../base/cron';
import type { DaemonTask } from '../platform/vizede';
import { firingCronAt } from './tasks/form';

export function dueWithinHour(tasks: DaemonTask[], nowMs: number): { name: string; at: number }[] {
  const due: { name: string; at: number }[] = [];
  for (const task of tasks) {
    if (task.enabled === false) continue;
    // the schedule it runs on, not every one it holds
    const trigger = (task.triggers ?? [])[firingCronAt(task.triggers ?? [])];
    if (trigger) {
      const expr = trigger.cron ?? trigger.expr ?? trigger.schedule;
      const [first] = expr ? cronDue(expr, trigger.timezone ?? trigger.tz ?? null, nowMs, 60) : [];
      if (first !== undefined) due.push({ name: task.name ?? task.id, at: first });
    }
  }
  return due.sort((a, b) => a.at - b.at);
}
