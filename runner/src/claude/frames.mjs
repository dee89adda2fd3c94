// Turns Claude Code's messages (as the agent SDK yields them) into the
// runner's frames for one turn. Text comes from the partial deltas; a whole
// assistant message adds only what no delta carried.

import { StreamFrames } from '../frames.mjs';
import { SubAgents } from './subagents.mjs';

const WRITE_TOOLS = new Set(['Write', 'Edit', 'MultiEdit', 'NotebookEdit']);

// Assistant errors that mean the agent has to be signed in (again).
const SIGN_IN_ERRORS = new Set(['authentication_failed', 'oauth_org_not_allowed', 'verification_required']);

export function looksLikeSignInFailure(text) {
  return /\b(\/login|log ?in|sign ?in|api key|authenticat|unauthori[sz]ed|oauth|401)\b/i.test(String(text ?? ''));
}

export function toolOutputText(content) {
  if (content === undefined || content === null) return '';
  if (typeof content === 'string') return content;
  if (Array.isArray(content)) {
    return content
      .filter((part) => part && part.type === 'text' && typeof part.text === 'string')
      .map((part) => part.text)
      .join('\n');
  }
  return JSON.stringify(content);
}

const USAGE_KEYS = ['input_tokens', 'output_tokens', 'cache_read_input_tokens', 'cache_creation_input_tokens'];

// A failed model call that Claude Code will try again, as a notice: without
// it a bad key or an overloaded model looks like a long think.
export function retryNotice(message) {
  const attempt = Number.isFinite(message.attempt) ? message.attempt : '?';
  const most = Number.isFinite(message.max_retries) ? message.max_retries : '?';
  const error = typeof message.error === 'string' && message.error !== '' ? message.error : 'unknown';
  const cause = Number.isFinite(message.error_status) ? `status ${message.error_status}, ${error}` : `no answer, ${error}`;
  const wait = Number.isFinite(message.retry_delay_ms) ? ` Trying again in ${Math.max(1, Math.round(message.retry_delay_ms / 1000))} s.` : '';
  return {
    event: 'run_notice',
    level: 'warning',
    title: 'Retrying the model call',
    text: `Attempt ${attempt} of ${most} failed (${cause}).${wait}`,
  };
}

export class TurnFrames extends StreamFrames {
  constructor({ emit, cwd, steerChannel, thinking, model }) {
    super({ emit, thinking });
    this.cwd = cwd ?? null;
    this.steerChannel = steerChannel ?? '';
    this.model = model ?? null;
    this.messageId = null;
    this.shown = new Map(); // message id -> { message, reasoning } text already sent
    this.seen = new Map(); // message id -> { message, reasoning } text of whole assistant messages
    this.tools = new Map(); // tool id -> { name, input }
    this.toolsDone = new Set();
    this.written = [];
    this.signInError = false;
    this.usageSum = Object.fromEntries(USAGE_KEYS.map((key) => [key, 0]));
    this.modelCalls = 0; // num_turns of the turn's results together
    this.durationMs = 0;
    this.subAgents = new SubAgents({ emit, closeStream: () => this.closeStream(), outputText: toolOutputText });
  }

  start(sessionId) {
    this.runStart({ run_id: sessionId || null, model: this.model, cwd: this.cwd, steer_channel: this.steerChannel });
  }

  delta(type, content) {
    if (!super.delta(type, content)) return;
    this.textOf(this.shown, this.messageId ?? '')[type] += content;
  }

  textOf(map, id) {
    let entry = map.get(id);
    if (!entry) {
      entry = { message: '', reasoning: '' };
      map.set(id, entry);
    }
    return entry;
  }

  // One message of the SDK's stream; returns true for the turn's result.
  take(message) {
    if (!message || typeof message !== 'object') return false;
    switch (message.type) {
      case 'system':
        this.system(message);
        return false;
      case 'stream_event':
        if (message.parent_tool_use_id) return false;
        this.start(message.session_id);
        this.streamEvent(message.event ?? {});
        return false;
      case 'assistant':
        this.start(message.session_id);
        if (message.parent_tool_use_id) this.subAgents.message(message);
        else this.assistant(message);
        return false;
      case 'user':
        if (message.parent_tool_use_id) this.subAgents.message(message);
        else this.toolResults(message.message?.content, message.tool_use_result);
        return false;
      case 'result':
        this.closeStream();
        this.addResult(message);
        return true;
      default:
        return false;
    }
  }

  system(message) {
    if (message.subtype === 'init') {
      if (typeof message.model === 'string') this.model = message.model;
      this.start(message.session_id);
    } else if (message.subtype === 'api_retry') {
      this.start(message.session_id);
      this.closeStream();
      this.emit(retryNotice(message));
    } else {
      this.subAgents.system(message);
    }
  }

  // A steered turn, and one whose agents worked in the background, may be
  // answered in several results; its usage, model calls and time are theirs
  // together. The cost is Claude Code's running total, so the last one holds.
  addResult(result) {
    for (const key of USAGE_KEYS) {
      const value = result.usage?.[key];
      if (Number.isFinite(value) && value > 0) this.usageSum[key] += value;
    }
    if (Number.isFinite(result.num_turns) && result.num_turns > 0) this.modelCalls += result.num_turns;
    if (Number.isFinite(result.duration_ms) && result.duration_ms > 0) this.durationMs += result.duration_ms;
  }

  streamEvent(event) {
    switch (event.type) {
      case 'message_start':
        this.messageId = event.message?.id ?? null;
        if (typeof event.message?.model === 'string') this.model = event.message.model;
        break;
      case 'content_block_start':
        if (event.content_block?.type === 'text') this.openStream('message', { newBlock: true });
        else if (event.content_block?.type === 'thinking' && this.showReasoning) this.openStream('reasoning');
        else this.closeStream();
        break;
      case 'content_block_delta':
        if (event.delta?.type === 'text_delta') this.delta('message', event.delta.text);
        else if (event.delta?.type === 'thinking_delta') this.delta('reasoning', event.delta.thinking);
        break;
      case 'content_block_stop':
      case 'message_stop':
        this.closeStream();
        break;
      default:
        break;
    }
  }

  assistant(message) {
    // A failed model call comes as an assistant message carrying the error;
    // its words are the turn's error, not an answer, and the result repeats them.
    const failedCall = typeof message.error === 'string';
    if (failedCall && SIGN_IN_ERRORS.has(message.error)) this.signInError = true;
    const body = message.message ?? {};
    const id = body.id ?? '';
    if (typeof body.model === 'string' && body.model !== '<synthetic>') this.model = body.model;
    for (const block of Array.isArray(body.content) ? body.content : []) {
      if (block?.type === 'text' && typeof block.text === 'string') {
        if (!failedCall) this.fillIn(id, 'message', block.text);
      } else if (block?.type === 'thinking' && typeof block.thinking === 'string') {
        this.fillIn(id, 'reasoning', block.thinking);
      } else if (block?.type === 'tool_use') {
        this.toolStart(block);
        this.subAgents.toolUse(block);
      }
    }
  }

  // Sends the part of a whole message's text that the deltas did not carry:
  // a block no delta showed at all is a block of its own, the tail of one
  // they showed in part goes on with it.
  fillIn(id, type, text) {
    if (type === 'reasoning' && !this.showReasoning) return;
    const seen = this.textOf(this.seen, id);
    const before = seen[type].length;
    seen[type] += text;
    const shown = this.textOf(this.shown, id)[type];
    if (seen[type].length <= shown.length || !seen[type].startsWith(shown)) return;
    const openedHere = this.open !== type;
    if (type === 'message' && shown.length <= before) this.openStream(type, { newBlock: true });
    const saved = this.messageId;
    this.messageId = id;
    this.delta(type, seen[type].slice(shown.length));
    this.messageId = saved;
    if (openedHere) this.closeStream();
  }

  toolStart(block) {
    if (typeof block.id !== 'string' || this.tools.has(block.id)) return;
    this.closeStream();
    this.tools.set(block.id, { name: block.name, input: block.input ?? {} });
    this.emit({
      event: 'tool_start',
      stream_type: 'tool',
      tool_id: block.id,
      name: block.name,
      input: block.input ?? {},
    });
  }

  toolResults(content, toolUseResult) {
    if (!Array.isArray(content)) return;
    for (const block of content) {
      if (block?.type !== 'tool_result' || typeof block.tool_use_id !== 'string') continue;
      if (this.toolsDone.has(block.tool_use_id)) continue;
      this.toolsDone.add(block.tool_use_id);
      const tool = this.tools.get(block.tool_use_id);
      const isError = block.is_error === true;
      this.closeStream();
      this.emit({
        event: 'tool_result',
        stream_type: 'tool',
        tool_id: block.tool_use_id,
        name: tool?.name ?? null,
        output: toolOutputText(block.content),
        is_error: isError,
      });
      this.subAgents.result(block, toolUseResult);
      if (!isError && tool && WRITE_TOOLS.has(tool.name)) {
        const input = tool.input ?? {};
        const path = input.file_path ?? input.notebook_path ?? input.path;
        if (typeof path === 'string' && path !== '' && !this.written.includes(path)) this.written.push(path);
      }
    }
  }

  // The usage and (for a failed turn) error frames of a result message.
  finish(result, { interrupted = false } = {}) {
    this.closeStream();
    this.subAgents.endAll();
    // Claude Code's total_cost_usd is its session's running total, not the turn's.
    this.emit({ event: 'usage', model: this.model, ...this.usageSum, total_cost_usd: result.total_cost_usd ?? 0, cost_scope: 'session' });
    if (this.failed(result) && !interrupted) {
      const errors = Array.isArray(result.errors) ? result.errors.filter((e) => typeof e === 'string') : [];
      const message = errors.join('; ') || (typeof result.result === 'string' && result.result) || `Claude Code ended the turn with ${result.subtype ?? 'an error'}`;
      const signIn = this.signInError || looksLikeSignInFailure(message);
      const frame = { event: 'error', message };
      if (signIn) frame.code = 'auth_required';
      this.emit(frame);
    }
  }

  failed(result) {
    return result.is_error === true || Boolean(result.subtype && result.subtype !== 'success');
  }

  completeFields(result, { interrupted = false } = {}) {
    return {
      summary: typeof result.result === 'string' ? result.result : '',
      subtype: interrupted ? 'cancelled' : (result.subtype ?? 'success'),
      num_turns: this.modelCalls,
      duration_ms: this.durationMs,
    };
  }
}
