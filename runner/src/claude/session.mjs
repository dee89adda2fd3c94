// One Claude Code session through the agent SDK, in streaming-input mode: a
// code turn, a bridged chat and a home door each keep one, and each user
// message they push is one turn that ends with run_complete.
import { randomUUID } from 'node:crypto';
import { claudeEnv, claudeProgram } from '../env.mjs';
import { spawnInGroup, whileAlive } from '../lifetime.mjs';
import { permissionClass } from '../permissions.mjs';
import { PushQueue } from '../queue.mjs';
import { reportWrittenFiles } from '../sync.mjs';
import { looksLikeSignInFailure, TurnFrames } from './frames.mjs';
import { claudeMcpServers, userMcpServers } from '../mcp_servers.mjs';
import { claudeDisallowedTools, switchedOffTools } from '../tool_switches.mjs';

const EFFORTS = new Set(['low', 'medium', 'high', 'xhigh', 'max']);

// How long a permission question waits for the messages Claude Code wrote
// before it (the call it asks about) to be sent on; past that it goes out
// anyway, so that no question is lost.
const QUESTION_WAIT_MS = 5000;

// The frames that show a tool call to the page: the main agent's tool_start
// and a sub-agent's tool step.
function shownToolId(frame) {
  if (frame?.event === 'tool_start') return frame.tool_id;
  if (frame?.event === 'agent_step' && frame.step === 'tool') return frame.tool_id;
  return null;
}

// An abort controller that the runner's exit aborts, so that no Claude Code
// outlives the runner.
export function newAbortController() {
  const controller = new AbortController();
  const forget = whileAlive(() => controller.abort());
  controller.signal.addEventListener('abort', forget, { once: true });
  return controller;
}

export async function loadClaudeSdk() {
  try {
    return { sdk: await import('@anthropic-ai/claude-agent-sdk') };
  } catch (error) {
    return { error: `the agent runner is missing its packages (run scripts/setup): ${error?.message ?? error}` };
  }
}

export function userMessage(prompt, images, uuid) {
  const pictures = (Array.isArray(images) ? images : []).filter((image) => image && typeof image.data === 'string' && typeof image.mime_type === 'string');
  const text = typeof prompt === 'string' ? prompt : '';
  const content = pictures.length
    ? [
        ...pictures.map((image) => ({
          type: 'image',
          source: { type: 'base64', media_type: image.mime_type, data: image.data },
        })),
        { type: 'text', text },
      ]
    : text;
  return { type: 'user', message: { role: 'user', content }, parent_tool_use_id: null, session_id: '', uuid };
}

export function systemPromptOption(request) {
  const given = typeof request.system_prompt === 'string' && request.system_prompt !== '' ? request.system_prompt : null;
  if (given && (request.system_prompt_replaces === true || request.mode === 'ask')) return given;
  if (given) return { type: 'preset', preset: 'claude_code', append: given };
  return { type: 'preset', preset: 'claude_code' };
}

function spawnClaude({ command, args, cwd, env, signal }) {
  const child = spawnInGroup(command, args, { cwd, env, stdio: ['pipe', 'pipe', 'pipe'] });
  child.stderr.on('data', (chunk) => process.stderr.write(chunk));
  signal?.addEventListener('abort', () => child.kill('SIGTERM'), { once: true });
  return child;
}

// The SDK options every Claude Code session of the runner shares.
export function baseOptions({ program, cwd, model, resume, abortController }) {
  const options = {
    pathToClaudeCodeExecutable: program,
    env: claudeEnv(),
    abortController,
    // Claude Code in a process group of its own, ended whole with the
    // session, the turn or the runner.
    spawnClaudeCodeProcess: spawnClaude,
    // The user's own settings only: a project's .claude/settings.json could
    // allow a tool without the Studio's question (docs/runner.md says what
    // else stays unread).
    settingSources: ['user'],
  };
  if (typeof cwd === 'string' && cwd !== '') options.cwd = cwd;
  if (typeof model === 'string' && model !== '') options.model = model;
  if (typeof resume === 'string' && resume !== '') options.resume = resume;
  return options;
}

export class ClaudeSession {
  // mode: "turn" (tools asked through the desk), "ask" (no tools) or "door".
  constructor({ out, request, mode, desk, clientTools, onTurnEnd, onDead }) {
    this.out = out;
    this.request = request;
    this.mode = mode;
    this.desk = desk;
    this.clientTools = clientTools ?? null;
    this.onTurnEnd = onTurnEnd ?? (() => {});
    this.onDead = onDead ?? (() => {});
    this.input = new PushQueue();
    this.turns = [];
    this.abortController = newAbortController();
    this.stopReason = null;
    this.reportsState = false; // Claude Code tells when it is idle
    this.dead = false;
    this.query = null;
    this.model = typeof request.model === 'string' && request.model !== '' ? request.model : null;
    this.shownTools = new Set(); // tool call ids the page has been sent
    this.toolWaiters = new Map(); // tool call id -> wake-ups of questions waiting for it
  }

  // Starts the session; gives a sentence when it cannot.
  async open() {
    const program = claudeProgram();
    if (program.error) return program.error;
    const loaded = await loadClaudeSdk();
    if (loaded.error) return loaded.error;
    const { sdk } = loaded;
    const request = this.request;
    const options = {
      ...baseOptions({
        program: program.path,
        cwd: request.cwd,
        model: request.model,
        resume: request.resume,
        abortController: this.abortController,
      }),
      includePartialMessages: true,
      systemPrompt: systemPromptOption(request),
      canUseTool: (name, input, context) => this.canUseTool(name, input, context),
    };
    if (EFFORTS.has(request.effort)) options.effort = request.effort;
    if (request.thinking === false) options.thinking = { type: 'disabled' };
    if (this.mode === 'ask') options.tools = [];
    // the user's own MCP servers reach the agent's turns (not the one-shot questions or the doors)
    const own = this.mode === 'ask' || this.mode === 'door' ? {} : claudeMcpServers(userMcpServers());
    if (Object.keys(own).length) {
      options.mcpServers = own;
      // their variables and headers hold keys: over stdin, not on a command line others can read
      options.mcpServersDelivery = 'initialize';
    }
    // and the native tools the user switched off are offered to no turn, a
    // door's included (a bridged chat has no tools at all)
    const off = this.mode === 'ask' ? [] : claudeDisallowedTools(switchedOffTools());
    if (off.length) options.disallowedTools = off;
    if (this.clientTools) {
      const server = await this.clientTools.server(sdk);
      if (server) {
        options.mcpServers = { ...own, studio: server.config };
        options.allowedTools = server.allowed;
      }
    }
    try {
      this.query = sdk.query({ prompt: this.input, options });
    } catch (error) {
      return error?.message ?? String(error);
    }
    this.pump();
    return null;
  }

  async canUseTool(name, input, context) {
    const deny = { behavior: 'deny', message: 'The user did not allow this tool.' };
    if (this.mode === 'ask' || !this.desk) return deny;
    // The SDK hands over a question at once while the messages before it
    // still wait in its queue: the page gets the question only after the
    // call it asks about.
    const turn = this.turns[0];
    await this.toolShown(context?.toolUseID, turn, context?.signal);
    if (this.stopReason || context?.signal?.aborted || turn?.interrupted) return deny;
    const allowed = await this.desk.ask({
      name,
      permissionClass: permissionClass(name),
      toolId: context?.toolUseID,
      input,
      signal: context?.signal,
    });
    return allowed ? { behavior: 'allow', updatedInput: input } : deny;
  }

  // Resolves once the tool call's frame is out, or at the latest after
  // QUESTION_WAIT_MS, a stop, an interrupt of the turn or the question's
  // withdrawal.
  toolShown(toolId, turn, signal) {
    if (typeof toolId !== 'string' || this.shownTools.has(toolId) || this.stopReason || !turn || turn.interrupted) {
      return Promise.resolve();
    }
    return new Promise((resolve) => {
      const signals = [this.abortController.signal, turn.stopped.signal, signal].filter(Boolean);
      const timer = setTimeout(() => wake(), QUESTION_WAIT_MS);
      const wake = () => {
        clearTimeout(timer);
        for (const s of signals) s.removeEventListener('abort', wake);
        const waiters = this.toolWaiters.get(toolId);
        waiters?.delete(wake);
        if (waiters?.size === 0) this.toolWaiters.delete(toolId);
        resolve();
      };
      if (!this.toolWaiters.has(toolId)) this.toolWaiters.set(toolId, new Set());
      this.toolWaiters.get(toolId).add(wake);
      for (const s of signals) s.addEventListener('abort', wake, { once: true });
      if (signals.some((s) => s.aborted)) wake();
    });
  }

  // Every frame of a turn goes out here.
  emit(frame) {
    this.out.frame(frame);
    this.markShown(shownToolId(frame));
  }

  markShown(toolId) {
    if (typeof toolId !== 'string') return;
    this.shownTools.add(toolId);
    for (const wake of [...(this.toolWaiters.get(toolId) ?? [])]) wake();
  }

  // A dispatched message's tool calls count as shown even where no frame
  // showed them (a sub-agent the turn does not follow), so that their
  // questions do not wait for nothing.
  markDispatched(message) {
    if (message?.type !== 'assistant' || !Array.isArray(message.message?.content)) return;
    for (const block of message.message.content) {
      if (block?.type === 'tool_use') this.markShown(block.id);
    }
  }

  beginTurn(prompt, images) {
    const uuid = randomUUID();
    const turn = {
      uuids: new Set([uuid]),
      consumed: new Set(),
      results: 0,
      lastResult: null,
      idle: false, // Claude Code said it is idle since the last result
      interrupted: false,
      stopped: new AbortController(), // aborted by an interrupt of the turn
      frames: new TurnFrames({
        emit: (frame) => this.emit(frame),
        cwd: this.request.cwd ?? null,
        steerChannel: process.env.QUORVANE_PERMISSION_CHANNEL ?? '',
        thinking: this.request.thinking,
        model: typeof this.request.model === 'string' ? this.request.model : null,
      }),
    };
    this.turns.push(turn);
    this.input.push(userMessage(prompt, images, uuid));
    return turn;
  }

  // A door's later turn may name another model; the session switches to it
  // for the messages that follow.
  useModel(model) {
    if (typeof model !== 'string' || model === '' || model === this.model || !this.query) return;
    this.model = model;
    this.query.setModel(model).catch((error) => process.stderr.write(`runner: the model could not be set: ${error?.message ?? error}\n`));
  }

  // A steer line: the message joins the running turn.
  steer(line) {
    const turn = this.turns[0];
    if (!turn || typeof line.prompt !== 'string') return;
    const uuid = randomUUID();
    turn.uuids.add(uuid);
    this.input.push(userMessage(line.prompt, line.images, uuid));
    this.out.frame({ event: 'steer_taken', steer_id: line.steer_id ?? null });
  }

  async interrupt() {
    const turn = this.turns[0];
    if (!turn || !this.query) return;
    turn.interrupted = true;
    turn.stopped.abort();
    // No answer can reach the interrupted turn's questions any more.
    this.desk?.stopOpen();
    try {
      await this.query.interrupt();
    } catch (error) {
      process.stderr.write(`runner: interrupt failed: ${error?.message ?? error}\n`);
    }
  }

  // Ends the session: open questions are denied, Claude Code is stopped and
  // every unfinished turn ends with the reason.
  stop(reason) {
    if (this.stopReason) return;
    this.stopReason = reason;
    this.desk?.denyAll();
    this.clientTools?.desk.closeAll();
    this.input.end();
    this.abortController.abort();
  }

  async pump() {
    let failure = null;
    try {
      for await (const message of this.query) {
        await this.dispatch(message);
        this.markDispatched(message);
        if (this.mode !== 'door' && this.turns.length === 0) break;
      }
    } catch (error) {
      failure = error;
    }
    const reason = this.stopReason ?? (failure ? `Claude Code failed: ${failure?.message ?? failure}` : 'Claude Code ended before the turn finished.');
    this.failAll(reason);
    this.dead = true;
    this.abortController.abort();
    this.onDead();
  }

  async dispatch(message) {
    const turn = this.turns[0];
    if (!turn) return;
    if (message?.type === 'system' && message.subtype === 'session_state_changed') {
      this.reportsState = true;
      turn.idle = message.state === 'idle';
    } else if (turn.frames.take(message)) {
      turn.results += 1;
      turn.lastResult = message;
      turn.idle = false;
      for (const uuid of [message.user_message_uuid, ...(message.user_message_uuids ?? [])]) {
        if (turn.uuids.has(uuid)) turn.consumed.add(uuid);
      }
    } else {
      return;
    }
    if (!this.turnOver(turn)) return;
    this.turns.shift();
    // A door's session lives on for turn after turn: no question comes for a
    // call of a turn that ended, so what was shown is forgotten with it.
    if (this.turns.length === 0) this.shownTools.clear();
    const result = turn.lastResult;
    turn.frames.finish(result, { interrupted: turn.interrupted });
    await reportWrittenFiles(turn.frames.written);
    this.out.runComplete(turn.frames.completeFields(result, { interrupted: turn.interrupted }));
    this.onTurnEnd(turn);
  }

  // Messages sent close together may run as one turn with one result, or as
  // one result each: a turn needs every message answered. A result is not
  // yet the end, though: agents the turn sent to the background still work
  // after it, and Claude Code answers their reports in a follow-up with a
  // result of its own. Claude Code that reports its state says "idle" once
  // all of that is in; without that report the turn ends at its result.
  turnOver(turn) {
    if (!turn.lastResult) return false;
    const answered = turn.consumed.size >= turn.uuids.size || turn.results >= turn.uuids.size;
    return answered && (!this.reportsState || turn.idle);
  }

  failAll(reason) {
    for (const turn of this.turns.splice(0)) {
      turn.stopped.abort();
      turn.frames.closeStream();
      turn.frames.subAgents.endAll();
      const code = turn.frames.signInError || looksLikeSignInFailure(reason) ? 'auth_required' : undefined;
      this.out.error(reason, code);
      this.out.runComplete({ subtype: turn.interrupted ? 'cancelled' : 'error' });
      this.onTurnEnd(turn);
    }
  }
}
