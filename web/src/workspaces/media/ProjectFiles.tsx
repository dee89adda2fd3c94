// A project's saved pictures: save the front tab as one, open, retitle, delete.
import { useEffect, useState } from 'react';
import { ImageIcon, Pencil, Trash2 } from 'lucide-react';
import { failureText, LoadView, useLoad } from '../../ui/load';
import type { Tab } from './editor/doc';
import { addTab, showTab, updateTab } from './editor/actions';
import { flushSave, loadTabAssets } from './editor/session';
import { editorStore, frontTab, useEditor } from './editor/store';
import type { MediaFile } from '../../platform/api/media';
import * as media from '../../platform/api/media';

export function ProjectFiles({ projectId }: { projectId: string }) {
  const [files, reload] = useLoad((signal) => media.listMediaFiles<MediaFile>(projectId, 'pictures', signal), [projectId], { keep: true });
  const savedAt = useEditor((s) => (s.save.phase === 'saved' ? s.save.at : 0));
  const front = useEditor((s) => frontTab(s));
  const [editing, setEditing] = useState<string | null>(null);
  const [title, setTitle] = useState('');
  const [error, setError] = useState<string | null>(null);
  useEffect(() => reload(), [savedAt, reload]);

  const saveFront = async () => {
    if (!front) return;
    setError(null);
    updateTab(front.doc.id, (t) => ({ ...t, kept: true }));
    await flushSave();
    const save = editorStore.getState().save;
    if (save.phase === 'failed') setError(save.error);
    reload();
  };

  const open = async (f: MediaFile) => {
    setError(null);
    if (editorStore.getState().tabs.some((t) => t.doc.id === f.id)) return showTab(f.id);
    try {
      const doc = await media.readMediaFile<Tab>(projectId, 'pictures', f.id, 60_000);
      await loadTabAssets(projectId, doc);
      addTab(doc, true);
    } catch (e) {
      setError(failureText(e));
    }
  };

  const retitle = async (f: MediaFile) => {
    try {
      await media.retitleMediaFile(projectId, 'pictures', f.id, title);
      setEditing(null);
      setError(null);
      // the open tab follows its file's new name
      if (editorStore.getState().tabs.some((t) => t.doc.id === f.id)) updateTab(f.id, (t) => ({ ...t, title: title.trim() }));
      reload();
    } catch (e) {
      setError(failureText(e));
    }
  };

  const remove = async (f: MediaFile) => {
    try {
      await media.deleteMediaFile(projectId, 'pictures', f.id);
      setError(null);
      reload();
    } catch (e) {
      setError(failureText(e));
    }
  };

  return (
    <section className="media-files" aria-label="Saved pictures">
      <div className="studio-pane-head">
        <h3>Saved pictures</h3>
        <button
          type="button"
          className="studio-button"
          disabled={!front || !!front.held || front.doc.kept}
          title={front?.held ? 'The editor keeps this picture closed' : front?.doc.kept ? 'This tab is already a saved picture' : 'Keep the front tab as a picture of this project'}
          onClick={() => void saveFront()}
        >
          Save tab as file
        </button>
      </div>
      {error && (
        <div className="studio-inline-error media-project-error" role="alert">
          {error}
        </div>
      )}
      <LoadView
        loaded={files}
        what="the saved pictures"
        retry={reload}
        isEmpty={(v) => v.length === 0}
        empty={
          <>
            <ImageIcon size={20} strokeWidth={1.3} aria-hidden="true" />
            <span>No saved pictures in this project yet.</span>
          </>
        }
      >
        {(list) => (
          <ul className="studio-list" aria-label="Saved pictures">
            {list.map((f) => (
              <li key={f.id} className="studio-row-with-action">
                {editing === f.id ? (
                  <form
                    className="media-project-form"
                    onSubmit={(e) => {
                      e.preventDefault();
                      void retitle(f);
                    }}
                  >
                    <input
                      className="studio-input"
                      aria-label="Picture name"
                      autoFocus
                      value={title}
                      onChange={(e) => setTitle(e.target.value)}
                      onKeyDown={(e) => e.key === 'Escape' && setEditing(null)}
                    />
                    <button type="submit" className="studio-button">
                      Rename
                    </button>
                  </form>
                ) : (
                  <>
                    <button type="button" className="studio-row studio-pick studio-stacked" onClick={() => void open(f)}>
                      <span className="studio-name">{f.title || 'Untitled'}</span>
                      <span className="studio-meta">
                        {f.width} × {f.height}
                        {f.open ? ' · open' : ''}
                      </span>
                    </button>
                    <button
                      type="button"
                      className="studio-icon-button studio-quiet"
                      aria-label={`Rename ${f.title || 'picture'}`}
                      onClick={() => {
                        setEditing(f.id);
                        setTitle(f.title ?? '');
                      }}
                    >
                      <Pencil size={13} aria-hidden="true" />
                    </button>
                    <button type="button" className="studio-icon-button" aria-label={`Delete ${f.title || 'picture'}`} title={f.open ? 'Close its tab first' : 'Delete'} onClick={() => void remove(f)}>
                      <Trash2 size={13} aria-hidden="true" />
                    </button>
                  </>
                )}
              </li>
            ))}
          </ul>
        )}
      </LoadView>
    </section>
  );
}
