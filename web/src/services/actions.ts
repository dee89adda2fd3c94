// What the menus and shortcuts do.
import { appStore, setAgentSide, setFullscreen, setGraphOn, setPanel, SURFACES, showWorkspace, type AppState, type PanelKey, type SurfaceKind, type WorkspaceId } from './app';
import { keepUiState } from './uiState';
import { openChannel } from './project';
import { currentWindow, inDesktopApp } from '../platform/bridge';
import { showCard } from './cards';
import { toggleRecording } from './recorder';
import { serverBase } from '../platform/bases';

export function openSurface(kind: SurfaceKind): void {
  const surface = SURFACES[kind];
  showWorkspace('code');
  void openChannel({ id: `surface-${surface.path}`, label: surface.label, icon: kind, target_type: kind, target_path: surface.path, view_mode: 'code' });
}

/** A view that has no surface of its own yet: a home-type tab under its own name. */
export function openNamedView(label: string): void {
  showWorkspace('code');
  const path = label.toLowerCase().replace(/[^a-z0-9]+/g, '-');
  void openChannel({ id: `view-${path}`, label, icon: 'home', target_type: 'home', target_path: path, view_mode: 'code' });
}

export const namedViewNotes = new Map<string, string>([
  ['scripts', "The project's scripts: start, stop and follow their output."],
  ['api', "The project's own API: collections, records and the requests it answered."],
  ['statistics', 'How the studio is used: conversations, tokens and tools.'],
  ['ui-event-bench', 'Timings of the interface under a burst of events.'],
]);

export function switchWorkspace(id: WorkspaceId): void {
  showWorkspace(id);
  keepUiState('workspace', id);
}

/** The preference "Auto switch": the editor an agent starts working in comes to the front. */
export const AUTO_SWITCH = 'studio.auto-switch';

/** An agent starts working in the editor `id`: with Auto switch on, it comes to the front. */
export function agentWorksIn(id: WorkspaceId): void {
  if (appStore.getState().preferences?.[AUTO_SWITCH] === true) showWorkspace(id);
}

export function togglePanel(key: PanelKey): void {
  const panels = setPanel(key, !appStore.getState().panels[key]);
  keepUiState('chrome.panels', panels);
}

/** The UI-state key of the agent panel's side, kept with the panels shown. */
export const AGENT_SIDE_KEY = 'chrome.agent-side';

/** The agent panel's side as saved; anything else is the default side. */
export function savedAgentSide(value: unknown): AppState['agentSide'] | null {
  return value === 'left' || value === 'right' ? value : null;
}

/** Moves the agent panel to a side, and keeps that side for the next load. */
export function placeAgentPanel(side: AppState['agentSide']): void {
  setAgentSide(side);
  keepUiState(AGENT_SIDE_KEY, side);
}

/** The UI-state key of the 3D graph's switch (3D → Toggle 3D graph on/off). */
export const GRAPH_ON_KEY = 'chrome.graph-on';

/** Turns the 3D graph on or off, and keeps that for the next load. */
export function switchGraph(on: boolean): void {
  setGraphOn(on);
  keepUiState(GRAPH_ON_KEY, on);
}

export function needsDesktop(what: string): void {
  showCard({ key: `desktop-${what}`, tone: 'info', title: `${what} needs the desktop app`, text: 'Open Quorvane Studio to use it; this browser tab cannot.', lifetime: 6000 });
}

export async function toggleFullScreen(): Promise<void> {
  const win = currentWindow();
  if (win) {
    const next = !(await win.isFullscreen());
    await win.setFullscreen(next);
    setFullscreen(next);
    return;
  }
  if (document.fullscreenElement) await document.exitFullscreen();
  else await document.documentElement.requestFullscreen().catch(() => needsDesktop('Full screen'));
}

export function recordScreen(): void {
  const s = appStore.getState();
  const prefs = s.preferences ?? {};
  void toggleRecording(s.project?.path ?? null, {
    systemSound: prefs['recorder.systemSound'] !== false,
    microphone: prefs['recorder.microphone'] === true,
  });
}

export function openTestingLab(): void {
  window.open(`/testing-lab.html?api=${encodeURIComponent(serverBase)}`, '_blank', 'noopener,noreferrer');
}

export { inDesktopApp };
