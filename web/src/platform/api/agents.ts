// The server's records of sub-agents (libs/server/src/agents): each task an
// agent handed out, the agents it spawned and their steps.
import { api } from '../http';
import { agentSpawnPath, agentTaskPath } from './paths';
import { conversationAgentsPath, placed, type Place } from './conversations';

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

// Every record is kept beside its conversation: a companion conversation's
// in the companion's folder (`place`), the others in the open project.

export function readSpawn(spawnId: string, place?: Place): Promise<SpawnRecord> {
  return api.get<SpawnRecord>(placed(agentSpawnPath(spawnId), place));
}

export function readAgentTask(taskId: string, place?: Place): Promise<TaskRecord> {
  return api.get<TaskRecord>(placed(agentTaskPath(taskId), place));
}

export function closeAgentTask(taskId: string, body: { status: string; tokens: number; ended_at_ms: number }, place?: Place): Promise<void> {
  return api.post(placed(agentTaskPath(taskId, 'close'), place), body);
}

/** A conversation's tasks and agents; `live` names the ones still running here. */
export function conversationTrail(conversationId: string, liveQuery: string, place?: Place): Promise<[TaskRecord[], SpawnRecord[]]> {
  return Promise.all([
    api.get<TaskRecord[]>(placed(`${conversationAgentsPath(conversationId, 'agent-tasks')}${liveQuery}`, place)),
    api.get<SpawnRecord[]>(placed(`${conversationAgentsPath(conversationId, 'agents')}${liveQuery}`, place)),
  ]);
}
