// The running turns of a page that went away (a reload, a closed window, a
// link followed): its last save goes out as the page goes, but the page is
// gone before the answer comes, so a save refused because another window
// saved the conversation meanwhile (409) could not be merged and sent again.
// Each such turn is left in local storage as well, whole, with what its page
// last read or saved of it; the next page of the studio to see it (another
// window at once, or this one as it comes back) saves it through the same
// merge as any stale save, so nothing of the turn is lost.
import { readStorage, writeStorage } from '../../platform/storage';
import { fromStored, savedRecord, type SavedRecord } from './record';
import type { Conversation, StoredBase } from './items';

const PREFIX = 'quorvane.left-turn.';

interface LeftTurn {
  record: SavedRecord;
  stored?: StoredBase;
  plugin?: string;
  /** the project the conversation is kept in (null: the companion's or a plugin's) */
  project: string | null;
}

export const isLeftTurnKey = (key: string | null): key is string => key !== null && key.startsWith(PREFIX);

/** Leaves the conversation's running turn for the next page (false when the storage would not take it). */
export function leaveBehind(c: Conversation, project: string | null, now: number): boolean {
  const left: LeftTurn = {
    record: savedRecord(c, now),
    ...(c.stored ? { stored: c.stored } : {}),
    ...(c.plugin ? { plugin: c.plugin } : {}),
    project: c.plugin || c.place === 'companion' ? null : project,
  };
  return writeStorage('local', PREFIX + c.id, JSON.stringify(left));
}

/** Takes back what this page left of its turns: it came back as it was (from the browser's page cache) and saves them itself. */
export function forgetLeft(ids: string[]): void {
  for (const id of ids) if (readStorage('local', PREFIX + id) !== null) writeStorage('local', PREFIX + id, null);
}

/**
 * Takes the turns left behind that can be kept here (those of another
 * project stay for a page of that one): each as the conversation its page
 * held, at the revision it had read, ready for a merging save.
 */
export function takeLeft(project: string | null, keys?: string[]): Conversation[] {
  const out: Conversation[] = [];
  let names = keys;
  if (!names) {
    names = [];
    try {
      for (let i = 0; i < localStorage.length; i++) {
        const key = localStorage.key(i);
        if (isLeftTurnKey(key)) names.push(key);
      }
    } catch {
      return out; // storage off: nothing was left either
    }
  }
  for (const key of names) {
    const raw = readStorage('local', key);
    if (raw === null) continue;
    let left: LeftTurn;
    try {
      left = JSON.parse(raw) as LeftTurn;
    } catch {
      writeStorage('local', key, null);
      continue;
    }
    if (left.project !== null && left.project !== project) continue;
    writeStorage('local', key, null);
    const id = key.slice(PREFIX.length);
    const c = fromStored({ ...left.record, id });
    // what its page had last read or saved, so that the merge tells its own additions from the others'
    if (left.stored) c.stored = left.stored;
    else delete c.stored;
    if (left.plugin) c.plugin = left.plugin;
    out.push(c);
  }
  return out;
}
