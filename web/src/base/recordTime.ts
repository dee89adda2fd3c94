/**
 * A record's time in milliseconds since the epoch, read in the form its record
 * gives it: a number, or a text of digits (milliseconds; a count under 10^12 is
 * seconds), or a date text ("2024-05-01T10:00:00Z"). Null when it names no time.
 */
export function recordTime(value: unknown): number | null {
  if (typeof value === 'number') return Number.isFinite(value) && value >= 0 ? (value < 1e12 ? value * 1000 : value) : null;
  if (typeof value !== 'string') return null;
  const text = value.trim();
  if (/^\d+(\.\d+)?$/.test(text)) return recordTime(Number(text));
  const ms = text ? Date.parse(text) : NaN;
  return Number.isFinite(ms) ? ms : null;
}

/** The first of the times that a record names, in the reader's local form; "" when none does. */
export function recordTimeText(...values: unknown[]): string {
  for (const value of values) {
    const ms = recordTime(value);
    if (ms !== null) return new Date(ms).toLocaleString();
  }
  return '';
}
