// Paths that the page's DOM-free logic names itself (it is part of the core
// library and is given its I/O): the remote service's doors that agent turns
// go through, the server's turn routes and its records of sub-agents. Kept
// apart from the clients, so that logic carries no HTTP client.

export const STUDIO_DOOR = '/api/v1/studio-agent';

/**
 * `address` naming the project a call is for (`?project=`, or `&project=` after a query of its
 * own): the server answers it only while that project is the open one. None named: as it is.
 */
export function inProject(address: string, project?: string): string {
  return project === undefined ? address : `${address}${address.includes('?') ? '&' : '?'}project=${encodeURIComponent(project)}`;
}

export function pluginDoorPath(pluginId: string): string {
  return `/api/v1/plugs/${encodeURIComponent(pluginId)}`;
}

/** The server's routes that a custom-model turn of the Studio agent goes through. */
export const CLAUDE_QUERY_PATH = '/api/claude/query';
export const CLAUDE_TOOL_RESULT_PATH = '/api/claude/tool-result';

/** The records of what sub-agents did (libs/server/src/agents), for the recorder that writes them. */
export const AGENT_SPAWNS_PATH = '/api/agents/spawns';

export function agentSpawnPath(spawnId: string, what?: 'close' | 'events'): string {
  return `${AGENT_SPAWNS_PATH}/${encodeURIComponent(spawnId)}${what ? `/${what}` : ''}`;
}

export function agentTaskPath(taskId: string, what?: 'close'): string {
  return `/api/agents/tasks/${encodeURIComponent(taskId)}${what ? `/${what}` : ''}`;
}
