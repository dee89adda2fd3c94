// Settings → Colours: every token with its colour, repainted as it changes.
import { RotateCcw } from 'lucide-react';
import { useApp } from '../../../services/app';
import { activePreset, THEME_TOKENS } from '../../../services/theme/themeState';
import { objectOf, saveOverride } from './themeWrites';

const label = (token: string) => token.replace(/^--theme-/, '').replace(/-/g, ' ');

/** A colour input takes #rrggbb only; other CSS colours show as their nearest hex. */
function hexOf(value: string): string {
  if (/^#[0-9a-f]{6}$/i.test(value)) return value;
  if (/^#[0-9a-f]{3}$/i.test(value)) return `#${[...value.slice(1)].map((c) => c + c).join('')}`;
  return '#808080';
}

export function ColoursSettings(_props: { tab: string | null }) {
  const prefs = useApp((s) => s.preferences);
  if (!prefs) return <div className="empty-note">Reading the theme…</div>;
  const preset = activePreset(prefs);
  const overrides = objectOf(prefs['theme.overrides']);
  return (
    <>
      <p className="set-row-note" style={{ marginBottom: 10 }}>
        Painting over “{preset.label}”. A changed token is kept with your theme and goes along when you export it.
      </p>
      <div className="set-list" role="list" aria-label="Colour tokens">
        {THEME_TOKENS.map((token) => {
          const own = typeof overrides[token] === 'string' ? (overrides[token] as string) : null;
          const value = own ?? preset.vars[token] ?? '#808080';
          return (
            <div key={token} className="set-row" role="listitem" aria-label={token}>
              <span className="swatch" style={{ background: value }} aria-hidden="true" />
              <div className="set-row-text">
                <div className="set-row-title" style={{ textTransform: 'capitalize' }}>
                  {label(token)}
                </div>
                <div className="set-row-note">
                  <code>{token}</code> {own ? '· changed' : ''}
                </div>
              </div>
              <div className="set-row-controls">
                <input type="color" aria-label={`Colour of ${token}`} value={hexOf(value)} onChange={(e) => saveOverride(token, e.target.value)} />
                <button type="button" className="icon-button" aria-label={`Reset ${token}`} title="Back to the preset's colour" disabled={!own} onClick={() => saveOverride(token, null)}>
                  <RotateCcw size={13} />
                </button>
              </div>
            </div>
          );
        })}
      </div>
    </>
  );
}
