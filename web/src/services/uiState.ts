// The interface's saved UI state (the server's UI-state keys): the page's copy
// changes at once, and the write goes out through a delayed write per key, so
// quick changes make one write, writes of one key never overlap, and the last
// value is the one kept. A failed write shows one card with Retry.
import { delayedWrite, type DelayedWrite } from '../base/delayedWrite';
import { reason } from '../base/reason';
import { readUiState, writeUiState } from '../platform/api/userState';
import { takeUiState } from './app';
import { closeCard, showCard } from './cards';

interface Writer {
  value: unknown;
  write: DelayedWrite;
}

const writers = new Map<string, Writer>();

/** What the user would call a key, for the failure card. */
const WORDS: Record<string, string> = {
  'explorer-open-state': "The explorer's open folders",
  'explorer-selected': "The explorer's selection",
  'selected-model': 'The chosen model',
  'chat-open-tabs': "The agent panel's tabs",
  'chat-active-tab': "The agent panel's front tab",
  'panel-sizes': 'The panel sizes',
  'chrome.panels': 'Which panels are shown',
  'keybinding-overrides': 'The keybindings',
  workspace: 'The workspace in front',
};

function cardKey(key: string): string {
  return `ui-state-${key}`;
}

function writerOf(key: string, delayMs: number): Writer {
  let writer = writers.get(key);
  if (!writer) {
    const entry: Writer = {
      value: null,
      write: delayedWrite(async () => {
        try {
          await writeUiState(key, entry.value);
          closeCard(cardKey(key));
        } catch (error) {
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
 * Keeps a UI-state value: in the page's state now, on the server after
 * `delayMs` (counted from the latest change of that key; a key keeps the
 * delay of its first call).
 */
export function keepUiState(key: string, value: unknown, delayMs = 0): void {
  takeUiState(key, value);
  const writer = writerOf(key, delayMs);
  writer.value = value;
  if (delayMs > 0) {
    writer.write.schedule();
    return;
  }
  void writer.write.save();
}

/**
 * Writes a UI-state value now and answers whether the server kept it; the
 * caller shows a refusal itself (the page's copy is set before the write).
 */
export async function saveUiState(key: string, value: unknown): Promise<void> {
  takeUiState(key, value);
  await writeUiState(key, value);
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
