import { useApp, WORKSPACES, type WorkspaceId } from '../state/app';
import { inDesktopApp } from '../platform/bridge';
import { Cards } from '../panels/Cards';
import { InfoWidget } from '../panels/InfoWidget';
import { CodeWorkspace } from './CodeWorkspace';
import { ResizeHandles, TitleBar } from './TitleBar';
import { ErrorBoundary } from './ErrorBoundary';
import { useShortcuts } from './shortcuts';
import { OpenProjectDialog } from './OpenProject';
import { ProjectDialogs } from './ProjectActions';
import { MediaWorkspace } from '../media/MediaWorkspace';
import { ThreeDWorkspace } from '../three-d/ThreeDWorkspace';
import { VideoWorkspace } from '../video/VideoWorkspace';
import { DesignWorkspace } from '../design/DesignWorkspace';
import { CompanionWorkspace } from '../companion/CompanionWorkspace';
import { ThemeRegions } from '../theme/ThemeRegions';

function Workspace({ id }: { id: WorkspaceId }) {
  switch (id) {
    case 'code':
      return <CodeWorkspace />;
    case 'media':
      return <MediaWorkspace />;
    case 'three-d':
      return <ThreeDWorkspace />;
    case 'video':
      return <VideoWorkspace />;
    case 'design':
      return <DesignWorkspace />;
    case 'companion':
      return <CompanionWorkspace />;
  }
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
      <ThemeRegions />
      <OpenProjectDialog />
      <ProjectDialogs />
      <ResizeHandles />
    </div>
  );
}
