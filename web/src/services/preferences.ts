// The preferences: the page's copy changes at once, the server keeps them
// (every write carries the page's origin tag, so its echo is ignored), and
// what other windows write comes in through the server's events. A write names
// the project shown when it was made: the server refuses it once another
// window opened the next project, never keeps it among that one's.
import { readPreferences, readPreferenceSchema, readUiState, removePreference, writePreference, writePreferences, type PreferenceDefinition } from '../platform/api/userState';
import { useEffect } from 'react';
import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';
import { appStore, dropPanelSize, dropPreferences, PANEL_WIDTH_KEYS, takePreferences, takeReadPreferences, takeStoredPreferences, takeUiState } from './app';
import { FOLLOWED_UI_STATE_KEYS, forgetUiState, keepUiState, takeFollowedUiState } from './uiState';
import { logFailure, tryWrite } from './failures';
import { FONT_SIZE, OLD_FONT_SIZE_KEY, preferencesForgotten, preferencesWritten } from './editorSettings';
import { on } from '../platform/bus';
import { readWithRetries } from '../base/retry';
import { entriesOf, withOthersEntries, type Entries } from '../base/othersChanges';

export type { PreferenceDefinition };

/** The folder of the project the page shows (none on the start view). */
const shownPath = (): string | undefined => appStore.getState().project?.path;

// Whether the page holds the stored preferences. Until it does, the theme
// and the editor show their defaults, and a list or an object made from the
// page's copy (the overrides, the custom themes) would replace the stored one.
let known = false;
let reading: Promise<void> | null = null;
// Whether the load's first read has ended: until then that read brings them, for the project it
// read (the page shows none yet, so a read of its own could not name it).
let loadRead = false;

const UNREAD = 'The settings are not read yet, and this change would replace the stored one. Try again in a moment.';

/** The first read of the page's load: without it, the preferences are read again until they are. */
export function preferencesLoaded(values: Record<string, unknown> | null): void {
  loadRead = true;
  if (values !== null) {
    known = true;
    return;
  }
  readUntilKnown();
}

/**
 * The stored preferences of the project the page shows, tried again until read: one refused
 * because another window opened the next project meanwhile is asked again for the one shown
 * then. Answers the project they were read for, so an answer of a project the page left meanwhile
 * (its take-up brought the next one's) is left.
 */
function readShownPreferences(): Promise<{ project: string | undefined; stored: Record<string, unknown> }> {
  return readWithRetries(async () => {
    const project = shownPath();
    return { project, stored: await readPreferences(project) };
  });
}

function readUntilKnown(): void {
  if (known || reading || !loadRead) return;
  reading = readShownPreferences()
    .then(({ project, stored }) => {
      if (project !== shownPath()) return;
      known = true;
      takeStoredPreferences(stored ?? {});
    })
    .catch(logFailure('preferences: not read; the next connection reads them again'))
    .finally(() => (reading = null));
}

/**
 * Another project was taken up, with the preferences read beside it (null
 * when that read failed): the page's copy of the earlier project's is gone,
 * and a failed read is read again until it is.
 */
export function projectPreferencesLoaded(values: Record<string, unknown> | null): void {
  if (values !== null) {
    known = true;
    return;
  }
  known = false;
  readUntilKnown();
}

on('server:connected', readUntilKnown);

// Which preferences the open project's store holds a value of (true), holds
// none of (false), or not read yet (absent): the list of preferences answers
// the default of one never set, so a way back to the default cannot tell from
// it whether there is anything to take back. Each key is read on its own.
const storedKeys = createStore<{ keys: Record<string, boolean> }>(() => ({ keys: {} }));
const askingStored = new Set<string>();

function markStored(keys: string[], stored: boolean): void {
  storedKeys.setState((s) => ({ keys: { ...s.keys, ...Object.fromEntries(keys.map((key) => [key, stored])) } }));
}

function askStored(key: string): void {
  if (askingStored.has(key)) return;
  askingStored.add(key);
  const project = shownPath();
  readUiState(key)
    .then(
      (value) => {
        // a write or a deletion meanwhile said it already
        if (shownPath() === project && storedKeys.getState().keys[key] === undefined) markStored([key], value !== null && value !== undefined);
      },
      logFailure(`the preference ${key}: whether it is set was not read`),
    )
    .finally(() => askingStored.delete(key));
}

// another project's store, or changes heard by no one while the stream was down: asked again
const forgetStored = () => storedKeys.setState({ keys: {} });
let storedFor = shownPath();
appStore.subscribe((s) => {
  if (s.project?.path === storedFor) return;
  storedFor = s.project?.path;
  forgetStored();
});
on('server:reconnected', forgetStored);

/** Whether a value of the user's is stored for this preference (its way back to the default has something to take). */
export function usePreferenceStored(key: string): boolean {
  const stored = useStore(storedKeys, (s) => s.keys[key]);
  useEffect(() => {
    if (stored === undefined) askStored(key);
  }, [key, stored]);
  return stored === true;
}

// The schema's rows once read: a preference taken away is the default the list answers for it.
let schemaRows: PreferenceDefinition[] | null = null;

/**
 * Preferences taken away (here, or heard of from another window): the page's
 * copy holds what the list of preferences answers for them from now on, the
 * schema's default (none for a key the schema does not know), as after a reload.
 */
function takeDefaults(keys: string[]): void {
  dropPreferences(keys);
  const put = (rows: PreferenceDefinition[]) => {
    const held = appStore.getState().preferences ?? {};
    // a key written again meanwhile keeps its value
    const defaults = Object.fromEntries(rows.filter((row) => keys.includes(row.key) && !(row.key in held)).map((row) => [row.key, row.default]));
    if (Object.keys(defaults).length) takePreferences(defaults);
  };
  if (schemaRows) put(schemaRows);
  else preferenceSchema().then(put, logFailure('preferences: the defaults of those taken away were not read'));
}

// The keys this page is writing now: a read of the server answered meanwhile may hold their older value.
const writing = new Map<string, number>();

async function whileWriting<T>(keys: string[], write: () => Promise<T>): Promise<T> {
  for (const key of keys) writing.set(key, (writing.get(key) ?? 0) + 1);
  try {
    return await write();
  } finally {
    for (const key of keys) {
      const left = (writing.get(key) ?? 1) - 1;
      if (left > 0) writing.set(key, left);
      else writing.delete(key);
    }
  }
}

// The stream opened again after a gap: what other windows wrote meanwhile
// was heard by no one here, so the page takes the stored values again.
on('server:reconnected', () => {
  if (!known) return; // the read until known is under way
  readShownPreferences()
    .then(({ project, stored }) => {
      if (project === shownPath()) takeReadPreferences(stored ?? {}, [...writing.keys()]);
    })
    .catch(logFailure('preferences: not read again after the stream came back; later changes still arrive'));
  // the keys every window follows are UI state, which the preference list leaves out
  takeFollowedUiState().catch(logFailure('the followed settings: not read again after the stream came back; later changes still arrive'));
});

// A panel's width set in Settings sizes the panel at once: the width its edge
// was dragged to gives way, in every window. The window that set it keeps the
// dragged sizes without it, so a reload shows the width set too.
function panelWidthsSet(keys: string[], here: boolean): void {
  for (const key of keys) {
    const panel = PANEL_WIDTH_KEYS[key];
    const saved = panel ? dropPanelSize(panel) : null;
    if (saved && here) keepUiState('panel-sizes', saved);
  }
}

// Another window (or a script) wrote a preference: this page holds it from
// now on, paints it, and a list or an object it writes next (the overrides,
// the custom themes) is made from it, not from the copy of this page's load.
on('server:preference', (event) => {
  const { key, value } = (event ?? {}) as { key?: unknown; value?: unknown };
  if (typeof key !== 'string') return;
  // a UI-state key all windows follow (a text size, the keybindings, Speech) is written through the preference route
  if (FOLLOWED_UI_STATE_KEYS.includes(key)) takeUiState(key, value);
  else {
    // a preference taken away is heard as changed to null
    if (value === null) takeDefaults([key]);
    else takePreferences({ [key]: value });
    markStored([key], value !== null);
    panelWidthsSet([key], false);
  }
});

/** A whole list or object cannot be written over stored preferences the page never read. */
function refuseWholeWhileUnread(values: Record<string, unknown>): void {
  if (known) return;
  if (Object.values(values).some((v) => v !== null && typeof v === 'object')) {
    readUntilKnown();
    throw new Error(UNREAD);
  }
}

/** Sets one preference and waits for the server; a refusal is the caller's to show. */
export async function savePreference(key: string, value: unknown): Promise<void> {
  refuseWholeWhileUnread({ [key]: value });
  takePreferences({ [key]: value });
  panelWidthsSet([key], true);
  preferencesWritten([key]);
  markStored([key], true);
  const project = shownPath();
  await whileWriting([key], () => writePreference(key, value, {}, project));
}

/**
 * Takes a preference away and waits for the server: the key is deleted (not
 * kept as null), so its default is in force again, here at once and at the
 * next load; a refusal is the caller's to show. `first` is a write the
 * deletion waits for (started at once too): what other windows do when they
 * hear of the deletion may read what it wrote.
 */
export async function forgetPreference(key: string, first?: () => Promise<void>): Promise<void> {
  takeDefaults([key]);
  panelWidthsSet([key], true);
  preferencesForgotten([key]);
  markStored([key], false);
  const project = shownPath();
  await first?.();
  await whileWriting([key], () => removePreference(key, project));
}

/** Takes a preference away; a failed write shows the card "{what} was not saved" with Retry (which makes `first` again too). */
export function dropPreference(key: string, what = 'The setting', first?: () => Promise<void>): void {
  void tryWrite(`preference-${key}`, what, () => forgetPreference(key, first));
}

/** Takes the file editor's size back to its default; the size kept in the UI state by earlier versions, which would be drawn in its place, goes too. */
export function dropEditorFontSize(): void {
  const older = appStore.getState().uiState[OLD_FONT_SIZE_KEY];
  // the older size goes first: the windows that hear the size taken away read whether it is left
  const first = older !== undefined && older !== null ? () => forgetUiState(OLD_FONT_SIZE_KEY) : undefined;
  dropPreference(FONT_SIZE, 'The file editor’s text size', first);
}

/** One preference as the server holds it now (null when it was never set), whatever this page heard of it. */
export function storedPreference(key: string): Promise<unknown> {
  return readUiState(key);
}

// The writes of each preference of named entries, one after another.
const changingEntries = new Map<string, Promise<void>>();

/**
 * Sets a preference of named entries (the colour overrides, the wallpapers
 * or style sheets of the regions) to `next`, made from this page's copy: the
 * page shows `next` at once, and the write takes the value as stored now with
 * the entries changed here on it. It is written whole, and this page may not
 * have heard what another window saved meanwhile (its event stream down, or
 * the event still on its way), which a value made from its copy would undo.
 */
export function savePreferenceEntries(key: string, next: Entries, from?: Entries): Promise<void> {
  try {
    refuseWholeWhileUnread({ [key]: next });
  } catch (refusal) {
    return Promise.reject(refusal);
  }
  // what `next` was made from: the page's copy, or what the caller shows it had before (a draft's look)
  const read = from ?? entriesOf(appStore.getState().preferences?.[key]);
  takePreferences({ [key]: next });
  const work = () => whileWriting([key], async () => savePreference(key, withOthersEntries(read, next, entriesOf(await storedPreference(key)))));
  // after the write before it, whatever its outcome (its caller heard of it)
  const done = (changingEntries.get(key) ?? Promise.resolve()).then(work, work);
  changingEntries.set(key, done);
  return done;
}

/** Sets one preference; a failed write shows the card "{what} was not saved" with Retry. */
export function keepPreference(key: string, value: unknown, what = 'The setting'): void {
  // the page's copy changes at once (before the first await), on Retry again
  void tryWrite(`preference-${key}`, what, () => savePreference(key, value));
}

/** Sets several preferences and waits for the server. */
export async function savePreferences(values: Record<string, unknown>): Promise<void> {
  refuseWholeWhileUnread(values);
  takePreferences(values);
  panelWidthsSet(Object.keys(values), true);
  preferencesWritten(Object.keys(values));
  markStored(Object.keys(values), true);
  const project = shownPath();
  await whileWriting(Object.keys(values), () => writePreferences(values, project));
}

/** Writes values the page already shows (a draft kept as it is). */
export function storePreferences(values: Record<string, unknown>): Promise<void> {
  refuseWholeWhileUnread(values);
  preferencesWritten(Object.keys(values));
  markStored(Object.keys(values), true);
  const project = shownPath();
  return whileWriting(Object.keys(values), () => writePreferences(values, project));
}

let schema: Promise<PreferenceDefinition[]> | null = null;

/** The preference schema, read once per page load (again after a failed read). */
export function preferenceSchema(): Promise<PreferenceDefinition[]> {
  schema ??= readPreferenceSchema().then(
    (rows) => (schemaRows = Array.isArray(rows) ? rows : []),
    (error: unknown) => {
      schema = null;
      throw error;
    },
  );
  return schema;
}
