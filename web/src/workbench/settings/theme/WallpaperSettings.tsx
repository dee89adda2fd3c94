// Settings → Wallpaper: pictures behind a region of the IDE, each a layer with
// its place, size, turn and opacity ("theme.sections").
import { useMemo, useState } from 'react';
import { Trash2 } from 'lucide-react';
import { useApp } from '../../../services/app';
import { sectionLayers, type ThemeLayer } from '../../../services/theme/themeFile';
import { THEME_REGIONS, usablePictureSource } from '../../../services/theme/regions';
import { saveThemeEntries } from './themeWrites';
import { Field, type Refusal } from '../../../ui/form';

/** Pictures travel inside the preferences: keep them small enough for one request. */
const MAX_PICTURE_BYTES = 4 * 1024 * 1024;

const CONTROLS: { key: keyof ThemeLayer; label: string; min: number; max: number; step: number }[] = [
  { key: 'opacity', label: 'Opacity', min: 0, max: 1, step: 0.05 },
  { key: 'scale', label: 'Size', min: 0.1, max: 4, step: 0.05 },
  { key: 'x', label: 'Across', min: -100, max: 100, step: 1 },
  { key: 'y', label: 'Down', min: -100, max: 100, step: 1 },
  { key: 'rotation', label: 'Turn', min: -180, max: 180, step: 1 },
];

function readPicture(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(new Error('the picture could not be read'));
    reader.readAsDataURL(file);
  });
}

export function WallpaperSettings(_props: { tab: string | null }) {
  const stored = useApp((s) => s.preferences?.['theme.sections']);
  const sections = useMemo(() => sectionLayers(stored), [stored]);
  const [region, setRegion] = useState('window');
  const [url, setUrl] = useState('');
  const [refusal, setRefusal] = useState<Refusal | null>(null);
  const layers = sections[region]?.layers ?? [];
  const write = (next: ThemeLayer[]) => {
    const all = { ...sections, [region]: { layers: next } };
    if (!next.length) delete all[region];
    saveThemeEntries('theme.sections', all);
  };
  const add = (src: string) => {
    if (!usablePictureSource(src)) {
      setRefusal({ field: 'src', message: 'Give a picture address (https://…) or pick a picture file.' });
      return;
    }
    setRefusal(null);
    const z = layers.reduce((m, l) => Math.max(m, l.z), 0) + 1;
    write([...layers, { id: `layer-${Date.now().toString(36)}`, kind: 'image', src: src.trim(), x: 0, y: 0, scale: 1, rotation: 0, opacity: 0.35, z }]);
    setUrl('');
  };
  const pick = async (file: File | undefined) => {
    if (!file) return;
    if (file.size > MAX_PICTURE_BYTES) {
      setRefusal({ field: 'src', message: `That picture is ${(file.size / 1024 / 1024).toFixed(1)} MB; a wallpaper may be 4 MB at most.` });
      return;
    }
    try {
      add(await readPicture(file));
    } catch (e) {
      setRefusal({ field: 'src', message: e instanceof Error ? e.message : String(e) });
    }
  };
  const change = (id: string, patch: Partial<ThemeLayer>) => write(layers.map((l) => (l.id === id ? { ...l, ...patch } : l)));
  return (
    <>
      <section className="set-panel" aria-label="Add a wallpaper">
        <div className="form-grid">
          <Field label="Behind" name="region">
            <select aria-label="Region" value={region} onChange={(e) => setRegion(e.target.value)}>
              {THEME_REGIONS.map((r) => (
                <option key={r.id} value={r.id}>
                  {r.label}
                  {sections[r.id] ? ` (${sections[r.id]!.layers.length})` : ''}
                </option>
              ))}
            </select>
          </Field>
          <Field label="Picture file" name="file">
            <input type="file" accept="image/png,image/jpeg,image/webp,image/gif,image/svg+xml" aria-label="Picture file" onChange={(e) => void pick(e.target.files?.[0])} />
          </Field>
          <Field label="Or a picture address" name="src" refusal={refusal} wide>
            <input type="text" aria-label="Picture address" placeholder="https://…" value={url} onChange={(e) => setUrl(e.target.value)} onKeyDown={(e) => e.key === 'Enter' && add(url)} />
          </Field>
        </div>
        <div className="form-actions">
          <button type="button" className="text-button primary" disabled={!url.trim()} onClick={() => add(url)}>
            Add the picture
          </button>
        </div>
      </section>
      {layers.length === 0 ? (
        <div className="empty-note">Nothing shows through here yet: add a picture above.</div>
      ) : (
        <div className="set-list" role="list" aria-label="Wallpaper layers">
          {[...layers]
            .sort((a, b) => b.z - a.z)
            .map((l, i) => (
              <div key={l.id} className="set-row" role="listitem" aria-label={`Layer ${i + 1}`}>
                <img className="layer-thumb" src={l.src} alt="" />
                <div className="set-row-text layer-controls">
                  {CONTROLS.map((c) => (
                    <label key={c.key} className="form-check">
                      <span style={{ width: 52 }}>{c.label}</span>
                      <input
                        type="range"
                        aria-label={`${c.label} of layer ${i + 1}`}
                        min={c.min}
                        max={c.max}
                        step={c.step}
                        value={l[c.key] as number}
                        onChange={(e) => change(l.id, { [c.key]: Number(e.target.value) })}
                      />
                    </label>
                  ))}
                </div>
                <button type="button" className="icon-button" aria-label={`Remove layer ${i + 1}`} onClick={() => write(layers.filter((x) => x.id !== l.id))}>
                  <Trash2 size={13} />
                </button>
              </div>
            ))}
        </div>
      )}
    </>
  );
}
