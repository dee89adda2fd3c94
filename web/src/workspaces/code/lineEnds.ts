// A file's own line ends. The editor holds lines; the file ends each with
// "\n", "\r\n" or a lone "\r", and a file that mixes them ends different
// lines differently. DOM-free, so the unit tests read it as the editor does.
import { compareLines } from '../../base/lineDiff';

const count = (text: string, of: string) => text.split(of).length - 1;

/**
 * The line break every line of a text ends with, when it is not "\n": the
 * editor then splits and joins its lines by it. Null for "\n", for a text
 * of one line, and for one that mixes line ends.
 */
export function lineBreakOf(text: string): '\r\n' | '\r' | null {
  const cr = count(text, '\r');
  if (cr === 0) return null;
  const lf = count(text, '\n');
  if (lf === 0) return '\r';
  const crlf = count(text, '\r\n');
  return lf === crlf && cr === crlf ? '\r\n' : null;
}

/** True for a text whose lines end in more than one way. */
export const mixesLineEnds = (text: string): boolean => text.includes('\r') && lineBreakOf(text) === null;

const BREAK = /\r\n|\r|\n/g;

interface Ended {
  text: string;
  lines: string[];
  ends: string[];
  usual: string;
}
let lastSplit: Ended | null = null;

/** A text's lines with the end of each (the last line's: none), and the end most of them have. */
function splitEnded(text: string): Ended {
  if (lastSplit?.text === text) return lastSplit;
  const lines: string[] = [];
  const ends: string[] = [];
  const seen = new Map<string, number>();
  let from = 0;
  for (const m of text.matchAll(BREAK)) {
    lines.push(text.slice(from, m.index));
    ends.push(m[0]);
    seen.set(m[0], (seen.get(m[0]) ?? 0) + 1);
    from = m.index + m[0].length;
  }
  lines.push(text.slice(from));
  ends.push('');
  let usual = '\n';
  for (const [end, n] of seen) if (n > (seen.get(usual) ?? 0)) usual = end;
  lastSplit = { text, lines, ends, usual };
  return lastSplit;
}

/**
 * The editor's lines as the file holds them, for a file of mixed line ends
 * (`base`, the disk's text the lines were loaded from): a line the edits left
 * keeps its own end, a line in their place takes the end of the line it
 * replaced, else of the line above it. So an edit changes only the bytes of
 * the lines it touched.
 */
export function withLineEnds(lines: readonly string[], base: string): string {
  const old = splitEnded(base);
  const out: string[] = [];
  let replaced: string[] = [];
  let above = old.usual;
  let written = 0;
  for (const change of compareLines(old.lines, lines)) {
    if (change.op === '-') {
      replaced.push(old.ends[change.line - 1]!);
      continue;
    }
    let end = change.op === ' ' ? old.ends[change.line - 1]! : (replaced.shift() ?? above);
    if (change.op === ' ') replaced = [];
    // the file's old last line, with lines after it now
    if (end === '') end = above;
    out.push(change.text, ++written === lines.length ? '' : end);
    above = end;
  }
  return out.join('');
}
