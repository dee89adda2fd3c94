// The schedule picker's choices and the cron expressions tasks store: a choice
// to an expression, an expression back to a choice, and an expression in words.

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
      if (text.split(/\s+/).length !== 5) return { error: 'Cron needs 5 fields (minute hour day month weekday).' };
      return { expr: text };
    }
  }
}

const plain = (field: string, max: number): number | null => {
  if (!/^\d{1,2}$/.test(field)) return null;
  const n = Number(field);
  return n <= max ? n : null;
};

const everyN = (field: string): number | null => {
  const m = /^\*\/(\d+)$/.exec(field);
  return m ? Number(m[1]) : null;
};

/** A day-of-week list of numbers and upward ranges (0–7, 7 being Sunday), sorted; null when it is anything else. */
function weekdays(field: string): number[] | null {
  const days = new Set<number>();
  for (const part of field.split(',')) {
    const range = /^(\d)(?:-(\d))?$/.exec(part);
    if (!range) return null;
    const a = Number(range[1]);
    const b = range[2] === undefined ? a : Number(range[2]);
    if (a > 7 || b > 7 || b < a) return null;
    for (let d = a; d <= b; d++) days.add(d === 7 ? 0 : d);
  }
  return [...days].sort((x, y) => x - y);
}

export function cronToSchedule(expr: string | null | undefined): ScheduleChoice {
  const text = (expr ?? '').trim();
  if (!text) return { kind: 'on-demand' };
  const f = text.split(/\s+/);
  const custom: ScheduleChoice = { kind: 'custom', cron: text };
  if (f.length !== 5) return custom;
  const [min, hour, dom, month, dow] = f as [string, string, string, string, string];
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
  const f = (expr ?? '').trim().split(/\s+/);
  if (f.length !== 5) return null;
  const [min, hour, dom, month, dow] = f as [string, string, string, string, string];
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
