// Records the steps of a turn's sub-agents in the server's agent records:
// one task per run, one spawn per agent, its steps appended in batches.
// Each agent's writes go strictly in order; a failed open drops the agent's
// later writes rather than writing steps of a record that does not exist.
import type { TurnEvent } from './stream';
import { AGENT_SPAWNS_PATH, agentSpawnPath, agentTaskPath } from '../../platform/api/paths';

export type Post = (path: string, body: unknown) => Promise<unknown>;
export type Log = (text: string) => void;

export const FLUSH_MS = 400;
const QUEUED_STEPS = new Set(['tool', 'tool_end', 'text', 'permission']);
const UNFINISHED = 'The turn ended before this agent finished.';

interface AgentTrail {
  id: string;
  chain: Promise<void>;
  dead: boolean;
  ended: boolean;
  queue: unknown[];
  timer: ReturnType<typeof setTimeout> | null;
  tokens: number;
}

interface TaskRecord {
  id: string;
  agents: Map<string, AgentTrail>;
}

export class SubAgentRecorder {
  private task: TaskRecord | null = null;

  constructor(
    private readonly conversationId: string,
    private readonly provider: string,
    private readonly post: Post,
    private readonly log: Log,
    private readonly newId: () => string = () => crypto.randomUUID(),
  ) {}

  handle(key: string, event: TurnEvent): void {
    if (key === 'run_start') {
      this.closeTask();
      this.task = { id: this.newId(), agents: new Map() };
    } else if (key === 'run_end' || key === 'run_complete') {
      this.closeTask();
    } else if (key === 'agent_step') {
      this.step(event);
    }
  }

  /** The open task and its agents that have not ended: what the page still follows. */
  liveIds(): string[] {
    const task = this.task;
    if (!task || task.agents.size === 0) return [];
    return [task.id, ...[...task.agents.values()].filter((a) => !a.ended).map((a) => a.id)];
  }

  /**
   * Closes the open task once its agents' writes are done; a task without
   * agents is not written. An agent whose end never came (the turn was
   * stopped and its stream cut) is closed as failed, so that no record is
   * left running for ever.
   */
  closeTask(): Promise<void> {
    const task = this.task;
    this.task = null;
    if (!task || task.agents.size === 0) return Promise.resolve();
    const agents = [...task.agents.values()];
    for (const a of agents) {
      if (a.ended) this.flush(a);
      else this.end(a, 'failed', UNFINISHED);
    }
    return Promise.all(agents.map((a) => a.chain)).then(async () => {
      const tokens = agents.reduce((n, a) => n + a.tokens, 0);
      try {
        await this.post(agentTaskPath(task.id, 'close'), { status: 'done', tokens, ended_at_ms: Date.now() });
      } catch (error) {
        this.log(`closing the task failed for ${task.id}: ${reason(error)}`);
      }
    });
  }

  private step(event: TurnEvent): void {
    if (!this.task) this.task = { id: this.newId(), agents: new Map() };
    const task = this.task;
    const id = String(event.agent_id);
    const step = String(event.step);
    let agent = task.agents.get(id);
    if (!agent) {
      agent = { id, chain: Promise.resolve(), dead: false, ended: false, queue: [], timer: null, tokens: 0 };
      task.agents.set(id, agent);
      const body = {
        spawn_id: id,
        task: { task_id: task.id, origin: this.provider },
        conversation_id: this.conversationId,
        agent_type: typeof event.agent_type === 'string' ? event.agent_type : 'agent',
        label: typeof event.task === 'string' ? event.task : '',
        brief: typeof event.brief === 'string' ? event.brief : '',
        source: this.provider,
        started_at_ms: Date.now(),
      };
      this.write(agent, 'opening the record', () => this.post(AGENT_SPAWNS_PATH, body), true);
    }
    if (typeof event.tokens === 'number' && Number.isFinite(event.tokens)) agent.tokens = Math.max(agent.tokens, event.tokens);
    if (QUEUED_STEPS.has(step)) {
      agent.queue.push({ event_type: step, tool_id: event.tool_id ?? null, timestamp_ms: Date.now(), payload: event });
      const a = agent;
      if (!agent.timer) agent.timer = setTimeout(() => this.flush(a), FLUSH_MS);
    } else if (step === 'end') {
      this.end(agent, event.is_error === true ? 'failed' : 'done', typeof event.text === 'string' ? event.text : '');
    }
  }

  private end(agent: AgentTrail, status: 'done' | 'failed', report: string): void {
    agent.ended = true;
    this.flush(agent);
    const body = { status, report, tokens: agent.tokens, ended_at_ms: Date.now() };
    this.write(agent, 'closing the record', () => this.post(agentSpawnPath(agent.id, 'close'), body), false);
  }

  private flush(agent: AgentTrail): void {
    if (agent.timer) clearTimeout(agent.timer);
    agent.timer = null;
    if (!agent.queue.length) return;
    const events = agent.queue.splice(0);
    this.write(agent, 'appending steps', () => this.post(agentSpawnPath(agent.id, 'events'), { events }), false);
  }

  private write(agent: AgentTrail, what: string, run: () => Promise<unknown>, opening: boolean): void {
    agent.chain = agent.chain.then(async () => {
      if (agent.dead) return;
      try {
        await run();
      } catch {
        agent.dead = true;
        agent.queue = [];
        this.log(opening ? `${what} failed for ${agent.id}; nothing of it is recorded` : `${what} failed for ${agent.id}; its trail stops here`);
      }
    });
  }
}

function reason(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
