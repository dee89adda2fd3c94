// The server's coding-agent routes (libs/server/src/claude, claude_import,
// stats): the runner's providers and models, sign-in, turns' side channels
// (permission answers, steering, tool results), usage, and transcript imports.
import { api } from '../http';
import { serverBase } from '../bases';

/** A coding-agent provider as the runner lists it, with the studio's switch for it. */
export interface RunnerProvider {
  id: string;
  label?: string;
  installed?: boolean;
  enabled?: boolean | null;
}

export interface RunnerProviders {
  providers?: RunnerProvider[];
  error?: string;
  claude_code_enabled?: boolean;
  claude_code_api_key?: boolean;
  anthropic_connected?: boolean;
  /** what the server did with a cli-providers.json that did not read (kept aside, the last good switches in force) */
  switches_problem?: string | null;
}

/** A model of a coding agent as the runner lists it. */
export interface RunnerModel {
  id: string;
  label: string;
  description?: string | null;
  /** whether it sees pictures, where the runner says so */
  vision?: boolean;
}

/**
 * Whether the studio may use a coding agent, as the server decides it for
 * bridged calls: Claude Code unless its switch is off, every other agent only
 * once its switch is stored on.
 */
export function runnerProviderOn(answer: RunnerProviders | null | undefined, provider: RunnerProvider): boolean {
  if (provider.id === 'claude_code') return answer?.claude_code_enabled !== false;
  return provider.enabled === true;
}

export function runnerProviders(): Promise<RunnerProviders> {
  return api.get<RunnerProviders>('/api/claude/providers', { timeoutMs: 30_000 });
}

export function enableRunnerProvider(provider: string, enabled: boolean): Promise<void> {
  return api.post(`/api/claude/providers/enabled?provider=${encodeURIComponent(provider)}`, { enabled });
}

/** A provider's models (Claude Code's without one). */
export function runnerModels(provider?: string, timeoutMs?: number): Promise<{ models?: RunnerModel[] }> {
  return api.get<{ models?: RunnerModel[] }>(provider === undefined ? '/api/claude/models' : `/api/claude/models?provider=${encodeURIComponent(provider)}`, { timeoutMs });
}

/** Claude Code's browser sign-in. */
export interface ClaudeSignInStatus {
  state: 'idle' | 'waiting' | 'done' | 'failed';
  url?: string | null;
  error?: string | null;
}

export interface AgentAnswer {
  ok?: boolean;
  error?: string | null;
}

export function claudeSignInStatus(): Promise<ClaudeSignInStatus> {
  return api.get<ClaudeSignInStatus>('/api/claude/sign-in');
}

export function startClaudeSignIn(): Promise<ClaudeSignInStatus> {
  return api.post<ClaudeSignInStatus>('/api/claude/sign-in', {}, { timeoutMs: 30_000 });
}

export function sendClaudeSignInCode(code: string): Promise<ClaudeSignInStatus> {
  return api.post<ClaudeSignInStatus>('/api/claude/sign-in/code', { code });
}

export function cancelClaudeSignIn(): Promise<ClaudeSignInStatus | undefined> {
  return api.post<ClaudeSignInStatus | undefined>('/api/claude/sign-in/cancel', {});
}

export function claudeSignOut(): Promise<AgentAnswer | undefined> {
  return api.post<AgentAnswer | undefined>('/api/claude/sign-out', {}, { timeoutMs: 60_000 });
}

/** Signs a coding agent in or out through its own login command. */
export function agentLogin(provider: string, which: 'in' | 'out', timeoutMs: number): Promise<AgentAnswer | undefined> {
  return api.post<AgentAnswer | undefined>(`${which === 'in' ? '/api/claude/login' : '/api/claude/logout'}?provider=${encodeURIComponent(provider)}`, {}, { timeoutMs });
}

export interface EffortDefault {
  ok?: boolean;
  effort?: string | null;
  supports_effort?: boolean;
  supported_effort_levels?: string[];
}

export function effortDefault(provider: string, model: string): Promise<EffortDefault> {
  return api.get<EffortDefault>(`/api/claude/effort-default?provider=${encodeURIComponent(provider)}&model=${encodeURIComponent(model)}`, { timeoutMs: 60_000 });
}

/** How full a resumed session's context is (the runner's summary, read by the footer). */
export function contextUsage(body: { provider: string; resume: string; model?: string | null; detail: 'summary' }): Promise<unknown> {
  return api.post('/api/claude/context-usage', body, { timeoutMs: 60_000 });
}

export function accountUsage(provider: string): Promise<Record<string, unknown>> {
  return api.get<Record<string, unknown>>(`/api/claude/usage?provider=${encodeURIComponent(provider)}`, { timeoutMs: 70_000 });
}

export function homeAgentName(): Promise<{ name?: unknown }> {
  return api.get<{ name?: unknown }>('/api/claude/home/name');
}

export function closeHomeConversation(conversation_id: string): Promise<void> {
  return api.post('/api/claude/home/close', { conversation_id });
}

export function importHomeSessions(): Promise<void> {
  return api.post('/api/claude/home/import', {});
}

/** Answers a turn's permission request. */
export function answerPermission(channel: string, request_id: string, allow: boolean): Promise<void> {
  return api.post('/api/claude/permission', { channel, request_id, allow });
}

/** Sends a message into a running turn; not delivered, it goes as the next turn. */
export function steerTurn(channel: string, steer_id: string, prompt: string): Promise<{ delivered?: boolean }> {
  return api.post<{ delivered?: boolean }>('/api/claude/steer', { channel, steer_id, prompt, images: null });
}

/** Hands a page tool's result back to the turn that asked for it (channel and call id as the turn's event named them). */
export function sendToolResult(body: { channel: unknown; call_id: unknown; output: string; is_error: boolean }): Promise<void> {
  return api.post('/api/claude/tool-result', body);
}

// ---- transcript imports ------------------------------------------------------

export interface ImportFolder {
  dir: string;
  name: string;
  cwd: string | null;
  sessions: number;
  bytes: number;
  newest_at_ms: number;
  relation: 'exact' | 'inside' | 'unrelated';
}

export interface ImportSession {
  session_id: string;
  title: string;
  prompts: number;
  last_ts_ms: number;
  bytes: number;
  status: 'new' | 'imported' | 'changed' | 'already_in_studio' | 'elsewhere';
}

export interface ImportJob {
  id: string;
  total: number;
  done: number;
  imported: number;
  skipped: number;
  failed: number;
  rows_added: number;
  running: boolean;
  cancelled: boolean;
  current: string | null;
  errors: string[];
}

export function importedCount(): Promise<{ conversations: number }> {
  return api.get<{ conversations: number }>('/api/claude-import/imported');
}

export function removeImported(): Promise<void> {
  return api.delete('/api/claude-import/imported');
}

export function importFolders(): Promise<ImportFolder[]> {
  return api.get<ImportFolder[]>('/api/claude-import/folders');
}

export function importSessions(dir: string): Promise<{ sessions: ImportSession[] }> {
  return api.get<{ sessions: ImportSession[] }>(`/api/claude-import/sessions?dir=${encodeURIComponent(dir)}`, { timeoutMs: 60_000 });
}

export function currentImport(): Promise<ImportJob> {
  return api.get<ImportJob>('/api/claude-import/jobs/current');
}

export function startImport(dir: string, sessions: string[]): Promise<ImportJob> {
  return api.post<ImportJob>('/api/claude-import/jobs', { dir, sessions });
}

export function cancelImport(): Promise<void> {
  return api.delete('/api/claude-import/jobs/current');
}

// ---- statistics --------------------------------------------------------------

/** The statistics over the period the query names ("" for all time). */
export function statisticsOverview<T>(query: string): Promise<T> {
  return api.get<T>(`/api/claude-stats/overview${query}`, { timeoutMs: 60_000 });
}

export interface IngestReport {
  files_scanned: number;
  files_ingested: number;
  files_removed: number;
  sessions_total: number;
  elapsed_ms: number;
}

export function refreshStatistics(): Promise<IngestReport> {
  return api.post<IngestReport>('/api/claude-stats/refresh', {}, { timeoutMs: 300_000 });
}

/** Where a coding agent's turn is streamed from (its body is the turn request). */
export function claudeQueryAddress(): string {
  return `${serverBase}/api/claude/query`;
}

/** Where the home agent's attending turn is streamed from. */
export function homeAttendAddress(): string {
  return `${serverBase}/api/claude/home/attend`;
}
