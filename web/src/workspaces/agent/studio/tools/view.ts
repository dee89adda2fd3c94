// Checks and folding for the agent's view cards. A card draws only from
// blocks that pass checkView; anything else answers the list of what to fix.

export const VIEW_FORMATS = ['number', 'compact', 'currency', 'percent', 'duration', 'date', 'datetime', 'text'] as const;
export type ViewFormat = (typeof VIEW_FORMATS)[number];
export const BLOCK_TYPES = ['stats', 'timeseries', 'bars', 'share', 'table', 'heatmap', 'meter'] as const;
export const MAX_BLOCKS = 8;
export const MAX_NOTES = 4;

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => !!v && typeof v === 'object' && !Array.isArray(v);
const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const isText = (v: unknown): v is string => typeof v === 'string' && v.trim() !== '';

function checkFormat(v: unknown, where: string, fix: string[]) {
  if (v !== undefined && !VIEW_FORMATS.includes(v as ViewFormat)) fix.push(`${where}: format must be one of ${VIEW_FORMATS.join(', ')}`);
}

function checkItems(b: Obj, where: string, fix: string[], max?: number) {
  const items = b.items;
  if (!Array.isArray(items) || items.length === 0) {
    fix.push(`${where}: items must be a non-empty list`);
    return;
  }
  if (max && items.length > max) fix.push(`${where}: at most ${max} items`);
  items.forEach((it, i) => {
    if (!isObj(it) || !isText(it.label)) fix.push(`${where}.items[${i}]: needs a label`);
    else if (!isNum(it.value) && !(b.type === 'stats' && isText(it.text))) fix.push(`${where}.items[${i}]: value must be a number`);
    else {
      checkFormat(it.format, `${where}.items[${i}]`, fix);
      if (it.trend !== undefined && !(Array.isArray(it.trend) && it.trend.every(isNum))) fix.push(`${where}.items[${i}]: trend must be a list of numbers`);
      if (it.badge !== undefined) {
        if (!isObj(it.badge) || !isText(it.badge.label)) fix.push(`${where}.items[${i}]: badge needs a label`);
        else checkFormat(it.badge.format, `${where}.items[${i}].badge`, fix);
      }
    }
  });
}

function checkBlock(b: unknown, where: string, fix: string[]) {
  if (!isObj(b)) return void fix.push(`${where}: must be an object`);
  if (!BLOCK_TYPES.includes(b.type as (typeof BLOCK_TYPES)[number])) return void fix.push(`${where}: type must be one of ${BLOCK_TYPES.join(', ')}`);
  checkFormat(b.format, where, fix);
  switch (b.type) {
    case 'stats':
      return checkItems(b, where, fix, 6);
    case 'bars':
    case 'share':
      checkItems(b, where, fix);
      if (b.limit !== undefined && !(isNum(b.limit) && b.limit >= 1)) fix.push(`${where}: limit must be a number of at least 1`);
      return;
    case 'timeseries': {
      if (!isObj(b.x) || !isText(b.x.key)) fix.push(`${where}: x needs a key`);
      const series = b.series;
      if (!Array.isArray(series) || series.length < 1 || series.length > 4) fix.push(`${where}: series must hold 1 to 4 entries`);
      else
        series.forEach((s, i) => {
          if (!isObj(s) || !isText(s.key) || !isText(s.label)) fix.push(`${where}.series[${i}]: needs key and label`);
        });
      if (!Array.isArray(b.rows) || !b.rows.every(isObj)) fix.push(`${where}: rows must be a list of objects`);
      if (b.mark !== undefined && !['line', 'area', 'column'].includes(b.mark as string)) fix.push(`${where}: mark must be line, area or column`);
      if (b.mark === 'area' && Array.isArray(series) && series.length > 1) fix.push(`${where}: area takes one series`);
      if (b.stacked !== undefined && typeof b.stacked !== 'boolean') fix.push(`${where}: stacked must be true or false`);
      if (b.stacked === true && b.mark !== 'column') fix.push(`${where}: stacked goes with mark "column"`);
      return;
    }
    case 'table': {
      const cols = b.columns;
      if (!Array.isArray(cols) || cols.length === 0) fix.push(`${where}: columns must be a non-empty list`);
      else
        cols.forEach((c, i) => {
          if (!isObj(c) || !isText(c.key) || !isText(c.label)) fix.push(`${where}.columns[${i}]: needs key and label`);
          else checkFormat(c.format, `${where}.columns[${i}]`, fix);
        });
      if (!Array.isArray(b.rows) || !b.rows.every(isObj)) fix.push(`${where}: rows must be a list of objects`);
      if (b.sort !== undefined && (!isObj(b.sort) || !isText(b.sort.key) || !['asc', 'desc'].includes(b.sort.dir as string))) fix.push(`${where}: sort needs key and dir (asc or desc)`);
      return;
    }
    case 'heatmap': {
      const xs = b.xLabels,
        ys = b.yLabels,
        vals = b.values;
      if (!Array.isArray(xs) || !Array.isArray(ys) || !Array.isArray(vals)) return void fix.push(`${where}: needs xLabels, yLabels and values`);
      if (vals.length !== ys.length) fix.push(`${where}: values needs one row per y label`);
      vals.forEach((row, i) => {
        if (!Array.isArray(row) || row.length !== xs.length || !row.every(isNum)) fix.push(`${where}.values[${i}]: one number per x label`);
      });
      return;
    }
    case 'meter':
      if (!isText(b.label)) fix.push(`${where}: needs a label`);
      if (!isNum(b.value) || !isNum(b.max) || (b.max as number) <= 0) fix.push(`${where}: value and a positive max must be numbers`);
      return;
  }
}

/** What to fix before the card can draw; empty when it can. */
export function checkView(args: unknown): string[] {
  const fix: string[] = [];
  if (!isObj(args)) return ['the call needs an object with blocks'];
  if (args.title !== undefined && typeof args.title !== 'string') fix.push('title must be text');
  if (args.subtitle !== undefined && typeof args.subtitle !== 'string') fix.push('subtitle must be text');
  if (args.notes !== undefined) {
    if (!Array.isArray(args.notes) || !args.notes.every((n) => typeof n === 'string')) fix.push('notes must be a list of texts');
    else if (args.notes.length > MAX_NOTES) fix.push(`at most ${MAX_NOTES} notes`);
  }
  const blocks = args.blocks;
  if (!Array.isArray(blocks) || blocks.length === 0) fix.push('blocks must hold 1 to 8 blocks');
  else {
    if (blocks.length > MAX_BLOCKS) fix.push(`blocks must hold 1 to 8 blocks (got ${blocks.length})`);
    blocks.forEach((b, i) => checkBlock(b, `blocks[${i}]`, fix));
  }
  return fix;
}

export interface BarItem {
  label: string;
  value: number;
  [k: string]: unknown;
}

/** The largest `limit` items (default 8), the rest summed into "Other". */
export function foldBars<T extends BarItem>(items: T[], limit?: number): BarItem[] {
  const keep = Math.max(1, Math.floor(limit ?? 8));
  const sorted = [...items].sort((a, b) => b.value - a.value);
  if (sorted.length <= keep) return sorted;
  const rest = sorted.slice(keep);
  return [...sorted.slice(0, keep), { label: 'Other', value: rest.reduce((s, it) => s + it.value, 0) }];
}

/** Shares beyond the six largest fold into "Other", as bars beyond their limit do. */
export function foldShare<T extends BarItem>(items: T[]): BarItem[] {
  return foldBars(items, 6);
}

const PALETTE = ['var(--theme-accent)', '#3fb68b', '#e0a030', '#d2649a', '#44a8c8', '#9a7ae0', '#c8703c', '#7f8c99'];

/** One colour per label across the card. */
export class LabelColours {
  readonly map = new Map<string, string>();
  of(label: string): string {
    let c = this.map.get(label);
    if (!c) {
      c = PALETTE[this.map.size % PALETTE.length];
      this.map.set(label, c);
    }
    return c;
  }
}

const labelled = (items: unknown): BarItem[] =>
  (Array.isArray(items) ? items : []).filter(isObj).map((i) => ({ label: String(i.label ?? ''), value: isNum(i.value) ? i.value : 0, ...(isObj(i.badge) ? { badge: i.badge } : {}) }));

/** The rows a bars or share block draws, folded as the card shows them. */
export function drawnItems(b: Obj): BarItem[] {
  const items = labelled(b.items);
  return b.type === 'share' ? foldShare(items) : foldBars(items, isNum(b.limit) ? b.limit : undefined);
}

/**
 * How a checked card draws: each label's colour, given in the order the card
 * paints them (so the colours told to the agent are the ones drawn), and
 * what did not fit.
 */
export function viewLayout(args: Obj): { colours: LabelColours; cut: string[] } {
  const colours = new LabelColours();
  const cut: string[] = [];
  const blocks = Array.isArray(args.blocks) ? args.blocks.filter(isObj) : [];
  blocks.forEach((b, i) => {
    if (b.type === 'bars' || b.type === 'share') {
      const all = labelled(b.items).length;
      const drawn = drawnItems(b);
      for (const it of drawn) if (it.label !== 'Other') colours.of(it.label);
      if (drawn.length < all) cut.push(`blocks[${i}]: ${all - drawn.length + 1} smallest items folded into "Other"`);
    } else if (b.type === 'timeseries') {
      for (const s of Array.isArray(b.series) ? b.series.filter(isObj) : []) colours.of(String(s.label ?? ''));
    } else if (b.type === 'table') {
      const rows = Array.isArray(b.rows) ? b.rows.length : 0;
      const limit = isNum(b.limit) ? b.limit : 10;
      if (rows > limit) cut.push(`blocks[${i}]: ${rows - limit} rows beyond the limit of ${limit} not shown`);
    }
  });
  return { colours, cut };
}

export function formatValue(v: unknown, format: ViewFormat | undefined): string {
  if (typeof v !== 'number' || !Number.isFinite(v)) return v === undefined || v === null ? '' : String(v);
  switch (format) {
    case 'text':
      return String(v);
    case 'compact':
      return new Intl.NumberFormat('en-US', { notation: 'compact', maximumFractionDigits: 1 }).format(v);
    case 'currency':
      return new Intl.NumberFormat('en-US', { style: 'currency', currency: 'USD' }).format(v);
    case 'percent':
      return `${Math.round(v * 10) / 10}%`;
    case 'duration': {
      if (v < 60) return `${Math.round(v)}s`;
      if (v < 3600) return `${Math.floor(v / 60)}m ${Math.round(v % 60)}s`;
      return `${Math.floor(v / 3600)}h ${Math.round((v % 3600) / 60)}m`;
    }
    case 'date':
      return new Date(v).toISOString().slice(0, 10);
    case 'datetime':
      return new Date(v).toISOString().slice(0, 16).replace('T', ' ');
    default:
      return new Intl.NumberFormat('en-US').format(v);
  }
}
