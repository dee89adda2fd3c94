// The interface's saved UI state (the server's UI-state keys): the page's copy
// changes at once, and the write goes out through a delayed write per key, so
// quick changes make one write, writes of one key never overlap, and the last
// value is the one kept. A failed write shows one card with Retry. The keys
// every open window follows (the text sizes, the keybindings, the Speech
// switches, the chosen model, the editor's font and colour theme) are written
// through the preference route: the same stored row, and its change event
// reaches the other windows, which take it up at once. Each write names the
// project shown when its value was set: another window opening the next
// project before it goes out makes the server refuse it, never keep it among
// that project's keys (a user-wide key is kept whichever project is open).
import { delayedWrite, type DelayedWrite } from './delayedWrite';
import { reason } from '../base/reason';
import { readUiState, removePreference, removeUiState, writePreference, writeUiState } from '../platform/api/userState';
import { appStore, takeUiState } from './app';
import { closeCard, showCard } from './cards';
import { readWithRetries } from '../base/retry';

interface Writer {
  value: unknown;
  /** the project shown when `value` was set (none on the start view) */
  project: string | undefined;
  write: DelayedWrite;
  /** the last write's refusal, for the callers waiting on it */
  refusal: unknown;
  /** callers of saveUiState waiting on the next write: they show its refusal themselves */
  waiting: number;
}

const writers = new Map<string, Writer>();

/**
 * UI-state keys that every open window of the studio shows as this one does;
 * the editor's font and colour theme too, so that a theme chosen or a code
 * font picked in one window is the one the others export and tell of.
 */
export const FOLLOWED_UI_STATE_KEYS: readonly string[] = [
  'ui-font-size',
  'chat-font-size',
  'keybinding-overrides',
  'speech.enabled',
  'speech.reads',
  'selected-model',
  'editor-font-family',
  'editor-theme',
];

/** What the user would call a key, for the failure card. */
const WORDS: Record<string, string> = {
  'explorer-open-state': "The explorer's open folders",
  'explorer-selected': "The explorer's selection",
  'selected-model': 'The chosen model',
  'chat-open-tabs': "The agent panel's tabs",
  'chat-active-tab': "The agent panel's front tab",
  'panel-sizes': 'The panel sizes',
  'chrome.panels': 'Which panels are shown',
  'chrome.agent-side': "The agent panel's side",
  'chrome.graph-on': 'Whether the 3D graph is on',
  'keybinding-overrides': 'The keybindings',
  workspace: 'The workspace in front',
};

/**
 * Takes the followed keys as stored now (the event stream came back after a
 * gap, in which other windows' changes went unheard). This window's own
 * writes land first, and a key changed here during the read keeps this
 * window's newer value.
 */
export async function takeFollowedUiState(): Promise<void> {
  await Promise.all(
    FOLLOWED_UI_STATE_KEYS.map(async (key) => {
      await writers.get(key)?.write.flush();
      const before = writers.get(key)?.value;
      const stored = await readWithRetries(() => readUiState(key));
      if (writers.get(key)?.value !== before) return;
      takeUiState(key, stored);
    }),
  );
}

/** The folder of the project the page shows (none on the start view). */
const shownPath = (): string | undefined => appStore.getState().project?.path;

function cardKey(key: string): string {
  return `ui-state-${key}`;
}

function writerOf(key: string, delayMs: number): Writer {
  let writer = writers.get(key);
  if (!writer) {
    const entry: Writer = {
      value: null,
      project: undefined,
      refusal: null,
      waiting: 0,
      write: delayedWrite(async () => {
        const project = entry.project;
        try {
          const followed = FOLLOWED_UI_STATE_KEYS.includes(key);
          // a value taken back (undefined) leaves the key unset, as it was before it was first written
          if (entry.value === undefined) await (followed ? removePreference(key, project) : removeUiState(key, project));
          else await (followed ? writePreference(key, entry.value, {}, project) : writeUiState(key, entry.value, project));
          entry.refusal = null;
          closeCard(cardKey(key));
        } catch (error) {
          entry.refusal = error;
          // a value of the project left behind: its Retry would be refused again
          if (entry.waiting > 0 || project !== shownPath()) return;
          showCard({
            key: cardKey(key),
            tone: 'warning',
            title: `${WORDS[key] ?? `"${key}"`} could not be saved`,
            text: reason(error),
            actions: [{ label: 'Retry', run: () => void entry.write.save() }],
          });
        }
      }, delayMs),
    };
    writers.set(key, entry);
    writer = entry;
  }
  return writer;
}

/**
 * Another project was taken up: the cards of writes refused or failed for the one before go, as
 * their Retry would be refused now (a refusal that comes later shows none).
 */
export function uiStateProjectLeft(): void {
  for (const [key, writer] of writers) {
    if (writer.refusal && writer.project !== shownPath()) closeCard(cardKey(key));
  }
}

/**
 * Keeps a UI-state value: in the page's state now, on the server after
 * `delayMs` (counted from the latest change of that key; a key keeps the
 * delay of its first call). A refused write shows the key's card with Retry.
 */
export function keepUiState(key: string, value: unknown, delayMs = 0): void {
  takeUiState(key, value);
  const writer = writerOf(key, delayMs);
  writer.value = value;
  writer.project = shownPath();
  if (delayMs > 0) {
    writer.write.schedule();
    return;
  }
  void writer.write.save();
}

/**
 * Writes a UI-state value now, through the key's delayed write, and answers
 * once the server kept it; a refusal is thrown for the caller to show (the
 * page's copy is set before the write).
 */
export async function saveUiState(key: string, value: unknown): Promise<void> {
  takeUiState(key, value);
  const writer = writerOf(key, 0);
  writer.value = value;
  writer.project = shownPath();
  writer.waiting += 1;
  try {
    await writer.write.save();
    // a write under way when this one was asked for runs first; wait for ours too
    await writer.write.flush();
  } finally {
    writer.waiting -= 1;
  }
  if (writer.refusal) throw writer.refusal;
}

/** Takes a UI-state value back: the key is unset again, here at once and on the server after the writes before. */
export function forgetUiState(key: string): Promise<void> {
  return saveUiState(key, undefined);
}

const changing = new Map<string, Promise<unknown>>();

/**
 * Changes a value that holds several settings in one (the keybindings) as the
 * server holds it now, not as the page read it at its load: another window
 * may have written it since, and a whole value made from this page's copy
 * would undo that. `change` gets the stored value and answers the next one,
 * or throws to refuse it (the page then holds the stored value). Changes of
 * one key run one after another; answers the value saved.
 */
export function changeUiState<T>(key: string, change: (stored: unknown) => T): Promise<T> {
  const work = async (): Promise<T> => {
    const stored = await readUiState(key);
    let next: T;
    try {
      next = change(stored);
    } catch (refusal) {
      takeUiState(key, stored);
      throw refusal;
    }
    try {
      await saveUiState(key, next);
    } catch (error) {
      takeUiState(key, stored);
      throw error;
    }
    return next;
  };
  // after the change before it, whatever its outcome (its caller heard of it)
  const done = (changing.get(key) ?? Promise.resolve()).then(work, work);
  changing.set(key, done);
  return done;
}

/** Reads a key the page keeps outside its first read; a failed read counts as absent. */
export async function readSavedUiState<T = unknown>(key: string): Promise<T | null> {
  try {
    return await readUiState<T>(key);
  } catch (error) {
    console.warn(`ui-state ${key}: read failed, taken as absent`, error);
    return null;
  }
}
