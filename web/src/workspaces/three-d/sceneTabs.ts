// The 3D editor's tabs: each open scene of a media project is a tab, and the
// open tabs are that project's scene session on the server, written a moment
// after each change (so they come back after a reload). A scene "kept" is a
// saved scene file of the project; one that is not is a draft that closing
// discards, so closing it asks first.
import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';
import { ApiError } from '../../platform/http';
import { failureText } from '../../ui/load';
import { delayedWrite } from '../../services/delayedWrite';
import { tellShownEveryHour } from '../../services/shownTabs';
import { newId } from '../../base/id';
import { modelName, type ModelSource } from './modelSource';
import type { PictureSide } from './pictureSides';
import * as media from '../../platform/api/media';
import { mergeScene } from './sceneMerge';
import { keepSceneCopies, readSceneCopies } from './sceneCopies';
import { readStorage, writeStorage } from '../../platform/storage';
import { parseJson } from '../../base/json';

/** One picture's layer of a texture, kept among the scene's files as a layer file. */
export interface TextureLayerRef extends PictureSide {
  asset: string;
  visible: boolean;
}

/** An object textured from pictures: its textured copy (a GLB with the texture inside) and what the texture is blended from. */
export interface TexturedObject {
  asset: string;
  layers: TextureLayerRef[];
  /** the model's own colour where no picture reaches: its texture as a layer file, or one colour */
  base: { asset: string } | { colour: [number, number, number] };
  base_tone: boolean;
  size: number;
}

export interface SceneObject {
  name: string;
  source: ModelSource;
  textured?: TexturedObject;
}

export interface Scene {
  id: string;
  title: string | null;
  kept: boolean;
  thumb: string | null;
  doc: { objects: SceneObject[] };
  /** the project's revision of this copy (answered with it) */
  revision?: string;
}

export interface SceneTab {
  scene: Scene;
  rev: number;
  savedRev: number;
  /** the copy the project held as this window last read or wrote it, with its revision; none for a scene never written */
  base: Scene | null;
}

export interface ScenesProject {
  id: string;
  name: string;
}

type SavePhase = { phase: 'idle' | 'saving' | 'saved' } | { phase: 'failed'; error: string };

interface ScenesState {
  project: ScenesProject | null;
  opening: 'idle' | 'loading' | { error: string };
  tabs: SceneTab[];
  front: string | null;
  save: SavePhase;
  /** grows with every write of the session, so the saved-scenes list reads again */
  written: number;
}

export const sceneTabs = createStore<ScenesState>(() => ({ project: null, opening: 'idle', tabs: [], front: null, save: { phase: 'idle' }, written: 0 }));
export const useScenes = <T>(pick: (s: ScenesState) => T) => useStore(sceneTabs, pick);

const SAVE_DELAY_MS = 700;
const PROJECT_KEY = 'quorvane.three-d.scenes-project';
export const DEFAULT_SCENES_PROJECT = '3D scenes';

/** The address of a file kept with the project's scenes (a textured model). */
export const sceneAssetAddress = (project: string, hash: string) => media.mediaAssetAddress(project, 'scenes', hash);

export const sceneTitle = (scene: Scene) => scene.title || 'Untitled scene';
const baseTitle = (source: ModelSource) => modelName(source).replace(/\.[^.]+$/, '');

/** What closing a tab would lose: a scene with something in it that was never kept as a file, or changes not written yet. */
export const unsaved = (tab: SceneTab) => tab.scene.doc.objects.length > 0 && (!tab.scene.kept || tab.rev !== tab.savedRev);

export const isOpenScene = (id: string) => sceneTabs.getState().tabs.some((t) => t.scene.id === id);

export const frontTab = () => {
  const s = sceneTabs.getState();
  return s.tabs.find((t) => t.scene.id === s.front) ?? null;
};

function readScene(raw: Scene): Scene {
  const objects = Array.isArray(raw.doc?.objects) ? raw.doc.objects.filter((o) => o && typeof o.name === 'string' && o.source) : [];
  return { ...raw, doc: { ...raw.doc, objects } };
}

/**
 * The scenes this window shows that the project holds, kept across its
 * reloads (session storage is the window's own) by id, with the project's
 * copy of each (sceneCopies): one another window closed meanwhile opens
 * here again, from that copy and its revision.
 */
const shownKey = (projectId: string) => `quorvane.three-d.shown.${projectId}`;

function remember(projectId: string, tabs: SceneTab[]): void {
  const bases = tabs.flatMap((t) => (t.base ? [t.base] : []));
  writeStorage('session', shownKey(projectId), JSON.stringify(bases.map((scene) => scene.id)));
  keepSceneCopies(projectId, bases);
}

// A scene another window closed stays in the project, with the files it
// names, a day from the last time a window said it shows it; the copy kept
// for this window's reload (sceneCopies) is shown now too, on the same clock.
tellShownEveryHour('scenes', () => {
  const { project, tabs, opening } = sceneTabs.getState();
  if (!project || opening !== 'idle') return null;
  remember(project.id, tabs);
  return { projectId: project.id, ids: tabs.map((t) => t.scene.id) };
});

/** The scenes this window showed before its reload that the project's session no longer holds: each as last kept, else the saved scene it stays. */
async function rememberedBeyond(projectId: string, open: Scene[]): Promise<Scene[]> {
  const ids = parseJson(readStorage('session', shownKey(projectId)) ?? '[]');
  // (a window that kept whole scenes here before keeps objects with their ids)
  const shown = (Array.isArray(ids) ? ids : []).map((x: unknown) => (typeof x === 'string' ? x : (x as { id?: unknown } | null)?.id));
  const missing = shown.filter((id): id is string => typeof id === 'string' && !open.some((scene) => scene.id === id));
  if (missing.length === 0) return [];
  const copies = await readSceneCopies<Scene>(projectId, missing);
  const scenes = await Promise.all(missing.map(async (id) => copies.get(id) ?? (await media.readMediaFile<Scene>(projectId, 'scenes', id, 60_000).catch(() => null))));
  return scenes.filter((scene, i): scene is Scene => !!scene && typeof scene === 'object' && scene.id === missing[i]).map(readScene);
}

/**
 * Opens a project's scene session as the tabs (what is waiting for the last
 * one is written first). With `keepOpen` the tabs open now stay, after the
 * project's own: they were opened before there was a project to keep them in.
 */
export async function openScenesOf(project: ScenesProject, { keepOpen = false } = {}): Promise<void> {
  // with no project yet there is nothing to write, and the write under way may be the one asking for this project
  if (sceneTabs.getState().project) await flushScenes();
  // (a browser that keeps no site data opens the one worked on last)
  writeStorage('local', PROJECT_KEY, project.id);
  written = new Set();
  sceneTabs.setState({ project, opening: 'loading', save: { phase: 'idle' }, ...(keepOpen ? {} : { tabs: [], front: null }) });
  try {
    const session = await media.readMediaSession<{ front: string | null; scenes: Scene[] }>(project.id, 'scenes', 60_000);
    if (sceneTabs.getState().project?.id !== project.id) return;
    const stored: SceneTab[] = session.scenes.map((scene) => ({ scene: readScene(scene), rev: 0, savedRev: 0, base: readScene(scene) }));
    // closed by another window since this one showed them: open again, and written so
    const back = (await rememberedBeyond(project.id, session.scenes)).map((scene) => ({ scene, rev: 1, savedRev: 0, base: scene }));
    if (sceneTabs.getState().project?.id !== project.id) return;
    const tabs = [...stored, ...back];
    written = new Set(session.scenes.map((scene) => scene.id));
    sceneTabs.setState((s) => {
      const waiting = keepOpen ? s.tabs.filter((t) => !tabs.some((o) => o.scene.id === t.scene.id)).map((t) => ({ ...t, rev: t.rev + 1 })) : [];
      const all = [...tabs, ...waiting];
      return { tabs: all, front: (keepOpen && s.front) || session.front || all[0]?.scene.id || null, opening: 'idle' };
    });
    remember(project.id, sceneTabs.getState().tabs);
    if (keepOpen || back.length) {
      tabsMoved = true;
      scheduleSave();
    }
  } catch (e) {
    if (sceneTabs.getState().project?.id === project.id) sceneTabs.setState({ opening: { error: failureText(e) } });
  }
}

/** On opening the editor: the project the tabs were last in, else the one worked on last; none until a scene needs one. */
export async function startScenes(projects: ScenesProject[]): Promise<void> {
  if (sceneTabs.getState().project) return;
  const last = readStorage('local', PROJECT_KEY);
  const chosen = projects.find((p) => p.id === last) ?? projects[0];
  if (chosen) await openScenesOf(chosen, { keepOpen: true });
}

let choosing: Promise<void> | null = null;

/** The project scenes are written to: the open one, else the one worked on last, else a new one. */
export async function ensureScenesProject(): Promise<ScenesProject> {
  if (!sceneTabs.getState().project) {
    choosing ??= (async () => {
      const list = await media.listMediaProjects();
      const chosen = list[0] ?? (await media.createMediaProject(DEFAULT_SCENES_PROJECT));
      if (!sceneTabs.getState().project) await openScenesOf(chosen, { keepOpen: true });
    })().finally(() => (choosing = null));
    await choosing;
  }
  while (sceneTabs.getState().opening === 'loading') {
    await new Promise<void>((resolve) => {
      const stop = sceneTabs.subscribe((s) => {
        if (s.opening !== 'loading') {
          stop();
          resolve();
        }
      });
    });
  }
  const after = sceneTabs.getState();
  if (typeof after.opening === 'object') throw new Error(`The scenes of ${after.project?.name} could not be opened: ${after.opening.error}`);
  return after.project!;
}

function change(id: string, edit: (scene: Scene) => Scene): void {
  sceneTabs.setState((s) => ({ tabs: s.tabs.map((t) => (t.scene.id === id ? { ...t, scene: edit(t.scene), rev: t.rev + 1 } : t)) }));
  scheduleSave();
}

export function showScene(id: string): void {
  if (sceneTabs.getState().front === id) return;
  sceneTabs.setState({ front: id });
  // the tab in front is part of the session too
  tabsMoved = true;
  scheduleSave();
}

export function newScene(scene?: Scene): string {
  const made: Scene = scene ?? { id: newId('scene'), title: null, kept: false, thumb: null, doc: { objects: [] } };
  sceneTabs.setState((s) => ({ tabs: [...s.tabs, { scene: made, rev: 1, savedRev: 0, base: null }], front: made.id }));
  scheduleSave();
  return made.id;
}

const sameSource = (a: ModelSource, b: ModelSource) => a.from === b.from && (a.from === 'library' ? a.name === (b as { name: string }).name : a.path === (b as { path: string }).path);

/** A model into the editor: the tab already showing it, else the front tab when its scene is empty, else a new tab. */
export function openModelInTab(source: ModelSource): string {
  const s = sceneTabs.getState();
  const showing = s.tabs.find((t) => t.scene.doc.objects.some((o) => sameSource(o.source, source) && !o.textured));
  if (showing) {
    showScene(showing.scene.id);
    return showing.scene.id;
  }
  const front = frontTab();
  const id = front && front.scene.doc.objects.length === 0 ? front.scene.id : newScene();
  sceneTabs.setState({ front: id });
  // a scene not kept yet is named after what it shows
  change(id, (scene) => ({ ...scene, title: scene.kept && scene.title ? scene.title : baseTitle(source), doc: { ...scene.doc, objects: [{ name: modelName(source), source }] } }));
  return id;
}

/** Takes the model out of the scene; the tab stays, empty. */
export function clearScene(id: string): void {
  change(id, (scene) => ({ ...scene, doc: { ...scene.doc, objects: [] } }));
}

export function setTextured(id: string, textured: TexturedObject): void {
  change(id, (scene) => ({ ...scene, doc: { ...scene.doc, objects: scene.doc.objects.map((o, i) => (i === 0 ? { ...o, textured } : o)) } }));
}

/** Keeps the scene as a file of the project (listed among its saved scenes), written now. */
export async function keepScene(id: string): Promise<void> {
  await ensureScenesProject();
  change(id, (scene) => ({ ...scene, kept: true, title: scene.title ?? (scene.doc.objects[0] ? baseTitle(scene.doc.objects[0].source) : 'Scene') }));
  await flushScenes();
  const failed = sceneTabs.getState().save;
  if (failed.phase === 'failed') throw new Error(failed.error);
}

export function retitleOpenScene(id: string, title: string): void {
  sceneTabs.setState((s) => ({ tabs: s.tabs.map((t) => (t.scene.id === id ? { ...t, scene: { ...t.scene, title } } : t)) }));
}

export function closeScene(id: string): void {
  sceneTabs.setState((s) => {
    const at = s.tabs.findIndex((t) => t.scene.id === id);
    const tabs = s.tabs.filter((t) => t.scene.id !== id);
    const front = s.front === id ? (tabs[Math.min(at, tabs.length - 1)]?.scene.id ?? null) : s.front;
    return { tabs, front };
  });
  tabsMoved = true;
  scheduleSave();
}

let tabsMoved = false;

/**
 * The scenes the project held open for this window at its last write (or
 * when it was opened). A write names those no longer shown as closed, so
 * the server keeps open what another window on the project opened meanwhile.
 */
let written = new Set<string>();

const writer = delayedWrite(() => writeScenes(), SAVE_DELAY_MS);
const scheduleSave = () => writer.schedule();

/** Writes what is waiting now, and waits for any write under way. */
export const flushScenes = (): Promise<void> => writer.flush();

/** Whether this window holds scene changes the project does not have yet (waiting, being written, or refused). */
const changesUnwritten = () => {
  const s = sceneTabs.getState();
  return tabsMoved || s.save.phase === 'saving' || s.tabs.some((t) => t.rev !== t.savedRev);
};

// The browser asks before a reload or a close drops changes not written yet;
// the waiting write starts at once, so a window that stays loses nothing.
if (typeof window !== 'undefined') {
  window.addEventListener('beforeunload', (event) => {
    if (!changesUnwritten()) return;
    void flushScenes();
    event.preventDefault();
    event.returnValue = '';
  });
}

/** A scene as a write sends it: with the revision of the copy it was made from, so a newer one is never written over. */
function wireScene(tab: SceneTab): Scene & { base?: string } {
  const { revision: _revision, ...scene } = tab.scene;
  return tab.base?.revision ? { ...scene, base: tab.base.revision } : scene;
}

const content = (scene: Scene) => JSON.stringify([scene.title, scene.kept, scene.thumb, scene.doc]);

/**
 * Another window wrote these scenes since this one read them: each takes the
 * project's copy, with this window's own changes laid over it.
 */
async function takeNewer(project: ScenesProject, ids: string[]): Promise<void> {
  const session = await media.readMediaSession<{ scenes: Scene[] }>(project.id, 'scenes', 60_000);
  const newer = new Map<string, Scene | null>();
  for (const id of ids) {
    const open = session.scenes.find((scene) => scene.id === id);
    // one the other window closed is read as the saved scene it stays
    const file = open ?? (await media.readMediaFile<Scene>(project.id, 'scenes', id, 60_000).catch(() => null));
    newer.set(id, file ? readScene(file) : null);
  }
  if (sceneTabs.getState().project?.id !== project.id) return;
  sceneTabs.setState((s) => ({
    tabs: s.tabs.map((t) => {
      if (!newer.has(t.scene.id)) return t;
      const theirs = newer.get(t.scene.id)!;
      // gone from the project meanwhile: this window's copy is written whole
      if (!theirs) return { ...t, base: null };
      if (!t.base || content(t.scene) === content(t.base)) return { ...t, scene: theirs, base: theirs, savedRev: t.rev };
      return { ...t, scene: mergeScene(t.base, t.scene, theirs), base: theirs, rev: t.rev + 1 };
    }),
  }));
}

async function writeScenes(): Promise<void> {
  let state = sceneTabs.getState();
  if (!state.project) {
    // nothing worth a project yet: an empty tab waits for its first model
    if (!state.tabs.some((t) => t.scene.doc.objects.length > 0)) return;
    try {
      await ensureScenesProject();
    } catch (e) {
      sceneTabs.setState({ save: { phase: 'failed', error: failureText(e) } });
      return;
    }
    state = sceneTabs.getState();
  }
  const project = state.project!;
  // a session still being read (or one that could not be) is never written over
  if (state.opening !== 'idle') return;
  if (!tabsMoved && !state.tabs.some((t) => t.rev !== t.savedRev)) return;
  tabsMoved = false;
  sceneTabs.setState({ save: { phase: 'saving' } });
  const before = written;
  try {
    for (let attempt = 0; ; attempt++) {
      const now = sceneTabs.getState();
      const sent = new Map(now.tabs.map((t) => [t.scene.id, t]));
      const closed = [...before].filter((id) => !sent.has(id));
      let answer: { revisions?: Record<string, string> } | undefined;
      try {
        answer = (await media.writeMediaSession(project.id, 'scenes', { front: now.front, scenes: now.tabs.map(wireScene), closed }, 60_000)) as typeof answer;
      } catch (e) {
        const stale = e instanceof ApiError && e.status === 409 ? (e.body as { stale?: unknown } | null)?.stale : undefined;
        if (!Array.isArray(stale) || attempt === 2) throw e;
        await takeNewer(project, stale.map(String));
        if (sceneTabs.getState().project?.id !== project.id) return;
        continue;
      }
      if (sceneTabs.getState().project?.id !== project.id) return;
      if (written === before) written = new Set(sent.keys());
      const revisions = answer?.revisions ?? {};
      sceneTabs.setState((s) => ({
        tabs: s.tabs.map((t) => {
          const was = sent.get(t.scene.id);
          if (!was) return t;
          const revision = revisions[t.scene.id];
          return { ...t, savedRev: was.rev, base: revision ? { ...was.scene, revision } : null };
        }),
        save: { phase: 'saved' },
        written: s.written + 1,
      }));
      remember(project.id, sceneTabs.getState().tabs);
      return;
    }
  } catch (e) {
    tabsMoved = true;
    const missing = e instanceof ApiError && e.status === 409 ? ' (a file the scene names is not on the server)' : '';
    sceneTabs.setState({ save: { phase: 'failed', error: failureText(e) + missing } });
  }
}
