// Where the cursor was before each jump (go to definition, a references row,
// quick open, a search hit, go to line), so that Back and Forward lead there
// again, across files. The editor in front tells where its cursor is, and
// every editor moves the places kept in its file with the edits made there;
// a rename or move in the explorer takes them to the file's new path.
import type { ChangeDesc, Text } from '@codemirror/state';
import { appStore } from '../../services/app';

export interface JumpPlace {
  path: string;
  /** from 1 */
  line: number;
  /** from 1 */
  column: number;
}

/** Places kept each way: older ones are dropped. */
const KEPT = 100;

const back: JumpPlace[] = [];
const forward: JumpPlace[] = [];
let front: { path: string; place: () => JumpPlace } | null = null;

const samePlace = (a: JumpPlace, b: JumpPlace) => a.path === b.path && a.line === b.line && a.column === b.column;

/** The editor in front says where its cursor is; the answer stops that when it goes. */
export function showEditor(path: string, place: () => JumpPlace): () => void {
  const mine = { path, place };
  front = mine;
  return () => {
    if (front === mine) front = null;
  };
}

/** The cursor's place in the editor in front; null when no file is in front. */
export function cursorPlace(): JumpPlace | null {
  return front ? front.place() : null;
}

function push(list: JumpPlace[], place: JumpPlace): void {
  const last = list.at(-1);
  if (last && samePlace(last, place)) return;
  list.push(place);
  if (list.length > KEPT) list.shift();
}

/**
 * A jump to `to` starts here: the cursor's place is kept to come back to. A
 * jump to where it is already is none (a file opened with no line asked
 * for leaves the cursor where it was), but one along its own line is, to a
 * column or to the line's start where no column is asked for (a definition
 * on the line of its call).
 */
export function noteJump(to: { path: string; line?: number; column?: number }): void {
  const here = cursorPlace();
  if (!here) return;
  if (here.path === to.path && (!to.line || (to.line === here.line && (to.column ?? 1) === here.column))) return;
  push(back, here);
  forward.length = 0;
}

/** The place Back (or Forward) leads to, with the cursor's place kept the other way; null when there is none. */
export function travel(way: 'back' | 'forward'): JumpPlace | null {
  const from = way === 'back' ? back : forward;
  const to = way === 'back' ? forward : back;
  const here = cursorPlace();
  let next = from.pop() ?? null;
  // a place the cursor is at already is no step
  while (next && here && samePlace(next, here)) next = from.pop() ?? null;
  if (!next) return null;
  if (here) push(to, here);
  return next;
}

/**
 * An edit of `path`'s buffer (`before` made into `after` by `changes`): the
 * places kept in it move with the code they were at, so that lines typed or
 * taken out above a place leave Back on that code; a place whose text went
 * is where the edit left off.
 */
export function followEdits(path: string, changes: ChangeDesc, before: Text, after: Text): void {
  for (const list of [back, forward]) {
    for (const place of list) {
      if (place.path !== path) continue;
      const line = before.line(Math.max(1, Math.min(before.lines, place.line)));
      const at = changes.mapPos(Math.min(line.to, line.from + place.column - 1), 1);
      const now = after.lineAt(at);
      place.line = now.number;
      place.column = at - now.from + 1;
    }
  }
}

/** A file or folder renamed or moved from `from` to `to`: the places kept in it are at its new path. */
export function moveJumps(from: string, to: string): void {
  for (const list of [back, forward]) {
    for (const place of list) if (place.path === from || place.path.startsWith(from + '/')) place.path = to + place.path.slice(from.length);
  }
}

// The places are the open project's paths: another project starts afresh.
let project = appStore.getState().project?.path ?? null;
appStore.subscribe((s) => {
  const now = s.project?.path ?? null;
  if (now === project) return;
  project = now;
  back.length = 0;
  forward.length = 0;
});
