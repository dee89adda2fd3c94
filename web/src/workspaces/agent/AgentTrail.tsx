// Agents tasks: the tasks the agents of a conversation delegated, each with
// its agents and their steps, from the server's agent records. The listing
// names what the page still follows as live, so running work stays running.
import { useCallback, useEffect, useState } from 'react';
import { ChevronRight, RefreshCw } from 'lucide-react';
import type { Channel } from '../../services/app';
import { useApp } from '../../services/app';
import { liveTrail, useAgent } from './conversations';
import { listConversations, type ConversationSummary } from './library';
import { ago } from './when';
import './agent.css';
import './surfaces.css';
import * as agentRecords from '../../platform/api/agents';
import type { SpawnRecord, TaskRecord } from '../../platform/api/agents';
import type { Place } from './library';

const reason = (error: unknown) => (error instanceof Error ? error.message : String(error));
const REFRESH_MS = 2000;

function liveQuery(conversationId: string): string {
  const live = liveTrail(conversationId);
  return live.length ? `?live=${encodeURIComponent(live.join(','))}` : '';
}

/** A step as one line: what the agent did, and with what. */
function stepLine(event: { event_type: string; payload: unknown }): string {
  const p = (event.payload && typeof event.payload === 'object' ? event.payload : {}) as Record<string, unknown>;
  const words = [p.name, p.detail, p.text].filter((v): v is string => typeof v === 'string' && v.trim() !== '');
  const what =
    event.event_type === 'tool' ? 'Tool' : event.event_type === 'tool_end' ? 'Tool done' : event.event_type === 'text' ? 'Said' : event.event_type === 'permission' ? 'Asked' : event.event_type;
  return `${what}${words.length ? `: ${words.join(' — ')}` : ''}`;
}

function Status({ status }: { status: string }) {
  return <span className={`trail-status trail-${status}`}>{status}</span>;
}

function AgentSteps({ spawnId, place }: { spawnId: string; place: Place }) {
  const [spawn, setSpawn] = useState<SpawnRecord | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  useEffect(() => {
    agentRecords.readSpawn(spawnId, place).then(setSpawn, (error) => setFailure(reason(error)));
  }, [spawnId, place]);
  if (failure)
    return (
      <div className="trail-failure" role="alert">
        The steps could not be read: {failure}
      </div>
    );
  if (!spawn)
    return (
      <div className="empty-note" aria-busy="true">
        Loading its steps…
      </div>
    );
  const events = spawn.events ?? [];
  return (
    <div className="trail-steps">
      {spawn.brief && <p className="trail-brief">{spawn.brief}</p>}
      {events.length === 0 ? (
        <div className="empty-note">No steps recorded.</div>
      ) : (
        <ol aria-label={`Steps of ${spawn.label || spawn.agent_type}`}>
          {events.map((e) => (
            <li key={e.seq}>{stepLine(e)}</li>
          ))}
        </ol>
      )}
      {spawn.report && <p className="trail-report">{spawn.report}</p>}
    </div>
  );
}

function AgentRow({ agent, place }: { agent: SpawnRecord; place: Place }) {
  const [open, setOpen] = useState(false);
  return (
    <li className="trail-agent">
      <button className="trail-row" aria-expanded={open} onClick={() => setOpen(!open)}>
        <ChevronRight size={12} className={open ? 'turned' : ''} aria-hidden="true" />
        <span className="trail-name">{agent.label || agent.agent_type}</span>
        <span className="trail-kind">{agent.agent_type}</span>
        <Status status={agent.status} />
        <span className="trail-meta">
          {agent.event_count ?? 0} steps · {agent.tokens} tokens
        </span>
      </button>
      {open && <AgentSteps spawnId={agent.spawn_id} place={place} />}
    </li>
  );
}

function TaskView({ task, place, live, onChanged }: { task: TaskRecord; place: Place; live: boolean; onChanged: () => void }) {
  const [open, setOpen] = useState(true);
  const [whole, setWhole] = useState<TaskRecord | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  useEffect(() => {
    if (!open) return;
    agentRecords.readAgentTask(task.task_id, place).then(setWhole, (error) => setFailure(reason(error)));
  }, [open, task.task_id, task.status, task.agents_total, place]);
  const end = () => agentRecords.closeAgentTask(task.task_id, { status: 'done', tokens: task.tokens, ended_at_ms: Date.now() }, place).then(onChanged, (error) => setFailure(reason(error)));
  const agents = whole?.agents ?? [];
  return (
    <li className="trail-task">
      <div className="trail-task-head">
        <button className="trail-row" aria-expanded={open} onClick={() => setOpen(!open)}>
          <ChevronRight size={12} className={open ? 'turned' : ''} aria-hidden="true" />
          <span className="trail-name">{task.intent || 'Delegated work'}</span>
          <span className="trail-kind">{task.origin.replace(/_/g, ' ')}</span>
          <Status status={task.status} />
          <span className="trail-meta">
            {task.agents_total} {task.agents_total === 1 ? 'agent' : 'agents'} · {task.tokens} tokens · {ago(task.started_at_ms)}
          </span>
        </button>
        {task.status === 'running' && live && (
          <button className="text-button" onClick={() => void end()} title="Mark this task done; its agents still running count as interrupted">
            End task
          </button>
        )}
      </div>
      {failure && (
        <div className="trail-failure" role="alert">
          {failure}
        </div>
      )}
      {open &&
        (whole === null && !failure ? (
          <div className="empty-note" aria-busy="true">
            Loading its agents…
          </div>
        ) : (
          <ul className="trail-agents">
            {agents.map((a) => (
              <AgentRow key={a.spawn_id} agent={a} place={place} />
            ))}
          </ul>
        ))}
    </li>
  );
}

function useTrail(conversationId: string | null, place: Place) {
  const [tasks, setTasks] = useState<TaskRecord[] | null>(null);
  const [agentCount, setAgentCount] = useState(0);
  const [failure, setFailure] = useState<string | null>(null);
  const read = useCallback(async () => {
    if (!conversationId) return;
    try {
      const [t, a] = await agentRecords.conversationTrail(conversationId, liveQuery(conversationId), place);
      setTasks(Array.isArray(t) ? t : []);
      setAgentCount(Array.isArray(a) ? a.length : 0);
      setFailure(null);
    } catch (error) {
      setFailure(reason(error));
    }
  }, [conversationId, place]);
  return { tasks, agentCount, failure, read, reset: () => setTasks(null) };
}

export function AgentTrailSurface(_props: { channel: Channel }) {
  const project = useApp((s) => s.project);
  const openTabs = useAgent((s) => s.conversations);
  const active = useAgent((s) => s.active);
  const revision = useAgent((s) => s.revision);
  const [stored, setStored] = useState<ConversationSummary[]>([]);
  const [picked, setPicked] = useState<string | null>(null);
  useEffect(() => {
    if (project) listConversations().then(setStored, () => setStored([]));
    // eslint-disable-next-line react-hooks/exhaustive-deps -- read again when the project (by its folder) or the list changes
  }, [project?.path, revision]);
  const choices = [...openTabs.filter((c) => !stored.some((s) => s.id === c.id)).map((c) => ({ id: c.id, title: c.title })), ...stored.map((s) => ({ id: s.id, title: s.title }))];
  const conversationId = picked ?? active ?? choices[0]?.id ?? null;
  // a companion conversation's records are in the companion's folder, as the conversation is
  const place = openTabs.find((c) => c.id === conversationId)?.place;
  const { tasks, agentCount, failure, read, reset } = useTrail(conversationId, place);
  const following = conversationId ? liveTrail(conversationId).length > 0 : false;
  useEffect(() => {
    reset();
    void read();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [conversationId, revision]);
  // While a turn's agents run, follow them.
  useEffect(() => {
    if (!following) return;
    const t = setInterval(() => void read(), REFRESH_MS);
    return () => clearInterval(t);
  }, [following, read]);
  return (
    <div className="trail-surface">
      <header className="trail-header">
        <h2>Agents tasks</h2>
        <label className="trail-pick">
          <span>Conversation</span>
          <select aria-label="Conversation" value={conversationId ?? ''} onChange={(e) => setPicked(e.target.value)} disabled={!choices.length}>
            {!choices.length && <option value="">No conversations</option>}
            {choices.map((c) => (
              <option key={c.id} value={c.id}>
                {c.title || 'Untitled conversation'}
              </option>
            ))}
          </select>
        </label>
        <button className="icon-button" aria-label="Refresh" title="Refresh" onClick={() => void read()} disabled={!conversationId}>
          <RefreshCw size={13} />
        </button>
      </header>
      {!project && place !== 'companion' ? (
        <div className="empty-note">Open a project: the agents’ records are kept with its conversations.</div>
      ) : !conversationId ? (
        <div className="empty-note">No conversation yet. When an agent delegates work to other agents, each task and its agents’ steps show here.</div>
      ) : failure ? (
        <div className="trail-failure" role="alert">
          The records could not be read: {failure}
        </div>
      ) : tasks === null ? (
        <div className="empty-note" aria-busy="true">
          Loading the agents’ records…
        </div>
      ) : tasks.length === 0 ? (
        <div className="empty-note">No agents were started in this conversation.</div>
      ) : (
        <>
          <p className="trail-summary">
            {tasks.length} {tasks.length === 1 ? 'task' : 'tasks'} · {agentCount} {agentCount === 1 ? 'agent' : 'agents'}
          </p>
          <ul className="trail-tasks" aria-label="Tasks">
            {tasks.map((t) => (
              <TaskView key={t.task_id} task={t} place={place} live={following} onChanged={() => void read()} />
            ))}
          </ul>
        </>
      )}
    </div>
  );
}
