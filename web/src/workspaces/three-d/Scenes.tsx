// The saved scenes of the media project the 3D editor's tabs live in: the
// front tab kept as a scene file, the project's scene files listed, reopened
// as tabs, renamed and deleted (asking first). The controller
// (useScenesPanel) holds the state and the writes; these are its views.
import { Pencil, Trash2 } from 'lucide-react';
import { DeleteAsk } from './DeleteAsk';
import { useScenesPanel, type SceneFile, type ScenesController } from './useScenesPanel';

export function Scenes({ onShow }: { onShow: () => void }) {
  const c = useScenesPanel(onShow);
  const { projects, list, project, files, error } = c;
  if (projects.state === 'failed') return <p className="studio-inline-error">Scenes could not be listed: {projects.error}</p>;
  return (
    <section className="three-shelf" aria-label="Scenes">
      <div className="studio-pane-head">
        <h3>Scenes</h3>
        <button
          type="button"
          className="studio-button"
          disabled={!c.canKeep}
          title={c.canKeep ? 'Keep the scene in front as a scene of the media project' : 'Open a model first'}
          onClick={() => void c.keepFront()}
        >
          Save scene
        </button>
      </div>
      {list.length > 1 && (
        <select className="editor-menu" aria-label="Media project of the scenes" value={project?.id ?? ''} onChange={(e) => c.chooseProject(e.target.value)}>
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
              <SceneRow key={f.id} c={c} file={f} />
            ))}
          </ul>
        ))}
    </section>
  );
}

function SceneRow({ c, file: f }: { c: ScenesController; file: SceneFile }) {
  const title = f.title || 'Untitled scene';
  return (
    <li className="studio-row-with-action">
      {c.isEditing(f.id, 'rename') ? (
        <form
          className="media-project-form"
          onSubmit={(e) => {
            e.preventDefault();
            void c.rename(f);
          }}
        >
          <input className="studio-input" aria-label="Scene name" autoFocus value={c.title} onChange={(e) => c.setTitle(e.target.value)} />
          <button type="submit" className="studio-button">
            Rename
          </button>
        </form>
      ) : c.isEditing(f.id, 'delete') ? (
        <DeleteAsk label={`Delete ${title}?`} onDelete={() => void c.remove(f)} onKeep={c.cancel}>
          Delete the scene {title}
          {f.open ? ' and close its tab' : ''}?
        </DeleteAsk>
      ) : (
        <>
          <button type="button" className="studio-row studio-pick" onClick={() => void c.reopen(f)}>
            <span className="studio-name">{title}</span>
          </button>
          <button type="button" className="studio-icon-button studio-quiet" aria-label={`Rename scene ${f.title || ''}`.trim()} onClick={() => c.startRename(f)}>
            <Pencil size={13} aria-hidden="true" />
          </button>
          <button type="button" className="studio-icon-button" aria-label={`Delete scene ${f.title || ''}`.trim()} onClick={() => c.askDelete(f)}>
            <Trash2 size={13} aria-hidden="true" />
          </button>
        </>
      )}
    </li>
  );
}
