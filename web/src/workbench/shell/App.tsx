import { useApp, WORKSPACES, type WorkspaceId } from '../../services/app';
import { inDesktopApp } from '../../platform/bridge';
import { Cards } from '../../ui/Cards';
import { InfoWidget } from '../panels/InfoWidget';
import { CodeWorkspace } from './CodeWorkspace';
import { ResizeHandles, TitleBar } from './TitleBar';
import { ErrorBoundary } from '../../ui/ErrorBoundary';
import { useShortcuts } from './shortcuts';
import { OpenProjectDialog } from './OpenProject';
import { ExternalFileDialog } from './ExternalFile';
import { ProjectDialogs } from './ProjectActions';
import { MediaWorkspace } from '../../workspaces/media/MediaWorkspace';
import { ThreeDWorkspace } from '../../workspaces/three-d/ThreeDWorkspace';
import { VideoWorkspace } from '../../workspaces/video/VideoWorkspace';
import { DesignWorkspace } from '../../workspaces/design/DesignWorkspace';
import { CompanionWorkspace } from '../../workspaces/agent/CompanionWorkspace';
import { ThemeRegions } from '../settings/theme/ThemeRegions';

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
      {/* in the layout, above the workspaces: it pushes them down instead of covering their controls */}
      {info && <InfoWidget />}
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
      <Cards />
      <ThemeRegions />
      <OpenProjectDialog />
      <ExternalFileDialog />
      <ProjectDialogs />
      <ResizeHandles />
    </div>
  );
}
