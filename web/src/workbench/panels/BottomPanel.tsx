// The panel under the editor: the server log, a terminal in the open
// project, and the project's script runs. The terminal is started on its
// first visit and kept while the panel is shown, so switching tabs does not
// end the shell.
import { useMemo, useState, type ReactNode } from 'react';
import { RotateCcw } from 'lucide-react';
import { useApp } from '../../services/app';
import { ServerLog } from './ServerLog';
import { TerminalView } from '../../ui/TerminalView';
import { ScriptsPanel } from './ScriptsPanel';

type Tab = 'log' | 'terminal' | 'scripts';

function BottomTabs({ tab, setTab }: { tab: Tab; setTab: (t: Tab) => void }) {
  return (
    <div className="bottom-tabs" role="tablist" aria-label="Bottom panel">
      {(
        [
          ['log', 'Server log'],
          ['terminal', 'Terminal'],
          ['scripts', 'Scripts'],
        ] as const
      ).map(([id, label]) => (
        <button key={id} role="tab" aria-selected={tab === id} className={tab === id ? 'active' : ''} onClick={() => setTab(id)}>
          {label}
        </button>
      ))}
    </div>
  );
}

function TerminalPanel({ height, tabs, hidden }: { height?: number; tabs: ReactNode; hidden: boolean }) {
  const project = useApp((s) => s.project);
  const [session, setSession] = useState(0);
  // a new target object starts a new shell
  const target = useMemo(() => ({ cwd: project?.path ?? null, session }), [project?.path, session]);
  return (
    <section className="server-log terminal-panel" aria-label="Terminal" style={height ? { height } : undefined} hidden={hidden}>
      <header className="panel-header">
        {tabs}
        <span className="panel-count">{project ? (project.label ?? project.path.split('/').pop()) : ''}</span>
        <button className="icon-button" aria-label="New terminal" title="New terminal" onClick={() => setSession((n) => n + 1)}>
          <RotateCcw size={13} />
        </button>
      </header>
      <TerminalView key={session} target={target} />
    </section>
  );
}

export function BottomPanel({ height }: { height?: number }) {
  const [tab, setTab] = useState<Tab>('log');
  const [terminalOpened, setTerminalOpened] = useState(false);
  const choose = (t: Tab) => {
    if (t === 'terminal') setTerminalOpened(true);
    setTab(t);
  };
  const tabs = <BottomTabs tab={tab} setTab={choose} />;
  return (
    <>
      <ServerLog height={height} tabs={tabs} hidden={tab !== 'log'} />
      {terminalOpened && <TerminalPanel height={height} tabs={tabs} hidden={tab !== 'terminal'} />}
      {tab === 'scripts' && (
        // attachments are kept only while the list is shown
        <section className="server-log scripts-panel" aria-label="Scripts" style={height ? { height } : undefined}>
          <header className="panel-header">{tabs}</header>
          <ScriptsPanel />
        </section>
      )}
    </>
  );
}
