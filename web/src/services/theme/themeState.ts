// The active theme, read from the preferences: a preset (built in or one of
// the user's custom themes) with the user's overrides on top. Every change is
// painted on the root element and mirrored into the theme cache, so the next
// start paints it on its first frame.
import { appStore } from '../app';
import { showCard } from '../cards';
import { bytesToBase64, textToBase64 } from '../../base/base64';
import { saveDownload } from '../../platform/commands';
import { THEME_CACHE_KEY } from './themeCache';
import { PRESET_COLOURS } from './presetColours';
import { exportTheme, importTheme, themeCardName, themeFileName, NOT_A_THEME, THEME_FILE_MAX_BYTES, type ImportedTheme, type ThemeSnapshot } from './themeFile';
import { savePreference, savePreferences, storedPreference } from '../preferences';
import { writeStorage } from '../../platform/storage';
import { editorSizeStored, editorSettingsOf, onEditorSettings } from '../editorSettings';

export interface Preset {
  id: string;
  label: string;
  vars: Record<string, string>;
  custom?: boolean;
  extras?: Omit<ImportedTheme, 'label' | 'vars'>;
}

export const BUILT_IN_PRESETS: Preset[] = PRESET_COLOURS;

/** The tokens every preset paints, in the order Settings → Colours lists them. */
export const THEME_TOKENS = Object.keys(PRESET_COLOURS[0]!.vars).filter((token) => token.startsWith('--theme-'));

/** The UI-state font sizes, each painted as the custom property of the same name. */
export const FONT_SIZE_KEYS = ['ui-font-size', 'chat-font-size'] as const;

/** The interface's text size, in px, when "Interface text" was never set: the body's size. */
export const UI_FONT_SIZE_DEFAULT = 13;
/** The conversations' text size, in px, when "Conversations" was never set (the turn list's default). */
export const CHAT_FONT_SIZE_DEFAULT = 13;

/** A UI-state text size as it is drawn: the stored one from 8 to 32 px, else null (the default is drawn). */
export function drawnFontSize(stored: unknown): number | null {
  const v = typeof stored === 'number' || typeof stored === 'string' ? Number(stored) : NaN;
  return Number.isFinite(v) && v >= 8 && v <= 32 ? v : null;
}

function fontSizeVars(uiState: Obj, prefs: Obj, sizeStored: boolean): Record<string, string> {
  const out: Record<string, string> = {};
  for (const key of FONT_SIZE_KEYS) {
    const v = drawnFontSize(uiState[key]);
    if (v !== null) out[`--${key}`] = `${v}px`;
  }
  // The chrome's stylesheets give their sizes as px at the default base, times this scale,
  // so "Interface text" moves them all together and its default draws them as they are.
  const ui = drawnFontSize(uiState['ui-font-size']);
  if (ui !== null) out['--ui-text-scale'] = String(ui / UI_FONT_SIZE_DEFAULT);
  // the conversations' parts beside their text (a tool's card, a notice, an error) keep their
  // proportions to "Conversations" text as the chrome's do to "Interface text"
  const chat = drawnFontSize(uiState['chat-font-size']);
  if (chat !== null) out['--chat-text-scale'] = String(chat / CHAT_FONT_SIZE_DEFAULT);
  // the file editor's size is its preference (the older UI-state key only until that is written);
  // its tab width is the one a comparison of its text beside it draws too
  const editor = editorSettingsOf(prefs, uiState, sizeStored);
  out['--editor-font-size'] = `${editor.fontSize}px`;
  out['--editor-tab-size'] = String(editor.tabSize);
  return out;
}

type Obj = Record<string, unknown>;
const obj = (v: unknown): Obj => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Obj) : {});

function strings(v: unknown): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [k, value] of Object.entries(obj(v))) if (k.startsWith('--') && typeof value === 'string') out[k] = value;
  return out;
}

export function customThemes(prefs: Obj | null): Preset[] {
  const list = Array.isArray(prefs?.['theme.custom']) ? (prefs!['theme.custom'] as unknown[]) : [];
  return list.flatMap((entry) => {
    const e = obj(entry);
    if (typeof e.id !== 'string' || typeof e.label !== 'string') return [];
    const { id, label, vars, ...extras } = e;
    return [{ id, label, vars: strings(vars), custom: true, extras: extras as Preset['extras'] }];
  });
}

export function allPresets(prefs: Obj | null): Preset[] {
  return [...BUILT_IN_PRESETS, ...customThemes(prefs)];
}

export function activePreset(prefs: Obj | null): Preset {
  const id = prefs?.['theme.preset'];
  return allPresets(prefs).find((p) => p.id === id) ?? BUILT_IN_PRESETS[0]!;
}

/** A token as it is painted: the user's own value, else the active theme's (null when neither sets it). */
export function tokenInForce(prefs: Obj | null, token: string): string | null {
  const own = obj(prefs?.['theme.overrides'])[token];
  if (typeof own === 'string') return own;
  return activePreset(prefs).vars[token] ?? null;
}

/** A bundled font by its name, as drawn: its variable build ("<family> Variable") first. */
export function fontFamily(name: string, generic: string): string {
  // a name from a theme file stays one quoted name
  const clean = name.replace(/['"\\;{}]/g, '').trim();
  return `'${clean} Variable', '${clean}', ${generic}`;
}

/** A font-family list's first name, without quotes and without the " Variable" of a variable build. */
export function fontName(list: unknown): string {
  return typeof list === 'string'
    ? list
        .split(',')[0]!
        .replace(/['"]/g, '')
        .replace(/ Variable$/, '')
        .trim()
    : '';
}

/** The font the user picked for a token (Typography keeps it among the overrides), by name; null while none is. */
export function pickedFont(prefs: Obj | null, token: '--font-ui' | '--font-mono'): string | null {
  const own = obj(prefs?.['theme.overrides'])[token];
  return typeof own === 'string' ? fontName(own) || null : null;
}

/** The code font the user picked, by name; null while none is. */
function pickedCodeFont(prefs: Obj | null): string | null {
  return pickedFont(prefs, '--font-mono');
}

/** The interface font the chosen theme draws while none is picked, by name: its own, else the stylesheet's. */
export function themeUiFont(prefs: Obj | null): string {
  return fontName(activePreset(prefs).vars['--font-ui']) || 'Inter';
}

/** The file editor's font the chosen theme draws while none is picked, by name: its editor font, else its code font, else the stylesheet's. */
export function themeCodeFont(prefs: Obj | null): string {
  const preset = activePreset(prefs);
  const font = preset.extras?.editorFont;
  return (typeof font === 'string' && font.trim() ? fontName(font) : '') || fontName(preset.vars['--font-mono']) || 'JetBrains Mono';
}

/**
 * The chosen theme's editor font, as a font-family list, while the user has
 * picked no code font of their own; null when the editor draws the code font
 * (the user's pick, else the theme's).
 */
function themeEditorFont(prefs: Obj | null): string | null {
  if (typeof obj(prefs?.['theme.overrides'])['--font-mono'] === 'string') return null;
  const font = activePreset(prefs).extras?.editorFont;
  return typeof font === 'string' && font.trim() ? fontFamily(font, 'ui-monospace, monospace') : null;
}

/** The file editor's font as drawn (null: the stylesheet's code font). */
export function editorFontInForce(prefs: Obj | null): string | null {
  return themeEditorFont(prefs) ?? tokenInForce(prefs, '--font-mono');
}

/** The window's opacity as drawn: the stored one within 30 to 100 %, 100 % when none is. */
export function windowOpacity(prefs: Obj | null): number {
  const v = prefs?.['window.opacity'];
  return typeof v === 'number' && Number.isFinite(v) ? Math.min(1, Math.max(0.3, v)) : 1;
}

/** The active theme as an export reads it. */
export function snapshot(): ThemeSnapshot {
  const { preferences: prefs } = appStore.getState();
  const preset = activePreset(prefs);
  const extras = preset.extras ?? {};
  return {
    label: preset.label,
    presetVars: preset.vars,
    overrides: strings(prefs?.['theme.overrides']),
    // what the editor draws, as the overrides beside it in the file say: the user's code font, else
    // the theme's editor font, else its code font (a file naming the default would draw that over it). The UI-state "editor-font-family" and "editor-theme" are not read: earlier
    // versions wrote a chosen theme's look there, which outlived choosing the next theme.
    editorFont: pickedCodeFont(prefs) ?? extras.editorFont ?? (fontName(preset.vars['--font-mono']) || 'JetBrains Mono'),
    syntaxTheme: extras.syntaxTheme ?? 'quorvane',
    presence: typeof prefs?.['theme.presence'] === 'string' ? (prefs['theme.presence'] as string) : (extras.presence ?? 'sphere'),
    uiEdits: obj(prefs?.['theme.uiEdits']) as ThemeSnapshot['uiEdits'],
    partEdits: obj(prefs?.['theme.partEdits']) as ThemeSnapshot['partEdits'],
    sections: obj(prefs?.['theme.sections']) as ThemeSnapshot['sections'],
    sectionCss: obj(prefs?.['theme.sectionCss']) as ThemeSnapshot['sectionCss'],
    backgrounds: obj(prefs?.['theme.backgrounds']) as ThemeSnapshot['backgrounds'],
    windowOpacity: windowOpacity(prefs),
  };
}

let painted = '';

/** Paints the theme and writes the cache when it differs from what is painted. */
export function paintTheme(): void {
  const { preferences: prefs, uiState } = appStore.getState();
  if (!prefs) return; // not read yet: the cache painted the first frame
  const vars: Record<string, string> = { ...activePreset(prefs).vars, ...strings(prefs['theme.overrides']), ...fontSizeVars(uiState, prefs, editorSizeStored()) };
  document.documentElement.dataset.presence = typeof prefs['theme.presence'] === 'string' ? prefs['theme.presence'] : 'sphere';
  vars['--window-opacity-pct'] = `${Math.round(windowOpacity(prefs) * 100)}%`;
  // the file editor draws the code font unless the theme gives it one of its own
  const editorFont = themeEditorFont(prefs);
  if (editorFont !== null) vars['--editor-font'] = editorFont;
  const key = JSON.stringify(vars);
  if (key === painted) return;
  const root = document.documentElement.style;
  // Values are set as custom properties only: an imported value cannot become markup or script.
  for (const name of Object.keys(painted ? (JSON.parse(painted) as Obj) : {})) if (!(name in vars)) root.removeProperty(name);
  for (const [name, value] of Object.entries(vars)) root.setProperty(name, value);
  painted = key;
  // with storage off, the next start paints the defaults first
  writeStorage('local', THEME_CACHE_KEY, key);
}

export function followTheme(): () => void {
  paintTheme();
  const stops = [
    appStore.subscribe((s, old) => {
      if (s.preferences !== old.preferences || s.uiState !== old.uiState) paintTheme();
    }),
    onEditorSettings(paintTheme),
  ];
  return () => stops.forEach((stop) => stop());
}

export function writePref(key: string, value: unknown): Promise<void> {
  return savePreference(key, value);
}

const EXTRA_PREFS: [keyof NonNullable<Preset['extras']>, string][] = [
  ['windowOpacity', 'window.opacity'],
  ['presence', 'theme.presence'],
  ['uiEdits', 'theme.uiEdits'],
  ['partEdits', 'theme.partEdits'],
  ['sections', 'theme.sections'],
  ['sectionCss', 'theme.sectionCss'],
  ['backgrounds', 'theme.backgrounds'],
];

/** Makes a preset the active theme; a custom theme brings its translucency, presence and edits along. */
export async function choosePreset(id: string): Promise<void> {
  const preset = allPresets(appStore.getState().preferences).find((p) => p.id === id);
  if (!preset) return;
  const updates: Record<string, unknown> = { 'theme.preset': id };
  const extras = preset.extras ?? {};
  for (const [from, key] of EXTRA_PREFS) if (extras[from] !== undefined) updates[key] = extras[from];
  try {
    // the theme's editor font and syntax colours are read from the theme itself while it is chosen:
    // the UI state's "editor-font-family" stays the code font the user picked
    await savePreferences(updates);
  } catch (error) {
    showCard({ key: 'theme-write', tone: 'error', title: 'The theme was not saved', text: error instanceof Error ? error.message : String(error) });
  }
}

export async function exportActiveTheme(): Promise<void> {
  try {
    const state = snapshot();
    await saveDownload(themeFileName(state.label), textToBase64(exportTheme(state)));
    showCard({ key: 'theme-export', tone: 'success', title: 'Saved to Downloads ✓', text: '', lifetime: 4000 });
  } catch {
    showCard({ key: 'theme-export', tone: 'error', title: 'Export failed', text: '', lifetime: 6000 });
  }
}

/** A picture of the theme: its name on its own colours, with swatches of the main tokens. */
async function cardPicture(state: ThemeSnapshot): Promise<Uint8Array> {
  const vars = { ...state.presetVars, ...state.overrides };
  const canvas = document.createElement('canvas');
  canvas.width = 1200;
  canvas.height = 630;
  const g = canvas.getContext('2d');
  if (!g) throw new Error('no 2D canvas');
  g.fillStyle = vars['--theme-bg'] ?? '#131313';
  g.fillRect(0, 0, 1200, 630);
  g.fillStyle = vars['--theme-panel-raised'] ?? '#1f1f1f';
  g.fillRect(60, 60, 1080, 510);
  g.fillStyle = vars['--theme-text'] ?? '#e6e6e6';
  g.font = '600 56px Inter, system-ui, sans-serif';
  g.fillText(state.label, 110, 180);
  g.fillStyle = vars['--theme-text-muted'] ?? '#8a8a8a';
  g.font = '28px Inter, system-ui, sans-serif';
  g.fillText('a Quorvane Studio theme', 110, 230);
  const swatches = ['--theme-accent', '--theme-success', '--theme-warning', '--theme-error', '--theme-text', '--theme-panel'];
  swatches.forEach((name, i) => {
    g.fillStyle = vars[name] ?? '#888';
    g.beginPath();
    g.arc(150 + i * 130, 420, 44, 0, Math.PI * 2);
    g.fill();
  });
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'));
  if (!blob) throw new Error('the picture was not made');
  return new Uint8Array(await blob.arrayBuffer());
}

export async function exportThemeCard(): Promise<void> {
  try {
    const state = snapshot();
    await saveDownload(themeCardName(state.label), bytesToBase64(await cardPicture(state)));
    showCard({ key: 'theme-card', tone: 'success', title: 'Card saved to Downloads ✓', text: '', lifetime: 4000 });
  } catch {
    showCard({ key: 'theme-card', tone: 'error', title: 'Card failed', text: '', lifetime: 6000 });
  }
}

function freshId(label: string, taken: Set<string>): string {
  const stem = themeFileName(label).replace(/\.quorvane-theme\.json$/, '');
  let id = `custom-${stem}`;
  for (let n = 2; taken.has(id); n++) id = `custom-${stem}-${n}`;
  return id;
}

/** Reads a theme file into the custom themes; answers the card's text. */
export async function importThemeFile(file: File): Promise<{ ok: boolean; text: string }> {
  if (file.size > THEME_FILE_MAX_BYTES) return { ok: false, text: NOT_A_THEME };
  const read = importTheme(await file.text());
  if ('error' in read) return { ok: false, text: read.error };
  try {
    // The list is written whole: it goes on the one stored now, which may hold a theme another
    // window imported that this page has not heard of, and the new one's id is free in both.
    const stored = await storedPreference('theme.custom');
    const existing = Array.isArray(stored) ? stored : [];
    const taken = [...allPresets(appStore.getState().preferences), ...customThemes({ 'theme.custom': existing })].map((p) => p.id);
    const id = freshId(read.theme.label, new Set(taken));
    await writePref('theme.custom', [...existing, { id, ...read.theme }]);
  } catch (error) {
    return { ok: false, text: `The theme was not saved: ${error instanceof Error ? error.message : String(error)}` };
  }
  return { ok: true, text: `Imported "${read.theme.label}" ✓` };
}
