// One turn event folded into its conversation: text and reasoning into the
// current answer block, tool calls and permission requests into their own
// items, the run's marks, usage and limits into the conversation's state.
import { addItem, conversation, newId, patchItem, update } from './store';
import { routeKey, type TurnEvent } from './stream';
import { answerToolCall } from './pageTools';
import type { SubAgentRecorder } from './subAgents';
import type { TurnUsage } from './items';

export interface TurnContext {
  conversationId: string;
  /** text after a tool call starts a new block below it, so the conversation reads in order */
  cursor: { id: string };
  recorder: SubAgentRecorder;
  /** the turn runs on the server's command-line agent: its run id is the session to resume */
  runner: boolean;
  fail: (text: string, code: string | null) => void;
  deliver: (message: string) => void;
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

function usageFrom(event: TurnEvent, before: TurnUsage | null): TurnUsage {
  return {
    input: num(event.input_tokens) ?? before?.input ?? 0,
    output: num(event.output_tokens) ?? before?.output ?? 0,
    cacheRead: num(event.cache_read_input_tokens) ?? before?.cacheRead ?? 0,
    cacheCreate: num(event.cache_creation_input_tokens) ?? before?.cacheCreate ?? 0,
    cost: num(event.total_cost_usd) ?? before?.cost ?? null,
    contextWindow: num(event.context_window) ?? before?.contextWindow ?? null,
  };
}

/** Closes the turn's open run mark with the usage it ended on (once). */
export function endRun(conversationId: string): void {
  const c = conversation(conversationId);
  if (!c) return;
  const lastRun = [...c.items].reverse().find((i) => i.kind === 'run');
  if (lastRun?.kind !== 'run' || lastRun.phase !== 'start') return;
  addItem(conversationId, { kind: 'run', id: newId(), phase: 'end', usage: c.usage });
}

export function handleEvent(t: TurnContext, event: TurnEvent): void {
  const id = t.conversationId;
  if (event.event === 'client_tool_call' && typeof event.name === 'string') {
    void answerToolCall(id, event, t.deliver);
    return;
  }
  const key = routeKey(event);
  if (!key) return;
  t.recorder.handle(key, event);
  switch (key) {
    case 'message:delta':
      patchItem(id, assistantBlock(t), 'assistant', (i) => ({ text: (i as { text: string }).text + String(event.content) }));
      break;
    case 'reasoning:delta':
      patchItem(id, assistantBlock(t), 'assistant', (i) => ({ reasoning: (i as { reasoning: string }).reasoning + String(event.content) }));
      break;
    case 'run_start': {
      const model = typeof event.model === 'string' ? event.model : null;
      addItem(id, { kind: 'run', id: newId(), phase: 'start', runId: String(event.run_id), model });
      update(id, () => ({
        steerChannel: typeof event.steer_channel === 'string' ? event.steer_channel : null,
        ...(model ? { model } : {}),
        ...(t.runner ? { cliConversationId: String(event.run_id) } : {}),
      }));
      break;
    }
    case 'run_end':
    case 'run_complete':
      endRun(id);
      break;
    case 'done':
      update(id, () => ({ model: String(event.model) }));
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
      break;
    }
    case 'tool:tool_result':
      if (event.unshown === true) break;
      patchItem(id, String(event.tool_id), 'tool', () => ({ output: asText(event.output ?? ''), isError: event.is_error === true, state: 'done' }));
      break;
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
