// The page's own reader of five-field cron expressions, used to say which task
// runs would be missed while the remote service cannot be reached.

interface Field {
  min: number;
  max: number;
}

const FIELDS: Field[] = [
  { min: 0, max: 59 }, // minute
  { min: 0, max: 23 }, // hour
  { min: 1, max: 31 }, // day of month
  { min: 1, max: 12 }, // month
  { min: 0, max: 7 }, // day of week, 7 is Sunday as well as 0
];

interface ParsedField {
  values: Set<number>;
  restricted: boolean;
}

function parseField(text: string, field: Field): ParsedField | null {
  const values = new Set<number>();
  for (const part of text.split(',')) {
    const [range, stepText] = part.split('/');
    if (range === undefined || range === '') return null;
    const step = stepText === undefined ? 1 : Number(stepText);
    if (!Number.isInteger(step) || step < 1) return null;
    let lo: number;
    let hi: number;
    if (range === '*') {
      lo = field.min;
      hi = field.max;
    } else if (range.includes('-')) {
      const [a, b] = range.split('-');
      lo = Number(a);
      hi = Number(b);
    } else {
      lo = Number(range);
      hi = stepText === undefined ? lo : field.max;
    }
    if (!Number.isInteger(lo) || !Number.isInteger(hi) || lo < field.min || hi > field.max || lo > hi) return null;
    for (let v = lo; v <= hi; v += step) values.add(v);
  }
  return { values, restricted: text !== '*' };
}

export interface CronSchedule {
  minute: ParsedField;
  hour: ParsedField;
  dayOfMonth: ParsedField;
  month: ParsedField;
  dayOfWeek: ParsedField;
}

export function parseCron(expr: string): CronSchedule | null {
  const parts = expr.trim().split(/\s+/);
  if (parts.length !== 5) return null;
  const parsed = parts.map((part, i) => parseField(part, FIELDS[i]!));
  if (parsed.some((p) => p === null)) return null;
  const [minute, hour, dayOfMonth, month, dayOfWeek] = parsed as ParsedField[];
  if (dayOfWeek!.values.has(7)) dayOfWeek!.values.add(0);
  return { minute: minute!, hour: hour!, dayOfMonth: dayOfMonth!, month: month!, dayOfWeek: dayOfWeek! };
}

function matches(s: CronSchedule, date: Date, utc: boolean): boolean {
  const minute = utc ? date.getUTCMinutes() : date.getMinutes();
  const hour = utc ? date.getUTCHours() : date.getHours();
  const dom = utc ? date.getUTCDate() : date.getDate();
  const month = (utc ? date.getUTCMonth() : date.getMonth()) + 1;
  const dow = utc ? date.getUTCDay() : date.getDay();
  if (!s.minute.values.has(minute) || !s.hour.values.has(hour) || !s.month.values.has(month)) return false;
  const domOk = s.dayOfMonth.values.has(dom);
  const dowOk = s.dayOfWeek.values.has(dow);
  // Both day fields restricted: either may match (classic cron).
  if (s.dayOfMonth.restricted && s.dayOfWeek.restricted) return domOk || dowOk;
  return domOk && dowOk;
}

const MINUTE_MS = 60_000;

/** The due times (ms) from the next whole minute after `fromMs`, within the given minutes. */
export function cronDue(expr: string, tz: string | null | undefined, fromMs: number, withinMinutes: number): number[] {
  const schedule = parseCron(expr);
  if (!schedule) return [];
  const utc = (tz ?? '').toLowerCase() === 'utc';
  const due: number[] = [];
  const first = Math.floor(fromMs / MINUTE_MS) * MINUTE_MS + MINUTE_MS;
  for (let i = 0; i < withinMinutes; i++) {
    const at = first + i * MINUTE_MS;
    if (matches(schedule, new Date(at), utc)) due.push(at);
  }
  return due;
}
