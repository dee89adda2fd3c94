// Tells the task daemon which project this page has open, so tasks that run
// "in the open project" know where that is.
import { serverBase } from '../platform/bases';
import { vizede } from '../platform/vizede';
import { logFailure, logOnce } from './failures';

const reporter = typeof crypto !== 'undefined' && 'randomUUID' in crypto ? crypto.randomUUID() : `studio-${Math.random().toString(36).slice(2)}`;
let project: string | null = null;
let timer: ReturnType<typeof setInterval> | null = null;

function send(): void {
  // the next beat, 30 seconds on, says the same again
  vizede.presence({ reporter, projects: project ? [project] : [], server: serverBase }).catch(logFailure('presence: the task daemon was not told'));
}

export function setPresenceProject(root: string | null): void {
  project = root;
  if (timer) send();
}

export function startPresence(): void {
  if (timer) return;
  send();
  timer = setInterval(send, 30_000);
  window.addEventListener('pagehide', () => {
    // the daemon forgets a silent reporter by itself
    try {
      if (!vizede.presenceBeacon({ reporter, projects: [] })) logOnce('presence: the leaving beacon was refused');
    } catch (error) {
      logOnce('presence: the leaving beacon was not sent', error);
    }
  });
}
