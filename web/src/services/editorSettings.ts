// The file editor's settings: text size, line wrapping and tab size, read
// from the preferences. Until the size preference is first written, a size
// kept by earlier versions in the UI state ("editor-font-size") is the
// starting one. Preferences another window or a script writes reach this
// page through the server's events and apply at once.
import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';
import { on } from '../platform/bus';
import { readUiState } from '../platform/api/userState';
import { appStore, takePreferences, takeUiState, useApp, type AppState } from './app';
import { logFailure } from './failures';

export const FONT_SIZE = 'editor.font-size';
export const LINE_WRAPPING = 'editor.line-wrapping';
export const TAB_SIZE = 'editor.tab-size';
const EDITOR_KEYS = [FONT_SIZE, LINE_WRAPPING, TAB_SIZE];

/** The size kept in the UI state before the preference existed. */
export const OLD_FONT_SIZE_KEY = 'editor-font-size';

/** The ranges the server's preference schema gives the size and the tab size, and holds their writes to. */
export const FONT_SIZE_RANGE = { min: 8, max: 32 } as const;
export const TAB_SIZE_RANGE = { min: 1, max: 8 } as const;
/** The file editor's text size, in px, while none is set. */
export const FONT_SIZE_DEFAULT = 14;
const DEFAULTS = { fontSize: FONT_SIZE_DEFAULT, wrap: true, tabSize: 2 } as const;

export interface EditorSettings {
  fontSize: number;
  wrap: boolean;
  tabSize: number;
}

// Whether the open project's store holds the size preference itself (not
// only its default); only then does it win over the older UI-state size.
const sizeStored = createStore<{ stored: boolean }>(() => ({ stored: false }));

function whole(value: unknown, min: number, max: number): number | null {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() ? Number(value) : NaN;
  return Number.isFinite(n) && n >= min && n <= max ? Math.round(n) : null;
}

export function editorSettingsOf(preferences: AppState['preferences'], uiState: AppState['uiState'], stored: boolean): EditorSettings {
  const prefs = preferences ?? {};
  const size = whole(prefs[FONT_SIZE], FONT_SIZE_RANGE.min, FONT_SIZE_RANGE.max);
  const older = whole(uiState[OLD_FONT_SIZE_KEY], FONT_SIZE_RANGE.min, FONT_SIZE_RANGE.max);
  const wrap = prefs[LINE_WRAPPING];
  return {
    fontSize: (stored ? size : (older ?? size)) ?? DEFAULTS.fontSize,
    wrap: typeof wrap === 'boolean' ? wrap : wrap === 'false' ? false : DEFAULTS.wrap,
    tabSize: whole(prefs[TAB_SIZE], TAB_SIZE_RANGE.min, TAB_SIZE_RANGE.max) ?? DEFAULTS.tabSize,
  };
}

export function editorSizeStored(): boolean {
  return sizeStored.getState().stored;
}

export function useEditorSettings(): EditorSettings {
  const preferences = useApp((s) => s.preferences);
  const uiState = useApp((s) => s.uiState);
  const stored = useStore(sizeStored, (s) => s.stored);
  return editorSettingsOf(preferences, uiState, stored);
}

/** This page wrote these preferences (Settings, Typography, the studio agent). */
export function preferencesWritten(keys: string[]): void {
  if (keys.includes(FONT_SIZE)) sizeStored.setState({ stored: true });
}

/** This page took these preferences away: the size is no longer stored. */
export function preferencesForgotten(keys: string[]): void {
  if (keys.includes(FONT_SIZE)) sizeStored.setState({ stored: false });
}

/** Whether a size of the user's is in force (the preference, else the one kept by earlier versions). */
export function useEditorSizeSet(): boolean {
  const older = useApp((s) => s.uiState[OLD_FONT_SIZE_KEY]);
  const stored = useStore(sizeStored, (s) => s.stored);
  return stored || (older !== undefined && older !== null);
}

/** Calls `paint` whenever the editor settings may have changed. */
export function onEditorSettings(paint: () => void): () => void {
  return sizeStored.subscribe(paint);
}

/** Keeps the settings current: the stored size is asked for per project, and other writers' changes are taken up. */
export function followEditorSettings(): () => void {
  let project: string | null | undefined;
  const askStored = () => {
    const asked = project;
    sizeStored.setState({ stored: false });
    if (!asked) return;
    // the raw row: the preferences list answers the default for a size never written
    readUiState(FONT_SIZE).then((value) => {
      if (project === asked && value !== null && value !== undefined) sizeStored.setState({ stored: true });
    }, logFailure('the editor size preference: whether it is stored was not read'));
  };
  const stops = [
    appStore.subscribe((s) => {
      const path = s.project?.path ?? null;
      if (path !== project) {
        project = path;
        askStored();
        return;
      }
    }),
    // changes heard by no one while the stream was down: the size may have been written meanwhile
    on('server:reconnected', askStored),
    on('server:preference', (event) => {
      const { key, value } = (event ?? {}) as { key?: unknown; value?: unknown };
      if (typeof key !== 'string' || !EDITOR_KEYS.includes(key)) return;
      // one taken away (heard as null) is the preferences service's: it takes the default the list answers
      if (value !== null) takePreferences({ [key]: value });
      // a deleted preference is back to its default, and the older size counts again
      if (key !== FONT_SIZE) return;
      sizeStored.setState({ stored: value !== null });
      if (value !== null) return;
      // unless its writer took that away first (Typography's way back does): no event tells of it, so it is read
      const asked = project;
      readUiState(OLD_FONT_SIZE_KEY).then((older) => {
        if (project === asked) takeUiState(OLD_FONT_SIZE_KEY, older);
      }, logFailure('the older editor size: whether it is left was not read'));
    }),
  ];
  project = appStore.getState().project?.path ?? null;
  askStored();
  return () => stops.forEach((stop) => stop());
}
