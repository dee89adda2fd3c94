// The image gallery: pictures rendered through the image providers or saved
// from the editor, newest first, each with its prompt, a save and a delete.
import { useEffect, useState } from 'react';
import { Download, ImageIcon, PenLine, Trash2 } from 'lucide-react';
import { saveMediaImage } from '../../platform/commands';
import { failureText, LoadView, useLoad } from '../../ui/load';
import { blobBase64 } from '../../base/base64';
import { shownPicture } from '../../ui/raster';
import { ensureEditorProject } from './editor/ensure';
import { openPicture } from './editor/actions';
import { deleteFromGallery, imageFile, imageFileAddress, listGallery, type GalleryItem } from '../../platform/api/images';

/**
 * Gallery files need the local token, which an <img> cannot send: fetch them
 * and show the bytes (a huge picture as the server's scaled copy).
 */
export function GalleryPicture({ name, alt }: { name: string; alt: string }) {
  const [src, setSrc] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);
  const [tooLarge, setTooLarge] = useState<string | null>(null);
  useEffect(() => {
    let url: string | null = null;
    let alive = true;
    fetch(imageFileAddress(name))
      .then((r) => (r.ok ? r.blob() : Promise.reject(new Error(String(r.status)))))
      .then(async (blob) => {
        let shown: Blob;
        try {
          shown = await shownPicture(blob);
        } catch (e) {
          if (alive) setTooLarge(failureText(e));
          return;
        }
        if (!alive) return;
        url = URL.createObjectURL(shown);
        setSrc(url);
      })
      .catch(() => alive && setFailed(true));
    return () => {
      alive = false;
      if (url) URL.revokeObjectURL(url);
    };
  }, [name]);
  if (tooLarge)
    return (
      <div className="gallery-missing" title={tooLarge}>
        Too large to show
      </div>
    );
  if (failed) return <div className="gallery-missing">Picture missing</div>;
  return src ? <img src={src} alt={alt} /> : <div className="gallery-missing" aria-hidden="true" />;
}

export function Gallery({ onOpenInEditor }: { onOpenInEditor?: () => void }) {
  const [gallery, reload] = useLoad((signal) => listGallery(signal), []);
  const [error, setError] = useState<string | null>(null);
  const [saved, setSaved] = useState<string | null>(null);
  const remove = async (item: GalleryItem) => {
    setError(null);
    setSaved(null);
    try {
      await deleteFromGallery(item.id);
      reload();
    } catch (e) {
      setError(`Could not delete the picture: ${failureText(e)}`);
    }
  };
  // In the desktop window the picture goes to the media images folder; in a
  // browser tab it is downloaded.
  const save = async (name: string) => {
    setError(null);
    setSaved(null);
    try {
      const response = await fetch(imageFileAddress(name));
      if (!response.ok) throw new Error(`The server answered ${response.status} for the picture.`);
      const where = await saveMediaImage(name, await blobBase64(await response.blob()));
      setSaved(where ? `Saved to ${where}` : `Downloaded ${name}`);
    } catch (e) {
      setError(`Could not save the picture: ${failureText(e)}`);
    }
  };
  const edit = async (item: GalleryItem, name: string) => {
    setError(null);
    setSaved(null);
    try {
      const response = await imageFile(name, 60_000);
      await ensureEditorProject();
      await openPicture(await response.blob(), item.prompt.slice(0, 60) || 'Render', { source: { kind: 'gallery', name } });
      onOpenInEditor?.();
    } catch (e) {
      setError(`Could not open the picture in the editor: ${failureText(e)}`);
    }
  };
  return (
    <section className="studio-pane" aria-label="Gallery">
      {error && (
        <div className="studio-inline-error" role="alert">
          {error}
        </div>
      )}
      {saved && (
        <div className="studio-inline-note" role="status">
          {saved}
        </div>
      )}
      <LoadView
        loaded={gallery}
        what="the gallery"
        retry={reload}
        isEmpty={(v) => v.items.length === 0}
        empty={
          <>
            <ImageIcon size={22} strokeWidth={1.3} aria-hidden="true" />
            <span>The gallery is empty.</span>
          </>
        }
      >
        {({ items }) => (
          <ul className="gallery-grid" aria-label="Gallery pictures">
            {items.map((item) => (
              <li key={item.id} className="gallery-card">
                {item.images[0] ? <GalleryPicture name={item.images[0]} alt={item.prompt || 'Untitled picture'} /> : <div className="gallery-missing" />}
                <div className="gallery-caption">
                  <span className="studio-name" title={item.prompt}>
                    {item.prompt || 'Untitled picture'}
                  </span>
                  {item.images[0] && (
                    <button
                      type="button"
                      className="studio-icon-button studio-quiet"
                      aria-label={`Open ${item.prompt || 'picture'} in the editor`}
                      title="Open in editor"
                      onClick={() => void edit(item, item.images[0])}
                    >
                      <PenLine size={14} aria-hidden="true" />
                    </button>
                  )}
                  {item.images[0] && (
                    <button type="button" className="studio-icon-button studio-quiet" aria-label={`Save ${item.prompt || 'picture'}`} title="Save a copy" onClick={() => void save(item.images[0])}>
                      <Download size={14} aria-hidden="true" />
                    </button>
                  )}
                  <button type="button" className="studio-icon-button" aria-label={`Delete ${item.prompt || 'picture'}`} onClick={() => void remove(item)}>
                    <Trash2 size={14} aria-hidden="true" />
                  </button>
                </div>
              </li>
            ))}
          </ul>
        )}
      </LoadView>
    </section>
  );
}
