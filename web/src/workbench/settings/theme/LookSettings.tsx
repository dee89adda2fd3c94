// Settings → Glass (how much of the desktop shows through, how deep the frame
// looks) and Visual (the look of the agent's presence).
import { useApp } from '../../../services/app';
import { saveOverride, saveThemePref } from './themeWrites';
import { dropPreference, usePreferenceStored } from '../../../services/preferences';
import { activePreset, tokenInForce, windowOpacity } from '../../../services/theme/themeState';

export function GlassSettings(_props: { tab: string | null }) {
  // the opacity drawn (a stored one out of its range is drawn at the nearest end)
  const opacity = useApp((s) => windowOpacity(s.preferences));
  const prefs = useApp((s) => s.preferences);
  // the way back takes the stored opacity away (the window is drawn whole again)
  const opacitySet = usePreferenceStored('window.opacity');
  // the depth drawn: set here, else the chosen theme's own
  const depth = parseInt(tokenInForce(prefs, '--glass-depth') ?? '0', 10) || 0;
  // flat over a theme that has a depth of its own is a value of its own; else the setting goes
  const themeDepth = parseInt(activePreset(prefs).vars['--glass-depth'] ?? '0', 10) || 0;
  return (
    <div className="pref-list">
      <div className="pref-row">
        <div className="pref-text">
          <div className="pref-label">Window opacity</div>
          <div className="pref-description">{Math.round(opacity * 100)} % — below 100 % the desktop shows through the frame (in the desktop app).</div>
        </div>
        <div className="pref-control">
          <input
            type="range"
            aria-label="Window opacity"
            min={30}
            max={100}
            step={1}
            value={Math.round(opacity * 100)}
            onChange={(e) => saveThemePref('window.opacity', Number(e.target.value) / 100)}
          />
          <button type="button" className="text-button" aria-label="Window opacity: default (100 %)" disabled={!opacitySet} onClick={() => dropPreference('window.opacity', 'The window opacity')}>
            Default (100 %)
          </button>
        </div>
      </div>
      <div className="pref-row">
        <div className="pref-text">
          <div className="pref-label">Depth</div>
          <div className="pref-description">{depth ? `A ${depth} px shadow under the panels.` : 'Flat: no shadow under the panels.'}</div>
        </div>
        <div className="pref-control">
          <input
            type="range"
            aria-label="Depth"
            min={0}
            max={32}
            step={1}
            value={depth}
            onChange={(e) => saveOverride('--glass-depth', e.target.value === '0' && themeDepth === 0 ? null : `${e.target.value}px`)}
          />
        </div>
      </div>
    </div>
  );
}

export const PRESENCES: { id: string; label: string; note: string }[] = [
  { id: 'sphere', label: 'Sphere', note: 'A soft orb that swells as the agent speaks.' },
  { id: 'halo', label: 'Halo', note: 'A ring of light that brightens with each memory.' },
  { id: 'wave', label: 'Wave', note: 'A line that moves with the voice.' },
  { id: 'none', label: 'None', note: 'The agent shows only its words.' },
];

export function VisualSettings(_props: { tab: string | null }) {
  const chosen = useApp((s) => (typeof s.preferences?.['theme.presence'] === 'string' ? (s.preferences['theme.presence'] as string) : 'sphere'));
  return (
    <div className="presence-grid" role="radiogroup" aria-label="Presence">
      {PRESENCES.map((p) => (
        <button
          key={p.id}
          type="button"
          role="radio"
          aria-checked={chosen === p.id}
          className={`presence-card${chosen === p.id ? ' active' : ''}`}
          onClick={() => saveThemePref('theme.presence', p.id)}
        >
          <span className={`presence-preview presence-${p.id}`} aria-hidden="true" />
          <strong>{p.label}</strong>
          <span className="set-row-note">{p.note}</span>
        </button>
      ))}
    </div>
  );
}
