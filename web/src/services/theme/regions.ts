// The regions of the IDE a theme can reach: a living wallpaper or an HTML
// layer drawn behind one, and a style sheet scoped to it. DOM-free.
import { BACKGROUND_REF } from './themeFile';

export interface ThemeRegion {
  id: string;
  label: string;
  /** the element the region is; the first match on the page */
  selector: string;
}

export const THEME_REGIONS: ThemeRegion[] = [
  { id: 'window', label: 'Whole window', selector: '.app' },
  { id: 'titlebar', label: 'Title bar', selector: '.titlebar' },
  { id: 'explorer', label: 'Explorer', selector: '.explorer' },
  { id: 'editor', label: 'Editor', selector: '.channel-view' },
  { id: 'scripts', label: 'Bottom panel', selector: '.scripts-panel' },
  { id: 'navigation', label: 'Navigation', selector: '.navigation' },
  { id: 'agent', label: 'Agent panel', selector: '.agent-panel' },
];

export function themeRegion(id: string): ThemeRegion | undefined {
  return THEME_REGIONS.find((r) => r.id === id);
}

/** "plugin:{pluginId}/{backgroundId}" read back, or null. */
export function backgroundRef(ref: unknown): { pluginId: string; backgroundId: string } | null {
  const m = typeof ref === 'string' ? BACKGROUND_REF.exec(ref) : null;
  return m ? { pluginId: m[1]!, backgroundId: m[2]! } : null;
}

export function backgroundRefOf(pluginId: string, backgroundId: string): string {
  return `plugin:${pluginId}/${backgroundId}`;
}

/** Region texts (style sheets, HTML layers) kept from a preference: known regions, non-blank text. */
export function regionTexts(value: unknown): Record<string, string> {
  const out: Record<string, string> = {};
  if (!value || typeof value !== 'object' || Array.isArray(value)) return out;
  for (const [region, text] of Object.entries(value)) if (themeRegion(region) && typeof text === 'string' && text.trim()) out[region] = text;
  return out;
}

/**
 * One style sheet of every region's own: each nested under its region's
 * selector, so plain declarations style the region itself and nested rules
 * its parts. A sheet whose braces do not balance is left out: it could close
 * the region's block and reach the rest of the IDE.
 */
export function regionSheet(sheets: Record<string, string>): string {
  const blocks: string[] = [];
  for (const [id, css] of Object.entries(sheets)) {
    const region = themeRegion(id);
    if (!region || !balanced(css)) continue;
    blocks.push(`${region.selector} {\n${css}\n}`);
  }
  return blocks.join('\n');
}

function balanced(css: string): boolean {
  let depth = 0;
  // comments and strings may hold braces of their own
  const bare = css.replace(/\/\*[\s\S]*?\*\//g, '').replace(/"(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'/g, '""');
  for (const c of bare) {
    if (c === '{') depth++;
    else if (c === '}' && --depth < 0) return false;
  }
  return depth === 0;
}

/** A wallpaper picture's address: the web, a picture's data, a blob or the page's own files — never script. */
export const usablePictureSource = (src: string) => /^(https?:|data:image\/|blob:|\/)/i.test(src.trim());
