// An agent's session updates and prompt answer as the runner's frames.
import { StreamFrames } from '../frames.mjs';
import { acpPermissionClass, permissionInput } from './permissions.mjs';

function contentText(content) {
  if (!Array.isArray(content)) return '';
  return content
    .map((item) => {
      if (item?.type === 'content' && item.content?.type === 'text') return item.content.text;
      if (item?.type === 'diff' && typeof item.path === 'string') return `edited ${item.path}`;
      return '';
    })
    .filter(Boolean)
    .join('\n');
}

// What a command printed, from the agent's own record of its run: the
// combined output, else its two streams, else the text it was shown as.
const OUTPUT_TEXTS = ['formatted_output', 'output'];

export function rawOutputText(raw) {
  if (raw === undefined || raw === null) return '';
  if (typeof raw === 'string') return raw;
  if (typeof raw !== 'object') return JSON.stringify(raw);
  if (typeof raw.aggregated_output === 'string') return raw.aggregated_output;
  const streams = [raw.stdout, raw.stderr].filter((text) => typeof text === 'string' && text !== '');
  if (streams.length) return streams.join(streams[0].endsWith('\n') ? '' : '\n');
  const text = OUTPUT_TEXTS.map((key) => raw[key]).find((value) => typeof value === 'string');
  return text ?? JSON.stringify(raw);
}

export class AcpTurnFrames extends StreamFrames {
  constructor({ emit, thinking }) {
    super({ emit, thinking });
    this.tools = new Map(); // tool call id -> name
    this.toolsDone = new Set();
    this.text = '';
    this.context = null; // the last usage_update: tokens in context and the window's size
  }

  take(update) {
    switch (update?.sessionUpdate) {
      case 'agent_message_chunk':
        if (update.content?.type === 'text') this.message(update.content.text);
        break;
      case 'agent_thought_chunk':
        if (update.content?.type === 'text') this.delta('reasoning', update.content.text);
        break;
      case 'tool_call':
        this.toolStart(update);
        this.toolEnd(update);
        break;
      case 'tool_call_update':
        if (!this.tools.has(update.toolCallId)) this.toolStart(update);
        this.toolEnd(update);
        break;
      case 'usage_update':
        this.context = update;
        break;
      default:
        break;
    }
  }

  // Each message stream is a text block of its own (a thought or a tool call
  // came between), and the summary keeps them as the page does: a paragraph
  // each.
  message(text) {
    const fresh = this.open !== 'message';
    if (typeof text !== 'string' || text === '') return;
    if (fresh) this.openStream('message', { newBlock: true });
    this.delta('message', text);
    if (fresh && this.text !== '') this.text += '\n\n';
    this.text += text;
  }

  toolStart(call) {
    if (typeof call.toolCallId !== 'string' || this.tools.has(call.toolCallId)) return;
    this.closeStream();
    const name = typeof call.title === 'string' ? call.title : (call.kind ?? 'tool');
    this.tools.set(call.toolCallId, name);
    const kind = acpPermissionClass(call.kind);
    const input = kind === 'shell' ? permissionInput(call, kind) : (call.rawInput ?? {});
    this.emit({ event: 'tool_start', stream_type: 'tool', tool_id: call.toolCallId, name, input });
  }

  toolEnd(call) {
    if (call.status !== 'completed' && call.status !== 'failed') return;
    if (this.toolsDone.has(call.toolCallId)) return;
    this.toolsDone.add(call.toolCallId);
    this.closeStream();
    const output = contentText(call.content) || rawOutputText(call.rawOutput);
    this.emit({
      event: 'tool_result',
      stream_type: 'tool',
      tool_id: call.toolCallId,
      name: this.tools.get(call.toolCallId) ?? null,
      output,
      is_error: call.status === 'failed',
    });
  }

  // The usage frame of a turn: the token counts of the prompt's answer when
  // the agent gave them (each token counted once), and the context's use
  // from the last usage_update; nothing is made up for what was not told.
  usage(usage, { model, inputIncludesCachedReads }) {
    const count = (value) => (Number.isFinite(value) && value > 0 ? Math.trunc(value) : 0);
    const frame = { event: 'usage', model };
    if (usage && typeof usage === 'object') {
      const cached = count(usage.cachedReadTokens);
      const input = count(usage.inputTokens);
      frame.input_tokens = inputIncludesCachedReads ? Math.max(0, input - cached) : input;
      frame.output_tokens = count(usage.outputTokens);
      frame.cache_read_input_tokens = cached;
      frame.cache_creation_input_tokens = count(usage.cachedWriteTokens);
      if (Number.isFinite(usage.totalTokens)) frame.total_tokens = count(usage.totalTokens);
      if (Number.isFinite(usage.thoughtTokens)) frame.reasoning_tokens = count(usage.thoughtTokens);
    }
    const context = this.context;
    if (context) {
      if (Number.isFinite(context.size)) frame.context_window = count(context.size);
      if (Number.isFinite(context.used)) frame.context_tokens = count(context.used);
      if (context.cost?.currency === 'USD' && Number.isFinite(context.cost.amount)) {
        frame.total_cost_usd = context.cost.amount;
        frame.cost_scope = 'session';
      }
    }
    this.emit(frame);
  }
}
