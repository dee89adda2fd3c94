// Settings → Project: the actions on the open project, each with its result.
import { useState } from 'react';
import { useApp } from '../../services/app';
import { openSurface } from '../../services/actions';
import { closeProject, markPluginProject, projectName, reindexProject } from '../surfaces/projectActions';
import { OutcomeLine, Switch, type Outcome } from '../../ui/form';

export function ProjectSettings(_props: { tab: string | null }) {
  const project = useApp((s) => s.project);
  const [outcome, setOutcome] = useState<Outcome>(null);
  const [busy, setBusy] = useState(false);
  if (!project) return <div className="empty-note">No project is open. Open a folder from the Project menu or the Project Manager.</div>;
  const name = projectName(project);
  const act = async (doing: string, work: () => Promise<string>) => {
    setBusy(true);
    setOutcome({ tone: 'busy', text: doing });
    try {
      setOutcome({ tone: 'ok', text: await work() });
    } catch (e) {
      setOutcome({ tone: 'error', text: e instanceof Error ? e.message : String(e) });
    } finally {
      setBusy(false);
    }
  };
  return (
    <>
      <section className="set-panel" aria-label="Open project">
        <h3>{name}</h3>
        <div className="set-row-note">
          <code>{project.path}</code>
        </div>
        <div className="form-actions">
          <button type="button" className="text-button" disabled={busy} onClick={() => void act('Reindexing…', async () => (await reindexProject(), `Reindexed ${name} ✓`))}>
            Reindex
          </button>
          <button type="button" className="text-button" disabled={busy} onClick={() => void act('Closing…', async () => (await closeProject(), `Closed ${name}`))}>
            Close project
          </button>
          <button type="button" className="text-button" onClick={() => openSurface('myAgents')}>
            Rename or remove in the Project Manager…
          </button>
        </div>
      </section>
      <div className="set-list">
        <div className="set-row">
          <div className="set-row-text">
            <div className="set-row-title">Make this a plugin project</div>
            <div className="set-row-note">A Quorvane plugin is built here: a starter plugin.json and page are written when the folder has none.</div>
          </div>
          <Switch
            label="Make this a plugin project"
            checked={project.plugin === true}
            disabled={busy}
            onChange={(on) =>
              void act(on ? 'Marking as a plugin project…' : 'Unmarking…', async () => {
                const answer = await markPluginProject(project.path, on);
                if (!on) return `${name} is no longer a plugin project`;
                return answer.scaffolded ? `${name} is a plugin project ✓ — a starter plugin was written` : `${name} is a plugin project ✓`;
              })
            }
          />
        </div>
      </div>
      <OutcomeLine outcome={outcome} />
    </>
  );
}
