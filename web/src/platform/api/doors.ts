// The remote service's doors that agent turns go through: the Studio agent's,
// and each plugin's. Kept apart from the calls, so the turn logic that names
// them carries no HTTP client (it is part of the DOM-free core library).

export const STUDIO_DOOR = '/api/v1/studio-agent';

export function pluginDoorPath(pluginId: string): string {
  return `/api/v1/plugs/${encodeURIComponent(pluginId)}`;
}

/** The server's routes that a custom-model turn of the Studio agent goes through. */
export const CLAUDE_QUERY_PATH = '/api/claude/query';
export const CLAUDE_TOOL_RESULT_PATH = '/api/claude/tool-result';
