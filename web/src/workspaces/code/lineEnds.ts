// A file's own line ends as the editor saves them. The editor holds lines;
// the file ends each with "\n", "\r\n" or a lone "\r" (base/lineBreaks
// tells which), and a file that mixes them ends different lines
// differently. DOM-free, so the unit tests read it as the editor does.
import type { ChangeDesc, Text } from '@codemirror/state';
import { compareLines, type LineChange } from '../../base/lineDiff';
import { lineBreaks, mixesLineEnds } from '../../base/lineBreaks';

interface Ended {
  text: string;
  lines: string[];
  ends: string[];
  /** where each line starts in the text */
  starts: number[];
  usual: string;
}

/** A text's lines with the end of each (the last line's: none), and the end most of them have. */
function splitEnded(text: string): Ended {
  const lines: string[] = [];
  const ends: string[] = [];
  const starts: number[] = [];
  const seen = new Map<string, number>();
  let from = 0;
  for (const { at, end } of lineBreaks(text)) {
    starts.push(from);
    lines.push(text.slice(from, at));
    ends.push(end);
    seen.set(end, (seen.get(end) ?? 0) + 1);
    from = at + end.length;
  }
  starts.push(from);
  lines.push(text.slice(from));
  ends.push('');
  let usual = '\n';
  for (const [end, n] of seen) if (n > (seen.get(usual) ?? 0)) usual = end;
  return { text, lines, ends, starts, usual };
}

/**
 * Writes the lines of a comparison with the old text's ends (`written`
 * lines of `total` already out, the last of them ended by `above`): a kept
 * line keeps its own end, a line in place of removed ones takes the end of
 * the line it replaced, else of the line above.
 */
function writeEnded(old: Ended, changes: Iterable<LineChange>, total: number, written: number, above: string): string {
  const out: string[] = [];
  let replaced: string[] = [];
  for (const change of changes) {
    if (change.op === '-') {
      replaced.push(old.ends[change.line - 1]!);
      continue;
    }
    let end = change.op === ' ' ? old.ends[change.line - 1]! : (replaced.shift() ?? above);
    if (change.op === ' ') replaced = [];
    // the file's old last line, with lines after it now
    if (end === '') end = above;
    out.push(change.text, ++written === total ? '' : end);
    above = end;
  }
  return out.join('');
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
  return writeEnded(old, compareLines(old.lines, lines), lines.length, 0, old.usual);
}

/**
 * The text a buffer saves as, kept up with its edits: the editor's lines
 * joined by the file's line break, or in a file of mixed line ends each
 * with the end `withLineEnds` gives it, byte for byte. An edit costs the
 * lines between the first and the last it touched, not the file: the lines
 * the buffer still shares with the disk's text at its start and at its end
 * are taken from that text as they are.
 */
export class BufferText {
  private readonly old: Ended | null;
  private doc: Text | null = null;
  private text = '';
  // lines the doc shares with the disk's text at the start, and at the end (the two may overlap)
  private head = 0;
  private tail = 0;

  /** `base`: the disk's text the buffer was loaded from; `lineBreak`: what joins its lines when they all end alike. */
  constructor(
    readonly base: string,
    readonly lineBreak: string,
  ) {
    this.old = mixesLineEnds(base) ? splitEnded(base) : null;
  }

  /** The text of `doc` as the file would hold it. */
  textOf(doc: Text): string {
    if (doc === this.doc) return this.text;
    this.doc = doc;
    if (!this.old) this.text = doc.sliceString(0, doc.length, this.lineBreak);
    else {
      this.head = this.sameFrom(doc, 0);
      this.tail = this.sameBack(doc, 0);
      this.text = this.mixedText(doc);
    }
    return this.text;
  }

  /** Follows an edit of the doc whose text was asked for last; any other doc is read whole when its text is asked for. */
  edited(changes: ChangeDesc, before: Text, after: Text): void {
    if (before !== this.doc || changes.empty) return;
    this.doc = after;
    if (!this.old) {
      const sep = this.lineBreak;
      const offsetIn = (doc: Text, pos: number) => pos + (doc.lineAt(pos).number - 1) * (sep.length - 1);
      const pieces: string[] = [];
      let at = 0;
      changes.iterChangedRanges((fromA, toA, fromB, toB) => {
        const from = offsetIn(before, fromA);
        pieces.push(this.text.slice(at, from), after.sliceString(fromB, toB, sep));
        at = offsetIn(before, toA);
      });
      pieces.push(this.text.slice(at));
      this.text = pieces.join('');
      return;
    }
    let fromA = before.length;
    let toA = 0;
    let fromB = after.length;
    let toB = 0;
    changes.iterChangedRanges((a0, a1, b0, b1) => {
      fromA = Math.min(fromA, a0);
      toA = Math.max(toA, a1);
      fromB = Math.min(fromB, b0);
      toB = Math.max(toB, b1);
    });
    // the lines before the first changed one and after the last are the doc's lines before the edit
    const first = after.lineAt(fromB).number;
    const lastBefore = before.lineAt(toA).number;
    const lastAfter = after.lineAt(toB).number;
    if (this.head >= first - 1) this.head = this.sameFrom(after, first - 1);
    if (this.tail >= before.lines - lastBefore) this.tail = this.sameBack(after, after.lines - lastAfter);
    this.text = this.mixedText(after);
  }

  /** Lines the doc shares with the disk's text from its start, given that the first `known` do. */
  private sameFrom(doc: Text, known: number): number {
    const lines = this.old!.lines;
    const most = Math.min(lines.length, doc.lines);
    let head = known;
    if (head >= most) return most;
    for (const line of doc.iterLines(head + 1, most + 1)) {
      if (line !== lines[head]) break;
      head++;
    }
    return head;
  }

  /** Lines the doc shares with the disk's text at its end, given that the last `known` do. */
  private sameBack(doc: Text, known: number): number {
    const lines = this.old!.lines;
    const most = Math.min(lines.length, doc.lines);
    let tail = known;
    while (tail < most && doc.line(doc.lines - tail).text === lines[lines.length - 1 - tail]) tail++;
    return tail;
  }

  private mixedText(doc: Text): string {
    const old = this.old!;
    const m = old.lines.length;
    const n = doc.lines;
    const head = this.head;
    // as the line comparison counts them: the shared end never reaches into the shared start
    const tail = Math.min(this.tail, Math.min(m, n) - head);
    // the shared lines before the last of either text end with their own end, as on disk
    const kept = Math.min(head, m - 1, n - 1);
    const between: string[] = [];
    if (head < n - tail) for (const line of doc.iterLines(head + 1, n - tail + 1)) between.push(line);
    const changes: LineChange[] = [];
    for (let i = kept; i < head; i++) changes.push({ op: ' ', text: old.lines[i]!, line: i + 1 });
    for (const change of compareLines(old.lines.slice(head, m - tail), between)) changes.push({ ...change, line: change.line + head });
    const middle = writeEnded(old, changes, n, kept, kept > 0 ? old.ends[kept - 1]! : old.usual);
    return old.text.slice(0, old.starts[kept]) + middle + (tail > 0 ? old.text.slice(old.starts[m - tail]) : '');
  }
}
