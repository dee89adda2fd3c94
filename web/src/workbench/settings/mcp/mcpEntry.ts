// An MCP server entry as its editor holds it, and the member the list file keeps.
import { flag, listOf, mapOf, oneOf, readRecord, text } from '../../../base/record';
import * as v from 'valibot';

type Obj = Record<string, unknown>;

export interface McpDraft {
  name: string;
  type: 'stdio' | 'http' | 'sse';
  command: string;
  /** one argument a line */
  args: string;
  /** one NAME=value a line */
  env: string;
  url: string;
  /** one "Name: value" a line */
  headers: string;
  enabled: boolean;
}

export const MCP_FIELDS = ['name', 'type', 'command', 'args', 'env', 'url', 'headers', 'enabled'] as const;

export function emptyMcpDraft(): McpDraft {
  return { name: '', type: 'stdio', command: '', args: '', env: '', url: '', headers: '', enabled: true };
}

const lines = (text: string) =>
  text
    .split('\n')
    .map((l) => l.trim())
    .filter(Boolean);

function pairs(text: string, sep: string): Record<string, string> {
  const out: Record<string, string> = {};
  for (const line of lines(text)) {
    const at = line.indexOf(sep);
    if (at < 0) out[line] = '';
    else out[line.slice(0, at).trim()] = line.slice(at + sep.length).trim();
  }
  return out;
}

/**
 * A line of the environment or the headers that is not a pair, said at its
 * field (by its number: the line may hold a key) before anything is saved;
 * none when every line is one, or when the field stands as it was opened
 * (`opened`): its stored value stays as written.
 */
export function mcpDraftRefusal(d: McpDraft, opened?: McpDraft): { message: string; field: string } | null {
  const [field, label, sep, form] = d.type === 'stdio' ? (['env', 'Environment', '=', 'NAME=value'] as const) : (['headers', 'Headers', ':', '“Name: value”'] as const);
  if (opened && opened.type === d.type && opened[field] === d[field]) return null;
  const bad = lines(d[field]).findIndex((line) => line.indexOf(sep) <= 0 || !line.slice(0, line.indexOf(sep)).trim());
  return bad < 0 ? null : { field, message: `${label} line ${bad + 1} needs ${form}.` };
}

/** A stored entry as the list file holds it; a member of the wrong type takes the editor's default. */
const StoredEntry = v.object({
  type: oneOf(['stdio', 'http', 'sse'], 'stdio'),
  command: text(),
  args: listOf(v.unknown()),
  env: mapOf(v.unknown()),
  url: text(),
  headers: mapOf(v.unknown()),
  enabled: flag(true),
});

const joined = (pairs: Record<string, unknown>, sep: string) =>
  Object.entries(pairs)
    .map(([k, x]) => `${k}${sep}${String(x)}`)
    .join('\n');

export function mcpDraftOf(name: string, entry: Obj): McpDraft {
  const stored = readRecord(StoredEntry, entry);
  return { ...stored, name, args: stored.args.map(String).join('\n'), env: joined(stored.env, '='), headers: joined(stored.headers, ': ') };
}

/** The members the editor holds; an entry's other members are the user's own. */
const EDITED = new Set(['type', 'command', 'args', 'env', 'url', 'headers', 'enabled']);

/**
 * The list member; members of the other transport are left out. Members of `stored` (the entry
 * as the list holds it now) that the editor does not hold stay as they are, and so do those the
 * draft holds as it was `opened` (by default: as `stored` reads): the editor's lines cannot carry
 * an argument or a value over several lines (a key pasted as a block), an empty one or the spaces
 * around one, which a switch or an edit of another field must not change; nor may a form opened
 * before another window saved bring back that field as it was.
 */
export function mcpEntryOf(d: McpDraft, stored?: Obj, opened: McpDraft | undefined = stored ? mcpDraftOf(d.name, stored) : undefined): Obj {
  const own = Object.fromEntries(Object.entries(stored ?? {}).filter(([key]) => !EDITED.has(key)));
  const member = <T>(field: keyof McpDraft, key: string, edited: () => T): Obj => {
    if (opened && opened.type === d.type && opened[field] === d[field] && stored && key in stored) return { [key]: stored[key] };
    const value = edited();
    return value === undefined ? {} : { [key]: value };
  };
  const some = (map: Record<string, string>) => (Object.keys(map).length ? map : undefined);
  const enabled = d.enabled ? {} : { enabled: false };
  if (d.type === 'stdio') {
    return {
      ...own,
      type: 'stdio',
      ...member('command', 'command', () => d.command.trim()),
      ...member('args', 'args', () => lines(d.args)),
      ...member('env', 'env', () => some(pairs(d.env, '='))),
      ...enabled,
    };
  }
  return {
    ...own,
    type: d.type,
    ...member('url', 'url', () => d.url.trim()),
    ...member('headers', 'headers', () => some(pairs(d.headers, ':'))),
    ...enabled,
  };
}
