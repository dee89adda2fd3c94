// Project Manager: the registered projects (open, rename, remove, and whether
// the house answers there) and the user's agents with where each may work.
import { useStore } from 'zustand';
import { useState } from 'react';
import { Pencil, Trash2 } from 'lucide-react';
import type { Channel } from '../../services/app';
import { useChannelTab } from './channelTab';
import { SurfaceTabs } from './SurfaceTabs';
import { useApp } from '../../services/app';
import { LoadView, useLoad } from '../../ui/load';
import { readInstalledPlugins } from '../../services/plugins/manifests';
import { pluginSurfaces } from '../../services/plugins/pluginSurfaces';
import { OutcomeLine, Switch, type Outcome } from '../../ui/form';
import { listProjects, markHouse, openProjectAt, projectName, removeProject, renameProject, type ProjectEntry } from './projectActions';
import '../../ui/settings.css';

const failed = (e: unknown) => (e instanceof Error ? e.message : String(e));

function ProjectRow({ p, isOpen, act }: { p: ProjectEntry; isOpen: boolean; act: (label: string, work: () => Promise<unknown>) => void }) {
  const [renaming, setRenaming] = useState<string | null>(null);
  const name = projectName(p);
  return (
    <div className="set-row" role="listitem" aria-label={name}>
      <div className="set-row-text">
        {renaming === null ? (
          <div className="set-row-title">
            <strong>{name}</strong>
            {isOpen && <span className="set-badge ok">open</span>}
            {p.plugin && <span className="set-badge">Quorvane plugin project</span>}
          </div>
        ) : (
          <form
            className="form-actions"
            style={{ marginTop: 0 }}
            onSubmit={(e) => {
              e.preventDefault();
              act(`Renamed to ${renaming.trim()}`, () => renameProject(p.path, renaming));
              setRenaming(null);
            }}
          >
            <input className="form-input" style={{ width: 220 }} aria-label={`New name of ${name}`} autoFocus value={renaming} onChange={(e) => setRenaming(e.target.value)} />
            <button type="submit" className="text-button primary" disabled={!renaming.trim()}>
              Rename
            </button>
            <button type="button" className="text-button" onClick={() => setRenaming(null)}>
              Cancel
            </button>
          </form>
        )}
        <div className="set-row-note">
          <code>{p.path}</code>
        </div>
      </div>
      <div className="set-row-controls">
        <label className="form-check" title="The companion may talk with you about this project">
          The house answers here
          <Switch
            label={`The house answers in ${name}`}
            checked={p.house === true}
            onChange={(on) => act(on ? `The house answers in ${name}` : `The house no longer answers in ${name}`, () => markHouse(p.path, on))}
          />
        </label>
        {!isOpen && (
          <button type="button" className="text-button" aria-label={`Open ${name}`} onClick={() => act(`Opened ${name}`, () => openProjectAt(p.path))}>
            Open
          </button>
        )}
        <button type="button" className="icon-button" aria-label={`Rename ${name}`} onClick={() => setRenaming(name)}>
          <Pencil size={13} />
        </button>
        <button
          type="button"
          className="icon-button"
          aria-label={`Remove ${name}`}
          title="Forget this project (its folder stays)"
          onClick={() => act(`Removed ${name} from the list; its folder is untouched`, () => removeProject(p.path))}
        >
          <Trash2 size={13} />
        </button>
      </div>
    </div>
  );
}

function ProjectsTab() {
  const project = useApp((s) => s.project);
  const [round, setRound] = useState(0);
  // read again when the open project changes or is renamed (here or in another window)
  const [loaded, retry] = useLoad(() => listProjects(), [round, project?.path, project?.label]);
  const [outcome, setOutcome] = useState<Outcome>(null);
  const act = (label: string, work: () => Promise<unknown>) => {
    setOutcome({ tone: 'busy', text: 'Working…' });
    work()
      .then(
        () => setOutcome({ tone: 'ok', text: label }),
        (e) => setOutcome({ tone: 'error', text: failed(e) }),
      )
      .finally(() => setRound((r) => r + 1));
  };
  return (
    <>
      <OutcomeLine outcome={outcome} />
      <LoadView loaded={loaded} what="the projects" retry={retry} isEmpty={(l) => l.length === 0} empty="No projects yet: open a folder from the Project menu.">
        {(list) => (
          <div className="set-list" role="list" aria-label="Projects" style={{ maxWidth: 1000 }}>
            {list.map((p) => (
              <ProjectRow key={p.path} p={p} isOpen={p.path === project?.path} act={act} />
            ))}
          </div>
        )}
      </LoadView>
    </>
  );
}

interface AgentPlace {
  name: string;
  what: string;
  where: string[];
}

async function readAgents(): Promise<AgentPlace[]> {
  const [projects, plugins] = await Promise.all([listProjects(), readInstalledPlugins()]);
  const house = projects.filter((p) => p.house).map(projectName);
  const agents: AgentPlace[] = [{ name: 'The house', what: 'The companion: talks things through, plans and remembers with you.', where: house }];
  for (const plugin of plugins) {
    const c = plugin.contributes as { agent?: unknown } | undefined;
    if (c?.agent) agents.push({ name: plugin.name || plugin.id, what: `The agent of the plugin ${plugin.id}.`, where: ['where its plugin page is open'] });
  }
  return agents;
}

function AgentsTab() {
  // a plugin's agent comes and goes with its plugin, installed in any window
  const changes = useStore(pluginSurfaces, (s) => s.changes);
  const [loaded, retry] = useLoad(() => readAgents(), [changes]);
  return (
    <LoadView loaded={loaded} what="your agents" retry={retry} isEmpty={(l) => l.length === 0} empty="No agents yet.">
      {(agents) => (
        <div className="set-list" role="list" aria-label="Your agents" style={{ maxWidth: 1000 }}>
          {agents.map((a) => (
            <div key={a.name} className="set-row" role="listitem" aria-label={a.name}>
              <div className="set-row-text">
                <div className="set-row-title">
                  <strong>{a.name}</strong>
                </div>
                <div className="set-row-note">{a.what}</div>
                <div className="set-row-note">May work in: {a.where.length ? a.where.join(', ') : 'no project yet — turn on “The house answers here” under Projects'}</div>
              </div>
            </div>
          ))}
        </div>
      )}
    </LoadView>
  );
}

const TABS = ['Projects', 'Your Agents'] as const;

export function ProjectManagerSurface({ channel }: { channel: Channel }) {
  const [tab, setTab] = useChannelTab(channel, TABS);
  return (
    <div className="surface-page" aria-label="Project Manager">
      <h2>Project Manager</h2>
      <p className="settings-description">Your projects and your agents, and where each agent may work.</p>
      <SurfaceTabs label="Project Manager tabs" tabs={TABS} active={tab} choose={setTab} />
      {tab === 'Projects' ? <ProjectsTab /> : <AgentsTab />}
    </div>
  );
}
