// Home: where a session starts: the open and recent projects, the last
// conversations, and the tasks that run next.
import { FolderOpen } from 'lucide-react';
import type { Channel } from '../../services/app';
import { appStore, useApp } from '../../services/app';
import { vizede } from '../../platform/vizede';
import { triggerWords } from '../../services/tasks/triggerWords';
import { LoadView, useLoad } from '../../ui/load';
import { openSurface, togglePanel } from '../../services/actions';
import { listProjects, openProjectAt, projectName } from './projectActions';
import { showCard } from '../../services/cards';
import '../../ui/settings.css';
import { listConversations } from '../../platform/api/conversations';
import { showOpenProjectDialog } from '../shell/OpenProject';
import { recordTime, recordTimeText } from '../../base/recordTime';

// Conversation rows carry their times as text (milliseconds, as the page saves them).
const lastChange = (c: { updated_at?: unknown; created_at?: unknown }) => recordTime(c.updated_at) ?? recordTime(c.created_at) ?? 0;

/** A short list of titled rows, each with one line under its title. */
function Rows({ label, rows }: { label: string; rows: { key: string; title: string; note: string }[] }) {
  return (
    <div className="set-list" role="list" aria-label={label} style={{ margin: 0 }}>
      {rows.map((r) => (
        <div key={r.key} className="set-row" role="listitem" aria-label={r.title}>
          <div className="set-row-text">
            <div className="set-row-title">{r.title}</div>
            <div className="set-row-note">{r.note}</div>
          </div>
        </div>
      ))}
    </div>
  );
}

function Projects() {
  const project = useApp((s) => s.project);
  const [loaded, retry] = useLoad(() => listProjects(), [project?.path]);
  const open = (path: string) =>
    openProjectAt(path).catch((e: unknown) => showCard({ key: 'project-open', tone: 'error', title: 'The project did not open', text: e instanceof Error ? e.message : String(e) }));
  return (
    <section className="set-panel" aria-label="Projects">
      <div className="set-head" style={{ margin: '0 0 8px', maxWidth: 'none' }}>
        <h3>Projects</h3>
        <button type="button" className="text-button" onClick={() => showOpenProjectDialog()}>
          <FolderOpen size={12} /> Open folder…
        </button>
      </div>
      {project && (
        <p className="set-row-note">
          Open now: <strong>{projectName(project)}</strong> <code>{project.path}</code>
        </p>
      )}
      <LoadView
        loaded={loaded}
        what="the projects"
        retry={retry}
        isEmpty={(l) => l.filter((p) => p.path !== project?.path).length === 0}
        empty={project ? 'No other projects yet.' : 'No projects yet: open a folder to start.'}
      >
        {(list) => (
          <div className="set-list" role="list" aria-label="Recent projects" style={{ margin: '8px 0 0' }}>
            {list
              .filter((p) => p.path !== project?.path)
              .slice(0, 8)
              .map((p) => (
                <div key={p.path} className="set-row" role="listitem" aria-label={projectName(p)}>
                  <div className="set-row-text">
                    <div className="set-row-title">{projectName(p)}</div>
                    <div className="set-row-note">
                      <code>{p.path}</code>
                    </div>
                  </div>
                  <button type="button" className="text-button" aria-label={`Open ${projectName(p)}`} onClick={() => void open(p.path)}>
                    Open
                  </button>
                </div>
              ))}
          </div>
        )}
      </LoadView>
    </section>
  );
}

function Conversations() {
  const project = useApp((s) => s.project);
  const [loaded, retry] = useLoad(
    () =>
      listConversations().then((l) =>
        (Array.isArray(l) ? l : [])
          .slice()
          .sort((a, b) => lastChange(b) - lastChange(a))
          .slice(0, 8),
      ),
    [project?.path],
  );
  return (
    <section className="set-panel" aria-label="Last conversations">
      <div className="set-head" style={{ margin: '0 0 8px', maxWidth: 'none' }}>
        <h3>Last conversations</h3>
        <button type="button" className="text-button" onClick={() => !appStore.getState().panels.agent && togglePanel('agent')}>
          Agent panel
        </button>
      </div>
      {!project ? (
        <p className="set-row-note">Open a project to see its conversations.</p>
      ) : (
        <LoadView loaded={loaded} what="the conversations" retry={retry} isEmpty={(l) => l.length === 0} empty="No conversations in this project yet.">
          {(list) => <Rows label="Conversations" rows={list.map((c) => ({ key: c.id, title: c.title || 'Untitled conversation', note: recordTimeText(c.updated_at, c.created_at) }))} />}
        </LoadView>
      )}
    </section>
  );
}

function Tasks() {
  const [loaded, retry] = useLoad(() => vizede.tasks().then((l) => l.filter((t) => t.enabled !== false).slice(0, 8)), []);
  return (
    <section className="set-panel" aria-label="Next tasks">
      <div className="set-head" style={{ margin: '0 0 8px', maxWidth: 'none' }}>
        <h3>Next tasks</h3>
        <button type="button" className="text-button" onClick={() => openSurface('tasks')}>
          Task Manager
        </button>
      </div>
      <LoadView loaded={loaded} what="the tasks" retry={retry} isEmpty={(l) => l.length === 0} empty="No tasks are waiting to run.">
        {(list) => <Rows label="Tasks" rows={list.map((t) => ({ key: t.id, title: t.name || t.id, note: triggerWords(t) }))} />}
      </LoadView>
    </section>
  );
}

export function HomeSurface(_props: { channel: Channel }) {
  return (
    <div className="surface-page" aria-label="Home">
      <h2>Home</h2>
      <p className="settings-description">Where a session starts: your projects, the last conversations and the tasks that run next.</p>
      <div className="surface-columns">
        <Projects />
        <Conversations />
        <Tasks />
      </div>
    </div>
  );
}
