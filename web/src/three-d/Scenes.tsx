// The 3D editor's scenes, kept in a media project: the open model saved as a
// scene of the project, its saved scenes listed, reopened, renamed and deleted.
import { useEffect, useState } from 'react';
import { Pencil, Trash2 } from 'lucide-react';
import { api } from '../net/http';
import { failureText, useLoad } from '../media/load';
import { newId } from '../media/editor/doc';
import { modelName, type ModelSource } from './modelSource';

interface SceneFile {
  id: string;
  title: string | null;
  open: boolean;
  updated_at: string;
}

interface Scene {
  id: string;
  title: string | null;
  kept: boolean;
  thumb: string | null;
  doc: { objects?: { name: string; source: ModelSource }[] };
}

const scenesPath = (id: string) => `/api/media/projects/${encodeURIComponent(id)}/scenes`;

function sceneModel(scene: Scene): ModelSource | null {
  const source = scene.doc?.objects?.[0]?.source;
  if (source?.from === 'library' && typeof source.name === 'string') return source;
  if (source?.from === 'project' && typeof source.path === 'string') return source;
  return null;
}

export function Scenes({ open, onOpen }: { open: ModelSource | null; onOpen: (source: ModelSource) => void }) {
  const [projects] = useLoad((signal) => api.get<{ id: string; name: string }[]>('/api/media/projects', { signal }), []);
  const [project, setProject] = useState<string | null>(null);
  const [round, setRound] = useState(0);
  const [files, setFiles] = useState<SceneFile[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [editing, setEditing] = useState<string | null>(null);
  const [title, setTitle] = useState('');
  const list = projects.state === 'ready' ? projects.value : [];
  const chosen = project ?? list[0]?.id ?? null;

  useEffect(() => {
    if (!chosen) return;
    let gone = false;
    api.get<SceneFile[]>(`${scenesPath(chosen)}/files`).then(
      (f) => !gone && setFiles(f),
      (e) => !gone && setError(failureText(e)),
    );
    return () => void (gone = true);
  }, [chosen, round]);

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

  const save = () =>
    act(async () => {
      if (!chosen || !open) return;
      const session = await api.get<{ front: string | null; scenes: Scene[] }>(`${scenesPath(chosen)}/session`);
      const scene: Scene = { id: newId('scene'), title: modelName(open).replace(/\.[^.]+$/, ''), kept: true, thumb: null, doc: { objects: [{ name: modelName(open), source: open }] } };
      await api.put(`${scenesPath(chosen)}/session`, { front: scene.id, scenes: [...session.scenes, scene] });
    });

  const reopen = (f: SceneFile) =>
    act(async () => {
      if (!chosen) return;
      const scene = await api.get<Scene>(`${scenesPath(chosen)}/files/${encodeURIComponent(f.id)}`);
      const model = sceneModel(scene);
      if (!model) throw new Error(`The scene ${scene.title ?? scene.id} holds no model this editor opens.`);
      onOpen(model);
    });

  const remove = (f: SceneFile) =>
    act(async () => {
      if (!chosen) return;
      if (f.open) {
        // a scene open in the session is closed first, so its file can go
        const session = await api.get<{ front: string | null; scenes: Scene[] }>(`${scenesPath(chosen)}/session`);
        const scenes = session.scenes.filter((s) => s.id !== f.id);
        await api.put(`${scenesPath(chosen)}/session`, { front: scenes.some((s) => s.id === session.front) ? session.front : null, scenes });
      }
      await api.delete(`${scenesPath(chosen)}/files/${encodeURIComponent(f.id)}`);
    });

  if (projects.state === 'failed') return <p className="studio-inline-error">Scenes could not be listed: {projects.error}</p>;
  return (
    <section className="three-shelf" aria-label="Scenes">
      <div className="studio-pane-head">
        <h3>Scenes</h3>
        <button type="button" className="studio-button" disabled={!open || !chosen} title={!chosen ? 'Create a media project first' : !open ? 'Open a model first' : 'Keep the open model as a scene'} onClick={() => void save()}>Save scene</button>
      </div>
      {list.length > 1 && (
        <select className="editor-menu" aria-label="Scenes of the media project" value={chosen ?? ''} onChange={(e) => { setProject(e.target.value); setFiles(null); }}>
          {list.map((p) => <option key={p.id} value={p.id}>{p.name}</option>)}
        </select>
      )}
      {!chosen && projects.state === 'ready' && <p className="three-side-note">Scenes are kept in a media project: create one in Media.</p>}
      {error && <p className="studio-inline-error" role="alert">{error}</p>}
      {files && (files.length === 0 ? <p className="three-side-note">No saved scenes yet.</p> : (
        <ul className="studio-list" aria-label="Saved scenes">
          {files.map((f) => (
            <li key={f.id} className="studio-row-with-action">
              {editing === f.id ? (
                <form className="media-project-form" onSubmit={(e) => { e.preventDefault(); void act(() => api.request(`${scenesPath(chosen!)}/files/${encodeURIComponent(f.id)}`, { method: 'PATCH', body: { title } })); }}>
                  <input className="studio-input" aria-label="Scene name" autoFocus value={title} onChange={(e) => setTitle(e.target.value)} />
                  <button type="submit" className="studio-button">Rename</button>
                </form>
              ) : (
                <>
                  <button type="button" className="studio-row studio-pick" onClick={() => void reopen(f)}><span className="studio-name">{f.title || 'Untitled scene'}</span></button>
                  <button type="button" className="studio-icon-button studio-quiet" aria-label={`Rename scene ${f.title || ''}`.trim()} onClick={() => { setEditing(f.id); setTitle(f.title ?? ''); }}><Pencil size={13} aria-hidden="true" /></button>
                  <button type="button" className="studio-icon-button" aria-label={`Delete scene ${f.title || ''}`.trim()} onClick={() => void remove(f)}><Trash2 size={13} aria-hidden="true" /></button>
                </>
              )}
            </li>
          ))}
        </ul>
      ))}
    </section>
  );
}
