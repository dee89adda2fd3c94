// The 3D editor: the asset library (the user's models, animations, textures,
// sounds and materials as the server lists them, kind by kind) and the model
// files of the open project; a model opens in a scene tab beside them.
import { lazy, Suspense, useEffect, useMemo, useState } from 'react';
import { useStore } from 'zustand';
import { Box, FileBox, LoaderCircle, RefreshCw } from 'lucide-react';
import { listLibrary } from '../../platform/api/threeD';
import { useApp } from '../../services/app';
import { LoadView, StudioFrame, useLoad } from '../../ui/load';
import { modelsInTree, type ModelSource } from './modelSource';
import { openModelInEditor, threeDRequests } from './requests';
import { useEditorShown } from './editorShown';
import { AnimationShelf, LibraryKind } from './Library';
import { Scenes } from './Scenes';
import { SceneTabBar } from './SceneTabBar';
import { clearScene, sceneAssetAddress, useScenes } from './sceneTabs';
import './threeD.css';

// The editor and everything it draws with load on the first opened model.
const ModelEditor = lazy(() => import('./ModelEditor').then((m) => ({ default: m.ModelEditor })));

const KIND_LABELS: Record<string, string> = {
  models: 'Models',
  animations: 'Animations',
  textures: 'Textures',
  sounds: 'Sounds',
  materials: 'Materials',
};

const sameSource = (a: ModelSource | null | undefined, b: ModelSource) =>
  !!a && a.from === b.from && (a.from === 'library' ? a.name === (b as { name: string }).name : a.path === (b as { path: string }).path);

const sourceKey = (s: ModelSource) => (s.from === 'library' ? `l:${s.name}` : `p:${s.path}`);

export function ThreeDWorkspace() {
  useEditorShown();
  const [library, reload] = useLoad((signal) => listLibrary(signal), []);
  const [kind, setKind] = useState('models');
  // the library on show in place of the front scene, until a scene is picked again
  const [browsing, setBrowsing] = useState(false);
  const requested = useStore(threeDRequests);
  useEffect(() => {
    if (requested.serial) setBrowsing(false);
  }, [requested.serial]);
  const front = useScenes((s) => s.tabs.find((t) => t.scene.id === s.front) ?? null);
  const scenesProject = useScenes((s) => s.project);
  const object = front?.scene.doc.objects[0] ?? null;
  const open: ModelSource | null = !browsing && object ? object.source : null;
  const libraryShown = browsing || !front;
  const setOpen = (source: ModelSource) => {
    openModelInEditor(source);
    setBrowsing(false);
  };
  const tree = useApp((s) => s.tree);
  const project = useApp((s) => s.project);
  const projectModels = useMemo(() => modelsInTree(tree), [tree]);
  const listings = library.state === 'ready' ? library.value : [];
  const shown = listings.find((l) => l.kind === kind) ?? listings[0];

  return (
    <StudioFrame
      title="3D Editor"
      note="Your asset library and the project's models: each scene is a tab; open a model in it to view it, unwrap its surface and texture it."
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
                    className={`studio-row studio-pick${libraryShown && l.kind === shown?.kind ? ' selected' : ''}`}
                    aria-pressed={libraryShown && l.kind === shown?.kind}
                    onClick={() => {
                      setKind(l.kind);
                      setBrowsing(true);
                    }}
                  >
                    <span className="studio-name">{KIND_LABELS[l.kind] ?? l.kind}</span>
                    <span className="studio-meta">{l.files.length}</span>
                  </button>
                </li>
              ))}
            </ul>
          )}
          <Scenes onShow={() => setBrowsing(false)} />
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
        <section className={`studio-pane three-scene-pane${open ? ' three-editor-pane' : ''}`} aria-label={open ? 'Model editor' : (KIND_LABELS[shown?.kind ?? ''] ?? 'Assets')}>
          <SceneTabBar browsing={browsing} onShow={() => setBrowsing(false)} />
          {open && front && object ? (
            <Suspense
              fallback={
                <div className="studio-state" role="status">
                  <LoaderCircle className="studio-spin" size={18} strokeWidth={1.5} aria-hidden="true" />
                  <span>Loading the editor…</span>
                </div>
              }
            >
              <ModelEditor
                key={`${front.scene.id}:${sourceKey(open)}`}
                tab={front.scene.id}
                source={open}
                textured={object.textured && scenesProject ? { address: sceneAssetAddress(scenesProject.id, object.textured.asset), record: object.textured } : null}
                onClose={() => {
                  // the model leaves the scene, and the library it came from is shown again
                  clearScene(front.scene.id);
                  setBrowsing(true);
                }}
              />
            </Suspense>
          ) : front && !browsing ? (
            <div className="studio-state studio-empty three-empty-scene">
              <Box size={22} strokeWidth={1.3} aria-hidden="true" />
              <span>This scene is empty: open a model from the library or the project to place it here.</span>
            </div>
          ) : (
            <LoadView loaded={library} what="the asset library" retry={reload} isEmpty={() => false} empty={null}>
              {() =>
                shown ? (
                  <LibraryKind key={shown.kind} listing={shown} label={KIND_LABELS[shown.kind] ?? shown.kind} reload={reload} onOpen={(name) => setOpen({ from: 'library', name })} />
                ) : (
                  <div className="studio-state studio-empty">
                    <Box size={22} strokeWidth={1.3} aria-hidden="true" />
                    <span>The library lists no kinds.</span>
                  </div>
                )
              }
            </LoadView>
          )}
        </section>
      </div>
    </StudioFrame>
  );
}
