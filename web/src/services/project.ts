// The open project and the code workspace's tabs (channels): the page's copy in
// the app store, kept in step with the server.
import { account } from '../platform/account';
import { registerRemoteProject } from '../platform/api/remoteService';
import { restartServerEvents } from '../platform/streams';
import { readWithRetries } from '../base/retry';
import { emit } from '../platform/bus';
import { activeProject, gitRemote, reindex, type Project } from '../platform/api/projects';
import { fileTree, type TreeNode } from '../platform/api/files';
import { ApiError } from '../platform/http';
import { activateChannel, createChannel, deleteChannel, listChannels, updateChannel, type Channel, type NewChannel } from '../platform/api/userState';
import { addChannel, appStore, dropChannel, dropProjectRemoteId, frontChannel, replaceChannels, selectChannel, setProject, setProjectRemoteId, SURFACES, takeProject } from './app';
import { setPresenceProject } from './presence';
import { privacyStore } from './privacy';
import { logOnce, tryWrite } from './failures';
import { closeCard } from './cards';
import { projectPreferencesLoaded } from './preferences';
import { uiStateProjectLeft } from './uiState';
import { readPreferences } from '../platform/api/userState';

// the graph targets, the surfaces, the Checkpoints tab, and the graphs of several folders and of the whole index
const TARGET_TYPES = new Set<string>(['directory', 'file', 'symbol', ...Object.keys(SURFACES), 'checkpoints', 'directories', 'graph']);

export function validChannel(c: unknown): c is Channel {
  if (!c || typeof c !== 'object') return false;
  const ch = c as Partial<Channel>;
  return typeof ch.id === 'string' && !!ch.id && typeof ch.label === 'string' && typeof ch.target_type === 'string' && TARGET_TYPES.has(ch.target_type) && typeof ch.target_path === 'string';
}

/** The kinds of tab that show the open project's own files, folders, graphs and checkpoints. */
const PROJECT_TARGETS = new Set<string>(['directory', 'file', 'symbol', 'checkpoints', 'directories', 'graph']);

/**
 * The tabs the page shows of those the server keeps. With no project open the server still keeps
 * the tabs of the project closed last (its store stays until another is opened): the tabs that show
 * that project's files, folders, graphs or checkpoints are left out, so that none reads it or saves
 * into it once it is closed. They are not deleted: opening the project brings them back.
 */
export function shownChannels(project: Project | null, channels: Channel[]): Channel[] {
  return project ? channels : channels.filter((c) => !PROJECT_TARGETS.has(c.target_type));
}

/** The folder of the project the page shows (none on the start view). */
const shownPath = (): string | undefined => appStore.getState().project?.path;

/**
 * A tab's write to the server, for the project shown when it was made (the server refuses it once
 * another is open): a failure shows the tabs' card with Retry (the tab works all the same).
 */
function tabWrite(what: string, write: (project: string | undefined) => Promise<unknown>): void {
  const project = shownPath();
  void tryWrite('tabs-write', what, () => write(project));
}

// The remote service's id of each project registered in this page load, by
// folder: a project taken up again (a switch in the Project Manager, another
// window opening it, a rename) keeps its id without a second registration.
const remoteIds = new Map<string, string>();
const registering = new Map<string, Promise<void>>();

/** The remote id the project in `path` goes by (also once another is open), while something may leave this machine. */
export function sharedRemoteId(path: string): string | undefined {
  return privacyStore.getState().localOnly ? undefined : remoteIds.get(path);
}

/** The project as the page keeps it: with its remote id once it has one. */
function withRemoteId(project: Project): Project {
  const remoteId = sharedRemoteId(project.path);
  return remoteId ? { ...project, remoteId } : project;
}

async function register(project: Project): Promise<void> {
  // While everything stays on this machine the project is not made known to
  // the service: its name, folder and remote leave only once memory or backup
  // is turned on (the switch below registers it then).
  if (privacyStore.getState().localOnly) return;
  let token: string | null;
  try {
    token = await account.ensureToken();
  } catch (error) {
    logOnce('project registration: the account token could not be read', error);
    token = null;
  }
  // signed out: nothing to register; a later take-up (after sign-in) tries again
  if (!token) return;
  const name = shownName(project);
  let git_remote: string | null = null;
  try {
    git_remote = await gitRemote(project.path);
  } catch (error) {
    logOnce('project registration: no git remote read', error);
    git_remote = null;
  }
  try {
    const answer = await registerRemoteProject({ name, workspace_path: project.path, agent_config: {}, git_remote });
    if (answer?.id) remoteIds.set(project.path, answer.id);
  } catch (error) {
    // The project works locally all the same; its next take-up tries again.
    logOnce('project registration with the remote service failed', error);
  }
}

/**
 * Gives the open project its remote id: the one this page load already has
 * for its folder, else a registration with the remote service (when signed
 * in and something may leave this machine; at most once per project and page
 * load, however often it is taken up).
 */
export async function registerProject(project: Project): Promise<void> {
  if (!remoteIds.has(project.path)) {
    let pending = registering.get(project.path);
    if (!pending) {
      pending = register(project).finally(() => registering.delete(project.path));
      registering.set(project.path, pending);
    }
    await pending;
  }
  const remoteId = sharedRemoteId(project.path);
  if (remoteId) setProjectRemoteId(project.path, remoteId);
}

// Memory or backup turned on (here, or by the account's settings read after
// the start): the open project is registered now, or takes up again the id
// this page load gave it. Everything kept on this machine again: the project
// gives its id up, so nothing (a turn, Memory's ingest) names it there.
privacyStore.subscribe((now, before) => {
  const project = appStore.getState().project;
  if (before.localOnly && !now.localOnly && project) void registerProject(project);
  if (!before.localOnly && now.localOnly) dropProjectRemoteId();
});

/** The name the project goes by in the page (and its root tab). */
function shownName(project: Project): string {
  return project.label || project.path.split(/[\\/]/).filter(Boolean).pop() || 'project';
}

export function rootChannel(project: Project): NewChannel {
  return { id: `dir-${Date.now().toString(36)}`, label: shownName(project), icon: 'folder', target_type: 'directory', target_path: '.', view_mode: 'visual' };
}

// The root tab the page is writing for each project (by its path), until the write is answered:
// a take-up that reads the project's tabs before it lands finds none, and must not make another.
const rootWrites = new Map<string, Promise<void>>();

/** Opens the root tab of a project that has no tab (at the load, or taken up with none). */
export function openRootChannel(project: Project): Promise<void> {
  const write: Promise<void> = openChannel(rootChannel(project)).finally(() => {
    if (rootWrites.get(project.path) === write) rootWrites.delete(project.path);
  });
  rootWrites.set(project.path, write);
  return write;
}

// The names each project (by its path) had before a rename this page took
// up: a root tab read from the server under one of them is renamed, also
// when the read came before this page's own renaming write of it landed (a
// rename taken up twice at once: here and from its announcement).
const earlierNames = new Map<string, Set<string>>();

/**
 * The project renamed (from the Project menu, the Project Manager or in
 * another window): its root tabs, named after it, take the new name, here
 * and where the server keeps them. A root tab of another name keeps it.
 */
function renameRootTabs(channels: Channel[], before: Project, after: Project): Channel[] {
  const to = shownName(after);
  const earlier = earlierNames.get(after.path) ?? new Set<string>();
  if (shownName(before) !== to) earlier.add(shownName(before));
  earlier.delete(to);
  earlierNames.set(after.path, earlier);
  if (earlier.size === 0) return channels;
  return channels.map((c) => {
    if (c.target_type !== 'directory' || c.target_path !== '.' || !earlier.has(c.label)) return c;
    tabWrite(`The tab "${to}"`, (project) => updateChannel(c.id, { label: to }, project));
    return { ...c, label: to };
  });
}

/** Opens (or brings to the front) the tab showing that target. */
export async function openChannel(channel: NewChannel): Promise<void> {
  const s = appStore.getState();
  const existing = s.channels.find((c) => c.id === channel.id || (c.target_type === channel.target_type && c.target_path === channel.target_path && c.view_mode === channel.view_mode));
  if (existing) {
    frontChannel(existing.id);
    tabWrite('The front tab', (project) => activateChannel(existing.id, project));
    return;
  }
  addChannel(channel);
  const project = shownPath();
  // shown all the same; without the write it is not kept for the next start
  await tryWrite('tabs-write', `The tab "${channel.label}"`, async () => {
    try {
      await createChannel(channel, project);
    } catch (error) {
      // Another window made this tab (one of a fixed id, as Settings') since
      // this one read the tabs: the tab is kept, once.
      const kept = await listChannels(project).catch(() => []);
      if (!kept.some((c) => typeof c === 'object' && c !== null && (c as { id?: unknown }).id === channel.id)) throw error;
    }
    await activateChannel(channel.id, project);
  });
}

/** Brings an open tab to the front. */
export function showChannel(id: string): void {
  selectChannel(id);
  tabWrite('The front tab', (project) => activateChannel(id, project));
}

/** Asks before a tab closes (a file with unsaved edits); false keeps it open. */
export type CloseGuard = (channel: Channel) => boolean;

const closeGuards = new Set<CloseGuard>();

/** A workspace that keeps something in a tab registers its guard here. */
export function guardChannelClose(guard: CloseGuard): () => void {
  closeGuards.add(guard);
  return () => closeGuards.delete(guard);
}

/** Closes a tab, when every guard lets it go. */
export function closeChannel(id: string): void {
  const channel = appStore.getState().channels.find((c) => c.id === id);
  if (channel && [...closeGuards].some((guard) => !guard(channel))) return;
  dropChannel(id);
  tabWrite('The closed tab', (project) => deleteChannel(id, project));
}

/** Closes the tabs of a plugin's pages (it was uninstalled): no page of it stays open or live. */
export function closePluginChannels(plugin: string): void {
  for (const c of appStore.getState().channels) {
    if (c.target_type !== 'plugin' || !c.target_path.startsWith(`${plugin}/`)) continue;
    dropChannel(c.id);
    tabWrite('The closed tab', (project) => deleteChannel(c.id, project));
  }
}

/**
 * The label of a tab of the entry renamed to `name`, as opening it now
 * names it: a file's text its name, a file's graph "<name> graph", a folder
 * its name.
 */
function renamedLabel(c: Channel, name: string): string {
  if (c.target_type === 'file') return c.view_mode === 'code' ? name : `${name} graph`;
  return name;
}

/** Tabs that show `from` (or something inside it) now show `to`, here and on the server. */
export function retargetChannels(from: string, to: string): void {
  const channels = appStore.getState().channels.map((c) => {
    if (c.target_type !== 'file' && c.target_type !== 'directory') return c;
    if (c.target_path !== from && !c.target_path.startsWith(from + '/')) return c;
    const target_path = to + c.target_path.slice(from.length);
    const label = c.target_path === from ? renamedLabel(c, to.slice(to.lastIndexOf('/') + 1)) : c.label;
    tabWrite(`The tab "${label}"`, (project) => updateChannel(c.id, { target_path, label }, project));
    return { ...c, target_path, label };
  });
  replaceChannels(channels);
}

/** Drops what the server keeps that the page cannot show (a tab of an unknown kind). */
export function dropInvalidChannels(channels: unknown[]): void {
  for (const bad of channels.filter((c) => !validChannel(c))) {
    const id = (bad as { id?: unknown })?.id;
    if (typeof id === 'string' && id) deleteChannel(id, shownPath()).catch((error) => logOnce('tabs: an unreadable tab was not deleted', error));
  }
}

/** A path under the open project as the tree names it (relative); other paths stay as they are. */
export function projectRelative(path: string): string {
  const root = appStore.getState().project?.path.replace(/\/+$/, '');
  return root && path.startsWith(root + '/') ? path.slice(root.length + 1) : path;
}

/** A rejection handler that logs the failed read of `what` once and answers `value` instead. */
const takenAsNone =
  <T>(what: string, value: T) =>
  (error: unknown): T => {
    logOnce(`${what}: read failed, taken as none`, error);
    return value;
  };

/**
 * The first reads of the project: a failed read of the project counts as none (the start view
 * without a project); a tree that failed comes as null (shown empty until `treeUnread` has it
 * read again); the tabs are tried again, and come as null when they cannot be read (none is
 * made then: a root tab made for tabs not read would be a second one). The tree and the tabs are
 * those of the project read: another one opened meanwhile refuses them (and is taken up once the
 * event stream opens).
 */
export async function readProjectState(): Promise<[Project | null, TreeNode[] | null, unknown[] | null]> {
  const project = await activeProject().catch(takenAsNone<Project | null>('active project', null));
  const at = project?.path;
  return Promise.all([project, fileTree(at).catch(takenAsNone<TreeNode[] | null>('file tree', null)), readWithRetries(() => listChannels(at)).catch(takenAsNone<unknown[] | null>('tabs', null))]);
}

/** The tree shown is empty because its read failed: the explorer reads it again. */
export function treeUnread(): void {
  emit('tree:unread');
}

let refreshing: Promise<void> | null = null;
let refreshAgain = false;

/**
 * The project the server has open now, its tree and its tabs. The project and its tabs must be
 * read; a tree that cannot be read comes as null: it is shown empty, as at the first load, and
 * the explorer reads it again. The tree and the tabs are read for the project read first: once
 * another window opened the next one meanwhile, they are refused and all is read again, never
 * that one's tabs taken up as this one's (and this one's root tab written among them).
 */
function readServerProject(): Promise<[Project | null, TreeNode[] | null, unknown[], Record<string, unknown> | null]> {
  return readWithRetries(async () => {
    const project = await activeProject();
    const at = project?.path;
    return Promise.all([
      project,
      fileTree(at).catch(takenAsNone<TreeNode[] | null>('file tree', null)),
      listChannels(at),
      // the preferences of the project read with it (a failed read is read again until it is; one
      // refused because the next project is open meanwhile reads all again, as the tabs do)
      readPreferences(at).catch((error: unknown) => {
        if (error instanceof ApiError && error.status === 409) throw error;
        return takenAsNone<Record<string, unknown> | null>('preferences', null)(error);
      }),
    ]);
  });
}

async function takeUpServerProject(): Promise<void> {
  // A failed read is not "no project": taking it as none would show the
  // start view while the server has a project open (and its tabs as none
  // would open a second root tab).
  const [project, tree, channels, preferences] = await readServerProject();
  const valid = shownChannels(project, (Array.isArray(channels) ? channels : []).filter(validChannel));
  // The root tab this page is writing for it (at the load, in another window's flip to another
  // project and back) is not among the tabs read yet: they are read again once it is written.
  const writing = project && valid.length === 0 ? rootWrites.get(project.path) : undefined;
  if (writing) {
    // a write that failed shows its card; the tabs read again are what the server kept
    await writing;
    return takeUpServerProject();
  }
  // The editor's settings, the panels' widths and the like belong to the
  // project: another project brings its own (the user-wide ones come along).
  const before = appStore.getState().project;
  const another = (project?.path ?? null) !== (before?.path ?? null);
  // The project shown taken up again (another window opened the next one and this one again, a
  // new name) keeps the tab this window shows in front while it is among its tabs: one brought
  // to the front while the next one was open was refused its write, and says so on its card.
  const shownFront = another ? undefined : valid.find((c) => c.id === appStore.getState().activeChannel);
  const active = shownFront ?? valid.find((c) => c.active) ?? valid[0] ?? null;
  takeProject({
    ...(another ? { preferences } : {}),
    project: project ? withRemoteId(project) : null,
    tree: project && Array.isArray(tree) ? tree : [],
    channels: project && before && !another ? renameRootTabs(valid, before, project) : valid,
    activeChannel: active?.id ?? null,
    selectedPath: null,
  });
  if (another) {
    projectPreferencesLoaded(preferences);
    // a tab write refused or failed in the project before is for that one: its Retry would be refused now
    closeCard('tabs-write');
    uiStateProjectLeft();
  }
  setPresenceProject(project?.path ?? null);
  if (project && tree === null) treeUnread();
  restartServerEvents();
  if (project) void registerProject(project);
  if (project && valid.length === 0) await openRootChannel(project);
}

/**
 * Indexes the project the page shows again, naming it: a reindex asked for in this window once
 * another window opened another project is refused, never rebuilds that one.
 */
export function reindexShownProject(timeoutMs?: number): Promise<void> {
  return reindex(appStore.getState().project?.path, timeoutMs);
}

/**
 * Takes up the project the server has open now (opened here, from the menu
 * of another window, or by a script): its tree, its tabs, a fresh event stream.
 * Asked again while a take-up runs, it reads once more after that one: the
 * running one may have read before the change it is asked for. A take-up that
 * fails while another was asked for leaves the reading to that one.
 */
export function refreshProject(): Promise<void> {
  if (refreshing) {
    refreshAgain = true;
    return refreshing;
  }
  refreshing = (async () => {
    try {
      do {
        refreshAgain = false;
        try {
          await takeUpServerProject();
        } catch (error) {
          if (!refreshAgain) throw error;
          logOnce('project: a take-up failed; the one asked for since reads again', error);
        }
      } while (refreshAgain);
    } finally {
      refreshing = null;
      refreshAgain = false;
    }
  })();
  return refreshing;
}

/**
 * After the stream was down, or with the window in front again: a project another window opened
 * meanwhile is taken up, and so is a new name of the open one or a mark set or taken off there
 * (a plugin project, the house answering), of which the server tells no one. The stream is open
 * again and may stay so, and an opening it missed is heard of nowhere else, so a failed read is
 * tried again as a take-up's is.
 */
export async function retakeProjectIfChanged(): Promise<void> {
  let open: Project | null;
  try {
    open = await readWithRetries(() => activeProject());
  } catch (error) {
    logOnce('project: the open project was not read after the stream came back', error);
    return;
  }
  const held = appStore.getState().project;
  if ((open?.path ?? null) !== (held?.path ?? null) || (open && held && open.label !== held.label)) return refreshProject();
  if (open && held && (open.plugin !== held.plugin || open.house !== held.house)) setProject({ ...held, plugin: open.plugin, house: open.house });
}
