// The controller of the saved scenes: the media project the 3D editor's tabs
// live in, its scene files (read again after every change and every write of
// the tabs), and keeping, reopening, renaming and deleting them.
import { useEffect, useState } from 'react';
import { failureText, loadedValue, useLoad } from '../../ui/load';
import { closeScene, flushScenes, frontTab, isOpenScene, keepScene, newScene, openScenesOf, retitleOpenScene, showScene, startScenes, useScenes, type Scene } from './sceneTabs';
import * as media from '../../platform/api/media';

export interface SceneFile {
  id: string;
  title: string | null;
  open: boolean;
  updated_at: string;
}

export function useScenesPanel(onShow: () => void) {
  const [projects] = useLoad((signal) => media.listMediaProjects(signal), []);
  const project = useScenes((s) => s.project);
  const written = useScenes((s) => s.written);
  const front = useScenes((s) => s.tabs.find((t) => t.scene.id === s.front) ?? null);
  const [round, setRound] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const [editing, setEditing] = useState<{ id: string; mode: 'rename' | 'delete' } | null>(null);
  const [title, setTitle] = useState('');
  const list = projects.state === 'ready' ? projects.value : [];

  useEffect(() => {
    if (projects.state === 'ready') void startScenes(projects.value);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- started once, when the project list is read
  }, [projects.state]);

  // The project's scene files, read again after each change and each write of the tabs; a failed
  // read keeps the list beside its reason, and another project's list is not shown.
  const projectId = project?.id ?? null;
  const [filesRead] = useLoad(
    () => (projectId ? media.listMediaFiles<SceneFile>(projectId, 'scenes').then((files) => ({ of: projectId, files })) : Promise.resolve(null)),
    [projectId, round, written],
    { keep: true, keepOnFailure: true },
  );
  const listed = loadedValue(filesRead, null);
  const files = listed && listed.of === projectId ? listed.files : null;

  const act = async (work: () => Promise<unknown>) => {
    setError(null);
    try {
      await work();
      setEditing(null);
      setRound((r) => r + 1);
    } catch (e) {
      setError(failureText(e));
    }
  };

  const reopen = (f: SceneFile) =>
    act(async () => {
      if (!project) return;
      if (isOpenScene(f.id)) return showScene(f.id);
      const scene = await media.readMediaFile<Scene>(project.id, 'scenes', f.id);
      newScene({ ...scene, kept: true, doc: { objects: Array.isArray(scene.doc?.objects) ? scene.doc.objects : [] } });
    }).then(onShow);

  const rename = (f: SceneFile) =>
    act(async () => {
      const saved = await media.retitleMediaFile<SceneFile>(project!.id, 'scenes', f.id, title);
      retitleOpenScene(f.id, saved.title ?? title);
    });

  const remove = (f: SceneFile) =>
    act(async () => {
      if (!project) return;
      if (isOpenScene(f.id)) {
        // a scene open in a tab is closed first, so its file can go
        closeScene(f.id);
        await flushScenes();
      }
      await media.deleteMediaFile(project.id, 'scenes', f.id);
    });

  const keepFront = () =>
    act(async () => {
      const tab = frontTab();
      if (tab) await keepScene(tab.scene.id);
    });

  const canKeep = !!front && front.scene.doc.objects.length > 0;
  return {
    projects,
    list,
    project,
    files,
    error: error ?? (filesRead.state === 'failed' ? filesRead.error : null),
    canKeep,
    keepFront,
    chooseProject: (id: string) => {
      const p = list.find((x) => x.id === id);
      if (p) void openScenesOf(p);
    },
    isEditing: (id: string, mode: 'rename' | 'delete') => editing?.id === id && editing.mode === mode,
    startRename: (f: SceneFile) => {
      setEditing({ id: f.id, mode: 'rename' });
      setTitle(f.title ?? '');
    },
    askDelete: (f: SceneFile) => setEditing({ id: f.id, mode: 'delete' }),
    cancel: () => setEditing(null),
    title,
    setTitle,
    reopen,
    rename,
    remove,
  };
}

export type ScenesController = ReturnType<typeof useScenesPanel>;
