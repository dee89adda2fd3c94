// The server's quick search over the open project's index
// (libs/server/src/search, core::QuickSearchResults).
import { api } from '../http';
import { inProject } from './paths';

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
  /** the project's index is not built whole yet (its first build runs): the lists hold the names found so far */
  partial?: boolean;
  /** why the project's last index build failed, when it did: the lists hold only what the server saw change since */
  index_error?: string;
}

/** `project`: the one the page shows; the server refuses the search once another one is open. */
export function quickSearch(q: string, limit: number, signal?: AbortSignal, project?: string): Promise<QuickSearch> {
  return api.get<QuickSearch>(inProject(`/api/search?q=${encodeURIComponent(q)}&limit=${limit}`, project), { signal });
}

/** The index's counts. */
export function indexStats(): Promise<{ directory_count: number; file_count: number; relation_count: number; symbol_count: number }> {
  return api.get('/api/stats');
}

/**
 * Where the index says a name under the cursor is defined (lines from 1,
 * columns in bytes from 0). On an import line: the module's file (`kind`
 * "module", `line` 1) or the imported name's definition.
 */
export interface IndexDefinition {
  file: string;
  kind: string;
  line: number;
  name: string;
}

export function gotoDefinition(file: string, line: number, col: number): Promise<IndexDefinition> {
  return api.get<IndexDefinition>(`/api/goto-definition?file=${encodeURIComponent(file)}&line=${line}&col=${col}`);
}

/** What the index knows of the symbol under the cursor; null when it knows none. */
export interface SymbolCard {
  name: string;
  kind: string;
  signature?: string | null;
  location: { path: string; line: number };
  callersCount: number;
  refsCount: number;
  relationLabel: string;
  topRefs: { kind: string; line: number; name: string; path: string }[];
}

export function symbolIntel(file: string, line: number, col: number, token: string): Promise<SymbolCard | null> {
  return api.get<SymbolCard | null>(`/api/symbol-intel?file=${encodeURIComponent(file)}&line=${line}&col=${col}&token=${encodeURIComponent(token)}`);
}

/** One place that refers to a definition: the symbol it stands in, its line and column (bytes from 0), and the line's code, trimmed. */
export interface ReferencePlace {
  col: number;
  kind: string;
  line: number;
  name: string;
  path: string;
  text?: string;
}

/** A page of one definition's references, in path, line and column order, with how many there are. */
export interface ReferencesPage {
  definition: IndexDefinition;
  limit: number;
  offset: number;
  references: ReferencePlace[];
  total: number;
}

/**
 * The references of the symbol starting on `line` of `file` (named `name`),
 * `limit` (1–1000) from `offset`; 404 when no symbol starts there.
 */
export function referencesPage(file: string, line: number, name: string, offset: number, limit: number, signal?: AbortSignal): Promise<ReferencesPage> {
  return api.get<ReferencesPage>(`/api/references?file=${encodeURIComponent(file)}&line=${line}&name=${encodeURIComponent(name)}&offset=${offset}&limit=${limit}`, { signal });
}
