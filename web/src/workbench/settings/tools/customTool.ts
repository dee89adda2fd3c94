// A custom tool as the editor holds it, and the record the server reads.
import { flag, listOf, mapOf, oneOf, readRecord, text } from '../../../base/record';
import * as v from 'valibot';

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

const BLANK_PARAM: ToolParam = { name: '', description: '', type: 'string', required: false };

/** A stored tool as the server lists it; a member of the wrong type takes the editor's default. */
const StoredTool = v.object({
  scope: oneOf(['user', 'workspace'], 'user'),
  name: text(),
  description: text(),
  params: listOf(v.fallback(v.object({ name: text(), description: text(), type: oneOf(['string', 'number', 'boolean'], 'string'), required: flag(false) }), () => ({ ...BLANK_PARAM }))),
  permission: oneOf(['none', 'edits', 'critical'], 'none'),
  remember: flag(true),
  kind: oneOf(['http', 'bash'], 'http'),
  method: text('GET'),
  url: text(),
  headers: mapOf(text()),
  body: text(),
  script: text(),
  shell: text('bash'),
  cwd: text(),
  timeout_ms: v.fallback(v.pipe(v.number(), v.transform(String)), ''),
});

export function draftOf(tool: Obj): CustomToolDraft {
  const stored = readRecord(StoredTool, tool);
  return {
    ...stored,
    headers: Object.entries(stored.headers)
      .map(([k, value]) => `${k}: ${value}`)
      .join('\n'),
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
