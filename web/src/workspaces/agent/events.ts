// One turn event folded into its conversation: text and reasoning into the
// current answer block, tool calls and permission requests into their own
// items, the run's marks, usage and limits into the conversation's state.
import { emit } from '../../platform/bus';
import { addItem, conversation, newId, patchItem, update } from './store';
import { routeKey, type TurnEvent } from './stream';
import { answerToolCall } from './pageTools';
import { answerHere, PAGE_CHANNEL } from './pageQuestions';
import type { SubAgentRecorder } from './subAgents';
import type { Item, TurnUsage } from './items';
import { CUSTOM_PROVIDER } from '../../services/models/models';

export interface TurnContext {
  conversationId: string;
  /**
   * text after a tool call starts a new block below it, so the conversation
   * reads in order; so does text the agent wrote as a block of its own
   * (`new_block`), once the block before holds text
   */
  cursor: { id: string; newBlock?: boolean };
  /** the run's end came (run_end or run_complete): a stream that stops without it was cut */
  ended?: boolean;
  recorder: SubAgentRecorder;
  /** the turn runs on the server's command-line agent: its run id is the session to resume */
  runner: boolean;
  /** that agent (the provider the turn was sent to), when known */
  agent?: string | null;
  fail: (text: string, code: string | null) => void;
  deliver: (message: string) => void;
  /** aborts as the turn ends early (a stop, a newer turn, a closed conversation): what it runs in the page ends too */
  signal?: AbortSignal;
}

const asText = (v: unknown): string => (typeof v === 'string' ? v : v === undefined || v === null ? '' : JSON.stringify(v, null, 2));
const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

/** The assistant block that streamed text goes to: the last item when it is this turn's block, else a new one. */
function assistantBlock(t: TurnContext): string {
  const items = conversation(t.conversationId)?.items ?? [];
  const last = items[items.length - 1];
  if (last?.kind === 'assistant' && last.id === t.cursor.id) return t.cursor.id;
  t.cursor.id = newId();
  addItem(t.conversationId, { kind: 'assistant', id: t.cursor.id, text: '', reasoning: '', streaming: true });
  return t.cursor.id;
}

/** The turn's usage: what this event tells over what the turn's earlier ones told (a turn starts with none). */
export function usageFrom(event: TurnEvent, before: TurnUsage | null): TurnUsage {
  const counted = [event.input_tokens, event.output_tokens, event.total_tokens].some((v) => num(v) !== null);
  const cost = num(event.total_cost_usd);
  return {
    input: num(event.input_tokens) ?? before?.input ?? 0,
    output: num(event.output_tokens) ?? before?.output ?? 0,
    cacheRead: num(event.cache_read_input_tokens) ?? before?.cacheRead ?? 0,
    cacheCreate: num(event.cache_creation_input_tokens) ?? before?.cacheCreate ?? 0,
    cost: cost ?? before?.cost ?? null,
    costScope: cost !== null ? (event.cost_scope === 'session' ? 'session' : 'turn') : (before?.costScope ?? 'turn'),
    contextWindow: num(event.context_window) ?? before?.contextWindow ?? null,
    contextTokens: num(event.context_tokens) ?? before?.contextTokens ?? null,
    counted: counted || before?.counted === true,
  };
}

/** Questions still waiting for an answer can get none any more (a stop, the turn's end): their cards close. */
export function closeQuestions(conversationId: string, reason: 'stopped' | 'withdrawn' = 'stopped', requestId?: string): void {
  const open = (i: Item) => i.kind === 'permission' && i.answer === null && !i.closed && (requestId === undefined || i.requestId === requestId);
  const closing = conversation(conversationId)?.items.filter(open) ?? [];
  update(conversationId, (c) => (c.items.some(open) ? { items: c.items.map((i) => (open(i) ? { ...i, closed: reason } : i)) } : {}));
  // a question the page asked itself: its tool does not run
  for (const i of closing) if (i.kind === 'permission' && i.channel === PAGE_CHANNEL) answerHere(i.id, false);
}

type ToolItem = Extract<Item, { kind: 'tool' }>;

function toolItem(conversationId: string, toolId: string): ToolItem | undefined {
  return conversation(conversationId)?.items.find((i): i is ToolItem => i.kind === 'tool' && i.id === toolId);
}

/**
 * A sub-agent's start and end on the line of the tool call that started it.
 * An agent the tool sent to the background answers the call at once ("Async
 * agent launched"), so the line runs until the agent's own end, whose report
 * is the line's result.
 */
function agentStep(conversationId: string, event: TurnEvent): void {
  const toolId = String(event.agent_id);
  const tool = toolItem(conversationId, toolId);
  if (!tool) return; // an agent started inside another agent has no line here
  if (event.step === 'start') {
    patchItem(conversationId, toolId, 'tool', () => ({ agent: 'running', ...(tool.state === 'done' ? {} : { state: 'running' as const }) }));
  } else if (event.step === 'end' && tool.agent === 'running') {
    const report = typeof event.text === 'string' ? event.text : '';
    patchItem(conversationId, toolId, 'tool', (i) => ({
      agent: 'ended',
      state: (i as ToolItem).state === 'aborted' ? 'aborted' : 'done',
      isError: event.is_error === true,
      output: report || (i as ToolItem).output,
    }));
  }
}

/** Closes the turn's open run mark with the usage it ended on (once). */
export function endRun(conversationId: string): void {
  const c = conversation(conversationId);
  if (!c) return;
  const lastRun = [...c.items].reverse().find((i) => i.kind === 'run');
  if (lastRun?.kind !== 'run' || lastRun.phase !== 'start') return;
  addItem(conversationId, { kind: 'run', id: newId(), phase: 'end', usage: c.usage });
  emit('chat:agent:run:ended', { conversation: conversationId });
}

export function handleEvent(t: TurnContext, event: TurnEvent): void {
  const id = t.conversationId;
  if (event.event === 'client_tool_call' && typeof event.name === 'string') {
    void answerToolCall(id, event, t.deliver, t.signal);
    return;
  }
  const key = routeKey(event);
  if (!key) return;
  t.recorder.handle(key, event);
  switch (key) {
    case 'message:stream_start':
      if (event.new_block === true) t.cursor.newBlock = true;
      break;
    case 'message:delta':
      if (t.cursor.newBlock) {
        t.cursor.newBlock = false;
        const block = conversation(id)?.items.find((i) => i.kind === 'assistant' && i.id === t.cursor.id);
        if (block?.kind === 'assistant' && block.text !== '') t.cursor.id = '';
      }
      patchItem(id, assistantBlock(t), 'assistant', (i) => ({ text: (i as { text: string }).text + String(event.content) }));
      break;
    case 'reasoning:delta':
      patchItem(id, assistantBlock(t), 'assistant', (i) => ({ reasoning: (i as { reasoning: string }).reasoning + String(event.content) }));
      break;
    case 'run_start': {
      const model = typeof event.model === 'string' ? event.model : null;
      addItem(id, { kind: 'run', id: newId(), phase: 'start', runId: String(event.run_id), model });
      // A run's usage is its own: nothing of the turn before is shown as this one's.
      update(id, (c) => ({
        steerChannel: typeof event.steer_channel === 'string' ? event.steer_channel : null,
        usage: null,
        outputTokens: null,
        ...(model && c.provider !== CUSTOM_PROVIDER ? { model } : {}),
        ...(t.runner ? { cliConversationId: String(event.run_id), cliProvider: t.agent ?? null } : {}),
      }));
      break;
    }
    case 'run_end':
    case 'run_complete':
      t.ended = true;
      endRun(id);
      closeQuestions(id);
      break;
    case 'done':
      // a custom model keeps the user's choice, which the header names
      update(id, (c) => (c.provider === CUSTOM_PROVIDER ? {} : { model: String(event.model) }));
      break;
    case 'agent_step':
      agentStep(id, event);
      break;
    case 'permission_closed':
      closeQuestions(id, event.reason === 'withdrawn' ? 'withdrawn' : 'stopped', String(event.request_id));
      break;
    case 'token_tick':
      update(id, () => ({ outputTokens: num(event.output_tokens) }));
      break;
    case 'agents_tick': {
      const active = num(event.agents_active) ?? 0;
      update(id, () => ({ agents: { active, total: num(event.agents_total) ?? active } }));
      break;
    }
    case 'usage':
      update(id, (c) => ({ usage: usageFrom(event, c.usage) }));
      break;
    case 'rate_limit':
      update(id, () => ({ rateLimit: { type: asText(event.rate_limit_type), status: asText(event.status), utilization: num(event.utilization), resetsAt: num(event.resets_at) } }));
      break;
    case 'run_notice':
      addItem(id, { kind: 'notice', id: newId(), level: typeof event.level === 'string' ? event.level : 'info', title: asText(event.title), text: asText(event.text) });
      break;
    case 'prompt_suggestion':
      update(id, () => ({ suggestion: String(event.suggestion).trim() }));
      break;
    case 'permission_request':
      emit('permission:requested', { conversation: id, tool: String(event.name) });
      addItem(id, {
        kind: 'permission',
        id: String(event.tool_id ?? event.request_id),
        channel: String(event.channel),
        requestId: String(event.request_id),
        name: String(event.name),
        permissionClass: String(event.permission_class),
        input: asText(event.input ?? {}),
        answer: null,
      });
      break;
    case 'tool:tool_open':
      addItem(id, { kind: 'tool', id: String(event.tool_id), name: asText(event.name) || 'tool', input: '', output: '', isError: false, state: 'open' });
      break;
    case 'tool:tool_delta':
      patchItem(id, String(event.tool_id), 'tool', (i) => ({ input: (i as { input: string }).input + String(event.content) }));
      break;
    case 'tool:tool_abort':
      patchItem(id, String(event.tool_id), 'tool', () => ({ state: 'aborted' }));
      break;
    case 'tool:tool_start': {
      const toolId = String(event.tool_id);
      const exists = conversation(id)?.items.some((i) => i.kind === 'tool' && i.id === toolId);
      const fields = { name: asText(event.name), input: asText(event.input ?? ''), state: event.run === false ? ('done' as const) : ('running' as const) };
      if (exists) patchItem(id, toolId, 'tool', () => fields);
      else addItem(id, { kind: 'tool', id: toolId, output: '', isError: false, ...fields });
      if (fields.state === 'running') emit('agent:tool:focus', { conversation: id, tool: fields.name });
      break;
    }
    case 'tool:tool_result': {
      if (event.unshown === true) break;
      const running = toolItem(id, String(event.tool_id))?.agent === 'running';
      // the call of an agent still at work is answered, the agent is not done
      const output = asText(event.output ?? '');
      patchItem(id, String(event.tool_id), 'tool', () => (running ? { output } : { output, isError: event.is_error === true, state: 'done' }));
      if (!running) emit('agent:tool:complete', { conversation: id, tool: toolItem(id, String(event.tool_id))?.name ?? null });
      break;
    }
    case 'tool_progress':
      patchItem(id, String(event.tool_id), 'tool', () => ({ elapsedMs: num(event.elapsed_ms) ?? undefined }));
      break;
    case 'steer_taken':
      update(id, (c) => ({ queued: c.queued.filter((q) => q.steerId !== String(event.steer_id)) }));
      break;
    case 'error':
      t.fail(typeof event.message === 'string' && event.message ? event.message : 'Unknown error from server', typeof event.code === 'string' ? event.code : null);
      break;
    default:
      break; // stream markers, heartbeats and agent steps change nothing on screen
  }
}
