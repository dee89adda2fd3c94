import { useEffect } from 'react';
import { FolderOpen } from 'lucide-react';
import { startBufferRechecks } from '../../workspaces/code/buffers';
import { ContextMenuHost } from '../../workspaces/code/ContextMenu';
import { LocationPickerHost } from '../../workspaces/code/LocationPicker';
import { FileFinder, useCodeShortcuts } from '../../workspaces/code/FileFinder';
import { SURFACES, useApp, type Channel, type SurfaceKind } from '../../services/app';
import { Explorer } from '../../workspaces/code/Explorer';
import { FileView } from '../../workspaces/code/FileView';
import { useJumpKeys } from '../../workspaces/code/jumpKeys';
import { CodeGraph } from '../../workspaces/code/CodeGraph';
import { CheckpointsView } from '../../workspaces/code/CheckpointsView';
import { CHECKPOINTS_TARGET } from '../../workspaces/code/openCheckpoints';
import { BottomPanel } from '../panels/BottomPanel';
import { Tabs } from './Tabs';
import { SurfaceView } from './Surface';
import { ErrorBoundary } from '../../ui/ErrorBoundary';
import { Splitter, usePanelSize } from '../../ui/Splitter';
import { AgentPanel } from '../../workspaces/agent/AgentPanel';
import { PluginPage } from '../plugins/PluginPage';
import { NOT_ANSWERING, reachText, refusedTitle, useServerReach } from '../boot/serverCheck';
import { showOpenProjectDialog } from './OpenProject';

function ChannelView({ channel }: { channel: Channel }) {
  const graphOn = useApp((s) => s.graphOn);
  // A file's tab is named by its path, which another project may hold too: the
  // editor of one project's file is never the other's, and starts again on it.
  const project = useApp((s) => s.project?.path ?? null);
  if (channel.target_type in SURFACES) return <SurfaceView kind={channel.target_type as SurfaceKind} channel={channel} />;
  if (channel.target_type === 'file' && channel.view_mode === 'code') return <FileView key={project} path={channel.target_path} channel={channel.id} />;
  if (channel.target_type === CHECKPOINTS_TARGET) return <CheckpointsView />;
  if (!graphOn) {
    return (
      <div className="surface-placeholder">
        <h2>{channel.label}</h2>
        <p>The 3D graph is off. Turn it on from the 3D menu.</p>
      </div>
    );
  }
  return <CodeGraph channel={channel} />;
}

function StartView() {
  const project = useApp((s) => s.project);
  const reach = useServerReach();
  if (!project && reach !== 'answers') {
    return (
      <div className="start-view">
        <h2>{reach === 'refused' ? refusedTitle() : NOT_ANSWERING}</h2>
        <p>{reachText(reach)}</p>
      </div>
    );
  }
  return (
    <div className="start-view">
      <FolderOpen size={28} strokeWidth={1.4} aria-hidden="true" />
      <h2>{project ? 'Open a file from the explorer' : 'No project is open'}</h2>
      <p>{project ? 'Files open here as code; folders open as a graph of what depends on what.' : 'Open a folder to index it and explore its code.'}</p>
      {!project && (
        <button className="text-button primary" onClick={() => showOpenProjectDialog()}>
          Open folder…
        </button>
      )}
    </div>
  );
}

function Navigation() {
  const channels = useApp((s) => s.channels);
  return (
    <aside className="navigation" aria-label="Navigation">
      <header className="panel-header">
        <span className="panel-title">Navigation</span>
      </header>
      {channels.length ? (
        channels.map((c) => (
          <div key={c.id} className="nav-row">
            {c.label}
          </div>
        ))
      ) : (
        <div className="empty-note">Nothing open yet.</div>
      )}
    </aside>
  );
}

export function CodeWorkspace() {
  const panels = useApp((s) => s.panels);
  const side = useApp((s) => s.agentSide);
  const channels = useApp((s) => s.channels);
  const activeId = useApp((s) => s.activeChannel);
  const active = channels.find((c) => c.id === activeId) ?? null;
  const explorerWidth = usePanelSize('explorer');
  const logHeight = usePanelSize('log');
  useEffect(startBufferRechecks, []);
  useCodeShortcuts();
  useJumpKeys();
  return (
    <div className="code-workspace">
      {panels.agent && side === 'left' && (
        <>
          <AgentPanel />
          <Splitter panel="agent" sign={1} />
        </>
      )}
      {panels.explorer && (
        <>
          <Explorer width={explorerWidth} />
          <Splitter panel="explorer" sign={1} />
        </>
      )}
      <div className="center-column">
        <Tabs />
        <main className="channel-view">
          {active?.target_type !== 'plugin' && <ErrorBoundary key={active?.id ?? 'none'}>{active ? <ChannelView channel={active} /> : <StartView />}</ErrorBoundary>}
          {/* Plugin pages stay mounted behind other tabs so they keep their state. */}
          {channels
            .filter((c) => c.target_type === 'plugin')
            .map((c) => (
              <div key={c.id} className="plugin-keep" hidden={c.id !== active?.id}>
                <ErrorBoundary>
                  <PluginPage key={c.target_path} target={c.target_path} front={c.id === active?.id} />
                </ErrorBoundary>
              </div>
            ))}
        </main>
        {panels.log && <Splitter panel="log" sign={-1} vertical />}
        {/* kept while hidden, so hiding the panel ends no terminal */}
        <BottomPanel height={logHeight} shown={panels.log} />
      </div>
      {panels.navigation && <Navigation />}
      {panels.agent && side === 'right' && (
        <>
          <Splitter panel="agent" sign={-1} />
          <AgentPanel />
        </>
      )}
      <ContextMenuHost />
      <LocationPickerHost />
      <FileFinder />
    </div>
  );
}
