// The server's agent tools (libs/server/src/tools): the native tool list and
// running one tool by name, as an agent would.
import { api, type RequestOptions } from '../http';
import { inProject } from './paths';

/** What running a tool answers: its data, or why it failed. */
export interface ToolRun<T = unknown> {
  success: boolean;
  data?: T;
  error?: string;
}

/** `project`: the one the page shows; the server refuses the run once another one is open. */
export function runTool<T = unknown>(tool_name: string, args: Record<string, unknown>, options: Pick<RequestOptions, 'signal' | 'timeoutMs'> & { project?: string } = {}): Promise<ToolRun<T>> {
  const { project, ...rest } = options;
  return api.post<ToolRun<T>>(inProject('/api/tools/execute', project), { tool_name, args }, rest);
}

export function listNativeTools<T>(): Promise<{ tools?: T[] }> {
  return api.get<{ tools?: T[] }>('/api/tools');
}

/** The user's native tool switches as the server keeps them. */
export interface NativeSwitchLists {
  disabled: string[];
  remembered: string[];
}

export function readNativeSwitchLists(): Promise<Partial<NativeSwitchLists>> {
  return api.get<Partial<NativeSwitchLists>>('/api/agent-tools/native');
}

export function writeNativeSwitchLists(lists: NativeSwitchLists): Promise<void> {
  return api.put('/api/agent-tools/native', lists);
}
