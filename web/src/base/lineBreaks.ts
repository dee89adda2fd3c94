// The line breaks of a file's text, counted as the editor, the language
// servers and the index count them: "\r\n", a lone "\r" or "\n" each end a
// line (a CR right before an LF is one break with it). Every part of the
// page that splits a file's text into lines asks here.

/** A text's lines, without their ends; a text that ends with a break has an empty last line. */
export const splitLines = (text: string): string[] => text.split(/\r\n?|\n/);

/** Each line break of a text, in order: where it starts and which it is. */
export function* lineBreaks(text: string): Generator<{ at: number; end: '\r\n' | '\r' | '\n' }> {
  for (const m of text.matchAll(/\r\n?|\n/g)) yield { at: m.index, end: m[0] as '\r\n' | '\r' | '\n' };
}

/** Where each line of a text starts (the first at 0). */
export function lineStarts(text: string): number[] {
  const starts = [0];
  for (const { at, end } of lineBreaks(text)) starts.push(at + end.length);
  return starts;
}

/** True for a text of more than one line. */
export const hasLineBreak = (text: string): boolean => /[\r\n]/.test(text);

/**
 * The line break every line of a text ends with, when it is not "\n": the
 * editor then splits and joins its lines by it. Null for "\n", for a text
 * of one line, and for one that mixes line ends.
 */
export function lineBreakOf(text: string): '\r\n' | '\r' | null {
  let cr = 0;
  let crlf = 0;
  for (let i = text.indexOf('\r'); i !== -1; i = text.indexOf('\r', i + 1)) {
    cr++;
    if (text.charCodeAt(i + 1) === 10) crlf++;
  }
  if (cr === 0) return null;
  let lf = 0;
  for (let i = text.indexOf('\n'); i !== -1; i = text.indexOf('\n', i + 1)) lf++;
  if (lf === 0) return '\r';
  return lf === crlf && cr === crlf ? '\r\n' : null;
}

/** True for a text whose lines end in more than one way. */
export const mixesLineEnds = (text: string): boolean => text.includes('\r') && lineBreakOf(text) === null;
