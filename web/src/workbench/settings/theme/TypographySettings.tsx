// Settings → Typography: the interface and code fonts (theme tokens) and the
// three sizes (UI state), each painted at once.
import { useApp } from '../../../services/app';
import { objectOf, saveOverride, saveUiState } from './themeWrites';

export const UI_FONTS = ['Inter', 'Source Sans 3', 'Manrope', 'Plus Jakarta Sans', 'Work Sans', 'DM Sans', 'Figtree', 'Outfit'];
export const CODE_FONTS = ['JetBrains Mono', 'Fira Code', 'Cascadia Code', 'Source Code Pro'];

const SIZES: { key: string; label: string; fallback: number }[] = [
  { key: 'ui-font-size', label: 'Interface text', fallback: 13 },
  { key: 'editor-font-size', label: 'File editor', fallback: 13 },
  { key: 'chat-font-size', label: 'Conversations', fallback: 13 },
];

// The bundled fonts are the variable builds, named "<family> Variable".
const family = (name: string, generic: string) => `'${name} Variable', '${name}', ${generic}`;
const firstFamily = (value: unknown) =>
  typeof value === 'string'
    ? value
        .split(',')[0]!
        .replace(/['"]/g, '')
        .replace(/ Variable$/, '')
        .trim()
    : '';

export function TypographySettings(_props: { tab: string | null }) {
  const overrides = objectOf(useApp((s) => s.preferences?.['theme.overrides']));
  const uiState = useApp((s) => s.uiState);
  const uiFont = firstFamily(overrides['--font-ui']) || 'Inter';
  const codeFont = firstFamily(overrides['--font-mono']) || (typeof uiState['editor-font-family'] === 'string' ? (uiState['editor-font-family'] as string) : 'JetBrains Mono');
  return (
    <div className="pref-list">
      <div className="pref-row">
        <div className="pref-text">
          <div className="pref-label">Interface font</div>
          <div className="pref-description" style={{ fontFamily: family(uiFont, 'sans-serif') }}>
            The quick brown fox jumps over the lazy dog
          </div>
        </div>
        <div className="pref-control">
          <select aria-label="Interface font" value={uiFont} onChange={(e) => saveOverride('--font-ui', family(e.target.value, 'system-ui, sans-serif'))}>
            {UI_FONTS.map((f) => (
              <option key={f}>{f}</option>
            ))}
          </select>
        </div>
      </div>
      <div className="pref-row">
        <div className="pref-text">
          <div className="pref-label">Code font</div>
          <div className="pref-description" style={{ fontFamily: family(codeFont, 'monospace') }}>
            {'const answer = fetch(`/api/${id}`) => 42;'}
          </div>
        </div>
        <div className="pref-control">
          <select
            aria-label="Code font"
            value={codeFont}
            onChange={(e) => {
              saveOverride('--font-mono', family(e.target.value, 'ui-monospace, monospace'));
              saveUiState('editor-font-family', e.target.value);
            }}
          >
            {CODE_FONTS.map((f) => (
              <option key={f}>{f}</option>
            ))}
          </select>
        </div>
      </div>
      {SIZES.map((s) => {
        const v = Number(uiState[s.key]);
        const value = Number.isFinite(v) && v > 0 ? v : s.fallback;
        return (
          <div key={s.key} className="pref-row">
            <div className="pref-text">
              <div className="pref-label">{s.label}</div>
              <div className="pref-description">{value} px</div>
            </div>
            <div className="pref-control">
              <input type="range" aria-label={`${s.label} size`} min={10} max={22} step={1} value={value} onChange={(e) => saveUiState(s.key, Number(e.target.value))} />
            </div>
          </div>
        );
      })}
    </div>
  );
}
