// The server's quick search over the open project's index
// (libs/server/src/search, core::QuickSearchResults).
import { api } from '../http';

export interface FileHit {
  name: string;
  path: string;
  language?: string;
}

export interface SymbolHit {
  name: string;
  kind: string;
  file: string;
  line: number;
}

export interface DirectoryHit {
  name: string;
  path: string;
}

export interface QuickSearch {
  files: FileHit[];
  symbols: SymbolHit[];
  directories: DirectoryHit[];
}

export function quickSearch(q: string, limit: number, signal?: AbortSignal): Promise<QuickSearch> {
  return api.get<QuickSearch>(`/api/search?q=${encodeURIComponent(q)}&limit=${limit}`, { signal });
}

/** The index's counts. */
export function indexStats(): Promise<{ directory_count: number; file_count: number; relation_count: number; symbol_count: number }> {
  return api.get('/api/stats');
}
