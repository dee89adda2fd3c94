// The project searches the code workspace offers: names over the quick
// search, text over the code_grep tool (file, line and column per match).
import { createStore } from 'zustand/vanilla';
import { api } from '../../platform/http';
import { literalPattern } from './pattern';

export interface NameHit {
  path?: string;
  file?: string;
  file_path?: string;
  name?: string;
  kind?: string;
  line?: number;
}

export interface QuickSearch {
  files: NameHit[];
  symbols: NameHit[];
  directories: NameHit[];
}

export const hitPath = (h: NameHit) => String(h.path ?? h.file ?? h.file_path ?? h.name ?? '');

export function quickSearch(q: string, signal?: AbortSignal): Promise<QuickSearch> {
  return api
    .get<Partial<QuickSearch>>(`/api/search?q=${encodeURIComponent(q)}&limit=50`, { signal })
    .then((r) => ({ files: r.files ?? [], symbols: r.symbols ?? [], directories: r.directories ?? [] }));
}

export interface TextMatch {
  path: string;
  line: number;
  col: number | null;
  text: string;
}

export interface TextResult {
  files: { path: string; matches: TextMatch[] }[];
  total: number;
  truncated: boolean;
}

/** The most matches one search lists (the tool's own ceiling). */
export const TEXT_LIMIT = 200;


export async function textSearch(query: string, options: { regex: boolean; ignoreCase: boolean; path?: string }, signal?: AbortSignal): Promise<TextResult> {
  const answer = await api.post<{ success: boolean; error?: string; data?: { matches?: TextMatch[]; total?: number; truncated?: boolean } }>(
    '/api/tools/execute',
    {
      tool_name: 'code_grep',
      args: { pattern: options.regex ? query : literalPattern(query), ignore_case: options.ignoreCase, limit: TEXT_LIMIT, ...(options.path ? { path: options.path } : {}) },
    },
    { signal, timeoutMs: 30_000 },
  );
  if (!answer.success) throw new Error(answer.error || 'The search failed.');
  const files = new Map<string, TextMatch[]>();
  for (const m of answer.data?.matches ?? []) {
    const list = files.get(m.path) ?? [];
    list.push(m);
    files.set(m.path, list);
  }
  return { files: [...files].map(([path, matches]) => ({ path, matches })), total: answer.data?.total ?? 0, truncated: !!answer.data?.truncated };
}

export type SearchMode = 'names' | 'text';

/** What the search tab shows, kept while the user looks at the files tab or an editor. */
export const searchStore = createStore<{ mode: SearchMode; query: string; regex: boolean; ignoreCase: boolean; focus: number }>(() => ({
  mode: 'names',
  query: '',
  regex: false,
  ignoreCase: true,
  focus: 0,
}));
