// The server's records of sub-agents (libs/server/src/agents): each task an
// agent handed out, the agents it spawned and their steps.
import { api } from '../http';
import { agentSpawnPath, agentTaskPath } from './paths';
import { conversationAgentsPath } from './conversations';

export interface SpawnRecord {
  spawn_id: string;
  task_id: string;
  agent_type: string;
  label?: string;
  brief?: string;
  report?: string;
  status: string;
  tokens: number;
  started_at_ms: number;
  ended_at_ms?: number;
  event_count?: number;
  events?: { seq: number; event_type: string; tool_id?: string; timestamp_ms?: number; payload: unknown }[];
}

export interface TaskRecord {
  task_id: string;
  origin: string;
  intent?: string;
  status: string;
  agents_total: number;
  tokens: number;
  started_at_ms: number;
  ended_at_ms?: number;
  agents?: SpawnRecord[];
}

export function readSpawn(spawnId: string): Promise<SpawnRecord> {
  return api.get<SpawnRecord>(agentSpawnPath(spawnId));
}

export function readAgentTask(taskId: string): Promise<TaskRecord> {
  return api.get<TaskRecord>(agentTaskPath(taskId));
}

export function closeAgentTask(taskId: string, body: { status: string; tokens: number; ended_at_ms: number }): Promise<void> {
  return api.post(agentTaskPath(taskId, 'close'), body);
}

/** A conversation's tasks and agents; `live` names the ones still running here. */
export function conversationTrail(conversationId: string, liveQuery: string): Promise<[TaskRecord[], SpawnRecord[]]> {
  return Promise.all([
    api.get<TaskRecord[]>(`${conversationAgentsPath(conversationId, 'agent-tasks')}${liveQuery}`),
    api.get<SpawnRecord[]>(`${conversationAgentsPath(conversationId, 'agents')}${liveQuery}`),
  ]);
}
