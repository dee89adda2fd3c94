// The theme cache the first frame paints from. The inline script of index.html
// does the same with no bundle loaded; this copy serves the theme module.

export const THEME_CACHE_KEY = 'quorvane.theme.cache';
export const ROOT_BACKGROUND = 'color-mix(in srgb, var(--theme-surface, #131313) var(--window-opacity-pct, 100%), transparent)';

/** The usable entries of a cache text: custom properties with string values; everything else is passed over. */
export function readThemeCache(text: string | null): Record<string, string> {
  const out: Record<string, string> = {};
  if (!text) return out;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return out;
  }
  if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return out;
  for (const [key, value] of Object.entries(parsed)) {
    if (key.startsWith('--') && typeof value === 'string') out[key] = value;
  }
  return out;
}
