// The saved scenes of the media project the 3D editor's tabs live in: the
// front tab kept as a scene file, the project's scene files listed, reopened
// as tabs, renamed and deleted (asking first).
import { useEffect, useState } from 'react';
import { Pencil, Trash2 } from 'lucide-react';
import { failureText, useLoad } from '../../ui/load';
import { closeScene, flushScenes, frontTab, isOpenScene, keepScene, newScene, openScenesOf, retitleOpenScene, showScene, startScenes, useScenes, type Scene } from './sceneTabs';
import * as media from '../../platform/api/media';

interface SceneFile {
  id: string;
  title: string | null;
  open: boolean;
  updated_at: string;
}

export function Scenes({ onShow }: { onShow: () => void }) {
  const [projects] = useLoad((signal) => media.listMediaProjects(signal), []);
  const project = useScenes((s) => s.project);
  const written = useScenes((s) => s.written);
  const front = useScenes((s) => s.tabs.find((t) => t.scene.id === s.front) ?? null);
  const [round, setRound] = useState(0);
  const [files, setFiles] = useState<SceneFile[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [editing, setEditing] = useState<{ id: string; mode: 'rename' | 'delete' } | null>(null);
  const [title, setTitle] = useState('');
  const list = projects.state === 'ready' ? projects.value : [];

  useEffect(() => {
    if (projects.state === 'ready') void startScenes(projects.value);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- started once, when the project list is read
  }, [projects.state]);

  useEffect(() => {
    if (!project) return;
    let gone = false;
    media.listMediaFiles<SceneFile>(project.id, 'scenes').then(
      (f) => !gone && setFiles(f),
      (e) => !gone && setError(failureText(e)),
    );
    return () => void (gone = true);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- by the project's id
  }, [project?.id, round, written]);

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

  if (projects.state === 'failed') return <p className="studio-inline-error">Scenes could not be listed: {projects.error}</p>;
  const canKeep = !!front && front.scene.doc.objects.length > 0;
  return (
    <section className="three-shelf" aria-label="Scenes">
      <div className="studio-pane-head">
        <h3>Scenes</h3>
        <button
          type="button"
          className="studio-button"
          disabled={!canKeep}
          title={canKeep ? 'Keep the scene in front as a scene of the media project' : 'Open a model first'}
          onClick={() => void keepFront()}
        >
          Save scene
        </button>
      </div>
      {list.length > 1 && (
        <select
          className="editor-menu"
          aria-label="Media project of the scenes"
          value={project?.id ?? ''}
          onChange={(e) => {
            const p = list.find((x) => x.id === e.target.value);
            if (p) {
              setFiles(null);
              void openScenesOf(p);
            }
          }}
        >
          {!project && <option value="">Choose a project</option>}
          {list.map((p) => (
            <option key={p.id} value={p.id}>
              {p.name}
            </option>
          ))}
        </select>
      )}
      {!project && projects.state === 'ready' && <p className="three-side-note">Scenes are kept in a media project: one is made when you first save a scene.</p>}
      {error && (
        <p className="studio-inline-error" role="alert">
          {error}
        </p>
      )}
      {project &&
        files &&
        (files.length === 0 ? (
          <p className="three-side-note">No saved scenes yet.</p>
        ) : (
          <ul className="studio-list" aria-label="Saved scenes">
            {files.map((f) => (
              <li key={f.id} className="studio-row-with-action">
                {editing?.id === f.id && editing.mode === 'rename' ? (
                  <form
                    className="media-project-form"
                    onSubmit={(e) => {
                      e.preventDefault();
                      void rename(f);
                    }}
                  >
                    <input className="studio-input" aria-label="Scene name" autoFocus value={title} onChange={(e) => setTitle(e.target.value)} />
                    <button type="submit" className="studio-button">
                      Rename
                    </button>
                  </form>
                ) : editing?.id === f.id ? (
                  <div className="media-project-ask" role="alertdialog" aria-label={`Delete ${f.title || 'Untitled scene'}?`}>
                    <span>
                      Delete the scene {f.title || 'Untitled scene'}
                      {f.open ? ' and close its tab' : ''}?
                    </span>
                    <div className="media-project-form">
                      <button type="button" className="studio-button media-danger" onClick={() => void remove(f)}>
                        Delete
                      </button>
                      <button type="button" className="studio-button" onClick={() => setEditing(null)}>
                        Keep it
                      </button>
                    </div>
                  </div>
                ) : (
                  <>
                    <button type="button" className="studio-row studio-pick" onClick={() => void reopen(f)}>
                      <span className="studio-name">{f.title || 'Untitled scene'}</span>
                    </button>
                    <button
                      type="button"
                      className="studio-icon-button studio-quiet"
                      aria-label={`Rename scene ${f.title || ''}`.trim()}
                      onClick={() => {
                        setEditing({ id: f.id, mode: 'rename' });
                        setTitle(f.title ?? '');
                      }}
                    >
                      <Pencil size={13} aria-hidden="true" />
                    </button>
                    <button type="button" className="studio-icon-button" aria-label={`Delete scene ${f.title || ''}`.trim()} onClick={() => setEditing({ id: f.id, mode: 'delete' })}>
                      <Trash2 size={13} aria-hidden="true" />
                    </button>
                  </>
                )}
              </li>
            ))}
          </ul>
        ))}
    </section>
  );
}
