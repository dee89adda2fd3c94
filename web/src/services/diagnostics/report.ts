// Wording and admission of the page's error reports. The server writes every
// admitted report to its log, so a failing loop must not flood it.

export const REPORT_LIMIT_CHARS = 3000;
export const REPORT_WINDOW_MS = 60_000;
export const REPORTS_PER_WINDOW = 20;

interface ErrorLike {
  name?: unknown;
  message?: unknown;
  stack?: unknown;
  route?: unknown;
}

function stackLines(stack: string): string[] {
  return stack
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line.startsWith('at ') || line.includes('@'))
    .slice(0, 4);
}

/** The text of one thrown value or rejection reason. */
export function errorText(value: unknown): string {
  if (value instanceof Error || (value !== null && typeof value === 'object' && 'message' in value && 'name' in value)) {
    const error = value as ErrorLike;
    let text = `${String(error.name)}: ${String(error.message)}`;
    if (typeof error.route === 'string' && error.route) text += ` (${error.route})`;
    if (typeof error.stack === 'string') {
      const lines = stackLines(error.stack);
      if (lines.length) text += ` [${lines.join(' | ')}]`;
    }
    return text;
  }
  if (typeof value === 'string') return value;
  try {
    const json = JSON.stringify(value);
    return json === undefined ? String(value) : json;
  } catch {
    return String(value);
  }
}

/** "{source}: {text}", cut to the report limit. */
export function errorReportText(source: string, value: unknown): string {
  return `${source}: ${errorText(value)}`.slice(0, REPORT_LIMIT_CHARS);
}

/** Chromium's benign layout notices; they say nothing about the page's health. */
export function isIgnoredError(value: unknown): boolean {
  const message = typeof value === 'string' ? value : value && typeof value === 'object' ? String((value as ErrorLike).message ?? '') : '';
  return message.startsWith('ResizeObserver loop completed with undelivered notifications') || message.startsWith('ResizeObserver loop limit exceeded');
}

/** At most twenty reports a minute, and each text once a minute. */
export class ReportGate {
  private windowStart = -Infinity;
  private count = 0;
  private seen = new Set<string>();

  admit(text: string, nowMs: number): boolean {
    if (nowMs - this.windowStart >= REPORT_WINDOW_MS) {
      this.windowStart = nowMs;
      this.count = 0;
      this.seen.clear();
    }
    if (this.seen.has(text) || this.count >= REPORTS_PER_WINDOW) return false;
    this.seen.add(text);
    this.count += 1;
    return true;
  }
}
