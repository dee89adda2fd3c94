// Line diffs: the edits an agent makes, for the tool calls of a conversation
// (an Edit as its old lines against its new ones, a written file as all of its
// lines added), and a buffer against the file on disk. `diff` finds the common
// lines.

import { diffArrays } from 'diff';
import { splitLines } from './lineBreaks';

export type DiffLine = { op: ' ' | '-' | '+'; text: string };

/** One line of a comparison: kept, only in the old text, or only in the new. */
export interface LineChange {
  op: ' ' | '-' | '+';
  text: string;
  /** 1-based line in the old text (kept, removed) or the new one (added) */
  line: number;
}

/** Past this many cells (old lines × new lines between the common head and tail) the middle is not compared: the old lines go out and the new ones come in. */
const MAX_CELLS = 4_000_000;

/** The lines of `a` and `b` in order, with what stayed, what went and what came (removals before additions). */
export function compareLines(a: readonly string[], b: readonly string[]): LineChange[] {
  let head = 0;
  while (head < a.length && head < b.length && a[head] === b[head]) head++;
  let tail = 0;
  while (tail < a.length - head && tail < b.length - head && a[a.length - 1 - tail] === b[b.length - 1 - tail]) tail++;
  const endA = a.length - tail;
  const endB = b.length - tail;
  const out: LineChange[] = a.slice(0, head).map((text, i) => ({ op: ' ', text, line: i + 1 }));
  let i = head;
  let j = head;
  const take = (op: LineChange['op'], count: number) => {
    for (let k = 0; k < count; k++) {
      if (op === '+') out.push({ op, text: b[j]!, line: ++j });
      else {
        out.push({ op, text: a[i]!, line: ++i });
        if (op === ' ') j++;
      }
    }
  };
  if ((endA - head) * (endB - head) > MAX_CELLS) {
    take('-', endA - head);
    take('+', endB - head);
  } else {
    for (const change of diffArrays(a.slice(head, endA), b.slice(head, endB))) take(change.added ? '+' : change.removed ? '-' : ' ', change.value.length);
  }
  take(' ', tail);
  return out;
}

// an edit's text, as an agent sends it: lines ended by "\n", the last one's end not a line of its own
const editLines = (text: string): string[] => (text === '' ? [] : text.replace(/\n$/, '').split('\n'));

/** The lines of `before` and `after` with what stayed, what went and what came, in order. */
export function lineDiff(before: string, after: string): DiffLine[] {
  return compareLines(editLines(before), editLines(after)).map(({ op, text }) => ({ op, text }));
}

export interface BufferLine {
  kind: 'same' | 'removed' | 'added';
  text: string;
  /** 1-based line on disk (same, removed) or in the buffer (added) */
  line: number;
}

const KINDS = { ' ': 'same', '-': 'removed', '+': 'added' } as const;

/**
 * A buffer against the disk's text, every line of both (a last line end
 * leaves an empty last line); lines end at "\r\n", "\n" or a lone "\r".
 */
export function bufferDiff(disk: string, buffer: string): BufferLine[] {
  return compareLines(splitLines(disk), splitLines(buffer)).map(({ op, text, line }) => ({ kind: KINDS[op], text, line }));
}

/** A change as an editor takes it: the span [from, to) of the old text becomes `insert`. */
export interface TextChange {
  from: number;
  to: number;
  insert: string;
}

/**
 * The changes that turn `before` into `after` (lines joined by "\n"), with
 * offsets into `before`, in order: the lines both hold are left alone, so an
 * editor's cursor and view on them stay where they are.
 */
export function textChanges(before: string, after: string): TextChange[] {
  const out: TextChange[] = [];
  // every line is counted with a line break after it, the last one too; the one past the end is taken off below
  const end = before.length;
  let offset = 0;
  let hunk: TextChange | null = null;
  const close = () => {
    if (!hunk) return;
    if (hunk.to > end) {
      if (hunk.from === hunk.to) hunk = { from: end, to: end, insert: '\n' + hunk.insert.slice(0, -1) };
      else if (hunk.insert) hunk = { from: hunk.from, to: end, insert: hunk.insert.slice(0, -1) };
      else hunk = { from: Math.max(0, hunk.from - 1), to: end, insert: '' };
    }
    out.push(hunk);
    hunk = null;
  };
  for (const { op, text } of compareLines(before.split('\n'), after.split('\n'))) {
    if (op === ' ') {
      close();
      offset += text.length + 1;
      continue;
    }
    hunk ??= { from: offset, to: offset, insert: '' };
    if (op === '-') {
      offset += text.length + 1;
      hunk.to = offset;
    } else hunk.insert += text + '\n';
  }
  close();
  return out;
}

export interface FileEdit {
  path: string;
  lines: DiffLine[];
  added: number;
  removed: number;
}

const text = (v: unknown): string | null => (typeof v === 'string' ? v : null);

function edit(path: string, lines: DiffLine[]): FileEdit {
  return { path, lines, added: lines.filter((l) => l.op === '+').length, removed: lines.filter((l) => l.op === '-').length };
}

/**
 * The edit a tool call makes, read from its input: Claude Code's Edit,
 * MultiEdit and Write, and the same shapes from other agents (`path`,
 * `oldText`/`newText`). Null for any other call.
 */
export function fileEdit(input: unknown): FileEdit | null {
  if (!input || typeof input !== 'object' || Array.isArray(input)) return null;
  const o = input as Record<string, unknown>;
  const path = text(o.file_path) ?? text(o.path) ?? text(o.notebook_path);
  if (path === null) return null;
  const oldText = text(o.old_string) ?? text(o.oldText);
  const newText = text(o.new_string) ?? text(o.newText);
  if (oldText !== null && newText !== null) return edit(path, lineDiff(oldText, newText));
  if (Array.isArray(o.edits)) {
    const lines: DiffLine[] = [];
    for (const e of o.edits) {
      const piece = e && typeof e === 'object' ? (e as Record<string, unknown>) : {};
      const before = text(piece.old_string) ?? text(piece.oldText);
      const after = text(piece.new_string) ?? text(piece.newText);
      if (before === null || after === null) return null;
      if (lines.length) lines.push({ op: ' ', text: '⋯' });
      lines.push(...lineDiff(before, after));
    }
    return lines.length ? edit(path, lines) : null;
  }
  const content = text(o.content);
  if (content !== null) return edit(path, lineDiff('', content));
  return null;
}
