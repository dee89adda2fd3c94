// No document open: make a new design or open one of the project's.
import { useState } from 'react';
import { FilePlus2, Info, LoaderCircle, PenTool, TriangleAlert } from 'lucide-react';
import type { ReadProgress } from '../../platform/workerJob';
import { useApp } from '../../services/app';
import { failureText } from '../../ui/load';
import { cancelOpening, createDesign, designsInTree, DESIGN_FOLDER, mayLeave, openDesign } from './file';
import { designFileName, designTitle, DESIGN_BOUNDS } from './model';
import { useDesign } from './store';

/** The project's designs, each opened by a click. */
export function OpenList({ onOpen }: { onOpen?: () => void }) {
  const tree = useApp((s) => s.tree);
  const current = useDesign((s) => (s.opened.state === 'open' || s.opened.state === 'loading' ? s.opened.path : null));
  const designs = designsInTree(tree);
  if (!designs.length) return <p className="design-quiet">The project has no designs yet.</p>;
  return (
    <ul className="studio-list" aria-label="Designs of the project">
      {designs.map((path) => (
        <li key={path}>
          <button
            type="button"
            className={`studio-row studio-pick${path === current ? ' selected' : ''}`}
            onClick={() => {
              if (path !== current && !mayLeave()) return;
              onOpen?.();
              if (path !== current) void openDesign(path);
            }}
          >
            <span className="studio-name">{designTitle(path)}</span>
            <span className="studio-meta">{path}</span>
          </button>
        </li>
      ))}
    </ul>
  );
}

/** A name for a new design, made as designs/<name>.design.json. */
export function NewDesignForm({ onMade }: { onMade?: () => void }) {
  const [name, setName] = useState('Untitled');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const submit = async (e: React.FormEvent) => {
    e.preventDefault();
    const file = designFileName(name);
    if (!file) return setError('Give the design a name.');
    const path = `${DESIGN_FOLDER}/${file}`;
    if (!mayLeave()) return;
    setBusy(true);
    setError(null);
    try {
      await createDesign(path);
      onMade?.();
    } catch (err) {
      setError(failureText(err));
    } finally {
      setBusy(false);
    }
  };
  return (
    <form className="design-new" onSubmit={(e) => void submit(e)}>
      <input className="studio-input" aria-label="Name of the new design" value={name} onChange={(e) => setName(e.target.value)} onFocus={(e) => e.target.select()} />
      <button type="submit" className="studio-button" disabled={busy}>
        <FilePlus2 size={14} aria-hidden="true" /> New design
      </button>
      {error && (
        <p className="studio-inline-error" role="alert">
          {error}
        </p>
      )}
    </form>
  );
}

const megabytes = (n: number) => `${(n / 1_000_000).toFixed(1)} MB`;

/** A design being read: how far it is, and Cancel. */
function Opening({ path, progress }: { path: string; progress: ReadProgress | null }) {
  const words =
    !progress || (!progress.checking && progress.received === 0)
      ? `Opening ${path}…`
      : progress.checking
        ? `Checking ${path} (${megabytes(progress.received)})…`
        : `Reading ${path}: ${megabytes(progress.received)}${progress.total ? ` of ${megabytes(progress.total)}` : ''}…`;
  const share = progress && !progress.checking && progress.total ? Math.min(1, progress.received / progress.total) : undefined;
  return (
    <div className="studio-state design-opening" role="status" aria-label="Opening the design">
      <LoaderCircle className="studio-spin" size={18} strokeWidth={1.5} aria-hidden="true" />
      <span>{words}</span>
      <progress aria-label={`Reading ${path}`} max={1} value={share} />
      <button type="button" className="studio-button" onClick={cancelOpening}>
        Cancel
      </button>
    </div>
  );
}

export function Start() {
  const project = useApp((s) => s.project);
  const opened = useDesign((s) => s.opened);
  if (!project)
    return (
      <div className="studio-state studio-empty">
        <PenTool size={22} strokeWidth={1.3} aria-hidden="true" />
        <span>Open a project first: designs are kept as files of the project.</span>
      </div>
    );
  if (opened.state === 'loading') return <Opening path={opened.path} progress={opened.progress} />;
  return (
    <div className="design-start">
      <div className="design-start-card">
        {opened.state === 'failed' && (
          <div className="design-start-error" role="alert">
            <TriangleAlert size={16} strokeWidth={1.6} aria-hidden="true" />
            <span>
              Could not open {opened.path}: {opened.error}
            </span>
            <button type="button" className="studio-button" onClick={() => void openDesign(opened.path)}>
              Try again
            </button>
          </div>
        )}
        {opened.state === 'held' && (
          <div className="design-start-error design-start-held" role="status">
            <Info size={16} strokeWidth={1.6} aria-hidden="true" />
            <span>{opened.why}</span>
            <button type="button" className="studio-button" onClick={() => void openDesign(opened.path)}>
              Open it
            </button>
          </div>
        )}
        <PenTool size={22} strokeWidth={1.3} aria-hidden="true" />
        <h3>No design is open</h3>
        <p>Make a new design, or open one of the project&rsquo;s. Designs are saved as .design.json files in the project.</p>
        <details className="design-limits">
          <summary>Limits</summary>
          <ul>
            {DESIGN_BOUNDS.map((b) => (
              <li key={b}>{b}</li>
            ))}
          </ul>
        </details>
        <NewDesignForm />
        <h4>Open…</h4>
        <OpenList />
      </div>
    </div>
  );
}
