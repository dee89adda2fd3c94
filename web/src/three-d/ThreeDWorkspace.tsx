// The 3D editor: the asset library (the user's models, animations, textures,
// sounds and materials as the server lists them, kind by kind) and the model
// files of the open project; a model opens in the editor beside them.
import { lazy, Suspense, useEffect, useMemo, useState } from 'react';
import { useStore } from 'zustand';
import { Box, FileBox, LoaderCircle, RefreshCw } from 'lucide-react';
import { api } from '../net/http';
import { useApp } from '../state/app';
import { LoadView, StudioFrame, useLoad } from '../media/load';
import { modelsInTree, type ModelSource } from './modelSource';
import { threeDRequests } from './requests';
import { AnimationShelf, LibraryKind } from './Library';
import { Scenes } from './Scenes';
import './threeD.css';

export interface AssetFile {
  name: string;
  bytes: number;
  modified: number | string;
  thumb: boolean;
  files: number;
}

export interface AssetListing {
  kind: string;
  files: AssetFile[];
  folders: string[];
}

// The editor and everything it draws with load on the first opened model.
const ModelEditor = lazy(() => import('./ModelEditor').then((m) => ({ default: m.ModelEditor })));

const KIND_LABELS: Record<string, string> = {
  models: 'Models',
  animations: 'Animations',
  textures: 'Textures',
  sounds: 'Sounds',
  materials: 'Materials',
};

const sameSource = (a: ModelSource | null, b: ModelSource) =>
  !!a && a.from === b.from && (a.from === 'library' ? a.name === (b as { name: string }).name : a.path === (b as { path: string }).path);

export function ThreeDWorkspace() {
  const [library, reload] = useLoad((signal) => api.get<AssetListing[]>('/api/three-d/assets', { signal }), []);
  const [kind, setKind] = useState('models');
  const [open, setOpen] = useState<ModelSource | null>(() => threeDRequests.getState().model);
  const requested = useStore(threeDRequests);
  useEffect(() => {
    if (requested.model) setOpen(requested.model);
  }, [requested.serial]);
  const tree = useApp((s) => s.tree);
  const project = useApp((s) => s.project);
  const projectModels = useMemo(() => modelsInTree(tree), [tree]);
  const listings = library.state === 'ready' ? library.value : [];
  const shown = listings.find((l) => l.kind === kind) ?? listings[0];

  return (
    <StudioFrame
      title="3D Editor"
      note="Your asset library and the project's models: open a model to view it and unwrap its surface."
      actions={
        <button type="button" className="studio-button" onClick={reload} disabled={library.state === 'loading'}>
          <RefreshCw size={13} strokeWidth={1.6} aria-hidden="true" />
          Refresh
        </button>
      }
    >
      <div className="studio-split">
        <nav className="studio-pane studio-side" aria-label="Asset kinds">
          {listings.length > 0 && (
            <ul className="studio-list">
              {listings.map((l) => (
                <li key={l.kind}>
                  <button
                    type="button"
                    className={`studio-row studio-pick${!open && l.kind === shown?.kind ? ' selected' : ''}`}
                    aria-pressed={!open && l.kind === shown?.kind}
                    onClick={() => {
                      setKind(l.kind);
                      setOpen(null);
                    }}
                  >
                    <span className="studio-name">{KIND_LABELS[l.kind] ?? l.kind}</span>
                    <span className="studio-meta">{l.files.length}</span>
                  </button>
                </li>
              ))}
            </ul>
          )}
          <Scenes open={open} onOpen={setOpen} />
          <AnimationShelf />
          {project && (
            <section className="three-project-models" aria-label="Project models">
              <h3>In this project</h3>
              {projectModels.length === 0 ? (
                <p className="three-side-note">No .glb or .gltf files in the project.</p>
              ) : (
                <ul className="studio-list" aria-label="Project models">
                  {projectModels.map((path) => {
                    const source: ModelSource = { from: 'project', path };
                    return (
                      <li key={path}>
                        <button type="button" className={`studio-row studio-pick studio-stacked${sameSource(open, source) ? ' selected' : ''}`} onClick={() => setOpen(source)} title={path}>
                          <span className="studio-name">
                            <FileBox size={13} strokeWidth={1.5} aria-hidden="true" className="three-file-icon" />
                            {path.split('/').pop()}
                          </span>
                          {path.includes('/') && <span className="studio-meta">{path.slice(0, path.lastIndexOf('/'))}</span>}
                        </button>
                      </li>
                    );
                  })}
                </ul>
              )}
            </section>
          )}
        </nav>
        <section className={`studio-pane${open ? ' three-editor-pane' : ''}`} aria-label={open ? 'Model editor' : KIND_LABELS[shown?.kind ?? ''] ?? 'Assets'}>
          {open ? (
            <Suspense
              fallback={
                <div className="studio-state" role="status">
                  <LoaderCircle className="studio-spin" size={18} strokeWidth={1.5} aria-hidden="true" />
                  <span>Loading the editor…</span>
                </div>
              }
            >
              <ModelEditor key={open.from === 'library' ? `l:${open.name}` : `p:${open.path}`} source={open} onClose={() => setOpen(null)} />
            </Suspense>
          ) : (
            <LoadView loaded={library} what="the asset library" retry={reload} isEmpty={() => false} empty={null}>
              {() =>
                shown ? (
                  <LibraryKind key={shown.kind} listing={shown} label={KIND_LABELS[shown.kind] ?? shown.kind} reload={reload} onOpen={(name) => setOpen({ from: 'library', name })} />
                ) : (
                  <div className="studio-state studio-empty"><Box size={22} strokeWidth={1.3} aria-hidden="true" /><span>The library lists no kinds.</span></div>
                )
              }
            </LoadView>
          )}
        </section>
      </div>
    </StudioFrame>
  );
}
