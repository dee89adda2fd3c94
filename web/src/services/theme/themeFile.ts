// Theme files: "<label>.quorvane-theme.json", written from the active theme
// and read back into the user's custom themes. An imported file is data only:
// its values become custom properties, style text and image addresses.

export interface ThemeLayer {
  id: string;
  kind: 'image';
  src: string;
  x: number;
  y: number;
  scale: number;
  rotation: number;
  opacity: number;
  z: number;
}

/** What a theme holds beyond its custom properties. */
export interface ThemeExtras {
  editorFont?: string;
  syntaxTheme?: string;
  presence?: string;
  uiEdits?: Record<string, Record<string, string>>;
  partEdits?: Record<string, Record<string, string>>;
  sections?: Record<string, { layers: ThemeLayer[] }>;
  sectionCss?: Record<string, string>;
  backgrounds?: Record<string, string>;
  windowOpacity?: number;
}

export interface ImportedTheme extends ThemeExtras {
  label: string;
  vars: Record<string, string>;
}

/** The active theme as the export reads it. */
export interface ThemeSnapshot extends Omit<ThemeExtras, 'editorFont' | 'syntaxTheme' | 'presence'> {
  label: string;
  presetVars: Record<string, string>;
  overrides: Record<string, string>;
  editorFont: string;
  syntaxTheme: string;
  presence: string;
}

export const THEME_FORMAT = 'quorvane-theme';
export const THEME_VERSION = 2;
export const NOT_A_THEME = "That file isn't a valid theme";
/** Larger than the server takes in one body: such a file cannot be a theme of ours. */
export const THEME_FILE_MAX_BYTES = 32 * 1024 * 1024;

export function themeFileName(label: string): string {
  const stem = label
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '');
  return `${stem || 'theme'}.quorvane-theme.json`;
}

export function themeCardName(label: string): string {
  return themeFileName(label).replace(/\.quorvane-theme\.json$/, '.quorvane-card.png');
}

const nonEmpty = (o: object | undefined) => o !== undefined && Object.keys(o).length > 0;

/** The file's text: the preset with the overrides on top, the editor's look, presence and the non-empty groups. */
export function exportTheme(state: ThemeSnapshot): string {
  const file: Record<string, unknown> = {
    format: THEME_FORMAT,
    version: THEME_VERSION,
    label: state.label,
    vars: { ...state.presetVars, ...state.overrides },
    editorFont: state.editorFont,
    syntaxTheme: state.syntaxTheme,
    presence: state.presence || 'sphere',
  };
  if (nonEmpty(state.uiEdits)) file.uiEdits = state.uiEdits;
  if (nonEmpty(state.partEdits)) file.partEdits = state.partEdits;
  if (nonEmpty(state.sections)) file.sections = state.sections;
  if (nonEmpty(state.sectionCss)) file.sectionCss = state.sectionCss;
  if (nonEmpty(state.backgrounds)) file.backgrounds = state.backgrounds;
  if (typeof state.windowOpacity === 'number' && state.windowOpacity !== 1) file.windowOpacity = state.windowOpacity;
  return JSON.stringify(file, null, 2);
}

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => !!v && typeof v === 'object' && !Array.isArray(v);
const blank = (v: unknown) => typeof v !== 'string' || v.trim() === '';

function stringGroups(v: unknown): Record<string, Record<string, string>> {
  const out: Record<string, Record<string, string>> = {};
  if (!isObj(v)) return out;
  for (const [region, props] of Object.entries(v)) {
    if (!isObj(props)) continue;
    const kept: Record<string, string> = {};
    for (const [k, value] of Object.entries(props)) if (typeof value === 'string') kept[k] = value;
    if (Object.keys(kept).length) out[region] = kept;
  }
  return out;
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** The valid image layers of a "theme.sections" value, by region. */
export function sectionLayers(v: unknown): Record<string, { layers: ThemeLayer[] }> {
  const out: Record<string, { layers: ThemeLayer[] }> = {};
  if (!isObj(v)) return out;
  for (const [region, section] of Object.entries(v)) {
    const list = isObj(section) && Array.isArray(section.layers) ? section.layers : [];
    const kept = list.filter(
      (l): l is ThemeLayer =>
        isObj(l) &&
        typeof l.id === 'string' &&
        l.kind === 'image' &&
        typeof l.src === 'string' &&
        l.src !== '' &&
        finite(l.x) &&
        finite(l.y) &&
        finite(l.scale) &&
        finite(l.rotation) &&
        finite(l.opacity) &&
        finite(l.z),
    );
    if (kept.length) out[region] = { layers: kept.map((l) => ({ id: l.id, kind: 'image', src: l.src, x: l.x, y: l.y, scale: l.scale, rotation: l.rotation, opacity: l.opacity, z: l.z })) };
  }
  return out;
}

export const BACKGROUND_REF = /^plugin:([^/]+)\/(.+)$/;

export function importTheme(text: string): { theme: ImportedTheme } | { error: string } {
  if (new TextEncoder().encode(text).length > THEME_FILE_MAX_BYTES) return { error: NOT_A_THEME };
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return { error: NOT_A_THEME };
  }
  if (!isObj(parsed) || !isObj(parsed.vars)) return { error: NOT_A_THEME };
  const vars: Record<string, string> = {};
  for (const [k, v] of Object.entries(parsed.vars)) if (k.startsWith('--') && typeof v === 'string') vars[k] = v;
  if (!('--theme-bg' in vars)) return { error: NOT_A_THEME };
  const label = typeof parsed.label === 'string' && parsed.label.trim() ? parsed.label.trim() : 'Imported theme';
  const version = typeof parsed.version === 'number' && parsed.version >= 1 ? parsed.version : 1;
  const theme: ImportedTheme = { label, vars };
  if (version < 2) return { theme };
  if (!blank(parsed.editorFont)) theme.editorFont = parsed.editorFont as string;
  if (!blank(parsed.syntaxTheme)) theme.syntaxTheme = parsed.syntaxTheme as string;
  if (!blank(parsed.presence)) theme.presence = parsed.presence as string;
  const uiEdits = stringGroups(parsed.uiEdits);
  if (nonEmpty(uiEdits)) theme.uiEdits = uiEdits;
  const partEdits = stringGroups(parsed.partEdits);
  if (nonEmpty(partEdits)) theme.partEdits = partEdits;
  const sections = sectionLayers(parsed.sections);
  if (nonEmpty(sections)) theme.sections = sections;
  if (isObj(parsed.sectionCss)) {
    const css: Record<string, string> = {};
    for (const [region, sheet] of Object.entries(parsed.sectionCss)) if (!blank(sheet)) css[region] = sheet as string;
    if (nonEmpty(css)) theme.sectionCss = css;
  }
  if (isObj(parsed.backgrounds)) {
    const bg: Record<string, string> = {};
    for (const [region, ref] of Object.entries(parsed.backgrounds)) if (typeof ref === 'string' && BACKGROUND_REF.test(ref)) bg[region] = ref;
    if (nonEmpty(bg)) theme.backgrounds = bg;
  }
  if (finite(parsed.windowOpacity)) theme.windowOpacity = Math.min(1, Math.max(0.3, parsed.windowOpacity));
  return { theme };
}
