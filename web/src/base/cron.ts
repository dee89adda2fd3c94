// The page's one reader of five-field cron expressions: each field is read
// once into its pieces ("*", a number or a range "a-b", each with an optional
// "/step"), and from that reading come the due times (which task runs would
// be missed while the remote service cannot be reached) and the schedule
// picker's side: a choice to an expression, an expression back to a choice,
// and an expression in words. The due times read what the trigger daemon
// reads besides: month and weekday names, "?", and the day rules "L", "5L"
// and "1#2"; the picker keeps such an expression as custom text.

/** One comma-separated piece of a field as written. */
interface Piece {
  /** "*", a bare number, or a range "a-b" */
  form: 'star' | 'number' | 'range';
  /** the number, or the range's ends, as written (digits only) */
  from: string;
  to: string;
  /** the step after "/", as written; null without one */
  step: string | null;
}

const DIGITS = /^\d+$/;

/** A field's pieces, or null when it is not a comma list of "*", numbers and ranges with optional steps. */
function readField(text: string): Piece[] | null {
  const pieces: Piece[] = [];
  for (const part of text.split(',')) {
    const slash = part.indexOf('/');
    const range = slash < 0 ? part : part.slice(0, slash);
    const step = slash < 0 ? null : part.slice(slash + 1);
    if (step !== null && !DIGITS.test(step)) return null;
    if (range === '*') pieces.push({ form: 'star', from: '', to: '', step });
    else if (DIGITS.test(range)) pieces.push({ form: 'number', from: range, to: range, step });
    else {
      const m = /^(\d+)-(\d+)$/.exec(range);
      if (!m) return null;
      pieces.push({ form: 'range', from: m[1]!, to: m[2]!, step });
    }
  }
  return pieces;
}

/** The nicknames the trigger daemon reads, as the five fields they stand for. */
const NICKNAMES: Record<string, string> = {
  '@yearly': '0 0 1 1 *',
  '@annually': '0 0 1 1 *',
  '@monthly': '0 0 1 * *',
  '@weekly': '0 0 * * 0',
  '@daily': '0 0 * * *',
  '@hourly': '0 * * * *',
};

/** An expression's five fields as written (a nickname as the fields it stands for), or null when it has another count. */
function fieldsOf(expr: string | null | undefined): [string, string, string, string, string] | null {
  const text = (expr ?? '').trim();
  const f = (NICKNAMES[text.toLowerCase()] ?? text).split(/\s+/);
  return f.length === 5 ? (f as [string, string, string, string, string]) : null;
}

// ---- due times ----

interface Bounds {
  min: number;
  max: number;
  /** where "n/step" runs to: the week's days end on Saturday, though 7 is a Sunday too */
  stepMax?: number;
}

const BOUNDS: Bounds[] = [
  { min: 0, max: 59 }, // minute
  { min: 0, max: 23 }, // hour
  { min: 1, max: 31 }, // day of month
  { min: 1, max: 12 }, // month
  { min: 0, max: 7, stepMax: 6 }, // day of week, 7 is Sunday as well as 0
];

const MONTH_NAMES = ['jan', 'feb', 'mar', 'apr', 'may', 'jun', 'jul', 'aug', 'sep', 'oct', 'nov', 'dec'];
const WEEKDAY_NAMES = ['sun', 'mon', 'tue', 'wed', 'thu', 'fri', 'sat'];

/**
 * A field as the trigger daemon reads it: month and weekday names (any case)
 * as their numbers, and "?" in the day fields as "*".
 */
function spelled(text: string, field: number): string {
  const names = field === 3 ? MONTH_NAMES : field === 4 ? WEEKDAY_NAMES : null;
  let t = text;
  if (names) t = t.replace(/[A-Za-z]{3}/g, (n) => (names.includes(n.toLowerCase()) ? String(names.indexOf(n.toLowerCase()) + (field === 3 ? 1 : 0)) : n));
  if (field === 2 || field === 4) t = t.replace(/(^|,)\?(?=[,/]|$)/g, '$1*');
  return t;
}

/** The day rules beyond plain values: "L" (the month's last day), "5L" (its last Friday), "1#2" (its second Monday). */
interface DayRules {
  lastDay: boolean;
  lastWeekdays: Set<number>;
  /** "weekday#week" */
  nthWeekdays: Set<string>;
}

/** Takes the day rules out of a day field; null when one is malformed. */
function takeDayRules(text: string, field: number, rules: DayRules): string | null {
  const rest: string[] = [];
  for (const piece of text.split(',')) {
    if (field === 2 && /^l$/i.test(piece)) rules.lastDay = true;
    else if (field === 4 && /^\d+l$/i.test(piece)) {
      const day = Number(piece.slice(0, -1));
      if (day > 7) return null;
      rules.lastWeekdays.add(day % 7);
    } else if (field === 4 && piece.includes('#')) {
      const m = /^(\d+)#(\d+)$/.exec(piece);
      if (!m || Number(m[1]) > 7 || Number(m[2]) < 1 || Number(m[2]) > 5) return null;
      rules.nthWeekdays.add(`${Number(m[1]) % 7}#${Number(m[2])}`);
    } else rest.push(piece);
  }
  return rest.join(',');
}

interface ParsedField {
  values: Set<number>;
  restricted: boolean;
}

/** The values a field stands for; a bare number with a step runs to the field's maximum. */
function fieldValues(text: string, bounds: Bounds): ParsedField | null {
  // a day field of day rules alone holds no plain value
  const pieces = text === '' ? [] : readField(text);
  if (!pieces) return null;
  const values = new Set<number>();
  for (const p of pieces) {
    const step = p.step === null ? 1 : Number(p.step);
    if (step < 1) return null;
    const lo = p.form === 'star' ? bounds.min : Number(p.from);
    const hi = p.form === 'star' ? bounds.max : p.form === 'number' && p.step !== null ? (bounds.stepMax ?? bounds.max) : Number(p.to);
    if (lo < bounds.min || hi > bounds.max || lo > hi) return null;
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
  days: DayRules;
}

/** An expression as the trigger daemon reads it, or null when it reads none. */
export function parseCron(expr: string): CronSchedule | null {
  const fields = fieldsOf(expr);
  if (!fields) return null;
  const days: DayRules = { lastDay: false, lastWeekdays: new Set(), nthWeekdays: new Set() };
  const parsed = fields.map((field, i) => {
    const plainText = i === 2 || i === 4 ? takeDayRules(spelled(field, i), i, days) : spelled(field, i);
    if (plainText === null) return null;
    const values = fieldValues(plainText, BOUNDS[i]!);
    return values && { ...values, restricted: spelled(field, i) !== '*' };
  });
  if (parsed.some((p) => p === null)) return null;
  const [minute, hour, dayOfMonth, month, dayOfWeek] = parsed as ParsedField[];
  if (dayOfWeek!.values.has(7)) dayOfWeek!.values.add(0);
  return { minute: minute!, hour: hour!, dayOfMonth: dayOfMonth!, month: month!, dayOfWeek: dayOfWeek!, days };
}

function matches(s: CronSchedule, date: Date, utc: boolean): boolean {
  const minute = utc ? date.getUTCMinutes() : date.getMinutes();
  const hour = utc ? date.getUTCHours() : date.getHours();
  const dom = utc ? date.getUTCDate() : date.getDate();
  const month = (utc ? date.getUTCMonth() : date.getMonth()) + 1;
  const dow = utc ? date.getUTCDay() : date.getDay();
  if (!s.minute.values.has(minute) || !s.hour.values.has(hour) || !s.month.values.has(month)) return false;
  const year = utc ? date.getUTCFullYear() : date.getFullYear();
  const lastDay = new Date(Date.UTC(year, month, 0)).getUTCDate();
  const domOk = s.dayOfMonth.values.has(dom) || (s.days.lastDay && dom === lastDay);
  const dowOk = s.dayOfWeek.values.has(dow) || (s.days.lastWeekdays.has(dow) && dom + 7 > lastDay) || s.days.nthWeekdays.has(`${dow}#${Math.floor((dom - 1) / 7) + 1}`);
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

// ---- the schedule picker ----

export type ScheduleChoice =
  | { kind: 'on-demand' }
  | { kind: 'interval'; every: number; unit: 'minutes' | 'hours' }
  | { kind: 'daily'; time: string }
  | { kind: 'weekly'; time: string; days: number[] }
  | { kind: 'custom'; cron: string };

export const DAY_NAMES = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'];
export const DAY_SHORT = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];

/** "H:MM" or "HH:MM" within a day, as [hour, minute]; null otherwise. */
export function parseTime(text: string): [number, number] | null {
  const m = /^(\d{1,2}):(\d{2})$/.exec(text.trim());
  if (!m) return null;
  const h = Number(m[1]);
  const min = Number(m[2]);
  return h <= 23 && min <= 59 ? [h, min] : null;
}

const two = (n: number) => String(n).padStart(2, '0');
export const formatTime = (h: number, m: number) => `${two(h)}:${two(m)}`;

export function scheduleToCron(choice: ScheduleChoice): { expr: string | null } | { error: string } {
  switch (choice.kind) {
    case 'on-demand':
      return { expr: null };
    case 'interval': {
      const n = Math.trunc(Number(choice.every));
      if (choice.unit === 'hours') {
        if (!(n >= 1 && n <= 23)) return { error: 'Hours must be 1–23.' };
        return { expr: n === 1 ? '0 * * * *' : `0 */${n} * * *` };
      }
      if (!(n >= 1 && n <= 59)) return { error: 'Minutes must be 1–59.' };
      return { expr: n === 1 ? '* * * * *' : `*/${n} * * * *` };
    }
    case 'daily': {
      const t = parseTime(choice.time ?? '');
      if (!t) return { error: 'Pick a time.' };
      return { expr: `${t[1]} ${t[0]} * * *` };
    }
    case 'weekly': {
      const t = parseTime(choice.time ?? '');
      if (!t) return { error: 'Pick a time.' };
      const days = [...new Set((choice.days ?? []).map((d) => (d === 7 ? 0 : d)).filter((d) => Number.isInteger(d) && d >= 0 && d <= 6))].sort((a, b) => a - b);
      if (!days.length) return { error: 'Pick at least one day.' };
      if (days.length === 7) return { expr: `${t[1]} ${t[0]} * * *` };
      return { expr: `${t[1]} ${t[0]} * * ${days.join(',')}` };
    }
    case 'custom': {
      const text = (choice.cron ?? '').trim();
      if (!text) return { error: 'Enter a cron expression (or pick On-demand).' };
      if (!fieldsOf(text)) return { error: 'Cron needs 5 fields (minute hour day month weekday).' };
      return { expr: text };
    }
  }
}

/** A field that is one plain number of at most two digits, up to `max`; null otherwise. */
function plain(field: string, max: number): number | null {
  const p = readField(field);
  if (p?.length !== 1 || p[0]!.form !== 'number' || p[0]!.step !== null || p[0]!.from.length > 2) return null;
  const n = Number(p[0]!.from);
  return n <= max ? n : null;
}

/** The n of a field "*\/n"; null otherwise. */
function everyN(field: string): number | null {
  const p = readField(field);
  return p?.length === 1 && p[0]!.form === 'star' && p[0]!.step !== null ? Number(p[0]!.step) : null;
}

/** A day-of-week list of numbers and upward ranges (0–7, 7 being Sunday), sorted; null when it is anything else. */
function weekdays(field: string): number[] | null {
  const pieces = readField(field);
  if (!pieces) return null;
  const days = new Set<number>();
  for (const p of pieces) {
    if (p.form === 'star' || p.step !== null || p.from.length > 1 || p.to.length > 1) return null;
    const a = Number(p.from);
    const b = Number(p.to);
    if (a > 7 || b > 7 || b < a) return null;
    for (let d = a; d <= b; d++) days.add(d === 7 ? 0 : d);
  }
  return [...days].sort((x, y) => x - y);
}

export function cronToSchedule(expr: string | null | undefined): ScheduleChoice {
  const text = (expr ?? '').trim();
  if (!text) return { kind: 'on-demand' };
  const f = fieldsOf(text);
  const custom: ScheduleChoice = { kind: 'custom', cron: text };
  if (!f) return custom;
  const [min, hour, dom, month, dow] = f;
  if (dom !== '*' || month !== '*') return custom;
  const m = plain(min, 59);
  const h = plain(hour, 23);
  if (dow === '*') {
    if (min === '*' && hour === '*') return { kind: 'interval', every: 1, unit: 'minutes' };
    const n = everyN(min);
    if (n !== null && hour === '*' && n >= 1 && n <= 59) return { kind: 'interval', every: n, unit: 'minutes' };
    if (m === 0 && hour === '*') return { kind: 'interval', every: 1, unit: 'hours' };
    const hn = everyN(hour);
    if (m === 0 && hn !== null && hn >= 1 && hn <= 23) return { kind: 'interval', every: hn, unit: 'hours' };
    if (m !== null && h !== null) return { kind: 'daily', time: formatTime(h, m) };
    return custom;
  }
  const days = weekdays(dow);
  if (days && m !== null && h !== null) {
    if (days.length === 7) return { kind: 'daily', time: formatTime(h, m) };
    return { kind: 'weekly', time: formatTime(h, m), days };
  }
  return custom;
}

function joinDays(days: number[]): string {
  const names = days.map((d) => DAY_SHORT[d]!);
  return names.length > 1 ? `${names.slice(0, -1).join(', ')} & ${names[names.length - 1]}` : (names[0] ?? '');
}

export function cronToWords(expr: string | null | undefined): string | null {
  const f = fieldsOf(expr);
  if (!f) return null;
  const [min, hour, dom, month, dow] = f;
  if (month !== '*') return null;
  const m = plain(min, 59);
  const h = plain(hour, 23);
  if (dow !== '*') {
    if (dom !== '*' || m === null || h === null) return null;
    const days = weekdays(dow);
    if (!days) return null;
    const time = formatTime(h, m);
    if (days.length === 7) return `Daily at ${time}`;
    if (days.join(',') === '1,2,3,4,5') return `Every weekday at ${time}`;
    if (days.join(',') === '0,6') return `Weekends at ${time}`;
    return `Every ${joinDays(days)} at ${time}`;
  }
  if (dom !== '*') {
    const d = plain(dom, 31);
    if (d === null || d < 1 || m === null || h === null) return null;
    return `Monthly on day ${d} at ${formatTime(h, m)}`;
  }
  if (min === '*' && hour === '*') return 'Every minute';
  const n = everyN(min);
  if (n !== null && hour === '*') return n === 1 ? 'Every minute' : `Every ${n} minutes`;
  if (m !== null && hour === '*') return m === 0 ? 'Every hour' : `Every hour at :${two(m)}`;
  const hn = everyN(hour);
  if (m === 0 && hn !== null) return hn === 1 ? 'Every hour' : `Every ${hn} hours`;
  if (m !== null && h !== null) return `Daily at ${formatTime(h, m)}`;
  return null;
}
