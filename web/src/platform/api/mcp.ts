// The server's MCP host (libs/server/src/mcp): the configured tool servers,
// their state and tools, and calling one tool.
import { api } from '../http';
import { sha256Hex } from '../../base/digest';

/** The configured servers by name, each as its own configuration record. */
export type McpServerList = Record<string, Record<string, unknown>>;

export interface McpServerState {
  state: string;
  error?: string;
}

export interface McpTool {
  name: string;
  server: string;
  tool: string;
  description?: string;
  input_schema?: { properties?: Record<string, { type?: string; description?: string }>; required?: string[] };
}

export interface McpContentPart {
  type?: string;
  text?: string;
  data?: string;
  mimeType?: string;
  resource?: { uri?: string; text?: string };
}

/** A tool's answer as MCP gives it. */
export interface McpCallResult {
  content?: McpContentPart[];
  structuredContent?: unknown;
  isError?: boolean;
}

/** The list, and the name of the copy a damaged list was set aside as (the list then reads as none). */
export async function readMcpServerListing(): Promise<{ list: McpServerList; setAside: string | null }> {
  const response = await api.response('/api/mcp-servers');
  const text = await response.text();
  const list = text ? (JSON.parse(text) as McpServerList) : {};
  return { list: list && typeof list === 'object' && !Array.isArray(list) ? list : {}, setAside: response.headers.get('X-Quorvane-Set-Aside') };
}

/**
 * The list as stored now, and its tag: the SHA-256 of the answer's text, which a change made over
 * this list names, so the server refuses it (409) when another change landed since.
 */
export async function readMcpServersTagged(): Promise<{ list: McpServerList; tag: string }> {
  const text = await (await api.response('/api/mcp-servers')).text();
  const read = text ? (JSON.parse(text) as McpServerList) : {};
  const list = read && typeof read === 'object' && !Array.isArray(read) ? read : {};
  return { list, tag: `"${await sha256Hex(new TextEncoder().encode(text))}"` };
}

/** Stores `list`; with `tag` (readMcpServersTagged) only over the list that tag names. */
export function writeMcpServers(list: McpServerList, tag?: string): Promise<void> {
  return api.put('/api/mcp-servers', list, tag ? { headers: { 'If-Match': tag } } : undefined);
}

/** Each server's state; `refresh` connects them again first. */
export function mcpStatus(refresh: boolean): Promise<{ servers?: Record<string, McpServerState> }> {
  return api.get<{ servers?: Record<string, McpServerState> }>(`/api/mcp/status?refresh=${refresh}`, { timeoutMs: 60_000 });
}

export function mcpTools(): Promise<{ tools?: McpTool[]; errors?: Record<string, McpServerState> }> {
  return api.get<{ tools?: McpTool[]; errors?: Record<string, McpServerState> }>('/api/mcp/tools', { timeoutMs: 60_000 });
}

export function callMcpTool(server: string, tool: string, args: Record<string, unknown>, signal?: AbortSignal): Promise<McpCallResult> {
  return api.post<McpCallResult>('/api/mcp/call', { server, tool, arguments: args }, { timeoutMs: 130_000, ...(signal ? { signal } : {}) });
}

/**
 * Calls a tool by its prefixed name ("mcp__server__tool"), as an agent names it; `signal` (the
 * turn's end) lets the call go, and the server then cancels it at the MCP server.
 */
export function callMcpToolNamed(name: string, args: unknown, signal?: AbortSignal): Promise<McpCallResult> {
  return api.post<McpCallResult>('/api/mcp/call', { name, arguments: args ?? {} }, { timeoutMs: 130_000, ...(signal ? { signal } : {}) });
}
