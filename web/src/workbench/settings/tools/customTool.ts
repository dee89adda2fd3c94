// A custom tool as the editor holds it, and the record the server reads.
export type ParamType = 'string' | 'number' | 'boolean';
export interface ToolParam {
  name: string;
  description: string;
  type: ParamType;
  required: boolean;
}

export interface CustomToolDraft {
  scope: 'user' | 'workspace';
  name: string;
  description: string;
  params: ToolParam[];
  permission: 'none' | 'edits' | 'critical';
  remember: boolean;
  kind: 'http' | 'bash';
  method: string;
  url: string;
  /** one "Name: value" a line */
  headers: string;
  body: string;
  script: string;
  shell: string;
  cwd: string;
  timeout_ms: string;
}

export const TOOL_FIELDS = [
  'name',
  'description',
  'params',
  'parameter',
  'permission',
  'method',
  'url',
  'header',
  'headers',
  'body',
  'script',
  'shell',
  'cwd',
  'timeout_ms',
  'placeholder',
  'kind',
] as const;

export function emptyDraft(): CustomToolDraft {
  return {
    scope: 'user',
    name: '',
    description: '',
    params: [],
    permission: 'none',
    remember: true,
    kind: 'http',
    method: 'GET',
    url: '',
    headers: '',
    body: '',
    script: '',
    shell: 'bash',
    cwd: '',
    timeout_ms: '',
  };
}

type Obj = Record<string, unknown>;
const text = (v: unknown, d = ''): string => (typeof v === 'string' ? v : d);

export function draftOf(tool: Obj): CustomToolDraft {
  const headers = tool.headers && typeof tool.headers === 'object' ? Object.entries(tool.headers as Obj).map(([k, v]) => `${k}: ${text(v)}`) : [];
  return {
    scope: tool.scope === 'workspace' ? 'workspace' : 'user',
    name: text(tool.name),
    description: text(tool.description),
    params: Array.isArray(tool.params)
      ? (tool.params as Obj[]).map((p) => ({
          name: text(p.name),
          description: text(p.description),
          type: p.type === 'number' || p.type === 'boolean' ? p.type : 'string',
          required: p.required === true,
        }))
      : [],
    permission: tool.permission === 'edits' || tool.permission === 'critical' ? tool.permission : 'none',
    remember: tool.remember !== false,
    kind: tool.kind === 'bash' ? 'bash' : 'http',
    method: text(tool.method, 'GET'),
    url: text(tool.url),
    headers: headers.join('\n'),
    body: text(tool.body),
    script: text(tool.script),
    shell: text(tool.shell, 'bash'),
    cwd: text(tool.cwd),
    timeout_ms: typeof tool.timeout_ms === 'number' ? String(tool.timeout_ms) : '',
  };
}

/** The tool in the server's form; blank optional members are left out so the server's defaults hold. */
export function recordOf(d: CustomToolDraft): Obj {
  const base: Obj = { scope: d.scope, name: d.name.trim(), description: d.description, params: d.params, permission: d.permission, remember: d.remember, kind: d.kind };
  const timeout = d.timeout_ms.trim() === '' ? undefined : Number(d.timeout_ms);
  if (d.kind === 'http') {
    const headers: Record<string, string> = {};
    for (const line of d.headers.split('\n')) {
      const at = line.indexOf(':');
      if (line.trim() === '') continue;
      if (at < 0) headers[line.trim()] = '';
      else headers[line.slice(0, at).trim()] = line.slice(at + 1).trim();
    }
    return { ...base, method: d.method, url: d.url, headers, ...(d.body ? { body: d.body } : {}), ...(timeout !== undefined ? { timeout_ms: timeout } : {}) };
  }
  return { ...base, script: d.script, shell: d.shell, ...(d.cwd ? { cwd: d.cwd } : {}), ...(timeout !== undefined ? { timeout_ms: timeout } : {}) };
}

/** Try arguments typed as text, turned into the parameter's own type where that reads. */
export function argsOf(params: ToolParam[], values: Record<string, string>): Obj {
  const out: Obj = {};
  for (const p of params) {
    const raw = values[p.name];
    if (raw === undefined || raw === '') continue;
    if (p.type === 'number' && raw.trim() !== '' && Number.isFinite(Number(raw))) out[p.name] = Number(raw);
    else if (p.type === 'boolean' && (raw === 'true' || raw === 'false')) out[p.name] = raw === 'true';
    else out[p.name] = raw;
  }
  return out;
}
