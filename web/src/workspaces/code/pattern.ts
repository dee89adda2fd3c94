// The text search's patterns: what the user typed, as a literal unless they asked for a regular expression.

/** A literal for the tool's regular expressions: every character that means something there, escaped. */
export function literalPattern(text: string): string {
  return text.replace(/[\\^$.|?*+()[\]{}/-]/g, '\\$&');
}
