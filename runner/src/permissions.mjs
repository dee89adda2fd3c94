// Permission questions to the page and their answers. The runner never allows
// a tool by itself: only an answer line with "allow" exactly true does.
import { randomUUID } from 'node:crypto';

const CLASSES = new Map([
  ['Bash', 'shell'],
  ['Write', 'write'],
  ['Edit', 'write'],
  ['MultiEdit', 'write'],
  ['NotebookEdit', 'write'],
  ['Read', 'read'],
  ['Glob', 'read'],
  ['Grep', 'read'],
  ['WebFetch', 'network'],
  ['WebSearch', 'network'],
]);

export function permissionClass(toolName) {
  return CLASSES.get(toolName) ?? 'tool';
}

// Questions out as frames, answers back as input lines, by id.
class AnswerDesk {
  constructor(out, channel) {
    this.out = out;
    this.channel = channel ?? '';
    this.pending = new Map();
    this.closed = false;
  }
}

export class PermissionDesk extends AnswerDesk {
  // Prints the question and resolves with true (allowed) or false. A question
  // that ends without the page's answer (the agent withdrew it, the turn was
  // stopped) is a deny, told to the page as permission_closed so that its
  // card does not stay live; a later answer to it changes nothing.
  ask({ name, permissionClass: kind, toolId, input, signal }) {
    if (this.closed) return Promise.resolve(false);
    const requestId = randomUUID();
    const tool = toolId ?? requestId;
    return new Promise((resolve) => {
      const settle = (allowed, closedBecause = null) => {
        if (!this.pending.delete(requestId)) return;
        if (closedBecause) {
          this.out.frame({ event: 'permission_closed', channel: this.channel, request_id: requestId, tool_id: tool, reason: closedBecause });
        }
        resolve(allowed);
      };
      if (signal?.aborted) return resolve(false);
      this.pending.set(requestId, settle);
      signal?.addEventListener('abort', () => settle(false, 'withdrawn'), { once: true });
      this.out.frame({
        event: 'permission_request',
        channel: this.channel,
        request_id: requestId,
        name,
        permission_class: kind,
        tool_id: tool,
        input: input ?? {},
      });
    });
  }

  // An answer line { op: "permission", request_id, allow }.
  answer(line) {
    const settle = this.pending.get(line.request_id);
    if (settle) settle(line.allow === true);
  }

  // An interrupted turn: its open questions are denied; later turns (a
  // door's) still ask.
  stopOpen() {
    for (const settle of [...this.pending.values()]) settle(false, 'stopped');
  }

  // Closed input, a stop, the end of the turn: every open question is a
  // deny, and so is every later one.
  denyAll() {
    this.closed = true;
    this.stopOpen();
  }
}

// A desk for page-run tools: the call goes out as a frame and the page's
// tool_result line comes back.
export class ClientToolDesk extends AnswerDesk {
  call(name, input) {
    const failed = (text) => ({ output: text, is_error: true });
    if (this.closed) return Promise.resolve(failed('the turn has ended'));
    const callId = randomUUID();
    return new Promise((resolve) => {
      this.pending.set(callId, resolve);
      this.out.frame({ event: 'client_tool_call', name, call_id: callId, channel: this.channel, input: input ?? {} });
    });
  }

  answer(line) {
    const resolve = this.pending.get(line.call_id);
    if (!resolve) return;
    this.pending.delete(line.call_id);
    resolve({ output: typeof line.output === 'string' ? line.output : '', is_error: line.is_error === true });
  }

  closeAll() {
    this.closed = true;
    for (const resolve of this.pending.values()) resolve({ output: 'the turn has ended', is_error: true });
    this.pending.clear();
  }
}
