// Event triggers of tasks: an enabled task with an "event" trigger and a topic
// fires when the page's bus carries that topic. The listeners follow the task
// list whenever it is read again; the page reads it once as it starts and,
// when the daemon answered, follows the daemon's stream to keep it fresh.
// The server's happenings reach every open window of the studio at once, so
// only the window that holds the trigger lock fires their tasks.
import { emit, on } from '../platform/bus';
import { followDaemonStream } from '../platform/streams';
import { vizede, type DaemonTask } from '../platform/vizede';
import { accountStore } from '../platform/account';
import { appStore } from './app';
import { accountCheck } from './accountCheck';
import { reportError } from './diagnostics';
import { followTaskEvents, refreshTasks, taskStore } from './tasks/taskStore';

const listeners = new Map<string, () => void>();

/**
 * Topics made from the server's event stream, which every window of the
 * studio follows; the others (a save in a window's editor, the end of an
 * agent run it shows) happen in one window and fire from there.
 */
const SERVER_TOPICS = new Set(['file:created', 'file:deleted', 'index:completed', 'project:opened']);

/** Whether this window fires the tasks of server topics for all windows of this origin. */
let leading = false;
let claimed = false;

/**
 * Queues for the one lock of the origin that names the window firing server
 * topics: held until the window closes, then the next window in line takes
 * it. Without the Web Locks API (an older engine) each window fires.
 */
function claimServerTopics(): void {
  if (claimed) return;
  claimed = true;
  const locks = typeof navigator !== 'undefined' ? navigator.locks : undefined;
  if (!locks) {
    leading = true;
    return;
  }
  locks
    .request('quorvane-event-triggers', () => {
      leading = true;
      return new Promise<never>(() => undefined);
    })
    .catch((e) => reportError('event trigger lock', e));
}

/** A folder path as tasks and the project list may write it: trimmed, without trailing slashes. */
function folderKey(path: string): string {
  return path.trim().replace(/\/+$/, '');
}

/** The project a task belongs to, when its scope names one. */
function scopeProject(task: DaemonTask): string | null {
  const scope = task.scope as { project?: unknown } | null | undefined;
  const project = typeof scope?.project === 'string' ? folderKey(scope.project) : '';
  return project || null;
}

export function reconcileTriggers(tasks: DaemonTask[]): void {
  const wanted = new Map<string, { id: string; topic: string; project: string | null }>();
  for (const task of tasks) {
    if (task.enabled === false) continue;
    for (const trigger of task.triggers ?? []) {
      if (trigger.type === 'event' && trigger.topic) wanted.set(`${task.id}\u0000${trigger.topic}`, { id: task.id, topic: trigger.topic, project: scopeProject(task) });
    }
  }
  for (const [key, stop] of listeners) {
    if (!wanted.has(key)) {
      stop();
      listeners.delete(key);
    }
  }
  // a window queues for the lock once it has a server topic to fire on
  if ([...wanted.values()].some((w) => SERVER_TOPICS.has(w.topic))) claimServerTopics();
  for (const [key, { id, topic, project }] of wanted) {
    listeners.get(key)?.();
    listeners.set(
      key,
      on(topic, () => {
        if (SERVER_TOPICS.has(topic) && !leading) return;
        // a task of one project is not fired by what happens in another
        const open = appStore.getState().project?.path;
        if (project && (!open || folderKey(open) !== project)) return;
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

let started = false;

/** A tab of this page brought to the front in place of another one of the same project. */
function emitChannelSwitch(): void {
  appStore.subscribe((state, before) => {
    if (state.activeChannel === before.activeChannel || !state.activeChannel || !before.activeChannel || state.project !== before.project) return;
    emit('channel:switch', { channel: state.activeChannel });
  });
}

/**
 * The server's own happenings that tasks may name as topics; the editor's
 * save ("file:save") and an agent run's steps ("chat:agent:run:ended",
 * "agent:tool:focus", "agent:tool:complete", "permission:requested") are
 * emitted where they happen.
 */
function emitServerTopics(): void {
  on('server:other', (event) => {
    const { type, payload } = event as { type?: string; payload?: { kind?: unknown; path?: unknown } };
    if (type !== 'FileChanged') return;
    if (payload?.kind === 'created') emit('file:created', { path: payload.path });
    else if (payload?.kind === 'deleted') emit('file:deleted', { path: payload.path });
  });
  on('server:index', (event) => {
    if ((event as { type?: string }).type === 'IndexCompleted') emit('index:completed');
  });
  on('server:project', (event) => {
    const { type, payload } = event as { type?: string; payload?: { path?: unknown } };
    if (type === 'ProjectOpened') emit('project:opened', { path: payload?.path });
  });
}

/** Starts the event triggers once, as the page starts. */
export async function startEventTriggers(): Promise<void> {
  if (started) return;
  started = true;
  emitServerTopics();
  emitChannelSwitch();
  taskStore.subscribe((state, before) => {
    if (state.tasks !== before.tasks) reconcileTriggers(state.tasks);
  });
  await refreshTasks();
  // without the daemon there is nothing to fire; the Task Manager reads the list again when opened
  if (taskStore.getState().status !== 'ready') return;
  followDaemonStream();
  followTaskEvents();
}
