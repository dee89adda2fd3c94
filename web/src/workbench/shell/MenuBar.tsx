import { useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type ReactNode } from 'react';
import { Check } from 'lucide-react';
import { useStore } from 'zustand';
import { useApp, WORKSPACES } from '../../services/app';
import { accountStore } from '../../platform/account';
import { refreshProject, reindexShownProject } from '../../services/project';
import { closeCard, showCard } from '../../services/cards';
import { checkProjectFolder, projectFolderStore } from '../../services/projectFolder';
import { AUTO_SWITCH, openNamedView, openSurface, openTestingLab, placeAgentPanel, recordScreen, switchGraph, switchWorkspace, toggleFullScreen, togglePanel } from '../../services/actions';
import { recorderStore } from '../../services/recorder';
import { openProjectAction, previewStore, readRunningPreviews, removeProject, startPreview, stopPreview } from './ProjectActions';
import { openCheckpoints } from '../../workspaces/code/openCheckpoints';
import { openPluginSurface, pluginSurfaces } from '../../services/plugins/pluginSurfaces';
import { runShortcut, shortcutLabel } from './shortcuts';
import { useMonitorCount } from '../surfaces/monitor/monitorFeed';
import { closeProject, listProjects, openProject as openProjectAt, type ProjectEntry } from '../../platform/api/projects';
import { logOnce } from '../../services/failures';
import { keepPreference } from '../../services/preferences';
import { reason } from '../../base/reason';
import { showOpenProjectDialog } from './OpenProject';
import { showExternalFileDialog } from './ExternalFile';
import { whereNamesakesAre } from './recentNames';

export type MenuEntry =
  | { kind: 'item'; label: string; detail?: string; title?: string; shortcut?: string; disabled?: boolean; badge?: number; run?: () => void }
  | { kind: 'check'; label: string; checked: boolean; shortcut?: string; run: () => void }
  | { kind: 'group'; label: string }
  | { kind: 'separator' };

interface Menu {
  label: string;
  entries: MenuEntry[];
}

async function closeOpenProject(): Promise<void> {
  try {
    await closeProject();
    await refreshProject();
  } catch (error) {
    showCard({ key: 'project-close', tone: 'warning', title: 'The project did not close', text: reason(error), actions: [{ label: 'Retry', run: () => void closeOpenProject() }] });
  }
}

// The open project's folder gone (renamed, moved or deleted while open): a
// card says so until it is back or another project is open, with the ways on.
function useProjectFolderCard(): string | null {
  const gone = useStore(projectFolderStore, (s) => s.gone);
  const shown = useRef<string | null>(null);
  useEffect(() => {
    if (gone) {
      shown.current = gone;
      showCard({
        key: 'project-folder',
        tone: 'error',
        title: 'The project folder is gone',
        text: `${gone} was renamed, moved or deleted. Nothing can be saved into it until it is back: open the project at its new place, or close it.`,
        actions: [
          { label: 'Open folder…', run: () => showOpenProjectDialog() },
          { label: 'Close project', run: () => void closeOpenProject() },
          { label: 'Look again', run: () => void checkProjectFolder() },
        ],
      });
      return;
    }
    closeCard('project-folder');
    if (shown.current) showCard({ key: 'project-folder-back', tone: 'success', title: 'The project folder is back', text: shown.current, lifetime: 4000 });
    shown.current = null;
  }, [gone]);
  return gone;
}

function useRecentProjects(open: boolean): ProjectEntry[] {
  const [list, setList] = useState<ProjectEntry[]>([]);
  useEffect(() => {
    if (!open) return;
    listProjects()
      .then((l) => setList(Array.isArray(l) ? l : []))
      // without the list the menu shows no recent projects
      .catch((e: unknown) => {
        logOnce('project menu: the recent projects were not read', e);
        setList([]);
      });
  }, [open]);
  return list;
}

async function openProject(path: string) {
  try {
    await openProjectAt(path);
    await refreshProject();
  } catch (error) {
    showCard({ key: 'project-open', tone: 'error', title: 'The project did not open', text: error instanceof Error ? error.message : String(error) });
  }
}

export function useMenus(projectMenuOpen: boolean): Menu[] {
  const project = useApp((s) => s.project);
  const workspace = useApp((s) => s.workspace);
  const panels = useApp((s) => s.panels);
  const agentSide = useApp((s) => s.agentSide);
  const graphOn = useApp((s) => s.graphOn);
  const fullscreen = useApp((s) => s.fullscreen);
  const monitorNew = useApp((s) => s.monitorNew);
  useMonitorCount();
  const dev = useStore(accountStore, (s) => s.user?.is_quorvane_dev === true);
  const recording = useStore(recorderStore, (s) => s.phase);
  const recent = useRecentProjects(projectMenuOpen);
  const folderGone = useProjectFolderCard();
  const plugins = useStore(pluginSurfaces, (s) => s.surfaces);
  const autoSwitch = useApp((s) => s.preferences?.[AUTO_SWITCH] === true);
  const preview = useStore(previewStore);
  useEffect(() => {
    if (projectMenuOpen) readRunningPreviews();
  }, [projectMenuOpen]);

  const projectName = project ? project.label || project.path.split('/').pop() || project.path : 'No project';
  const others = recent.filter((p) => p.path !== project?.path).slice(0, 8);
  const projectEntries: MenuEntry[] = [
    { kind: 'item', label: projectName, detail: folderGone && folderGone === project?.path ? 'its folder is gone' : undefined, disabled: true },
    ...(project?.plugin ? [{ kind: 'group', label: 'Quorvane plugin project' } as MenuEntry] : []),
    { kind: 'separator' },
    { kind: 'item', label: 'Open folder…', run: () => showOpenProjectDialog() },
    { kind: 'item', label: 'Open a file outside the project…', run: () => showExternalFileDialog() },
    {
      kind: 'item',
      label: 'Reindex',
      disabled: !project,
      run: () =>
        void reindexShownProject(60_000)
          .then(() => showCard({ key: 'reindex', tone: 'success', title: 'Reindexed', text: projectName, lifetime: 4000 }))
          .catch((e: unknown) => showCard({ key: 'reindex', tone: 'error', title: 'Reindex failed', text: e instanceof Error ? e.message : String(e) })),
    },
    { kind: 'item', label: 'Checkpoints', disabled: !project, run: openCheckpoints },
    preview
      ? { kind: 'item', label: `Stop live preview (${preview.port})`, run: () => void stopPreview() }
      : { kind: 'item', label: 'Start live preview', disabled: !project, run: () => void startPreview() },
    { kind: 'item', label: 'Versions and releases…', disabled: !project, run: () => openProjectAction('version') },
    { kind: 'separator' },
    { kind: 'item', label: 'Rename project…', disabled: !project, run: () => openProjectAction('rename') },
    { kind: 'item', label: 'Close project', disabled: !project, run: () => void closeOpenProject() },
    { kind: 'item', label: 'Remove from project list…', disabled: !project, run: () => project && void removeProject(project.path, projectName) },
  ];
  if (others.length) {
    projectEntries.push({ kind: 'group', label: 'Recent projects' });
    const recentName = (p: ProjectEntry) => p.label || p.path;
    const where = whereNamesakesAre(others, recentName);
    for (const p of others) projectEntries.push({ kind: 'item', label: recentName(p), detail: where.get(p.path), title: p.path, run: () => void openProject(p.path) });
  }

  const studio: MenuEntry[] = WORKSPACES.filter((w) => !w.dev || dev)
    .filter((w) => w.id !== 'companion')
    .map((w) => ({ kind: 'check', label: w.label, checked: workspace === w.id, run: () => switchWorkspace(w.id) }));
  if (dev) {
    studio.push({ kind: 'item', label: 'Companion', run: () => switchWorkspace('companion') });
    studio.push({ kind: 'group', label: 'Studio settings' });
    studio.push({
      kind: 'check',
      label: 'Auto switch',
      checked: autoSwitch,
      run: () => {
        const value = !autoSwitch;
        keepPreference(AUTO_SWITCH, value, 'Auto switch');
      },
    });
  }

  const monitorLabel = monitorNew > 0 ? `User Monitor — ${monitorNew} new above priority 70` : 'User Monitor';
  const workspaceMenu: MenuEntry[] = [
    { kind: 'item', label: 'Home', run: () => openSurface('home') },
    { kind: 'item', label: 'Project Manager', run: () => openSurface('myAgents') },
    { kind: 'item', label: 'Task Manager', run: () => openSurface('tasks') },
    { kind: 'item', label: 'Agent Composer', run: () => openSurface('agent') },
    { kind: 'item', label: monitorLabel, badge: monitorNew || undefined, run: () => openSurface('monitor') },
    { kind: 'item', label: 'Scripts', run: () => openNamedView('Scripts') },
    { kind: 'item', label: 'API', run: () => openNamedView('API') },
    ...plugins.map((p): MenuEntry => ({ kind: 'item', label: p.name, run: () => openPluginSurface(p) })),
  ];
  if (dev) {
    workspaceMenu.push({ kind: 'separator' });
    workspaceMenu.push({ kind: 'item', label: 'Plugins', shortcut: shortcutLabel('plugins'), run: () => runShortcut('plugins') });
    workspaceMenu.push({ kind: 'item', label: 'Statistics', run: () => openNamedView('Statistics') });
    workspaceMenu.push({ kind: 'item', label: 'Testing Lab', run: openTestingLab });
    workspaceMenu.push({ kind: 'item', label: 'UI Event Bench', run: () => openNamedView('UI Event Bench') });
  }

  return [
    { label: 'Project', entries: projectEntries },
    { label: 'Studio', entries: studio },
    { label: 'Workspace', entries: workspaceMenu },
    {
      label: 'View',
      entries: [
        { kind: 'group', label: 'Panels' },
        { kind: 'check', label: 'Explorer panel', checked: panels.explorer, shortcut: shortcutLabel('explorer'), run: () => togglePanel('explorer') },
        { kind: 'check', label: 'Agent panel', checked: panels.agent, shortcut: shortcutLabel('agent'), run: () => togglePanel('agent') },
        { kind: 'check', label: 'Navigation', checked: panels.navigation, shortcut: shortcutLabel('navigation'), run: () => togglePanel('navigation') },
        { kind: 'check', label: 'Info', checked: panels.info, run: () => togglePanel('info') },
        { kind: 'check', label: 'Server log', checked: panels.log, run: () => togglePanel('log') },
        { kind: 'separator' },
        {
          kind: 'item',
          label: agentSide === 'right' ? 'Agent panel on the left' : 'Agent panel on the right',
          run: () => placeAgentPanel(agentSide === 'right' ? 'left' : 'right'),
        },
      ],
    },
    { label: '3D', entries: [{ kind: 'check', label: 'Toggle 3D graph on/off', checked: graphOn, run: () => switchGraph(!graphOn) }] },
    { label: 'Window', entries: [{ kind: 'check', label: 'Full screen', checked: fullscreen, run: () => void toggleFullScreen() }] },
    { label: 'Memory', entries: [{ kind: 'item', label: 'Memory', run: () => openSurface('memory') }] },
    {
      label: 'Application',
      entries: [
        { kind: 'item', label: 'Theme', run: () => openSurface('theme') },
        { kind: 'item', label: recording === 'recording' ? 'Stop recording' : 'Record the screen', run: recordScreen },
        { kind: 'item', label: 'Settings', run: () => openSurface('settings') },
      ],
    },
  ];
}

function EntryRow({ entry, close }: { entry: MenuEntry; close: () => void }): ReactNode {
  switch (entry.kind) {
    case 'separator':
      return <div role="separator" className="menu-separator" />;
    case 'group':
      return <div className="menu-group">{entry.label}</div>;
    case 'check':
      return (
        <button
          role="menuitemcheckbox"
          aria-checked={entry.checked}
          tabIndex={-1}
          className="menu-entry"
          onClick={() => {
            close();
            entry.run();
          }}
        >
          <span className="menu-check">{entry.checked && <Check size={13} />}</span>
          <span className="menu-label">{entry.label}</span>
          {entry.shortcut && <span className="menu-shortcut">{entry.shortcut}</span>}
        </button>
      );
    case 'item':
      return (
        <button
          role="menuitem"
          tabIndex={-1}
          className="menu-entry"
          title={entry.title}
          aria-disabled={entry.disabled || undefined}
          disabled={entry.disabled}
          onClick={() => {
            close();
            entry.run?.();
          }}
        >
          <span className="menu-check" />
          <span className="menu-label">{entry.label}</span>
          {entry.detail && (
            <>
              {' '}
              <span className="menu-detail">{entry.detail}</span>
            </>
          )}
          {entry.badge ? <span className="menu-badge">{entry.badge}</span> : null}
          {entry.shortcut && <span className="menu-shortcut">{entry.shortcut}</span>}
        </button>
      );
  }
}

/** The entries of an open menu that take the focus, in order (disabled ones are passed over). */
function menuItems(popup: HTMLElement | null): HTMLElement[] {
  return popup ? [...popup.querySelectorAll<HTMLElement>('[role="menuitem"]:not(:disabled), [role="menuitemcheckbox"]:not(:disabled)')] : [];
}

type FocusWanted = 'first' | 'last' | null;

/**
 * The menu bar, by pointer and by keys as menus go: Left and Right move along
 * the bar (to the next menu's first entry while one is open), Down, Enter or
 * Space opens a menu on its first entry and Up on its last; inside, Up and
 * Down move (round the ends), Home and End jump, Escape closes and hands the
 * focus back to the menu's title, Tab closes and moves on.
 */
export function MenuBar() {
  const [open, setOpen] = useState<string | null>(null);
  const [current, setCurrent] = useState(0);
  const menus = useMenus(open === 'Project');
  const bar = useRef<HTMLDivElement>(null);
  const popup = useRef<HTMLDivElement>(null);
  const titles = useRef<(HTMLButtonElement | null)[]>([]);
  const openedByHover = useRef<string | null>(null);
  const focusWanted = useRef<FocusWanted>(null);

  const openAt = (index: number, focus: 'first' | 'last') => {
    const at = (index + menus.length) % menus.length;
    setCurrent(at);
    if (menus[at]!.label === open) {
      // open already (by the pointer): the focus goes in at once
      const items = menuItems(popup.current);
      (focus === 'last' ? items.at(-1) : items[0])?.focus();
      return;
    }
    focusWanted.current = focus;
    setOpen(menus[at]!.label);
  };
  const closeToTitle = () => {
    const at = menus.findIndex((m) => m.label === open);
    setOpen(null);
    if (at >= 0) titles.current[at]?.focus();
  };

  useEffect(() => {
    if (!open) return;
    const wanted = focusWanted.current;
    focusWanted.current = null;
    if (!wanted) return;
    const items = menuItems(popup.current);
    (wanted === 'first' ? items[0] : items.at(-1))?.focus();
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: PointerEvent) => {
      if (!bar.current?.contains(e.target as Node)) setOpen(null);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      if (bar.current?.contains(document.activeElement)) closeToTitle();
      else setOpen(null);
    };
    window.addEventListener('pointerdown', onDown);
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('pointerdown', onDown);
      window.removeEventListener('keydown', onKey);
    };
  });

  const onTitleKey = (index: number, e: ReactKeyboardEvent) => {
    const move: Record<string, () => void> = {
      ArrowRight: () => (open ? openAt(index + 1, 'first') : focusTitle(index + 1)),
      ArrowLeft: () => (open ? openAt(index - 1, 'first') : focusTitle(index - 1)),
      Home: () => focusTitle(0),
      End: () => focusTitle(menus.length - 1),
      ArrowDown: () => openAt(index, 'first'),
      Enter: () => openAt(index, 'first'),
      ' ': () => openAt(index, 'first'),
      ArrowUp: () => openAt(index, 'last'),
    };
    const run = move[e.key];
    if (!run) return;
    e.preventDefault();
    run();
  };
  const focusTitle = (index: number) => {
    const at = (index + menus.length) % menus.length;
    setCurrent(at);
    titles.current[at]?.focus();
  };

  const onPopupKey = (index: number, e: ReactKeyboardEvent) => {
    const items = menuItems(popup.current);
    const here = items.indexOf(document.activeElement as HTMLElement);
    const focus = (i: number) => items[(i + items.length) % items.length]?.focus();
    const move: Record<string, () => void> = {
      ArrowDown: () => focus(here + 1),
      ArrowUp: () => focus(here < 0 ? -1 : here - 1),
      Home: () => focus(0),
      End: () => focus(-1),
      ArrowRight: () => openAt(index + 1, 'first'),
      ArrowLeft: () => openAt(index - 1, 'first'),
      Escape: closeToTitle,
    };
    if (e.key === 'Tab') {
      setOpen(null);
      return;
    }
    const run = move[e.key];
    if (!run) return;
    e.preventDefault();
    e.stopPropagation();
    run();
  };

  return (
    <div className="menubar" role="menubar" aria-label="Main menu" ref={bar}>
      {menus.map((menu, index) => (
        <div className="menu" key={menu.label}>
          <button
            ref={(el) => {
              titles.current[index] = el;
            }}
            role="menuitem"
            aria-haspopup="menu"
            aria-expanded={open === menu.label}
            tabIndex={index === current ? 0 : -1}
            className={`menu-title${open === menu.label ? ' open' : ''}`}
            onKeyDown={(e) => onTitleKey(index, e)}
            onFocus={() => setCurrent(index)}
            onClick={() => {
              // A menu that the pointer has just opened by sliding over stays open on the click.
              if (openedByHover.current === menu.label) {
                openedByHover.current = null;
                return;
              }
              setOpen(open === menu.label ? null : menu.label);
            }}
            onPointerEnter={() => {
              if (!open || open === menu.label) return;
              openedByHover.current = menu.label;
              setOpen(menu.label);
            }}
            onPointerLeave={() => {
              if (openedByHover.current === menu.label) openedByHover.current = null;
            }}
          >
            {menu.label}
          </button>
          {open === menu.label && (
            <div className="menu-popup" role="menu" aria-label={menu.label} ref={popup} onKeyDown={(e) => onPopupKey(index, e)}>
              {menu.entries.map((entry, i) => (
                <EntryRow key={i} entry={entry} close={() => setOpen(null)} />
              ))}
            </div>
          )}
        </div>
      ))}
    </div>
  );
}
