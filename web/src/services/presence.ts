// Tells the task daemon which project this page has open, so tasks that run
// "in the open project" know where that is.
import { serverBase } from '../platform/bases';
import { vizede } from '../platform/vizede';
import { VIZEDE_BASE } from '../platform/bases';

const reporter = typeof crypto !== 'undefined' && 'randomUUID' in crypto ? crypto.randomUUID() : `studio-${Math.random().toString(36).slice(2)}`;
let project: string | null = null;
let timer: ReturnType<typeof setInterval> | null = null;

function send(): void {
  vizede.presence({ reporter, projects: project ? [project] : [], server: serverBase }).catch(() => {});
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
    const body = new Blob([JSON.stringify({ reporter, projects: [] })], { type: 'application/json' });
    try {
      navigator.sendBeacon(`${VIZEDE_BASE}/api/presence`, body);
    } catch {
      // the daemon forgets a silent reporter by itself
    }
  });
}
