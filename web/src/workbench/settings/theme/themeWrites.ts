// Writes of the theme sections: one preference or UI-state key at a time,
// painted before the server answers and reported on a card when refused.
import { appStore } from '../../../services/app';
import { showCard } from '../../../services/cards';
import { savePreferenceEntries } from '../../../services/preferences';
import { writePref } from '../../../services/theme/themeState';
import { forgetUiState, saveUiState as writeUiState } from '../../../services/uiState';

type Obj = Record<string, unknown>;
export const objectOf = (v: unknown): Obj => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Obj) : {});

function refused(error: unknown) {
  showCard({ key: 'theme-section-write', tone: 'error', title: 'The theme was not saved', text: error instanceof Error ? error.message : String(error), lifetime: 8000 });
}

export function saveThemePref(key: string, value: unknown): void {
  writePref(key, value).catch(refused);
}

/** A preference of named entries (the overrides, the wallpapers): another window's entries saved meanwhile stay. */
export function saveThemeEntries(key: string, next: Obj): void {
  savePreferenceEntries(key, next).catch(refused);
}

/** One custom property of "theme.overrides"; null goes back to the preset's value. */
export function saveOverride(name: string, value: string | null): void {
  const next = { ...objectOf(appStore.getState().preferences?.['theme.overrides']) };
  if (value === null) delete next[name];
  else next[name] = value;
  saveThemeEntries('theme.overrides', next);
}

export function saveUiState(key: string, value: unknown): void {
  writeUiState(key, value).catch(refused);
}

/** Takes a UI-state key back to unset. */
export function clearUiState(key: string): void {
  forgetUiState(key).catch(refused);
}
