// The server's custom tools (libs/server/src/custom_tools): the user's and the
// workspace's own tools, saved as records, and trying one (its rendered
// request, a dry run, or a real call).
import { api, encodePath } from '../http';
import { inProject } from './paths';

/** The user's custom tools and those of the registered `project` (else of the open one). */
export function listCustomTools(project?: string): Promise<{ tools?: Record<string, unknown>[] }> {
  return api.get<{ tools?: Record<string, unknown>[] }>(`/api/custom-tools${projectQuery(project)}`);
}

const projectQuery = (project?: string) => (project ? `?${new URLSearchParams({ project })}` : '');

// A workspace tool is saved, changed or deleted in the registered `project` (else in the open
// one): Settings name the project they show, so a tool saved there just after another window
// opened the next project stays in its own.

export function createCustomTool(record: Record<string, unknown>, project?: string): Promise<unknown> {
  return api.post(inProject('/api/custom-tools', project), record);
}

export function updateCustomTool(scope: string, name: string, record: Record<string, unknown>, project?: string): Promise<unknown> {
  return api.put(inProject(`/api/custom-tools/${scope}/${encodePath(name)}`, project), record);
}

export function deleteCustomTool(scope: string, name: string, project?: string): Promise<unknown> {
  return api.delete(inProject(`/api/custom-tools/${scope}/${encodePath(name)}`, project));
}

const TRY_PATHS = {
  render: '/api/custom-tools/render',
  try: '/api/custom-tools/try',
  call: '/api/custom-tools/call',
} as const;

/** Renders the request a tool would send, or runs it dry; the answer is shown as it comes. */
export function tryCustomTool(how: 'render' | 'try', body: unknown, signal?: AbortSignal): Promise<unknown> {
  return api.post(TRY_PATHS[how], body, { timeoutMs: 320_000, ...(signal ? { signal } : {}) });
}

/**
 * Calls a saved tool by name, as an agent does (and Settings' "Call the saved tool"): an HTTP tool's
 * answer, or a script tool's invocation to run; a workspace tool is the registered `project`'s (else
 * the open one's); `signal` (the turn's end) lets the call go, and the server then ends the tool's request.
 */
export function callCustomTool(name: string, args: unknown, project?: string, signal?: AbortSignal): Promise<Record<string, unknown>> {
  return api.post<Record<string, unknown>>(`${TRY_PATHS.call}${projectQuery(project)}`, { name, args: args ?? {} }, { timeoutMs: 320_000, ...(signal ? { signal } : {}) });
}
