// The media studio: the user's media projects, each opened in the layered
// picture editor, pictures rendered through the image providers, and the gallery.
import { useEffect, useRef, useState } from 'react';
import { Plus } from 'lucide-react';
import { failureText, StudioFrame, useLoad } from '../../ui/load';
import { Gallery } from './Gallery';
import { Generate } from './Generate';
import { ProjectList } from './ProjectList';
import { ProjectFiles } from './ProjectFiles';
import { PictureEditor } from './editor/PictureEditor';
import { cancelOpening, closeProject, openProject } from './editor/session';
import { editorStore, setEditor, useEditor } from './editor/store';
import '../../ui/editor.css';
import * as media from '../../platform/api/media';

const megabytes = (n: number) => `${(n / 1_000_000).toFixed(1)} MB`;

/** The session of a project being read: how far, and a way to give it up. */
function OpeningProgress({ name }: { name: string }) {
  const progress = useEditor((s) => s.openProgress);
  const share = progress?.total ? Math.min(1, progress.received / progress.total) : null;
  const words =
    !progress || (!progress.checking && progress.received === 0)
      ? `Opening ${name}…`
      : progress.checking
        ? `Opening ${name}: checking its pictures (${megabytes(progress.received)})…`
        : `Opening ${name}: ${megabytes(progress.received)}${progress.total ? ` of ${megabytes(progress.total)}` : ''} read…`;
  return (
    <div className="studio-pane studio-state media-opening" role="status">
      <span>{words}</span>
      <progress aria-label={`Opening ${name}`} max={1} value={progress?.checking ? undefined : (share ?? undefined)} />
      <button type="button" className="studio-button" onClick={cancelOpening}>
        Cancel
      </button>
    </div>
  );
}

export function MediaWorkspace() {
  const [projects, reload] = useLoad((signal) => media.listMediaProjects(signal), [], { keep: true });
  const [view, setView] = useState<'projects' | 'generate' | 'gallery'>('projects');
  const open = useEditor((s) => s.project);
  const opening = useEditor((s) => s.opening);
  const [generateSeen, setGenerateSeen] = useState(false);
  if (view === 'generate' && !generateSeen) setGenerateSeen(true);
  const [creating, setCreating] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [name, setName] = useState('');
  // Coming back to the projects reads them again: saves and other windows change them.
  const lastView = useRef(view);
  useEffect(() => {
    if (view === 'projects' && lastView.current !== 'projects') reload();
    lastView.current = view;
  }, [view, reload]);

  const create = async () => {
    const wanted = name.trim();
    if (!wanted) return;
    setCreating(true);
    setError(null);
    try {
      const made = await media.createMediaProject(wanted);
      void openProject({ id: made.id, name: made.name });
      setName('');
      reload();
    } catch (e) {
      setError(failureText(e));
    } finally {
      setCreating(false);
    }
  };

  return (
    <StudioFrame
      title="Media"
      note="Your media projects in the picture editor, pictures rendered through the image providers, and the gallery."
      actions={
        view === 'projects' && (
          <form
            className="studio-form"
            onSubmit={(e) => {
              e.preventDefault();
              void create();
            }}
          >
            <input className="studio-input" aria-label="New project name" placeholder="New project name" value={name} onChange={(e) => setName(e.target.value)} />
            <button type="submit" className="studio-button" disabled={creating || !name.trim()}>
              <Plus size={14} aria-hidden="true" /> Create
            </button>
          </form>
        )
      }
    >
      <div className="studio-tabs" role="tablist" aria-label="Media views">
        <button type="button" role="tab" aria-selected={view === 'projects'} onClick={() => setView('projects')}>
          Projects
        </button>
        <button type="button" role="tab" aria-selected={view === 'generate'} onClick={() => setView('generate')}>
          Generate
        </button>
        <button type="button" role="tab" aria-selected={view === 'gallery'} onClick={() => setView('gallery')}>
          Gallery
        </button>
      </div>
      {error && (
        <div className="studio-inline-error" role="alert">
          Could not create the project: {error}
        </div>
      )}
      {/* Renders keep following their jobs while another tab is in front. */}
      {(view === 'generate' || generateSeen) && (
        <div className="studio-view" hidden={view !== 'generate'}>
          <Generate shown={view === 'generate'} />
        </div>
      )}
      {view === 'gallery' && <Gallery onOpenInEditor={() => setView('projects')} />}
      <div className="studio-split" hidden={view !== 'projects'}>
        <section className="studio-pane studio-side media-side" aria-label="Media projects">
          <ProjectList
            projects={projects}
            reload={reload}
            open={open?.id ?? null}
            onOpen={(p) => {
              if (editorStore.getState().project?.id === p.id) setEditor({ project: { id: p.id, name: p.name } });
              else void openProject({ id: p.id, name: p.name });
            }}
            onGone={(id) => editorStore.getState().project?.id === id && closeProject()}
          />
          {open && <ProjectFiles key={open.id} projectId={open.id} />}
        </section>
        {open ? (
          typeof opening === 'object' ? (
            <div className="studio-pane studio-state studio-failed" role="alert">
              <span>
                Could not open {open.name}: {opening.error}
              </span>
              <button
                type="button"
                className="studio-button"
                onClick={() => {
                  const p = open;
                  closeProject();
                  void openProject(p);
                }}
              >
                Try again
              </button>
            </div>
          ) : opening === 'loading' ? (
            <OpeningProgress name={open.name} />
          ) : (
            <section className="studio-pane media-editor-pane" aria-label={`Project ${open.name}`}>
              <PictureEditor />
            </section>
          )
        ) : (
          <div className="studio-pane studio-state studio-empty">Choose a project to open it in the picture editor.</div>
        )}
      </div>
    </StudioFrame>
  );
}
