// The 3D editor's scene tabs: one per open scene, a dot on one with changes a
// close would lose, a new empty scene, and closing that asks first when the
// scene was never kept or is not written yet.
import { useState } from 'react';
import { Plus, X } from 'lucide-react';
import { closeScene, keepScene, newScene, sceneTitle, showScene, unsaved, useScenes } from './sceneTabs';
// the tab strip looks as the picture editor's does
import '../../ui/editor.css';
import { logFailure } from '../../services/failures';

export function SceneTabBar({ browsing, onShow }: { browsing: boolean; onShow: () => void }) {
  const tabs = useScenes((s) => s.tabs);
  const front = useScenes((s) => s.front);
  const save = useScenes((s) => s.save);
  const [asking, setAsking] = useState<string | null>(null);
  const asked = tabs.find((t) => t.scene.id === asking) ?? null;
  const close = (id: string) => {
    const tab = tabs.find((t) => t.scene.id === id);
    if (tab && unsaved(tab)) setAsking(id);
    else closeScene(id);
  };
  return (
    <>
      <div className="editor-tabs three-scene-tabs" role="tablist" aria-label="Open scenes">
        {tabs.map((t) => {
          const title = sceneTitle(t.scene);
          const selected = !browsing && t.scene.id === front;
          return (
            <div key={t.scene.id} className={`editor-tab${selected ? ' selected' : ''}`}>
              <button
                type="button"
                role="tab"
                aria-selected={selected}
                title={t.scene.kept ? title : `${title} · not saved as a scene yet`}
                onClick={() => {
                  showScene(t.scene.id);
                  onShow();
                }}
              >
                {title}
                {unsaved(t) && (
                  <span className="editor-dirty" aria-label="not saved yet">
                    •
                  </span>
                )}
              </button>
              <button type="button" className="editor-icon" aria-label={`Close ${title}`} onClick={() => close(t.scene.id)}>
                <X size={12} aria-hidden="true" />
              </button>
            </div>
          );
        })}
        <button
          type="button"
          className="editor-tab-add"
          onClick={() => {
            newScene();
            onShow();
          }}
        >
          <Plus size={12} aria-hidden="true" /> New scene
        </button>
        {save.phase === 'failed' && (
          <span className="three-save-failed" role="alert">
            Scenes not saved: {save.error}
          </span>
        )}
      </div>
      {asked && (
        <div className="media-project-ask three-close-ask" role="alertdialog" aria-label={`Close ${sceneTitle(asked.scene)}?`}>
          <span>
            {asked.scene.kept
              ? `${sceneTitle(asked.scene)} has changes that are not saved yet: closing now loses them.`
              : `${sceneTitle(asked.scene)} is not saved as a scene: closing it discards it.`}
          </span>
          <div className="media-project-form">
            <button
              type="button"
              className="studio-button"
              onClick={() => {
                setAsking(null); // a failed save stays open, and the bar says the scenes were not saved
                void keepScene(asked.scene.id).then(() => closeScene(asked.scene.id), logFailure('3D editor: a scene was not saved before closing'));
              }}
            >
              Save and close
            </button>
            <button
              type="button"
              className="studio-button media-danger"
              onClick={() => {
                setAsking(null);
                closeScene(asked.scene.id);
              }}
            >
              Close
            </button>
            <button type="button" className="studio-button" onClick={() => setAsking(null)}>
              Keep it
            </button>
          </div>
        </div>
      )}
    </>
  );
}
