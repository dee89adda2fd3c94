// The panel under the editor: the server log, the terminals of the open
// project, and the project's script runs. Terminals are tabs, each a shell
// of its own on its own socket; they are started when asked for and kept
// while the panel is shown, so switching tabs ends no shell.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { Plus, X } from 'lucide-react';
import { useApp } from '../../services/app';
import { readStorage, writeStorage } from '../../platform/storage';
import { ServerLog } from './ServerLog';
import { TerminalView, type TerminalStatus, type TerminalTarget } from '../../ui/TerminalView';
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

/**
 * One terminal tab and the folder its shell runs in (null: the home folder). `ended`: the tab came
 * back with a reload, its shell gone with the page before; it says so and waits for its restart.
 */
interface TerminalTab {
  id: number;
  label: string;
  status: TerminalStatus;
  folder: string | null;
  /** the terminal's own (a new target object would start a new terminal) */
  target: TerminalTarget;
  ended?: string;
}

/**
 * The terminals this tab of the browser had open, kept in its session
 * storage with the folder each was started in (none: the home folder). The
 * server ends a shell when its socket goes, so after a reload they are shown
 * as ended, never started again by themselves; each restarts in its folder.
 * A list kept without folders (an older page) restarts in the open project.
 */
const KEPT_TERMINALS = 'quorvane.terminals';

const ENDED_NOTE = 'This terminal ended with the reload: the server ends a shell, and whatever runs in it, when its page goes away.';

interface KeptTerminal {
  id: number;
  label: string;
  cwd?: string | null;
}

function keptTerminals(open: string | null): TerminalTab[] {
  let kept: unknown;
  try {
    kept = JSON.parse(readStorage('session', KEPT_TERMINALS) ?? '[]');
  } catch {
    return [];
  }
  if (!Array.isArray(kept)) return [];
  return kept
    .filter((t): t is KeptTerminal => typeof t?.id === 'number' && typeof t?.label === 'string')
    .map((t) => {
      const folder = typeof t.cwd === 'string' || t.cwd === null ? t.cwd : open;
      return { id: t.id, label: t.label, status: 'closed', folder, target: { cwd: folder }, ended: ENDED_NOTE };
    });
}

/**
 * Where a live terminal runs when that is not the open project: a project opened since keeps the
 * shells it finds (their programs run on), so their tabs say whose folder they are in.
 */
function elsewhere(t: TerminalTab, open: string | null): { name: string; title: string } | null {
  if (t.target.script || t.folder === open) return null;
  const folder = t.folder;
  const name = folder ? (folder.replace(/\/+$/, '').split('/').pop() ?? folder) : 'home';
  const where = folder ?? 'the home folder';
  return { name, title: `${t.label} runs in ${where}, not in the open project` };
}

/** Whether `folder` is `root` or lies below it (neither null). */
function inFolder(folder: string | null, root: string | null): boolean {
  return folder !== null && root !== null && (folder === root || folder.startsWith(`${root.replace(/\/+$/, '')}/`));
}

const CLOSE_QUESTION = 'End this terminal and whatever runs in it?';

/**
 * `behind`: another tab of the panel is shown. The terminals then lie unseen under it, at its size,
 * so a window resized meanwhile resizes them too and their programs see the new size at once.
 */
function TerminalPanel({ height, tabs, hidden, behind }: { height?: number; tabs: ReactNode; hidden: boolean; behind: boolean }) {
  const project = useApp((s) => s.project);
  const cwd = project?.path ?? null;
  // each terminal keeps the folder it was started in (a new target object would start a new shell)
  const fresh = (id: number): TerminalTab => ({ id, label: `Terminal ${id}`, status: 'connecting', folder: cwd, target: { cwd, project: cwd } });
  const [terminals, setTerminals] = useState<TerminalTab[]>(() => {
    const kept = keptTerminals(cwd);
    // the first visit opens one; terminals that ended with a reload wait for "New terminal"
    return kept.length ? kept : [fresh(1)];
  });
  const [activeId, setActiveId] = useState(() => terminals[0]?.id ?? 0);
  // A click on a terminal's tab hands it the keys; a tab chosen from the keyboard keeps them, so Tab
  // still leaves the strip (a terminal takes Tab for the shell).
  const [focusAsk, setFocusAsk] = useState({ id: 0, n: 0 });
  // the strip scrolls when the tabs do not fit: the chosen one (a new one too) is kept in sight
  const strip = useRef<HTMLDivElement>(null);
  useEffect(() => {
    strip.current?.querySelector<HTMLElement>('.terminal-tab.active')?.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  }, [activeId, hidden, behind]);
  // Closing the project ends its terminals, as closing their tabs would: none is left running in
  // a folder of a project no longer open. Another project opened keeps them (their tabs say where).
  const shownProject = useRef(cwd);
  useEffect(() => {
    const closed = shownProject.current;
    shownProject.current = cwd;
    if (closed === null || cwd !== null) return;
    setTerminals((list) => (list.some((t) => inFolder(t.folder, closed)) ? list.filter((t) => !inFolder(t.folder, closed)) : list));
  }, [cwd]);
  useEffect(() => {
    if (!terminals.some((t) => t.id === activeId)) setActiveId(terminals[0]?.id ?? 0);
  }, [terminals, activeId]);
  useEffect(() => {
    writeStorage('session', KEPT_TERMINALS, JSON.stringify(terminals.map(({ id, label, folder }): KeptTerminal => ({ id, label, cwd: folder }))));
  }, [terminals]);
  const add = () => {
    const id = Math.max(0, ...terminals.map((t) => t.id)) + 1;
    setTerminals((list) => [...list, fresh(id)]);
    setActiveId(id);
  };
  const close = (terminal: TerminalTab) => {
    const live = terminal.status === 'open' || terminal.status === 'connecting';
    if (live && !window.confirm(CLOSE_QUESTION)) return;
    const rest = terminals.filter((t) => t.id !== terminal.id);
    setTerminals(rest);
    if (activeId === terminal.id) {
      const at = terminals.findIndex((t) => t.id === terminal.id);
      setActiveId((rest[Math.min(at, rest.length - 1)] ?? { id: 0 }).id);
    }
  };
  // The server starts a shell only under the open project (in its root when the folder asked for lies
  // elsewhere; in the home folder with no project open): a restart starts there, and the tab says so.
  // It names the project the page shows, so a shell asked for once another was opened is refused.
  const openNow = useRef(cwd);
  openNow.current = cwd;
  const restartFolder = useCallback((id: number, folder: string | null) => {
    const open = openNow.current;
    const now = inFolder(folder, open) ? folder : open;
    setTerminals((list) => list.map((t) => (t.id === id && t.folder !== now ? { ...t, folder: now } : t)));
    return { cwd: now, project: open };
  }, []);
  const heard = useCallback((id: number, status: TerminalStatus) => setTerminals((list) => list.map((t) => (t.id === id && t.status !== status ? { ...t, status } : t))), []);
  return (
    <section className={`server-log terminal-panel${behind ? ' behind' : ''}`} aria-label="Terminal" style={height ? { height } : undefined} hidden={hidden}>
      <header className="panel-header">
        {tabs}
        <div className="terminal-tabs" role="tablist" aria-label="Terminals" ref={strip}>
          {terminals.map((t) => {
            const away = elsewhere(t, cwd);
            return (
              <div key={t.id} className={`terminal-tab${t.id === activeId ? ' active' : ''}${t.status === 'open' || t.status === 'connecting' ? '' : ' ended'}`}>
                <button
                  role="tab"
                  aria-selected={t.id === activeId}
                  aria-label={away ? `${t.label} in ${away.name}` : undefined}
                  title={t.status === 'open' ? (away?.title ?? t.label) : `${t.label} (ended)`}
                  onClick={(e) => {
                    setActiveId(t.id);
                    if (e.detail > 0) setFocusAsk(({ n }) => ({ id: t.id, n: n + 1 }));
                  }}
                >
                  {t.label}
                  {away && <span className="terminal-tab-folder"> · {away.name}</span>}
                </button>
                <button className="icon-button" aria-label={`Close ${t.label}`} title={`Close ${t.label}`} onClick={() => close(t)}>
                  <X size={11} aria-hidden="true" />
                </button>
              </div>
            );
          })}
        </div>
        <span className="panel-count">{project ? (project.label ?? project.path.split('/').pop()) : ''}</span>
        <button className="icon-button" aria-label="New terminal" title="New terminal" onClick={add}>
          <Plus size={13} aria-hidden="true" />
        </button>
      </header>
      {terminals.length > 0 && (
        // The terminals lie over each other and the ones not chosen are only made invisible: each keeps
        // the panel's size, so a window resized while it is not shown resizes it too and its program
        // sees the new size at once (a terminal taken out of the layout could not be measured).
        <div className="terminal-stack">
          {terminals.map((t) => (
            <div key={t.id} className="terminal-slot" hidden={t.id !== activeId}>
              <TerminalView
                target={t.target}
                label={t.label}
                endedBefore={t.ended}
                restartFolder={(folder) => restartFolder(t.id, folder)}
                onStatus={(status) => heard(t.id, status)}
                focusAsk={focusAsk.id === t.id ? focusAsk.n : 0}
                shown={!hidden && !behind && t.id === activeId}
              />
            </div>
          ))}
        </div>
      )}
      {!terminals.length && (
        <div className="terminal-view terminal-none">
          <div className="empty-note">
            No terminal is open.{' '}
            <button className="text-button" onClick={add}>
              New terminal
            </button>
          </div>
        </div>
      )}
    </section>
  );
}

/**
 * `shown` false hides the panel (View → Panels) without ending anything in
 * it: its terminals keep their shells until the page goes.
 */
export function BottomPanel({ height, shown = true }: { height?: number; shown?: boolean }) {
  const [tab, setTab] = useState<Tab>('log');
  const [terminalOpened, setTerminalOpened] = useState(false);
  const choose = (t: Tab) => {
    if (t === 'terminal') setTerminalOpened(true);
    setTab(t);
  };
  const tabs = <BottomTabs tab={tab} setTab={choose} />;
  return (
    <div className="bottom-panels">
      <ServerLog height={height} tabs={tabs} hidden={!shown || tab !== 'log'} />
      {terminalOpened && <TerminalPanel height={height} tabs={tabs} hidden={!shown} behind={shown && tab !== 'terminal'} />}
      {shown && tab === 'scripts' && (
        // attachments are kept only while the list is shown
        <section className="server-log scripts-panel" aria-label="Scripts" style={height ? { height } : undefined}>
          <header className="panel-header">{tabs}</header>
          <ScriptsPanel />
        </section>
      )}
    </div>
  );
}
