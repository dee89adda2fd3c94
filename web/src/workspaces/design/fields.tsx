// The small inputs of the properties panel: numbers that take typed values
// and arrow keys, colours that may be none, and a slider with its value.
import { useEffect, useState } from 'react';

export function NumberField({
  label,
  value,
  onChange,
  min,
  max,
  step = 1,
  suffix,
  disabled,
}: {
  label: string;
  value: number;
  onChange: (v: number) => void;
  min?: number;
  max?: number;
  step?: number;
  suffix?: string;
  disabled?: boolean;
}) {
  const shown = String(Math.round(value * 100) / 100);
  const [draft, setDraft] = useState(shown);
  useEffect(() => setDraft(shown), [shown]);
  const take = (text: string) => {
    const n = Number(text);
    if (text.trim() === '' || !Number.isFinite(n)) return setDraft(shown);
    onChange(Math.min(max ?? Infinity, Math.max(min ?? -Infinity, n)));
  };
  return (
    <label className="design-field">
      <span>{label}</span>
      <input
        type="number"
        aria-label={label}
        value={draft}
        step={step}
        min={min}
        max={max}
        disabled={disabled}
        onChange={(e) => {
          setDraft(e.target.value);
          // the spinner's steps land at once; typed text when it is a number
          if (e.target.value !== '' && Number.isFinite(Number(e.target.value))) take(e.target.value);
        }}
        onBlur={() => setDraft(shown)}
        onKeyDown={(e) => e.key === 'Enter' && take((e.target as HTMLInputElement).value)}
      />
      {suffix && <em>{suffix}</em>}
    </label>
  );
}

export function ColourField({ label, value, onChange, allowNone = true }: { label: string; value: string | null; onChange: (v: string | null) => void; allowNone?: boolean }) {
  const [last, setLast] = useState(value ?? '#9ca3af');
  useEffect(() => {
    if (value) setLast(value);
  }, [value]);
  return (
    <div className="design-field design-colour">
      <span>{label}</span>
      <input type="color" aria-label={label} value={(value ?? last).slice(0, 7)} disabled={!value} onChange={(e) => onChange(e.target.value)} />
      <code>{value ?? 'none'}</code>
      {allowNone && <input type="checkbox" aria-label={`${label} on`} checked={!!value} onChange={(e) => onChange(e.target.checked ? last : null)} />}
    </div>
  );
}

export function SliderField({
  label,
  value,
  min,
  max,
  step = 1,
  format,
  onChange,
}: {
  label: string;
  value: number;
  min: number;
  max: number;
  step?: number;
  format: (v: number) => string;
  onChange: (v: number) => void;
}) {
  return (
    <label className="design-field design-slider">
      <span>{label}</span>
      <input type="range" aria-label={label} min={min} max={max} step={step} value={value} onChange={(e) => onChange(Number(e.target.value))} />
      <output>{format(value)}</output>
    </label>
  );
}
