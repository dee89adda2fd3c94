// The theme settings that reach single regions: living wallpapers from
// plugins ("Background") and each region's style sheet and HTML layer
// ("Section CSS"). What is chosen here is drawn by ThemeRegions.
import { useEffect, useState } from 'react';
import { useStore } from 'zustand';
import { useApp } from '../../../services/app';
import { showCard } from '../../../services/cards';
import { pluginSurfaces } from '../../../services/plugins/pluginSurfaces';
import { savePreferenceEntries } from '../../../services/preferences';
import { PluginWallpaper } from './ThemeRegions';
import { backgroundRefOf, regionTexts, THEME_REGIONS } from '../../../services/theme/regions';

/** A preference of an entry per region: another window's regions saved meanwhile stay. */
async function save(key: string, value: Record<string, unknown>): Promise<void> {
  try {
    await savePreferenceEntries(key, value);
  } catch (error) {
    showCard({ key: `pref-${key}`, tone: 'error', title: 'The setting was not saved', text: error instanceof Error ? error.message : String(error) });
  }
}

function withRegion(value: unknown, region: string, text: string): Record<string, unknown> {
  const next = { ...(value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {}) };
  if (text) next[region] = text;
  else delete next[region];
  return next;
}

export function BackgroundSettings() {
  const backgrounds = useStore(pluginSurfaces, (s) => s.backgrounds);
  const chosen = useApp((s) => s.preferences?.['theme.backgrounds']);
  const refs = chosen && typeof chosen === 'object' ? (chosen as Record<string, unknown>) : {};
  if (!backgrounds.length) return <div className="empty-note">No installed plugin offers a living wallpaper yet. Install one under Plugins.</div>;
  return (
    <div className="theme-backgrounds">
      <div className="background-previews">
        {backgrounds.map((b) => (
          <figure key={`${b.plugin}/${b.id}`} className="background-preview">
            <div className="background-preview-frame">
              <PluginWallpaper background={b} className="theme-region-frame" />
            </div>
            <figcaption>
              <strong>{b.name}</strong> <span className="muted">{b.pluginName}</span>
              {b.description && <p>{b.description}</p>}
            </figcaption>
          </figure>
        ))}
      </div>
      <div className="pref-list">
        {THEME_REGIONS.map((region) => (
          <div key={region.id} className="pref-row">
            <div className="pref-text">
              <div className="pref-label">{region.label}</div>
            </div>
            <div className="pref-control">
              <select
                aria-label={`Wallpaper behind ${region.label}`}
                value={typeof refs[region.id] === 'string' ? (refs[region.id] as string) : ''}
                onChange={(e) => void save('theme.backgrounds', withRegion(chosen, region.id, e.target.value))}
              >
                <option value="">None</option>
                {backgrounds.map((b) => (
                  <option key={`${b.plugin}/${b.id}`} value={backgroundRefOf(b.plugin, b.id)}>
                    {b.name} · {b.pluginName}
                  </option>
                ))}
              </select>
            </div>
          </div>
        ))}
      </div>
    </div>
  );
}

export function SectionCssSettings() {
  const prefs = useApp((s) => s.preferences);
  const [region, setRegion] = useState(THEME_REGIONS[0]!.id);
  const css = regionTexts(prefs?.['theme.sectionCss'])[region] ?? '';
  const html = regionTexts(prefs?.['theme.sectionHtml'])[region] ?? '';
  const [draft, setDraft] = useState({ css, html });
  useEffect(() => setDraft({ css, html }), [region, css, html]);
  const label = THEME_REGIONS.find((r) => r.id === region)!.label;
  const apply = async () => {
    await save('theme.sectionCss', withRegion(prefs?.['theme.sectionCss'], region, draft.css.trim() ? draft.css : ''));
    await save('theme.sectionHtml', withRegion(prefs?.['theme.sectionHtml'], region, draft.html.trim() ? draft.html : ''));
  };
  return (
    <div className="section-css">
      <label className="pref-row">
        <span className="pref-label">Region</span>
        <select aria-label="Region" value={region} onChange={(e) => setRegion(e.target.value)}>
          {THEME_REGIONS.map((r) => (
            <option key={r.id} value={r.id}>
              {r.label}
            </option>
          ))}
        </select>
      </label>
      <label className="section-css-field">
        <span className="pref-label">Style sheet</span>
        <span className="pref-description">Declarations style the region itself; nested rules its parts.</span>
        <textarea aria-label={`Style sheet for ${label}`} spellCheck={false} rows={8} value={draft.css} onChange={(e) => setDraft({ ...draft, css: e.target.value })} />
      </label>
      <label className="section-css-field">
        <span className="pref-label">HTML layer</span>
        <span className="pref-description">A page drawn behind the region: scripts run, nothing loads from the network, and it takes no clicks. three and GSAP can be imported by name.</span>
        <textarea aria-label={`HTML layer for ${label}`} spellCheck={false} rows={8} value={draft.html} onChange={(e) => setDraft({ ...draft, html: e.target.value })} />
      </label>
      <button type="button" className="text-button" disabled={draft.css === css && draft.html === html} onClick={() => void apply()}>
        Apply to {label}
      </button>
    </div>
  );
}
