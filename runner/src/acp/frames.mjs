// An agent's session updates and prompt answer as the runner's frames.
import { StreamFrames } from '../frames.mjs';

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

export class AcpTurnFrames extends StreamFrames {
  constructor({ emit, thinking }) {
    super({ emit, thinking });
    this.tools = new Map(); // tool call id -> name
    this.toolsDone = new Set();
    this.text = '';
  }

  take(update) {
    switch (update?.sessionUpdate) {
      case 'agent_message_chunk':
        if (update.content?.type === 'text' && this.delta('message', update.content.text)) this.text += update.content.text;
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
      default:
        break;
    }
  }

  toolStart(call) {
    if (typeof call.toolCallId !== 'string' || this.tools.has(call.toolCallId)) return;
    this.closeStream();
    const name = typeof call.title === 'string' ? call.title : (call.kind ?? 'tool');
    this.tools.set(call.toolCallId, name);
    this.emit({ event: 'tool_start', stream_type: 'tool', tool_id: call.toolCallId, name, input: call.rawInput ?? {} });
  }

  toolEnd(call) {
    if (call.status !== 'completed' && call.status !== 'failed') return;
    if (this.toolsDone.has(call.toolCallId)) return;
    this.toolsDone.add(call.toolCallId);
    this.closeStream();
    let output = contentText(call.content);
    if (!output && call.rawOutput !== undefined && call.rawOutput !== null) {
      output = typeof call.rawOutput === 'string' ? call.rawOutput : JSON.stringify(call.rawOutput);
    }
    this.emit({
      event: 'tool_result',
      stream_type: 'tool',
      tool_id: call.toolCallId,
      name: this.tools.get(call.toolCallId) ?? null,
      output,
      is_error: call.status === 'failed',
    });
  }

  // The usage frame of a prompt answer; each token is counted once.
  usage(usage, { model, inputIncludesCachedReads }) {
    const count = (value) => (Number.isFinite(value) && value > 0 ? Math.trunc(value) : 0);
    const cached = count(usage?.cachedReadTokens);
    const input = count(usage?.inputTokens);
    const frame = {
      event: 'usage',
      model,
      input_tokens: inputIncludesCachedReads ? Math.max(0, input - cached) : input,
      output_tokens: count(usage?.outputTokens),
      cache_read_input_tokens: cached,
      cache_creation_input_tokens: count(usage?.cachedWriteTokens),
    };
    if (usage && Number.isFinite(usage.totalTokens)) frame.total_tokens = count(usage.totalTokens);
    if (usage && Number.isFinite(usage.thoughtTokens)) frame.reasoning_tokens = count(usage.thoughtTokens);
    this.emit(frame);
  }
}
