// Claude Code's sub-agents as agent_step and agents_tick frames. A sub-agent
// is started by the Task tool (called Agent by newer Claude Code); what it
// says and does arrives as messages whose parent_tool_use_id is that tool
// call, and the tool's result is its report. A sub-agent sent to the
// background answers its tool call at once and reports later through a
// task_notification of the same tool call.

export const AGENT_TOOLS = new Set(['Task', 'Agent']);

const UNFINISHED = 'The turn ended before this agent finished.';
const STOPPED = 'The agent was stopped before it finished.';

// The input members that best say in one line what a tool was asked to do.
const DETAIL_KEYS = ['command', 'file_path', 'notebook_path', 'path', 'pattern', 'url', 'query', 'description'];

function toolDetail(input) {
  if (!input || typeof input !== 'object') return '';
  for (const key of DETAIL_KEYS) {
    if (typeof input[key] === 'string' && input[key] !== '') return input[key];
  }
  return '';
}

const count = (value) => (Number.isFinite(value) && value > 0 ? Math.trunc(value) : 0);

// The tokens one model answer held: its whole context plus what it wrote.
function answerTokens(usage) {
  if (!usage || typeof usage !== 'object') return 0;
  return count(usage.input_tokens) + count(usage.cache_read_input_tokens) + count(usage.cache_creation_input_tokens) + count(usage.output_tokens);
}

export class SubAgents {
  constructor({ emit, closeStream, outputText }) {
    this.emit = emit;
    this.closeStream = closeStream;
    this.outputText = outputText;
    this.agents = new Map(); // tool call id -> { type, running, tokens, tools }
    this.total = 0;
  }

  has(id) {
    return typeof id === 'string' && this.agents.has(id);
  }

  // A tool call anywhere in the turn; an agent tool call starts an agent.
  toolUse(block) {
    if (!AGENT_TOOLS.has(block?.name) || typeof block.id !== 'string' || this.agents.has(block.id)) return;
    const input = block.input ?? {};
    const type = typeof input.subagent_type === 'string' && input.subagent_type !== '' ? input.subagent_type : 'agent';
    this.agents.set(block.id, { type, running: true, tokens: 0, tools: new Map() });
    this.total += 1;
    const frame = {
      event: 'agent_step',
      agent_id: block.id,
      step: 'start',
      agent_type: type,
      task: typeof input.description === 'string' ? input.description : '',
      brief: typeof input.prompt === 'string' ? input.prompt : '',
      tokens: 0,
    };
    if (typeof input.model === 'string') frame.requested_model = input.model;
    this.emit(frame);
    this.tick();
  }

  // A message of a sub-agent (its parent_tool_use_id names the agent).
  message(message) {
    const agent = this.agents.get(message.parent_tool_use_id);
    if (!agent || !agent.running) return;
    const id = message.parent_tool_use_id;
    if (message.type === 'assistant') {
      const body = message.message ?? {};
      const tokens = answerTokens(body.usage);
      if (tokens > agent.tokens) agent.tokens = tokens;
      for (const block of Array.isArray(body.content) ? body.content : []) {
        if (block?.type === 'text' && typeof block.text === 'string' && block.text !== '') {
          this.step(id, agent, { step: 'text', text: block.text });
        } else if (block?.type === 'tool_use' && typeof block.id === 'string') {
          agent.tools.set(block.id, block.name);
          this.step(id, agent, { step: 'tool', tool_id: block.id, name: block.name, detail: toolDetail(block.input) });
          this.toolUse(block);
        }
      }
    } else if (message.type === 'user') {
      const content = message.message?.content;
      for (const block of Array.isArray(content) ? content : []) {
        if (block?.type !== 'tool_result' || !agent.tools.has(block.tool_use_id)) continue;
        this.step(id, agent, {
          step: 'tool_end',
          tool_id: block.tool_use_id,
          name: agent.tools.get(block.tool_use_id),
          text: this.outputText(block.content),
          is_error: block.is_error === true,
        });
        agent.tools.delete(block.tool_use_id);
        this.result(block, message.tool_use_result);
      }
    }
  }

  // The result of an agent tool call, in whichever thread it came.
  result(block, toolUseResult) {
    const agent = this.agents.get(block?.tool_use_id);
    if (!agent || !agent.running) return;
    const details = toolUseResult && typeof toolUseResult === 'object' ? toolUseResult : {};
    if (details.status === 'async_launched') return; // it goes on in the background
    if (Number.isFinite(details.totalTokens)) agent.tokens = count(details.totalTokens);
    this.end(block.tool_use_id, agent, { text: this.outputText(block.content), is_error: block.is_error === true });
  }

  // Claude Code's task bookkeeping: progress counts and the end of an agent
  // that ran in the background.
  system(message) {
    const agent = this.agents.get(message.tool_use_id);
    if (!agent || !agent.running) return;
    const tokens = count(message.usage?.total_tokens);
    if (tokens > agent.tokens) agent.tokens = tokens;
    if (message.subtype === 'task_progress') this.tick();
    if (message.subtype !== 'task_notification') return;
    // A stopped agent's summary is only its task's description, no report.
    const report = message.status === 'completed' || message.summary_is_report === true;
    const summary = typeof message.summary === 'string' ? message.summary : '';
    this.end(message.tool_use_id, agent, {
      text: report || message.status !== 'stopped' ? summary : STOPPED,
      is_error: message.status !== 'completed',
      state: message.status,
    });
  }

  // Agents still running when the turn is over end as failed, so that no
  // record is left running for ever.
  endAll() {
    for (const [id, agent] of this.agents) {
      if (agent.running) this.end(id, agent, { text: UNFINISHED, is_error: true, state: 'stopped' });
    }
  }

  step(id, agent, fields) {
    this.closeStream();
    this.emit({ event: 'agent_step', agent_id: id, agent_type: agent.type, ...fields, tokens: agent.tokens });
  }

  end(id, agent, fields) {
    agent.running = false;
    this.step(id, agent, { step: 'end', ...fields });
    this.tick();
  }

  tick() {
    const active = [...this.agents.values()].filter((agent) => agent.running);
    const types = {};
    for (const agent of active) types[agent.type] = (types[agent.type] ?? 0) + 1;
    this.emit({
      event: 'agents_tick',
      agents_active: active.length,
      agents_total: this.total,
      agents_types: types,
      agents_tokens: [...this.agents.values()].reduce((sum, agent) => sum + agent.tokens, 0),
    });
  }
}
