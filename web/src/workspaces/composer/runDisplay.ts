// A run's events as the canvas shows them: the output nodes' contents, the
// events list entries and the node badges. Pure, so it is tested without a page.
import { kindOf, type CanvasEdge, type CanvasNode } from './document';

export type Family = 'stream' | 'lifecycle' | 'legs' | 'tools' | 'pipeline' | 'memory';

export const FAMILY_SWITCH: Record<Family, string> = {
  stream: 'showStream',
  legs: 'showLegs',
  tools: 'showTools',
  lifecycle: 'showLifecycle',
  pipeline: 'showPipeline',
  memory: 'showMemory',
};

export const EVENTS_KEEP = 150;
/** The characters a text or chat output keeps of an answer: its end, behind "…". */
export const TEXT_KEEP = 100_000;
const STREAM_TAIL = 600;
const ERROR_CUT = 80;

export interface FlowEventMessage {
  type: string;
  node_id?: string;
  node_type?: string;
  [key: string]: unknown;
}

export interface EntryState {
  lane?: string;
  /** characters streamed so far, by source node and delta kind */
  streams?: Record<string, { chars: number; tail: string }>;
}

export interface Entry {
  family: Family;
  text: string;
  detail?: string;
  /** a streaming entry is updated in place while its source streams */
  streamKey?: string;
}

const str = (v: unknown): string => (typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v));
const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

/** The end of `text` when it is longer than TEXT_KEEP, so a model that answers megabytes never fills the page. */
export function keepEnd(text: string): string {
  if (text.length <= TEXT_KEEP) return text;
  let start = text.length - (TEXT_KEEP - 1);
  const code = text.charCodeAt(start);
  if (code >= 0xdc00 && code <= 0xdfff) start += 1; // never half a character
  return '…' + text.slice(start);
}

function cut(text: string, max: number): string {
  return text.length > max ? text.slice(0, max - 1) + '…' : text;
}

/** The events-list entry of one event, or null for events that make none. */
export function describeEvent(event: FlowEventMessage, state: EntryState): Entry | null {
  const node = str(event.node_id);
  switch (event.type) {
    case 'RunLane':
      state.lane = str(event.lane);
      return null;
    case 'LlmDelta': {
      const reasoning = event.delta_type === 'reasoning';
      const key = `${node}:${reasoning ? 'reasoning' : 'stream'}`;
      state.streams ??= {};
      const s = (state.streams[key] ??= { chars: 0, tail: '' });
      const piece = str(event.content);
      s.chars += piece.length;
      s.tail = (s.tail + piece).slice(-STREAM_TAIL);
      return { family: 'stream', text: `${reasoning ? 'reasoning…' : 'streaming…'} · ${s.chars} chars`, detail: s.tail, streamKey: key };
    }
    case 'AgentInit': {
      const lane = state.lane ? ` · ${state.lane}` : '';
      const model = [str(event.provider), str(event.model_id)].filter(Boolean).join(' / ');
      return { family: 'lifecycle', text: `${str(event.name) || node}${lane}${model ? ` · ${model}` : ''}`, detail: `input: ${str(event.input)}\n\nsystem prompt: ${str(event.system_prompt)}` };
    }
    case 'AgentCompleted':
      return { family: 'lifecycle', text: `completed · ${str(event.reason)} · ${num(event.duration_ms)}ms`, detail: str((event.payload as { text?: unknown } | undefined)?.text) };
    case 'AgentError':
      return { family: 'lifecycle', text: cut(str(event.error), ERROR_CUT), detail: str(event.error) };
    case 'NodeOutput':
      return { family: 'lifecycle', text: 'node output', detail: str((event.payload as { text?: unknown } | undefined)?.text) };
    case 'WaitingForInput':
      return { family: 'lifecycle', text: `waiting for input · iteration ${num(event.iteration) + 1}` };
    case 'BeforeLlmCall':
      return { family: 'legs', text: `leg ${num(event.step) + 1} → calling model…` };
    case 'AfterLlmCall': {
      const usage = event.usage as { input_tokens?: number; output_tokens?: number } | undefined;
      const tokens = usage ? ` · ${num(usage.input_tokens)} in / ${num(usage.output_tokens)} out` : '';
      const reasoning = str(event.reasoning);
      return {
        family: 'legs',
        text: `leg ${num(event.step) + 1} · ${num(event.duration_ms)}ms${event.is_final ? ' · final' : ''}${tokens}`,
        detail: str(event.content) + (reasoning ? `\n\nreasoning: ${reasoning}` : ''),
      };
    }
    case 'BeforeToolCall':
      return { family: 'tools', text: `${str(event.tool_name)} ← ${cut(str(event.tool_args), 120)}`, detail: str(event.tool_args) };
    case 'AfterToolCall':
      return { family: 'tools', text: `${str(event.tool_name)} · ${num(event.duration_ms)}ms · ${event.success ? 'ok' : 'failed'}`, detail: str(event.result) };
    case 'PipelineStart':
      return { family: 'pipeline', text: `start · ${str(event.name)}` };
    case 'PipelineStepStart':
      return { family: 'pipeline', text: `step ${num(event.step) + 1} · ${str(event.node_name)}` };
    case 'PipelineStepDone':
      return { family: 'pipeline', text: `step ${num(event.step) + 1} done · ${num(event.duration_ms)}ms` };
    case 'PipelineStepError':
      return { family: 'pipeline', text: `step ${num(event.step) + 1} failed`, detail: str(event.error) };
    case 'PipelineCompleted':
      return { family: 'pipeline', text: `completed · ${num(event.duration_ms)}ms` };
    case 'PipelineError':
      return { family: 'pipeline', text: 'pipeline failed', detail: str(event.error) };
    case 'FeedbackLoopIteration':
      return { family: 'pipeline', text: `iteration ${num(event.iteration) + 1}/${num(event.max_iterations)}` };
    case 'MemoryUpdated':
      return { family: 'memory', text: `memory · ${num(event.message_count)} messages`, detail: str(event.summary) };
    default:
      return null;
  }
}

export function eventEntry(event: FlowEventMessage, state: EntryState = {}): string | null {
  return describeEvent(event, state)?.text ?? null;
}

// ---- the run view ----------------------------------------------------------

export type NodeStatus = 'running' | 'streaming' | 'waiting' | 'done' | 'failed' | 'stopped';

export interface NodeBadge {
  status: NodeStatus;
  text: string;
}

export interface ChatLine {
  role: 'user' | 'assistant';
  agent: string;
  text: string;
}

export interface ShownEntry extends Entry {
  n: number;
  node: string;
}

export interface RunView {
  /** text output node → its text */
  texts: Record<string, string>;
  /** events output node → its entries, the last EVENTS_KEEP */
  events: Record<string, ShownEntry[]>;
  chats: Record<string, ChatLine[]>;
  badges: Record<string, NodeBadge>;
  phase: 'idle' | 'starting' | 'running' | 'done' | 'failed' | 'stopped';
  error: string | null;
  entryState: EntryState;
  counter: number;
}

export function emptyRunView(): RunView {
  return { texts: {}, events: {}, chats: {}, badges: {}, phase: 'idle', error: null, entryState: {}, counter: 0 };
}

/** The nodes an output node hears: the nodes wired into it and everything they hold. */
export function sourcesOf(output: string, nodes: CanvasNode[], edges: CanvasEdge[]): Set<string> {
  const direct = edges.filter((e) => e.target === output).map((e) => e.source);
  const heard = new Set(direct);
  let grew = true;
  while (grew) {
    grew = false;
    for (const n of nodes) {
      if (heard.has(n.id)) continue;
      const parent = n.parentId ?? n.data?.parentPipeline;
      if (parent && heard.has(parent)) {
        heard.add(n.id);
        grew = true;
      }
    }
  }
  return heard;
}

export function closingError(message: FlowEventMessage): string | null | undefined {
  if (message.type === 'RunError') return str(message.error) || 'Flow run failed';
  if (message.type === 'RunResult') return message.status === 'Failed' ? str(message.error) || 'Flow run failed' : null;
  return undefined;
}

function seconds(ms: number): string {
  return `✓ ${(ms / 1000).toFixed(1)}s`;
}

/** Folds one channel message into the view; answers a new view. */
export function feedRun(view: RunView, message: FlowEventMessage, nodes: CanvasNode[], edges: CanvasEdge[]): RunView {
  const next: RunView = { ...view, texts: { ...view.texts }, events: { ...view.events }, chats: { ...view.chats }, badges: { ...view.badges } };
  const closing = closingError(message);
  if (closing !== undefined) {
    next.phase = closing === null ? 'done' : 'failed';
    next.error = closing;
    for (const [id, badge] of Object.entries(next.badges)) {
      if (badge.status === 'running' || badge.status === 'streaming' || badge.status === 'waiting')
        next.badges[id] = closing === null ? { status: 'done', text: '✓' } : { status: 'stopped', text: 'stopped' };
    }
    return next;
  }
  if (next.phase === 'starting') next.phase = 'running';
  const node = str(message.node_id);
  const byId = new Map(nodes.map((n) => [n.id, n]));
  const entry = describeEvent(message, next.entryState);

  // badges
  const badges = next.badges;
  switch (message.type) {
    case 'AgentInit':
    case 'PipelineStart':
      badges[node] = { status: 'running', text: '' };
      break;
    case 'BeforeLlmCall':
      badges[node] = { status: 'running', text: `leg ${num(message.step) + 1}` };
      break;
    case 'LlmDelta': {
      const chars = next.entryState.streams?.[`${node}:${message.delta_type === 'reasoning' ? 'reasoning' : 'stream'}`]?.chars ?? 0;
      badges[node] = { status: 'streaming', text: `${chars} chars` };
      break;
    }
    case 'WaitingForInput':
      badges[node] = { status: 'waiting', text: 'waiting…' };
      break;
    case 'FeedbackLoopIteration':
      badges[node] = { status: 'running', text: `loop ${num(message.iteration) + 1}/${num(message.max_iterations)}` };
      break;
    case 'PipelineStepStart': {
      const step = byId.get(node);
      const pipeline = step?.parentId ?? step?.data?.parentPipeline;
      if (pipeline) badges[pipeline] = { status: 'running', text: `step ${num(message.step) + 1} · ${str(message.node_name)}` };
      break;
    }
    case 'AgentCompleted':
    case 'PipelineCompleted':
      badges[node] = { status: 'done', text: seconds(num(message.duration_ms)) };
      break;
    case 'AgentError':
    case 'PipelineError':
    case 'PipelineStepError':
      badges[node] = { status: 'failed', text: 'error' };
      break;
  }

  // output nodes
  for (const output of nodes) {
    const kind = kindOf(output);
    if (kind !== 'text_output' && kind !== 'events_output' && kind !== 'chat_output') continue;
    const sources = sourcesOf(output.id, nodes, edges);
    if (!sources.has(node)) continue;
    if (kind === 'text_output') {
      if (message.type === 'LlmDelta' && message.delta_type === 'message') next.texts[output.id] = keepEnd((next.texts[output.id] ?? '') + str(message.content));
      if (message.type === 'AgentCompleted' || message.type === 'PipelineCompleted') {
        const text = (message.payload as { text?: unknown } | undefined)?.text;
        if (typeof text === 'string' && text) next.texts[output.id] = keepEnd(text);
      }
    } else if (kind === 'events_output' && entry) {
      if (output.data?.props?.[FAMILY_SWITCH[entry.family]] === false) continue;
      const list = [...(next.events[output.id] ?? [])];
      const at = entry.streamKey ? list.findIndex((e) => e.streamKey === entry.streamKey && e === list[list.length - 1]) : -1;
      if (at >= 0) list[at] = { ...list[at], text: entry.text, detail: entry.detail };
      else {
        next.counter += 1;
        list.push({ ...entry, n: next.counter, node });
      }
      next.events[output.id] = list.slice(-EVENTS_KEEP);
    } else if (kind === 'chat_output') {
      const chat = [...(next.chats[output.id] ?? [])];
      const agent = str(message.name) || byId.get(node)?.data?.label || node;
      const last = chat[chat.length - 1];
      if (message.type === 'AgentInit') {
        chat.push({ role: 'user', agent, text: keepEnd(str(message.input)) });
      } else if (message.type === 'LlmDelta' && message.delta_type === 'message') {
        if (last && last.role === 'assistant' && last.agent === (byId.get(node)?.data?.label ?? node)) chat[chat.length - 1] = { ...last, text: keepEnd(last.text + str(message.content)) };
        else chat.push({ role: 'assistant', agent: byId.get(node)?.data?.label ?? node, text: keepEnd(str(message.content)) });
      } else if (message.type === 'AgentCompleted') {
        const text = keepEnd(str((message.payload as { text?: unknown } | undefined)?.text));
        const label = byId.get(node)?.data?.label ?? node;
        if (last && last.role === 'assistant' && last.agent === label) chat[chat.length - 1] = { ...last, text: text || last.text };
        else if (text) chat.push({ role: 'assistant', agent: label, text });
      }
      next.chats[output.id] = chat;
    }
  }
  return next;
}

/** A fresh view for a run that is starting: outputs emptied, badges cleared. */
export function startingView(): RunView {
  return { ...emptyRunView(), phase: 'starting' };
}

export function stoppedView(view: RunView): RunView {
  const badges = { ...view.badges };
  for (const [id, badge] of Object.entries(badges)) if (badge.status !== 'done' && badge.status !== 'failed') badges[id] = { status: 'stopped', text: 'stopped' };
  return { ...view, badges, phase: 'stopped' };
}
