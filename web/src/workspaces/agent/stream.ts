// The turn stream: "data: {json}" lines from the server's agent runner or the
// remote service, read as they arrive, each event routed by one key.

export type TurnEvent = Record<string, unknown>;

/** Keys an event can be routed to; anything else is passed over. */
export const KNOWN_KEYS = new Set([
  'reasoning:stream_start',
  'reasoning:delta',
  'reasoning:stream_end',
  'message:stream_start',
  'message:delta',
  'message:stream_end',
  'done',
  'token_tick',
  'agents_tick',
  'agent_step',
  'usage',
  'run_start',
  'run_end',
  'run_complete',
  'run_notice',
  'rate_limit',
  'permission_request',
  'permission_closed',
  'client_tool_call',
  'tool:tool_open',
  'tool:tool_delta',
  'tool:tool_abort',
  'tool:tool_start',
  'tool:tool_result',
  'generation_heartbeat',
  'tool_progress',
  'prompt_suggestion',
  'steer_taken',
  'error',
]);

const isString = (v: unknown): v is string => typeof v === 'string';
const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const present = (v: unknown) => v !== undefined && v !== null;

/** Fields an event must carry to be read at all. */
const REQUIRED: Record<string, [string, (v: unknown) => boolean][]> = {
  'reasoning:delta': [['content', isString]],
  'message:delta': [['content', isString]],
  done: [['model', present]],
  token_tick: [['output_tokens', isNumber]],
  agents_tick: [['agents_active', isNumber]],
  agent_step: [
    ['agent_id', present],
    ['step', present],
  ],
  run_start: [['run_id', present]],
  run_notice: [
    ['title', present],
    ['text', present],
  ],
  permission_request: [
    ['channel', present],
    ['request_id', present],
    ['name', present],
    ['permission_class', present],
  ],
  permission_closed: [['request_id', present]],
  client_tool_call: [
    ['name', isString],
    ['call_id', present],
  ],
  'tool:tool_open': [['tool_id', present]],
  'tool:tool_delta': [
    ['tool_id', present],
    ['content', isString],
  ],
  'tool:tool_abort': [['tool_id', present]],
  'tool:tool_start': [
    ['tool_id', present],
    ['name', present],
  ],
  'tool:tool_result': [['tool_id', present]],
  generation_heartbeat: [['elapsed_ms', isNumber]],
  tool_progress: [
    ['tool_id', present],
    ['elapsed_ms', isNumber],
  ],
  prompt_suggestion: [['suggestion', (v) => isString(v) && v.trim() !== '']],
  steer_taken: [['steer_id', present]],
};

/** The routing key of an event, or null when it is unknown or lacks a required field. */
export function routeKey(event: unknown): string | null {
  if (!event || typeof event !== 'object' || Array.isArray(event)) return null;
  const e = event as TurnEvent;
  let key: string;
  if (e.type === 'run_start') key = 'run_start';
  else if (e.type === 'run_end') key = 'run_end';
  else if (e.event === 'error' || e.type === 'Error') key = 'error';
  else if (isString(e.event) && KNOWN_KEYS.has(e.event)) key = e.event;
  else key = `${String(e.stream_type)}:${String(e.event)}`;
  if (!KNOWN_KEYS.has(key)) return null;
  for (const [field, ok] of REQUIRED[key] ?? []) if (!ok(e[field])) return null;
  return key;
}

/**
 * Splits stream text into lines and hands each event on. Feed it chunks as
 * they come; `end()` reads what is left as one last line (a body need not end
 * with a line break).
 */
export class TurnStreamReader {
  private rest = '';
  constructor(
    private readonly onEvent: (event: TurnEvent) => void,
    private readonly onBadLine: (line: string) => void = () => {},
  ) {}

  push(text: string): void {
    this.rest += text;
    let at: number;
    while ((at = this.rest.indexOf('\n')) >= 0) {
      const line = this.rest.slice(0, at);
      this.rest = this.rest.slice(at + 1);
      this.line(line);
    }
  }

  end(): void {
    const last = this.rest;
    this.rest = '';
    if (last) this.line(last);
  }

  private line(raw: string): void {
    const line = raw.endsWith('\r') ? raw.slice(0, -1) : raw;
    if (!line.startsWith('data: ')) return; // comments, blank and other lines
    const payload = line.slice(6).trim();
    let event: unknown;
    try {
      event = JSON.parse(payload);
    } catch {
      this.onBadLine(payload);
      return;
    }
    if (event && typeof event === 'object' && !Array.isArray(event)) this.onEvent(event as TurnEvent);
    else this.onBadLine(payload);
  }
}

/** The events of a whole body, in order. */
export function parseTurnStream(text: string): TurnEvent[] {
  const events: TurnEvent[] = [];
  const reader = new TurnStreamReader((e) => events.push(e));
  reader.push(text);
  reader.end();
  return events;
}
