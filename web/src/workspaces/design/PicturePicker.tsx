// A picture of the project for an image layer: placed into a frame as a new
// layer, or swapped into the selected image layer.
import { useState } from 'react';
import { useApp } from '../../services/app';
import { commit } from './actions';
import { placePicture } from './create';
import type { Layer } from './model';
import { patchLayer } from './ops';
import { loadPicture, picturesInTree } from './pictures';
import { setDesign } from './store';

export function PicturePicker({ frameId, layer }: { frameId?: string; layer?: Layer }) {
  const tree = useApp((s) => s.tree);
  const pictures = picturesInTree(tree);
  const [busy, setBusy] = useState(false);
  if (!pictures.length) return <p className="design-quiet">The project has no pictures (PNG, JPEG, WebP or GIF) to place.</p>;
  const choose = async (path: string) => {
    if (!path) return;
    if (layer) return commit('Change picture', (d) => patchLayer(d, layer.id, { src: path }));
    setBusy(true);
    const picture = await loadPicture(path);
    setBusy(false);
    if (picture.state !== 'ready') return setDesign({ note: `Could not place ${path}: ${picture.state === 'failed' ? picture.error : 'it is still loading'}` });
    placePicture(frameId!, path, { width: picture.image.naturalWidth, height: picture.image.naturalHeight });
  };
  return (
    <label className="design-field design-wide">
      <span>{layer ? 'Picture' : 'Add picture'}</span>
      <select aria-label={layer ? 'Picture' : 'Add picture'} value={layer?.src ?? ''} disabled={busy} onChange={(e) => void choose(e.target.value)}>
        <option value="">{layer ? 'None' : 'Choose a project picture…'}</option>
        {pictures.map((p) => (
          <option key={p} value={p}>
            {p}
          </option>
        ))}
      </select>
    </label>
  );
}
