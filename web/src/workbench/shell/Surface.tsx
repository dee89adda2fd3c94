import { lazy, Suspense } from 'react';
import { Settings } from './Settings';
import { TaskManager } from '../../workspaces/tasks/TaskManager';
import { PluginPage } from '../plugins/PluginPage';
import { SURFACES, type Channel, type SurfaceKind } from '../../services/app';
import { namedViewNotes } from '../../services/actions';
import { NAMED_VIEW_PAGES, SURFACE_PAGES } from '../surfaces/pages';

// The canvas library is large: it loads with the surface.
const ComposerSurface = lazy(() => import('../../workspaces/composer/Composer').then((m) => ({ default: m.ComposerSurface })));

const WHAT_IT_HOLDS: Record<SurfaceKind, string> = {
  agent: 'The flow composer: agents, tools and triggers wired on a canvas, run in the desktop app.',
  settings: '',
  tasks: "The task daemon's tasks: schedules, event triggers, runs and their files.",
  myAgents: "The project's agents and what each one is working on.",
  memory: "The studio's long-term memory of this project.",
  theme: 'The theme editor: palettes, tokens, glass and wallpaper.',
  agentTrail: 'Every task the agents started, with its trail.',
  monitor: 'What needs your attention, most urgent first.',
  home: 'Where a session starts: recent projects, conversations and tasks.',
  plugin: "A plugin's own page.",
};

export function SurfaceView({ kind, channel }: { kind: SurfaceKind; channel: Channel }) {
  if (kind === 'settings') return <Settings />;
  if (kind === 'tasks') return <TaskManager />;
  if (kind === 'plugin') return <PluginPage key={channel.target_path} target={channel.target_path} />;
  if (kind === 'agent')
    return (
      <Suspense
        fallback={
          <div className="surface-placeholder" role="status">
            <p>Loading the Agent Composer…</p>
          </div>
        }
      >
        <ComposerSurface />
      </Suspense>
    );
  const Named = kind === 'home' ? NAMED_VIEW_PAGES[channel.target_path] : undefined;
  if (Named) return <Named channel={channel} />;
  const Page = kind === 'home' && namedViewNotes.has(channel.target_path) ? undefined : SURFACE_PAGES[kind];
  if (Page) return <Page channel={channel} />;
  const named = kind === 'home' ? namedViewNotes.get(channel.target_path) : undefined;
  return (
    <div className="surface-placeholder">
      <h2>{named ? channel.label : SURFACES[kind].label}</h2>
      <p>{named ?? WHAT_IT_HOLDS[kind]}</p>
    </div>
  );
}
