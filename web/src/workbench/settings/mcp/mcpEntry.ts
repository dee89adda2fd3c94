// An MCP server entry as its editor holds it, and the member the list file keeps.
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

const joined = (v: unknown, sep: string) =>
  v && typeof v === 'object'
    ? Object.entries(v as Obj)
        .map(([k, x]) => `${k}${sep}${String(x)}`)
        .join('\n')
    : '';

export function mcpDraftOf(name: string, entry: Obj): McpDraft {
  const type = entry.type === 'http' || entry.type === 'sse' ? entry.type : 'stdio';
  return {
    name,
    type,
    command: typeof entry.command === 'string' ? entry.command : '',
    args: Array.isArray(entry.args) ? entry.args.map(String).join('\n') : '',
    env: joined(entry.env, '='),
    url: typeof entry.url === 'string' ? entry.url : '',
    headers: joined(entry.headers, ': '),
    enabled: entry.enabled !== false,
  };
}

/** The list member; members of the other transport are left out. */
export function mcpEntryOf(d: McpDraft): Obj {
  const enabled = d.enabled ? {} : { enabled: false };
  if (d.type === 'stdio') {
    const env = pairs(d.env, '=');
    return { type: 'stdio', command: d.command.trim(), args: lines(d.args), ...(Object.keys(env).length ? { env } : {}), ...enabled };
  }
  const headers = pairs(d.headers, ':');
  return { type: d.type, url: d.url.trim(), ...(Object.keys(headers).length ? { headers } : {}), ...enabled };
}
