// The project searches the code workspace offers: names over the quick
// search, text over the code_grep tool (file, line and column per match).
import { createStore } from 'zustand/vanilla';
import { literalPattern } from './pattern';
import { columnOfBytes } from './savedLines';
import { quickSearch as searchIndex, type DirectoryHit, type FileHit, type QuickSearch as IndexAnswer } from '../../platform/api/search';
import { runTool } from '../../platform/api/tools';
import { appStore } from '../../services/app';

/**
 * The project the searches are of: each names it, so one answered after another window opened
 * another project is refused there, never listing that project's files as this one's.
 */
const shown = () => appStore.getState().project?.path ?? undefined;

/** A name search's answer as the tab shows it: `indexError` says why the project's index build failed. */
export type QuickSearch = Omit<IndexAnswer, 'index_error'> & { partial: boolean; indexError: string | null };

/** Where a file or folder hit is. */
export const hitPath = (h: FileHit | DirectoryHit) => h.path;

/** The most hits of each kind (files, definitions, folders) one name search lists: the server's own ceiling. */
export const NAME_LIMIT = 50;

export function quickSearch(q: string, signal?: AbortSignal): Promise<QuickSearch> {
  return searchIndex(q, NAME_LIMIT, signal, shown()).then((r) => ({
    files: r.files ?? [],
    symbols: r.symbols ?? [],
    directories: r.directories ?? [],
    partial: r.partial === true,
    indexError: r.partial === true && typeof r.index_error === 'string' ? r.index_error : null,
  }));
}

export interface TextMatch {
  path: string;
  line: number;
  /** the match's byte column in its line (from 1), where the editor opens it */
  col: number | null;
  /** the line, or around the match a long one's part with "... (N bytes omitted) ..." where it was cut */
  text: string;
  /** where the line was cut: the match's byte column in `text` */
  text_col?: number;
}

export interface TextResult {
  /** every match read so far, in the order the walk found them */
  matches: TextMatch[];
  /** the search stopped at its limit: more may follow `matches` */
  truncated: boolean;
}

/** The most matches one search reads at a time (the tool's own ceiling); "Show more" reads the next as many. */
export const TEXT_LIMIT = 200;

/** The matches from `offset` on, at most TEXT_LIMIT of them. */
export async function textSearch(query: string, options: { regex: boolean; ignoreCase: boolean; path?: string; offset?: number }, signal?: AbortSignal): Promise<TextResult> {
  const answer = await runTool<{ matches?: TextMatch[]; total?: number; truncated?: boolean }>(
    'code_grep',
    {
      pattern: options.regex ? query : literalPattern(query),
      ignore_case: options.ignoreCase,
      limit: TEXT_LIMIT,
      ...(options.offset ? { offset: options.offset } : {}),
      ...(options.path ? { path: options.path } : {}),
    },
    { signal, timeoutMs: 30_000, project: shown() },
  );
  if (!answer.success) throw new Error(answer.error || 'The search failed.');
  return { matches: answer.data?.matches ?? [], truncated: !!answer.data?.truncated };
}

/** A match as the editor shows its place: the search counts the editor's lines, and columns in UTF-8 bytes. */
export function shownHit(m: TextMatch): { line: number; text: string; column: number | null } {
  const inText = m.text_col ?? m.col;
  return { line: m.line, text: m.text, column: inText === null ? null : columnOfBytes(m.text, inText) };
}

/** The matches file by file, each file where its first match came. */
export function matchesByFile(matches: TextMatch[]): { path: string; matches: TextMatch[] }[] {
  const files = new Map<string, TextMatch[]>();
  for (const m of matches) {
    const list = files.get(m.path) ?? [];
    list.push(m);
    files.set(m.path, list);
  }
  return [...files].map(([path, matches]) => ({ path, matches }));
}

export type SearchMode = 'names' | 'text';

/** The search tab's query and switches changed. */
export function setSearch(change: Partial<{ mode: SearchMode; query: string; regex: boolean; ignoreCase: boolean }>): void {
  searchStore.setState(change);
}

/** The text search in front, its field focused (again). */
export function focusTextSearch(): void {
  searchStore.setState((s) => ({ mode: 'text', focus: s.focus + 1 }));
}

/** What the search tab shows, kept while the user looks at the files tab or an editor. */
export const searchStore = createStore<{ mode: SearchMode; query: string; regex: boolean; ignoreCase: boolean; focus: number }>(() => ({
  mode: 'names',
  query: '',
  regex: false,
  ignoreCase: true,
  focus: 0,
}));
