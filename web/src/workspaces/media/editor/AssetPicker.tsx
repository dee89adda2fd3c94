// The user's own asset list, offered wherever the editor picks a picture.
import { useState } from 'react';
import { Trash2 } from 'lucide-react';
import { api } from '../../../platform/http';
import { failureText, useLoad } from '../../../ui/load';
import type { UserAsset } from '../../../platform/api/media';
import * as media from '../../../platform/api/media';
export type { UserAsset };

/** The largest picture kept in the asset list itself, as its data. */
export const LARGEST_KEPT_ASSET = 4 * 1024 * 1024;

export async function assetBlob(src: string): Promise<Blob> {
  if (src.startsWith('data:')) return (await fetch(src)).blob();
  return (await api.response(src, { timeoutMs: 60_000 })).blob();
}

export async function keepAsAsset(blob: Blob, name: string): Promise<UserAsset> {
  if (blob.size > LARGEST_KEPT_ASSET) throw new Error(`The picture is ${(blob.size / 1048576).toFixed(1)} MB; your assets keep pictures up to 4 MB.`);
  const src = await new Promise<string>((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error('The picture could not be read.'));
    reader.readAsDataURL(blob);
  });
  return media.addUserAsset(src, name);
}

export function AssetPicker({ onPick }: { onPick: (blob: Blob, name: string) => void }) {
  const [list, reload] = useLoad((signal) => media.listUserAssets(signal), []);
  const [error, setError] = useState<string | null>(null);
  if (list.state !== 'ready') return list.state === 'failed' ? <p className="editor-hint">Your assets could not be listed: {list.error}</p> : null;
  const pictures = list.value.filter((a) => a.kind === 'image');
  if (pictures.length === 0) return null;
  return (
    <div className="editor-assets" aria-label="Your assets">
      <h4>Your assets</h4>
      <ul className="studio-list">
        {pictures.map((a) => (
          <li key={a.id} className="studio-row-with-action">
            <button
              type="button"
              className="studio-row studio-pick"
              onClick={() =>
                void assetBlob(a.src).then(
                  (b) => onPick(b, a.name || 'Asset'),
                  (e) => setError(failureText(e)),
                )
              }
            >
              <span className="studio-name">{a.name || 'Untitled asset'}</span>
            </button>
            <button
              type="button"
              className="studio-icon-button"
              aria-label={`Remove ${a.name || 'asset'} from your assets`}
              onClick={() => void media.deleteUserAsset(a.id).then(reload, (e) => setError(failureText(e)))}
            >
              <Trash2 size={13} aria-hidden="true" />
            </button>
          </li>
        ))}
      </ul>
      {error && (
        <p className="studio-inline-error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}
