// A buffer with unsaved edits and the file as last saved, line by line: the
// index, the search and the symbol cards count the saved file's lines, the
// editor shows the buffer's. The two agree at their start and at their end;
// the edited part between keeps the line number it has.
import type { Text } from '@codemirror/state';
import { splitLines } from '../../base/lineBreaks';

interface SharedLines {
  /** lines of the saved text */
  saved: number;
  /** lines of the buffer */
  buffer: number;
  /** lines the two share at their start, and at their end */
  head: number;
  tail: number;
}

let last: { doc: Text; saved: string; shared: SharedLines } | null = null;

/** How the buffer's lines line up with the saved text's: the same at the start and at the end, edited between. */
function sharedLines(doc: Text, saved: string): SharedLines {
  if (last && last.doc === doc && last.saved === saved) return last.shared;
  const lines = splitLines(saved);
  const most = Math.min(lines.length, doc.lines);
  let head = 0;
  while (head < most && doc.line(head + 1).text === lines[head]) head++;
  let tail = 0;
  while (tail < most - head && doc.line(doc.lines - tail).text === lines[lines.length - 1 - tail]) tail++;
  const shared = { saved: lines.length, buffer: doc.lines, head, tail };
  last = { doc, saved, shared };
  return shared;
}

/** The saved text's line of a buffer line (the same line inside the edited part, which the saved text does not hold). */
export function savedLineOf(doc: Text, saved: string, line: number): number {
  const s = sharedLines(doc, saved);
  return line <= s.head ? line : line > s.buffer - s.tail ? line - s.buffer + s.saved : line;
}

/** The buffer's line of a line of the saved text (one the edits replaced: the nearest line the buffer has). */
export function bufferLineOf(doc: Text, saved: string, line: number): number {
  const s = sharedLines(doc, saved);
  return line <= s.head ? line : line > s.saved - s.tail ? line - s.saved + s.buffer : Math.min(line, s.buffer);
}

/** UTF-16 units of `text` from `from` on that make up `bytes` bytes of its UTF-8 form (fewer at its end). */
function unitsOfBytes(text: string, from: number, bytes: number): number {
  let at = from;
  for (let left = bytes; left > 0 && at < text.length;) {
    const code = text.codePointAt(at)!;
    const size = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
    left -= size;
    at += code >= 0x10000 ? 2 : 1;
  }
  return at - from;
}

/** The editor's column (UTF-16, from 1) of the byte column `byteColumn` (from 1) of a line's text. */
export const columnOfBytes = (line: string, byteColumn: number): number => unitsOfBytes(line, 0, byteColumn - 1) + 1;

/**
 * A place of `saved` as the text search and the index give it (the editor's
 * lines, which end at "\r\n", "\n" or a lone "\r", and columns in UTF-8
 * bytes, both from 1) as the editor counts it: its column in UTF-16 units.
 * A line past the last is taken as the last.
 */
export function editorPlaceOf(saved: string, line: number, byteColumn = 1): { line: number; column: number } {
  const lines = splitLines(saved);
  const number = Math.min(Math.max(1, line), lines.length);
  return { line: number, column: columnOfBytes(lines[number - 1], byteColumn) };
}
