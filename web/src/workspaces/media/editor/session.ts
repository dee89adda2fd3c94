// The editor session on the server: read when a project opens, written as
// tabs change. Unchanged tabs travel as their id alone; every picture a tab
// names is uploaded once, by its hash, before the write that names it.
import { ApiError } from '../../../platform/http';
import { failureText } from '../../../ui/load';
import { tabAssets, type Tab, type TabWrite } from './doc';
import { composeTab, thumbnail } from './compose';
import { loadAsset, storeCanvas, uploadAsset } from '../../../ui/raster';
import { editorStore, markSaved, markTabLoaded, redraw, setEditor, type EditorProject, type EditorTab } from './store';
import { delayedWrite } from '../../../services/delayedWrite';
import * as media from '../../../platform/api/media';

const SAVE_DELAY_MS = 700;

/** Assets the open project is known to hold. */
let held = new Set<string>();

interface MediaSession {
  front: string | null;
  tabs: Tab[];
}

/** Reads every picture a tab names, then draws again. */
export async function loadTabAssets(projectId: string, tab: Tab): Promise<void> {
  await Promise.all([...tabAssets(tab)].map((h) => loadAsset(projectId, h).catch(() => null)));
  redraw();
}

function markLoaded(id: string): void {
  markTabLoaded(id);
}

export async function openProject(project: EditorProject): Promise<void> {
  const current = editorStore.getState();
  if (current.project?.id === project.id && current.opening === 'idle') return;
  await flushSave();
  setEditor({ project, opening: 'loading', tabs: [], front: null, save: { phase: 'idle' } });
  try {
    const session = await media.readMediaSession<MediaSession>(project.id, 'pictures', 60_000);
    if (editorStore.getState().project?.id !== project.id) return;
    held = new Set(session.tabs.flatMap((t) => [...tabAssets(t)]));
    const tabs: EditorTab[] = session.tabs.map((doc) => ({ doc, rev: 0, savedRev: 0, loading: true }));
    setEditor({ tabs, front: session.front ?? tabs[0]?.doc.id ?? null, opening: 'idle' });
    for (const t of session.tabs) void loadTabAssets(project.id, t).then(() => markLoaded(t.id));
  } catch (e) {
    if (editorStore.getState().project?.id === project.id) setEditor({ opening: { error: failureText(e) } });
  }
}

export function closeProject(): void {
  void flushSave();
  held = new Set();
  setEditor({ project: null, tabs: [], front: null, opening: 'idle', save: { phase: 'idle' } });
}

const writer = delayedWrite(() => writeSession(), SAVE_DELAY_MS);

export const scheduleSave = (): void => writer.schedule();

/** Writes what is waiting now, and waits for any write under way. */
export const flushSave = (): Promise<void> => writer.flush();

export const saveSession = (): Promise<void> => writer.save();

async function withThumb(entry: EditorTab): Promise<Tab> {
  const picture = composeTab(entry.doc);
  const thumb = await storeCanvas(thumbnail(picture));
  return { ...entry.doc, thumb };
}

async function writeSession(): Promise<void> {
  const state = editorStore.getState();
  const project = state.project;
  if (!project) return;
  const tabs = state.tabs;
  // A tab whose pictures are still being read is sent by id: its stored form is still whole.
  const changed = tabs.filter((t) => t.rev !== t.savedRev && !t.loading);
  if (changed.length === 0 && !tabs.some((t) => t.rev !== t.savedRev) && state.save.phase !== 'failed' && !sessionOrderChanged) return;
  setEditor({ save: { phase: 'saving' } });
  try {
    const full = new Map<string, Tab>();
    for (const t of changed) full.set(t.doc.id, await withThumb(t));
    let stale = false;
    for (let attempt = 0; attempt < 3; attempt++) {
      const body: { front: string | null; tabs: TabWrite[] } = {
        front: state.front,
        tabs: tabs.map((t) => full.get(t.doc.id) ?? (stale ? t.doc : { id: t.doc.id, unchanged: true })),
      };
      const names = new Set<string>();
      for (const w of body.tabs) if ('layers' in w) for (const h of tabAssets(w)) names.add(h);
      for (const h of names) {
        if (held.has(h)) continue;
        await uploadAsset(project.id, h);
        held.add(h);
      }
      try {
        await media.writeMediaSession(project.id, 'pictures', body, 120_000);
        break;
      } catch (e) {
        if (!(e instanceof ApiError) || e.status !== 409 || attempt === 2) throw e;
        const answer = (e.body ?? {}) as { missing?: string[]; stale?: string[] };
        // the project lost assets we thought it held, or forgot tabs: send them again whole
        for (const h of answer.missing ?? []) held.delete(h);
        if (answer.stale?.length) stale = true;
      }
    }
    sessionOrderChanged = false;
    markSaved(tabs, full);
  } catch (e) {
    setEditor({ save: { phase: 'failed', error: failureText(e) } });
  }
}

let sessionOrderChanged = false;

/** The tab list or the tab in front changed without any tab changing. */
export function sessionChanged(): void {
  sessionOrderChanged = true;
  scheduleSave();
}
