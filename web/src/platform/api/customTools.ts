// The server's custom tools (libs/server/src/custom_tools): the user's and the
// workspace's own tools, saved as records, and trying one (its rendered
// request, a dry run, or a real call).
import { api, encodePath } from '../http';

/** The user's custom tools and those of the registered `project` (else of the open one). */
export function listCustomTools(project?: string): Promise<{ tools?: Record<string, unknown>[] }> {
  return api.get<{ tools?: Record<string, unknown>[] }>(`/api/custom-tools${projectQuery(project)}`);
}

const projectQuery = (project?: string) => (project ? `?${new URLSearchParams({ project })}` : '');

export function createCustomTool(record: Record<string, unknown>): Promise<unknown> {
  return api.post('/api/custom-tools', record);
}

export function updateCustomTool(scope: string, name: string, record: Record<string, unknown>): Promise<unknown> {
  return api.put(`/api/custom-tools/${scope}/${encodePath(name)}`, record);
}

export function deleteCustomTool(scope: string, name: string): Promise<unknown> {
  return api.delete(`/api/custom-tools/${scope}/${encodePath(name)}`);
}

const TRY_PATHS = {
  render: '/api/custom-tools/render',
  try: '/api/custom-tools/try',
  call: '/api/custom-tools/call',
} as const;

/** Renders the request a tool would send, runs it dry, or calls it; the answer is shown as it comes. */
export function tryCustomTool(how: keyof typeof TRY_PATHS, body: unknown, signal?: AbortSignal): Promise<unknown> {
  return api.post(TRY_PATHS[how], body, { timeoutMs: 320_000, ...(signal ? { signal } : {}) });
}

/**
 * Calls a saved tool by name, as an agent does: an HTTP tool's answer, or a script tool's invocation
 * to run; `signal` (the turn's end) lets the call go, and the server then ends the tool's request.
 */
export function callCustomTool(name: string, args: unknown, project?: string, signal?: AbortSignal): Promise<Record<string, unknown>> {
  return api.post<Record<string, unknown>>(`${TRY_PATHS.call}${projectQuery(project)}`, { name, args: args ?? {} }, { timeoutMs: 320_000, ...(signal ? { signal } : {}) });
}
