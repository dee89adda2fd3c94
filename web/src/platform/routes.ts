// Route labels and the time-out diagnosis of the page's HTTP client. Pure: the
// client measures, these functions only word what it measured.

/** "{METHOD} [:{port}]/{seg1}/{seg2}[/…]" — short enough for a card, precise enough for a log. */
export function routeLabel(method: string, url: string): string {
  let port = '';
  let path = url;
  try {
    const parsed = new URL(url, 'http://page.invalid');
    if (/^[a-z][a-z0-9+.-]*:\/\//i.test(url) && parsed.port) port = `:${parsed.port}`;
    path = parsed.pathname;
  } catch {
    path = url.split(/[?#]/)[0] ?? url;
  }
  const segments = path.split('/').filter((s) => s.length > 0);
  let label = segments.length ? '/' + segments.slice(0, 2).join('/') : '/';
  if (segments.length > 2) label += '/…';
  return `${method.toUpperCase()} ${port}${label}`;
}

export interface OpenRequest {
  label: string;
  ageMs: number;
}

export interface TimeoutFacts {
  /** the time-out that passed */
  ms: number;
  /** the other requests still open when it passed */
  others: OpenRequest[];
  /** how late the timer fired, in ms */
  lateMs: number;
}

const QUEUE_THRESHOLD = 5;
const BUSY_LATE_MS = 1000;

function seconds(ms: number): string {
  return (Math.max(0, ms) / 1000).toFixed(1).replace(/\.0$/, '');
}

/**
 * Why a request timed out. A full queue comes first: Chromium holds six
 * connections per host, so behind five or more open requests the late timer
 * is a symptom, not the cause.
 */
export function diagnoseTimeout({ ms, others, lateMs }: TimeoutFacts): string {
  let why: string;
  if (others.length >= QUEUE_THRESHOLD) {
    const oldest = others.reduce((a, b) => (b.ageMs > a.ageMs ? b : a));
    why = `queued behind ${others.length} open requests (oldest ${oldest.label}, ${seconds(oldest.ageMs)}s)`;
  } else if (lateMs >= BUSY_LATE_MS) {
    why = `the page was busy (timer fired ${seconds(lateMs)}s late)`;
  } else {
    why = `no answer (${others.length} other requests open)`;
  }
  return `Request timeout after ${ms}ms — ${why}`;
}
