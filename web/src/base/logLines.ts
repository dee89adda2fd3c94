// Server log lines: the tone of a line and the filter of the log view.

export type LogTone = 'error' | 'warn' | 'info' | 'plain';

export const LOG_KEEP = 500;

/** The first of ERROR, WARN, INFO found in the line decides its tone. */
export function logTone(line: string): LogTone {
  if (line.includes('ERROR')) return 'error';
  if (line.includes('WARN')) return 'warn';
  if (line.includes('INFO')) return 'info';
  return 'plain';
}

export function filterLogLines<T extends { line: string }>(lines: readonly T[], filter: string): T[] {
  const needle = filter.trim().toLowerCase();
  if (!needle) return lines.slice();
  return lines.filter((l) => l.line.toLowerCase().includes(needle));
}

export function appendLogLine<T>(lines: readonly T[], line: T): T[] {
  const next = lines.length >= LOG_KEEP ? lines.slice(lines.length - LOG_KEEP + 1) : lines.slice();
  next.push(line);
  return next;
}
