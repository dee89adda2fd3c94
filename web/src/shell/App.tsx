import { Sparkles } from 'lucide-react';
import { useApp, WORKSPACES, type WorkspaceId } from '../state/app';
import { inDesktopApp } from '../platform/bridge';
import { Cards } from '../panels/Cards';
import { InfoWidget } from '../panels/InfoWidget';
import { CodeWorkspace } from './CodeWorkspace';
import { ResizeHandles, TitleBar } from './TitleBar';
import { ErrorBoundary } from './ErrorBoundary';
import { useShortcuts } from './shortcuts';
import { OpenProjectDialog } from './OpenProject';

const WORKSPACE_NOTES: Record<Exclude<WorkspaceId, 'code'>, string> = {
  media: 'Pictures and videos generated through your image providers, and the gallery.',
  'three-d': 'Scenes, models, materials, UV unwrapping and animation.',
  video: 'A bin of clips, a timeline, and export through the server.',
  design: 'Frames and layers of a design document.',
  companion: "The studio's own agent, in the whole window.",
};

function Workspace({ id }: { id: WorkspaceId }) {
  if (id === 'code') return <CodeWorkspace />;
  const label = WORKSPACES.find((w) => w.id === id)!.label;
  return (
    <div className="workspace-placeholder">
      <Sparkles size={26} strokeWidth={1.3} aria-hidden="true" />
      <h2>{label}</h2>
      <p>{WORKSPACE_NOTES[id]}</p>
    </div>
  );
}

export function App() {
  const workspace = useApp((s) => s.workspace);
  const visited = useApp((s) => s.visited);
  const info = useApp((s) => s.panels.info);
  useShortcuts();
  const desktop = inDesktopApp();
  return (
    <div className={`app${desktop ? ' in-desktop' : ''}`}>
      <TitleBar />
      <div className="workspaces">
        {visited.map((id) => (
          // Built on the first visit, then kept (hidden) so switching back keeps its state.
          <section key={id} className="workspace" hidden={id !== workspace} aria-label={WORKSPACES.find((w) => w.id === id)?.label}>
            <ErrorBoundary>
              <Workspace id={id} />
            </ErrorBoundary>
          </section>
        ))}
      </div>
      {info && <InfoWidget />}
      <Cards />
      <OpenProjectDialog />
      <ResizeHandles />
    </div>
  );
}
