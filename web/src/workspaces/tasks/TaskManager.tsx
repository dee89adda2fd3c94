// The Task Manager surface: the daemon's tasks with their schedules in words,
// run now, enable/disable, delete, proposals to decide, and a task's files.
import { useEffect, useState } from 'react';
import { useStore } from 'zustand';
import { Check, FileText, Folder, Pause, Play, Plus, RefreshCw, Trash2, X } from 'lucide-react';
import { followDaemonStream } from '../../platform/streams';
import { vizede, type DaemonTask } from '../../platform/vizede';
import { useApp } from '../../services/app';
import { showCard } from '../../services/cards';
import { emptyForm, formFromDocument, type TaskForm } from '../../services/tasks/form';
import { triggerWords } from '../../services/tasks/triggerWords';
import { TaskFormDialog } from './TaskForm';
import { useKeptState } from '../../ui/keptForm';
import { asksForSignIn, SignInIfAsked } from '../../ui/SignIn';
import { startSignIn } from '../../services/signIn';
import { useLoad } from '../../ui/load';
import { deletedMeanwhile, followTaskEvents, initiator, refreshTasks, saveTaskChange, taskStore, writeTask } from '../../services/tasks/taskStore';

type Doc = Record<string, unknown>;

const KIND_LABEL: Record<string, string> = { shell: 'Shell', agent: 'Agent', agent_flow: 'Flow', api: 'API', system: 'System' };

function pending(task: DaemonTask): 'proposal' | 'change' | null {
  const cr = task.change_request as Doc | null | undefined;
  if (cr && cr.status === 'pending') return 'change';
  if (task.proposal && !task.archived_at && task.enabled === false) return 'proposal';
  return null;
}

let openings = 0;

function failCard(what: string, error: unknown) {
  const text = error instanceof Error ? error.message : String(error);
  showCard({ key: `task-${what}`, tone: 'error', title: `${what} failed`, text, lifetime: 8000, ...(asksForSignIn(text) ? { actions: [{ label: 'Sign in', run: () => void startSignIn() }] } : {}) });
}

interface FileNode {
  name: string;
  children?: FileNode[];
  skipped?: boolean;
}

function readNodes(v: unknown): FileNode[] {
  if (Array.isArray(v)) return v.flatMap((x) => readNodes(x));
  if (!v || typeof v !== 'object') return [];
  const o = v as Doc;
  const kids = o.children ?? o.entries;
  if (typeof o.name === 'string') return [{ name: o.name, skipped: o.skipped === true, ...(kids !== undefined ? { children: readNodes(kids) } : {}) }];
  // a map of roots
  return Object.entries(o).map(([name, child]) => ({
    name,
    children: readNodes(child && typeof child === 'object' && !Array.isArray(child) && ('children' in child || 'entries' in child) ? ((child as Doc).children ?? (child as Doc).entries) : child),
  }));
}

function FileTree({ nodes, depth = 0 }: { nodes: FileNode[]; depth?: number }) {
  return (
    <>
      {nodes.map((n, i) => (
        <div key={`${n.name}-${i}`}>
          <div className="task-file" style={{ paddingLeft: 12 + depth * 14 }}>
            {n.children ? <Folder size={12} aria-hidden="true" /> : <FileText size={12} aria-hidden="true" />}
            <span>{n.name}</span>
            {n.skipped && <span className="task-file-note">not opened</span>}
          </div>
          {n.children && depth < 6 && <FileTree nodes={n.children} depth={depth + 1} />}
        </div>
      ))}
    </>
  );
}

function TaskFiles({ id }: { id: string }) {
  // read again when another task is shown; Refresh has the daemon look again
  const [files, , reread] = useLoad(
    (_signal, refresh?: boolean) =>
      vizede.files(id, refresh === true).then((answer) => {
        const a = (answer ?? {}) as Doc;
        return { nodes: readNodes(a.tree), note: typeof a.stale_because === 'string' ? a.stale_because : null };
      }),
    [id],
  );
  return (
    <div className="task-files" aria-label="Task files">
      <div className="task-files-head">
        <span>Files</span>
        <button className="icon-button" aria-label="Refresh files" onClick={() => void reread(true)}>
          <RefreshCw size={12} />
        </button>
      </div>
      {files.state === 'loading' && <div className="empty-note">Reading the task's folders…</div>}
      {files.state === 'failed' && <div className="empty-note task-files-error">{files.error}</div>}
      {files.state === 'ready' && (files.value.nodes.length ? <FileTree nodes={files.value.nodes} /> : <div className="empty-note">No files yet — they appear after the first run.</div>)}
      {files.state === 'ready' && files.value.note && <div className="empty-note">{files.value.note}</div>}
    </div>
  );
}

function TaskRow({ task, onEdit }: { task: DaemonTask; onEdit: () => void }) {
  const [busy, setBusy] = useState<string | null>(null);
  const [files, setFiles] = useState(false);
  const [confirm, setConfirm] = useState(false);
  const run = async (what: string, action: () => Promise<unknown>) => {
    setBusy(what);
    try {
      await action();
      void refreshTasks();
    } catch (error) {
      failCard(what, error);
    } finally {
      setBusy(null);
    }
  };
  const enabled = task.enabled !== false;
  const decide = pending(task);
  return (
    <li className={`task-row${enabled ? '' : ' task-off'}`} aria-label={String(task.name ?? task.id)}>
      <div className="task-main">
        <button className="task-name" onClick={onEdit} title="Edit">
          {String(task.name ?? task.id)}
        </button>
        <span className="task-kind">{KIND_LABEL[String(task.kind)] ?? String(task.kind ?? '')}</span>
        <span className="task-schedule">{triggerWords(task)}</span>
        {decide && <span className="task-badge">{decide === 'proposal' ? 'Proposed' : 'Change requested'}</span>}
        {!enabled && !decide && <span className="task-badge muted">Off</span>}
        <div className="task-actions">
          {decide ? (
            <>
              <button
                className="text-button primary"
                disabled={!!busy}
                onClick={() => void run('Approval', () => writeTask(() => vizede.approve(task.id, { initiator: initiator(), memory_agent: null })))}
              >
                <Check size={12} /> Approve
              </button>
              <button className="text-button" disabled={!!busy} onClick={() => void run('Rejection', () => writeTask(() => vizede.reject(task.id)))}>
                <X size={12} /> Reject
              </button>
            </>
          ) : (
            <>
              <button
                className="icon-button"
                aria-label="Run now"
                title="Run now"
                disabled={!!busy}
                onClick={() => void run('Run', () => writeTask(() => vizede.fire(task.id, { source: 'studio', initiator: initiator() })))}
              >
                <Play size={13} />
              </button>
              <button
                className="icon-button"
                aria-label={enabled ? 'Disable' : 'Enable'}
                title={enabled ? 'Disable' : 'Enable'}
                disabled={!!busy}
                onClick={() => void run(enabled ? 'Disabling' : 'Enabling', () => saveTaskChange(task.id, String(task.name ?? task.id), (now) => ({ ...now, enabled: !enabled })))}
              >
                {enabled ? <Pause size={13} /> : <Play size={13} className="task-enable" />}
              </button>
            </>
          )}
          <button className="icon-button" aria-label="Files" title="Files" aria-expanded={files} onClick={() => setFiles(!files)}>
            <Folder size={13} />
          </button>
          {confirm ? (
            <>
              <button className="text-button danger" disabled={!!busy} onClick={() => void run('Delete', () => writeTask(() => vizede.remove(task.id)))}>
                Delete
              </button>
              <button className="text-button" onClick={() => setConfirm(false)}>
                Keep
              </button>
            </>
          ) : (
            <button className="icon-button" aria-label="Delete" title="Delete" onClick={() => setConfirm(true)}>
              <Trash2 size={13} />
            </button>
          )}
        </div>
      </div>
      {busy && <div className="task-busy">{busy}…</div>}
      {files && <TaskFiles id={task.id} />}
    </li>
  );
}

const KEEP = 'tasks.form';

export function TaskManager() {
  const { status, tasks, error } = useStore(taskStore);
  const project = useApp((s) => s.project);
  // the form open (and what is typed into it) stays while another view is in front;
  // `opened` tells one opening of the form from the next, so a reload starts it afresh
  const [editing, setEditing] = useKeptState<{ form: TaskForm; stored: DaemonTask | null; opened: number } | null>(KEEP, null);
  const open = (form: TaskForm, stored: DaemonTask | null) => setEditing({ form, stored, opened: ++openings });
  // the stored task as it is now, in place of the copy the form opened on
  const reload = async (id: string, name: string) => {
    try {
      const now = (await vizede.tasks()).find((t) => t.id === id);
      if (!now) {
        setEditing(null);
        failCard('Reload', new Error(deletedMeanwhile(name)));
      } else open(formFromDocument(now as Doc), now);
    } catch (error) {
      failCard('Reload', error);
    }
  };
  useEffect(() => {
    const stopFollowing = followTaskEvents();
    const stopStream = followDaemonStream();
    void refreshTasks();
    return () => {
      stopFollowing();
      stopStream();
    };
  }, []);
  // a reading of the list that fails sends no event: while the list is unread
  // (or the daemon away) the page looks again now and then
  useEffect(() => {
    if (!error) return;
    const timer = setInterval(() => void refreshTasks(), 5000);
    return () => clearInterval(timer);
  }, [error]);
  return (
    <div className="task-manager">
      <header className="surface-header">
        <div>
          <h2>Task Manager</h2>
          <p>Commands, agents and flows that run on a schedule, on IDE events, or after another task.</p>
        </div>
        <button className="text-button primary" onClick={() => open(emptyForm(project?.path ?? null), null)}>
          <Plus size={13} /> New task
        </button>
      </header>
      {status === 'loading' && <div className="empty-note">Reading the tasks…</div>}
      {status === 'failed' && (
        <div className="task-empty">
          <p>{error ?? 'The tasks could not be read.'}</p>
          <SignInIfAsked text={error} />
          <button className="text-button" onClick={() => void refreshTasks()}>
            <RefreshCw size={12} /> Try again
          </button>
        </div>
      )}
      {status === 'ready' && tasks.length === 0 && (
        <div className="task-empty">
          <p>No tasks yet. A task runs a command, an agent or a flow — on a schedule, on IDE events, or after another task.</p>
        </div>
      )}
      {status === 'ready' && error && tasks.length > 0 && <div className="task-stale">{error}</div>}
      {status === 'ready' && tasks.length > 0 && (
        <ul className="task-list" aria-label="Tasks">
          {tasks.map((t) => (
            <TaskRow key={t.id} task={t} onEdit={() => open(formFromDocument(t as Doc), t)} />
          ))}
        </ul>
      )}
      {editing && (
        <TaskFormDialog
          key={editing.opened}
          keep={`${KEEP}/fields`}
          initial={editing.form}
          stored={editing.stored}
          tasks={tasks}
          onClose={() => setEditing(null)}
          onReload={editing.stored ? () => void reload(editing.stored!.id, String(editing.stored!.name ?? editing.stored!.id)) : undefined}
        />
      )}
    </div>
  );
}
