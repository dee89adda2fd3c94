// Settings › Theme › Presets: pick a palette, export the active theme (file or
// picture card), import a theme file into the custom themes.
import { useRef, useState } from 'react';
import { Check, Download, Image, Upload } from 'lucide-react';
import { useApp } from '../../../services/app';
import { showCard } from '../../../services/cards';
import { BUILT_IN_PRESETS, activePreset, allPresets, choosePreset, exportActiveTheme, exportThemeCard, importThemeFile, type Preset } from '../../../services/theme/themeState';

function Swatches({ preset }: { preset: Preset }) {
  const v = { ...BUILT_IN_PRESETS[0]!.vars, ...preset.vars };
  return (
    <div className="preset-preview" style={{ background: v['--theme-bg'] ?? v['--theme-surface'] }}>
      <div className="preset-panel" style={{ background: v['--theme-panel-raised'] ?? v['--theme-panel'], borderColor: v['--theme-border'] }}>
        <span style={{ background: v['--theme-text'] }} />
        <span style={{ background: v['--theme-text-muted'], width: '60%' }} />
      </div>
      <div className="preset-dots">
        {['--theme-accent', '--theme-success', '--theme-warning', '--theme-error'].map((k) => (
          <i key={k} style={{ background: v[k] }} />
        ))}
      </div>
    </div>
  );
}

export function ThemePresets() {
  const prefs = useApp((s) => s.preferences);
  const active = activePreset(prefs);
  const presets = allPresets(prefs);
  const picker = useRef<HTMLInputElement>(null);
  const [importing, setImporting] = useState(false);
  const [outcome, setOutcome] = useState<{ ok: boolean; text: string } | null>(null);
  const onFile = async (file: File | undefined) => {
    if (!file) return;
    setImporting(true);
    setOutcome(null);
    const result = await importThemeFile(file);
    setImporting(false);
    setOutcome(result);
    showCard({ key: 'theme-import', tone: result.ok ? 'success' : 'error', title: result.text, text: '', lifetime: result.ok ? 4000 : 6000 });
  };
  return (
    <div className="theme-presets">
      {prefs === null && <div className="empty-note">Reading the theme…</div>}
      <div className="preset-grid" role="radiogroup" aria-label="Presets">
        {presets.map((p) => (
          <button
            key={p.id}
            role="radio"
            aria-checked={p.id === active.id}
            aria-label={p.label}
            className={`preset-card${p.id === active.id ? ' active' : ''}`}
            onClick={() => void choosePreset(p.id)}
          >
            <Swatches preset={p} />
            <span className="preset-label">
              {p.id === active.id && <Check size={12} aria-hidden="true" />}
              {p.label}
              {p.custom && <span className="preset-tag">custom</span>}
            </span>
          </button>
        ))}
      </div>
      <div className="theme-file-actions">
        <button className="text-button" onClick={() => void exportActiveTheme()}>
          <Download size={13} /> Export theme
        </button>
        <button className="text-button" onClick={() => void exportThemeCard()}>
          <Image size={13} /> Save card
        </button>
        <button className="text-button" disabled={importing} onClick={() => picker.current?.click()}>
          <Upload size={13} /> {importing ? 'Importing…' : 'Import theme…'}
        </button>
        <input
          ref={picker}
          type="file"
          accept=".json,application/json"
          aria-label="Theme file"
          hidden
          onChange={(e) => {
            void onFile(e.target.files?.[0]);
            e.target.value = '';
          }}
        />
      </div>
      {outcome && !outcome.ok && (
        <div className="theme-import-error" role="alert">
          {outcome.text}
        </div>
      )}
      <p className="form-hint">Exported files carry the palette with your overrides, the editor's font and colours, the presence, and any region edits, wallpaper layers and section styles.</p>
    </div>
  );
}
