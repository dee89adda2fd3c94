// The indent unit a file already uses, read from its own lines: one tab in a
// file indented with tabs, else the step by which its space indents grow
// most often. DOM-free, so the unit tests read it as the editor does.
import type { Text } from '@codemirror/state';
import { splitLines } from '../../base/lineBreaks';
import { isMakefile } from './makefiles';

/** Lines looked at: enough to see a file's habit, few enough for a large file. */
const SAMPLE_LINES = 5000;

/** A line's stars a comment's edge is drawn with, or a continued product: followed by a space, a slash or nothing. */
const COMMENT_STARS = /^\*+(?:\s|\/|$)/;

/**
 * The column just past the last bracket `line` leaves open with more on the
 * line after it (a call's first argument): the next line's arguments may be
 * aligned there. -1 when the line leaves none so. Quoted text is skipped.
 */
function alignedUnder(line: string): number {
  const open: number[] = [];
  let quote = '';
  for (let i = 0; i < line.length; i++) {
    const c = line[i]!;
    if (quote) {
      if (c === '\\') i++;
      else if (c === quote) quote = '';
    } else if (c === '"' || c === "'" || c === '`') quote = c;
    else if (c === '(' || c === '[' || c === '{') open.push(i);
    else if (c === ')' || c === ']' || c === '}') open.pop();
  }
  const last = open.pop();
  return last !== undefined && /\S/.test(line.slice(last + 1)) ? last + 1 : -1;
}

/** The unit the file's lines show ("\t" or a run of spaces); null when no line is indented. */
export function detectIndentUnit(text: string): string | null {
  let tabs = 0;
  let spaced = 0;
  const steps = new Map<number, number>();
  let previous = 0;
  let seen = 0;
  // the column lines aligned under an open bracket start at, while they go on (-1: none)
  let aligned = -1;
  let before = '';
  for (const line of splitLines(text)) {
    if (++seen > SAMPLE_LINES) break;
    const body = line.trimStart();
    if (!body) continue; // blank lines say nothing
    const lead = line.slice(0, line.length - body.length);
    // a block comment's " * " lines and a line continued by alignment ("* b") are no indent of their own;
    // a star on a name is code (Python's "*args", a dereference, a generator method) and indents as such
    if (COMMENT_STARS.test(body)) continue;
    const above = before;
    before = line;
    if (lead.startsWith('\t')) {
      tabs++;
      previous = -1;
      aligned = -1;
      continue;
    }
    const width = lead.length;
    // arguments aligned under their call's bracket are no step of the file's unit
    if (width > 0 && !lead.includes('\t') && (width === aligned || width === alignedUnder(above))) {
      aligned = width;
      continue;
    }
    aligned = -1;
    if (width > 0 && !lead.includes('\t')) spaced++;
    if (previous >= 0 && width > previous) steps.set(width - previous, (steps.get(width - previous) ?? 0) + 1);
    previous = width;
  }
  if (tabs === 0 && spaced === 0) return null;
  if (tabs > spaced) return '\t';
  let best = 0;
  let count = 0;
  for (const [step, n] of steps) {
    // the most frequent step wins; among equals the smaller (a 2-space file nests by 4 too)
    if (step <= 8 && (n > count || (n === count && step < best))) {
      best = step;
      count = n;
    }
  }
  return best > 0 ? ' '.repeat(best) : null;
}

const baseName = (path: string) => path.slice(path.lastIndexOf('/') + 1);

// Languages whose own formatter indents with tabs, for a file that shows no habit yet.
const TABBED = /\.go$/;

/** The unit the editor indents by: the file's own (a makefile's tab), else its language's tab, else `tabSize` spaces. */
export function indentUnitFor(text: string, tabSize: number, path = ''): string {
  const name = baseName(path);
  // a makefile's recipe lines must begin with a tab: there a tab it is, whatever else the file shows
  if (isMakefile(name)) return '\t';
  return detectIndentUnit(text) ?? (TABBED.test(name) ? '\t' : ' '.repeat(Math.max(1, Math.min(8, Math.round(tabSize)))));
}

/**
 * The unit after text was pasted (or dropped) into `doc`: a file that showed
 * no habit of its own indented by the default unit; the lines pasted into it
 * may show one now, the way the file then does. Null: the unit stays.
 */
export function unitAfterPaste(current: string, doc: Text, tabSize: number, path = ''): string | null {
  if (current !== indentUnitFor('', tabSize, path)) return null; // the file's own unit: kept
  const sample = doc.sliceString(0, doc.line(Math.min(doc.lines, SAMPLE_LINES)).to);
  const next = indentUnitFor(sample, tabSize, path);
  return next === current ? null : next;
}

/** The columns of a line's leading whitespace, a tab reaching the next stop of `tabSize`. */
function leadColumns(line: string, tabSize: number): number {
  let column = 0;
  for (const c of /^[ \t]*/.exec(line)![0]) column = c === '\t' ? column + tabSize - (column % tabSize) : column + 1;
  return column;
}

/** `columns` of indentation written with `unit`: whole units, and spaces for what is left (an alignment). */
function leadOf(columns: number, unit: string, tabSize: number): string {
  const width = unit === '\t' ? tabSize : unit.length;
  return unit.repeat(Math.floor(columns / width)) + ' '.repeat(columns % width);
}

// A line that opens a block or a bracket: what follows it is one step in.
const OPENS = /[:{[(]\s*$/;

/**
 * Lines pasted where a line's code starts (`before`: the line's text before
 * the paste, nothing but its indentation), indented for the place: the first
 * line goes where the cursor is, the others keep their place relative to
 * the first as they were copied, in `unit`. The first line's indentation
 * as copied is its own, or, copied from its text on, what the next lines
 * say of it: one step out of the line after a block's opening, else as far
 * in as the least indented of them. At a line's very start, lines copied
 * with their indentation keep it. Null: the lines go in as they are (one
 * line, pasted after code, or already so indented).
 */
export function pastedIndented(lines: readonly string[], before: string, unit: string, tabSize: number): string[] | null {
  if (/\S/.test(before) || lines.length < 2) return null;
  const coded = lines.slice(1).filter((line) => /\S/.test(line));
  const first = lines[0]!;
  const bare = !/^[ \t]/.test(first);
  // a whole line copied with its indentation and its line end goes where the cursor is too
  if (!coded.length && bare) return null;
  // a step as copied is a step of the file's unit; what is left over (an alignment) stays as it was
  const width = unit === '\t' ? tabSize : unit.length;
  const copiedUnit = detectIndentUnit(lines.join('\n'));
  const step = copiedUnit === null ? width : copiedUnit === '\t' ? tabSize : copiedUnit.length;
  let origin: number;
  if (!bare) origin = leadColumns(first, tabSize);
  else if (OPENS.test(first)) origin = Math.max(0, leadColumns(coded[0]!, tabSize) - step);
  // folded, not spread: a paste of many lines (a log, a table) has more of them than a call takes arguments
  else origin = coded.reduce((least, line) => Math.min(least, leadColumns(line, tabSize)), Infinity);
  // at a line's start, lines copied with their indentation are where they were
  const kept = before === '' && !bare;
  const target = kept ? origin : leadColumns(before, tabSize);
  const inUnit = (columns: number) => Math.sign(columns) * (Math.floor(Math.abs(columns) / step) * width + (Math.abs(columns) % step));
  const out = lines.map((line, i) => {
    if (i === 0) return kept ? leadOf(inUnit(target), unit, tabSize) + line.trimStart() : line.trimStart();
    if (!/\S/.test(line)) return line;
    return leadOf(Math.max(0, (kept ? inUnit(target) : target) + inUnit(leadColumns(line, tabSize) - origin)), unit, tabSize) + line.trimStart();
  });
  return out.every((line, i) => line === lines[i]) ? null : out;
}
