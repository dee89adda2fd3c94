// Quick open's matcher: which of the project's files a typed text names, best
// first. The typed letters must come in order (gaps allowed), one of them may
// be a typo (from four letters on). A file whose name, or name without its
// extension, is the text comes first; then files whose name matches, the
// closest first; then files that match only along their path. DOM-free.

export interface FileMatch {
  path: string;
  /** 0: the name (without its extension, or the path's end) is the text; 1: the name matches; 2: only the path does */
  tier: 0 | 1 | 2;
  /** closeness within the tier: higher is closer */
  score: number;
  /** one typed letter was left out to match */
  typo: boolean;
  /** where the matched letters stand in `path`, ascending */
  positions: number[];
}

/** Rows the finder shows at most. */
export const MATCH_LIMIT = 50;

/** Below this many letters a typo matches too much to be worth a row. */
const TYPO_FROM = 4;

const BASE = 16; // each matched letter
const START = 10; // the text's first letter
const BOUNDARY = 9; // a letter after / _ - . or a space
const CAMEL = 7; // an upper-case letter after a lower-case one
const RUN = 12; // right after the previous matched letter
const GAP_OPEN = 3;
const GAP_EACH = 1;
const LEAD_EACH = 0.5; // letters before the first match (a prefix is closer)
const TYPO = 30;
const EXACT_CASE = 2; // the exact tier: the case typed too

const NONE = -Infinity;

function isSeparator(c: string): boolean {
  return c === '/' || c === '_' || c === '-' || c === '.' || c === ' ' || c === '\\';
}

function letterBonus(text: string, j: number): number {
  if (j === 0) return START;
  const before = text[j - 1]!;
  if (isSeparator(before)) return BOUNDARY;
  const c = text[j]!;
  if (c !== c.toLowerCase() && before === before.toLowerCase() && before !== before.toUpperCase()) return CAMEL;
  return 0;
}

/** True when the letters of `q` come in order in `t` (both lower case). */
function inOrder(q: string, t: string): boolean {
  let j = 0;
  for (let i = 0; i < q.length; i++) {
    j = t.indexOf(q[i]!, j);
    if (j < 0) return false;
    j++;
  }
  return true;
}

// One table for every alignment of a search, grown as needed.
let table = new Float64Array(1024);
let bonuses = new Float64Array(256);

/**
 * The best alignment of `q` in `text` (letters in order): its score and,
 * when asked, the positions of the letters; null when the letters are not
 * in `text` in order. `lower` is `text` in lower case.
 */
function align(q: string, text: string, lower: string, withPositions: boolean): { score: number; positions: number[] } | null {
  const m = q.length;
  const n = lower.length;
  if (!m || m > n || !inOrder(q, lower)) return null;
  if (table.length < m * n) table = new Float64Array(Math.max(m * n, table.length * 2));
  if (bonuses.length < n) bonuses = new Float64Array(Math.max(n, bonuses.length * 2));
  // best[i * n + j]: the best score of q[0..i] with q[i] matched at j
  const best = table;
  const bonus = bonuses;
  best.fill(NONE, 0, m * n);
  for (let j = 0; j < n; j++) bonus[j] = letterBonus(text, j);
  for (let j = 0; j < n; j++) if (lower[j] === q[0]) best[j] = BASE + bonus[j]! - LEAD_EACH * j;
  for (let i = 1; i < m; i++) {
    const row = i * n;
    const prev = row - n;
    // gapped: the best of the row above ending two or more letters back, less the gap
    let gapped = NONE;
    for (let j = 1; j < n; j++) {
      if (j >= 2) gapped = Math.max(gapped - GAP_EACH, best[prev + j - 2]! - GAP_OPEN);
      if (lower[j] !== q[i]) continue;
      const from = Math.max(best[prev + j - 1]! + RUN, gapped);
      if (from !== NONE) best[row + j] = from + BASE + bonus[j]!;
    }
  }
  let end = -1;
  let score = NONE;
  const last = (m - 1) * n;
  for (let j = 0; j < n; j++) if (best[last + j]! > score) ((score = best[last + j]!), (end = j));
  if (end < 0) return null;
  if (!withPositions) return { score, positions: [] };
  // walk back: each letter came from the one before it or from a gap
  const positions = [end];
  for (let i = m - 1, j = end; i > 0; i--) {
    const here = best[i * n + j]! - BASE - bonus[j]!;
    const prev = (i - 1) * n;
    let from = -1;
    if (best[prev + j - 1]! + RUN === here) from = j - 1;
    else
      for (let k = j - 2; k >= 0; k--)
        if (best[prev + k]! - GAP_OPEN - GAP_EACH * (j - k - 2) === here) {
          from = k;
          break;
        }
    if (from < 0) return null; // cannot happen: every score came from somewhere
    positions.unshift(from);
    j = from;
  }
  return { score, positions };
}

/**
 * The letters of `q` that can be left out so that the rest comes in order in
 * `t`: after the greedy match of q[0..d) from the left, the greedy match of
 * q(d..] from the right must still start behind it.
 */
function typoPlaces(q: string, t: string): number[] {
  const m = q.length;
  const after = new Int32Array(m + 1); // after[i]: where t is past the greedy match of q[0..i)
  after.fill(t.length + 1);
  after[0] = 0;
  for (let i = 0; i < m; i++) {
    const at = t.indexOf(q[i]!, after[i]!);
    if (at < 0) break;
    after[i + 1] = at + 1;
  }
  const from = new Int32Array(m + 1); // from[i]: where the greedy match of q[i..] from the right starts
  from.fill(-1);
  from[m] = t.length;
  for (let i = m - 1; i >= 0; i--) {
    const at = from[i + 1]! > 0 ? t.lastIndexOf(q[i]!, from[i + 1]! - 1) : -1;
    if (at < 0) break;
    from[i] = at;
  }
  const places: number[] = [];
  for (let d = 0; d < m; d++) if (after[d]! <= t.length && from[d + 1]! >= 0 && after[d]! <= from[d + 1]! && (d === 0 || q[d] !== q[d - 1])) places.push(d);
  return places;
}

/** `align`, or with one typed letter left out (counted as a typo). */
function alignWithTypo(q: string, text: string, lower: string, withPositions: boolean): { score: number; positions: number[]; typo: boolean } | null {
  const clean = align(q, text, lower, withPositions);
  if (clean) return { ...clean, typo: false };
  if (q.length < TYPO_FROM) return null;
  let found: { score: number; without: string } | null = null;
  // (leaving out one of two equal letters in a row gives the same text: once is enough)
  for (const d of typoPlaces(q, lower)) {
    const without = q.slice(0, d) + q.slice(d + 1);
    const got = align(without, text, lower, false);
    if (got && (!found || got.score > found.score)) found = { score: got.score, without };
  }
  if (!found) return null;
  const positions = withPositions ? (align(found.without, text, lower, true)?.positions ?? []) : [];
  return { score: found.score - TYPO, positions, typo: true };
}

/** The typed text as the matcher reads it: lower case, forward slashes, no spaces. */
export function normaliseQuery(typed: string): string {
  return typed.trim().replace(/\\/g, '/').replace(/\s+/g, '').toLowerCase();
}

/** A path cut up once for every search over it. */
interface Entry {
  path: string;
  /** where the name starts */
  cut: number;
  name: string;
  lowerName: string;
  lowerPath: string;
  /** the name without its extension, lower case */
  stem: string;
  /** the path without the name's extension, lower case */
  pathStem: string;
}

function entryOf(path: string): Entry {
  const cut = path.lastIndexOf('/') + 1;
  const name = path.slice(cut);
  const lowerName = name.toLowerCase();
  const lowerPath = path.toLowerCase();
  const dot = lowerName.lastIndexOf('.');
  const stem = dot > 0 ? lowerName.slice(0, dot) : lowerName;
  return { path, cut, name, lowerName, lowerPath, stem, pathStem: lowerPath.slice(0, cut) + stem };
}

const entries = new WeakMap<readonly string[], Entry[]>();

function entriesOf(paths: readonly string[]): Entry[] {
  let list = entries.get(paths);
  if (!list) entries.set(paths, (list = paths.map(entryOf)));
  return list;
}

function matchEntry(typed: string, q: string, e: Entry, withPositions: boolean): FileMatch | null {
  const { path, cut, lowerName, lowerPath, stem, pathStem } = e;
  const hasSlash = q.includes('/');
  const ends = (text: string) => text === q || text.endsWith('/' + q);
  const exact = hasSlash ? ends(lowerPath) || ends(pathStem) : lowerName === q || stem === q;
  if (exact) {
    const from = hasSlash ? (ends(lowerPath) ? path.length : pathStem.length) - q.length : cut;
    const positions = Array.from({ length: q.length }, (_, i) => from + i);
    const sameCase = path.startsWith(typed.trim(), from);
    // the whole name over the name without its extension, then the case typed
    return { path, tier: 0, score: (lowerName === q || ends(lowerPath) ? 1 : 0) + (sameCase ? EXACT_CASE : 0), typo: false, positions };
  }
  if (!hasSlash) {
    const byName = alignWithTypo(q, e.name, lowerName, withPositions);
    if (byName) return { path, tier: 1, score: byName.score, typo: byName.typo, positions: byName.positions.map((p) => p + cut) };
  }
  const byPath = alignWithTypo(q, path, lowerPath, withPositions);
  return byPath && { path, tier: 2, score: byPath.score, typo: byPath.typo, positions: byPath.positions };
}

/** How `path` answers the typed text, or null. */
export function matchFile(typed: string, path: string): FileMatch | null {
  const q = normaliseQuery(typed);
  return q ? matchEntry(typed, q, entryOf(path), true) : null;
}

/**
 * The files that answer the typed text, best first: by tier, then closeness,
 * then how recently each was opened (`recent`, newest first), then the
 * shorter path. With nothing typed: the recent files, then the rest in path
 * order. The same `paths` list searched again is not cut up again.
 */
export function rankFiles(typed: string, paths: readonly string[], options: { recent?: readonly string[]; limit?: number } = {}): FileMatch[] {
  const limit = options.limit ?? MATCH_LIMIT;
  const recency = new Map<string, number>();
  (options.recent ?? []).forEach((p, i) => recency.has(p) || recency.set(p, i));
  const rankOf = (p: string) => recency.get(p) ?? Infinity;
  const q = normaliseQuery(typed);
  if (!q) {
    const known = new Set(paths);
    const recent = [...recency.keys()].filter((p) => known.has(p));
    const rest = paths.filter((p) => !recency.has(p)).sort();
    return [...recent, ...rest].slice(0, limit).map((path) => ({ path, tier: 0, score: 0, typo: false, positions: [] }));
  }
  const found: { match: FileMatch; entry: Entry }[] = [];
  for (const entry of entriesOf(paths)) {
    const match = matchEntry(typed, q, entry, false);
    if (match) found.push({ match, entry });
  }
  found.sort(
    ({ match: a }, { match: b }) => a.tier - b.tier || b.score - a.score || rankOf(a.path) - rankOf(b.path) || a.path.length - b.path.length || (a.path < b.path ? -1 : a.path > b.path ? 1 : 0),
  );
  // the letters to mark, only for the rows shown
  return found.slice(0, limit).map(({ match, entry }) => matchEntry(typed, q, entry, true) ?? match);
}
