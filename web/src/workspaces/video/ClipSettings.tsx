// A cut's look and sound: speed, the fade from black (first cut) and to black
// (last cut), the cross-fade from the cut before,
// blur, zoom, its sound level and volume keys.
import { Plus, X } from 'lucide-react';
import { clipSpeed, type TimelineClip } from './cuts';

type Patch = Partial<Pick<TimelineClip, 'speed' | 'fadeIn' | 'fadeOut' | 'crossfade' | 'volume' | 'keys' | 'blur' | 'zoom'>>;

function Field({
  label,
  value,
  min,
  max,
  step,
  unit,
  onChange,
  disabled,
}: {
  label: string;
  value: number;
  min: number;
  max: number;
  step: number;
  unit: string;
  onChange: (v: number) => void;
  disabled: boolean;
}) {
  return (
    <label className="clip-field">
      <span>{label}</span>
      <input
        type="number"
        className="studio-input"
        aria-label={label}
        min={min}
        max={max}
        step={step}
        value={value}
        disabled={disabled}
        onChange={(e) => Number.isFinite(e.target.valueAsNumber) && onChange(Math.min(max, Math.max(min, e.target.valueAsNumber)))}
      />
      <span className="studio-meta">{unit}</span>
    </label>
  );
}

export function ClipSettings({ clip, first, last, busy, onChange }: { clip: TimelineClip; first: boolean; last: boolean; busy: boolean; onChange: (patch: Patch) => void }) {
  const keys = clip.keys ?? [];
  return (
    <details className="clip-settings">
      <summary>Effects and sound</summary>
      <div className="clip-grid">
        <Field label="Speed" value={clipSpeed(clip)} min={0.25} max={16} step={0.05} unit="×" disabled={busy} onChange={(v) => onChange({ speed: v })} />
        {first && <Field label="Fade in" value={clip.fadeIn ?? 0} min={0} max={60} step={0.1} unit="s" disabled={busy} onChange={(v) => onChange({ fadeIn: v })} />}
        {last && <Field label="Fade out" value={clip.fadeOut ?? 0} min={0} max={60} step={0.1} unit="s" disabled={busy} onChange={(v) => onChange({ fadeOut: v })} />}
        {!first && <Field label="Cross-fade" value={clip.crossfade ?? 0} min={0} max={60} step={0.1} unit="s" disabled={busy} onChange={(v) => onChange({ crossfade: v })} />}
        <Field label="Blur" value={clip.blur ?? 0} min={0} max={100} step={1} unit="%" disabled={busy} onChange={(v) => onChange({ blur: v })} />
        <Field label="Zoom" value={Math.round(100 / (clip.zoom ?? 1))} min={100} max={1000} step={10} unit="%" disabled={busy} onChange={(v) => onChange({ zoom: 100 / v })} />
        <Field label="Volume" value={Math.round((clip.volume ?? 1) * 100)} min={0} max={100} step={1} unit="%" disabled={busy} onChange={(v) => onChange({ volume: v / 100 })} />
      </div>
      <div className="clip-keys" aria-label="Volume keys">
        {keys.map((k, i) => (
          <div key={i} className="clip-key">
            <Field
              label={`Key ${i + 1} at`}
              value={k.at}
              min={0}
              max={clip.duration ?? 36000}
              step={0.1}
              unit="s"
              disabled={busy}
              onChange={(v) => onChange({ keys: keys.map((x, j) => (j === i ? { ...x, at: v } : x)) })}
            />
            <Field
              label={`Key ${i + 1} volume`}
              value={Math.round(k.volume * 100)}
              min={0}
              max={100}
              step={1}
              unit="%"
              disabled={busy}
              onChange={(v) => onChange({ keys: keys.map((x, j) => (j === i ? { ...x, volume: v / 100 } : x)) })}
            />
            <button type="button" className="studio-icon-button" aria-label={`Remove volume key ${i + 1}`} disabled={busy} onClick={() => onChange({ keys: keys.filter((_, j) => j !== i) })}>
              <X size={13} aria-hidden="true" />
            </button>
          </div>
        ))}
        <button type="button" className="studio-button" disabled={busy} onClick={() => onChange({ keys: [...keys, { at: clip.in, volume: clip.volume ?? 1 }] })}>
          <Plus size={12} aria-hidden="true" /> Volume key
        </button>
      </div>
    </details>
  );
}
