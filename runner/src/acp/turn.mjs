// A turn of an agent over the agent client protocol: a task's turn (mode
// "task", permissions asked of whoever reads the frames) or a bridged chat
// (mode "ask", every permission refused, no tools of the Studio's).
import { PermissionDesk } from '../permissions.mjs';
import { AGENTS, agentProgram } from './agents.mjs';
import { AgentProcess, chooseModel, freshFolder, loadAcp, openSession, removeFolder } from './connection.mjs';
import { AcpTurnFrames } from './frames.mjs';
import { acpPermissionClass, permissionInput, permissionOutcome } from './permissions.mjs';
import { acpMcpServers, userMcpServers } from '../mcp_servers.mjs';

// How long a cancelled agent may take to answer before it is stopped.
const CANCEL_GRACE_MS = 3000;
const CANCELLED = { outcome: { outcome: 'cancelled' } };

function promptBlocks(request) {
  const blocks = [];
  if (typeof request.system_prompt === 'string' && request.system_prompt !== '') {
    blocks.push({ type: 'text', text: request.system_prompt });
  }
  for (const image of Array.isArray(request.images) ? request.images : []) {
    if (image && typeof image.data === 'string' && typeof image.mime_type === 'string') {
      blocks.push({ type: 'image', mimeType: image.mime_type, data: image.data });
    }
  }
  blocks.push({ type: 'text', text: typeof request.prompt === 'string' ? request.prompt : '' });
  return blocks;
}

function endWith(out, message, code) {
  out.error(message, code);
  out.runComplete({ subtype: 'error' });
}

export async function runAcpTurn({ request, provider, out, input, kind, context }) {
  const agent = AGENTS.get(provider);
  if (!agent) return endWith(out, `unknown agent provider ${provider}`);
  const program = agentProgram(agent);
  if (!program) return endWith(out, agent.missing);
  const loaded = await loadAcp();
  if (loaded.error) return endWith(out, loaded.error);
  const { acp } = loaded;

  const asking = kind === 'turn';
  const channel = process.env.QUORVANE_PERMISSION_CHANNEL ?? '';
  const given = asking && typeof request.cwd === 'string' && request.cwd !== '' ? request.cwd : null;
  const folder = given ?? freshFolder();
  const desk = asking ? new PermissionDesk(out, channel) : null;
  const frames = new AcpTurnFrames({ emit: (frame) => out.frame(frame), thinking: request.thinking });
  const agentProcess = new AgentProcess({ program, cwd: folder, label: agent.label });

  let stopping = false;
  let cancel = null; // sends session/cancel once the session exists
  const stop = () => {
    if (stopping) return;
    stopping = true;
    desk?.denyAll();
    if (cancel) cancel();
    setTimeout(() => agentProcess.stop(), CANCEL_GRACE_MS).unref();
  };
  context.stop = stop;
  if (asking) {
    input.onLine((line) => {
      if (line?.op === 'permission') desk.answer(line);
    });
    input.onEnd(stop);
  }

  const app = acp.client().onRequest('session/request_permission', async ({ params, signal }) => {
    if (stopping) return CANCELLED;
    if (!desk) return permissionOutcome(params.options, false);
    const toolCall = params.toolCall ?? {};
    const permissionClass = acpPermissionClass(toolCall.kind);
    const allowed = await desk.ask({
      name: typeof toolCall.title === 'string' ? toolCall.title : (toolCall.kind ?? 'tool'),
      permissionClass,
      toolId: toolCall.toolCallId,
      input: permissionInput(toolCall, permissionClass),
      signal,
    });
    return stopping ? CANCELLED : permissionOutcome(params.options, allowed);
  });

  try {
    await app.connectWith(agentProcess.stream(acp), async (ctx) => {
      const hello = await ctx.request('initialize', { protocolVersion: acp.PROTOCOL_VERSION, clientCapabilities: {} });
      const brought = asking && Array.isArray(request.mcp_servers) ? request.mcp_servers : [];
      // a chat turn of the page also reaches the user's own MCP servers (a task brings its own)
      const own = asking && request.mode !== 'task' ? acpMcpServers(userMcpServers(), hello?.agentCapabilities?.mcpCapabilities) : [];
      const mcpServers = [...brought, ...own.filter((s) => !brought.some((b) => b?.name === s.name))];
      const { session, lost } = await openSession(ctx, {
        cwd: folder,
        mcpServers,
        resume: asking ? request.resume : null,
        canLoad: hello?.agentCapabilities?.loadSession === true,
      });
      cancel = () => ctx.notify('session/cancel', { sessionId: session.sessionId }).catch((error) => process.stderr.write(`runner: the cancel did not reach the agent: ${error?.message ?? error}\n`));
      if (stopping) cancel();
      const model = await chooseModel(ctx, session, request.model, agent.label);
      frames.runStart({ run_id: session.sessionId, model, cwd: folder, steer_channel: channel });
      if (lost) {
        out.frame({
          event: 'run_notice',
          level: 'warning',
          title: `${agent.label} started a new session`,
          text: `The earlier session could not be reopened (${lost}); this turn starts without it.`,
        });
      }
      // Its answer comes as the stop message; a refused prompt still costs a line.
      session.prompt(promptBlocks(request)).catch((error) => process.stderr.write(`runner: the prompt was refused: ${error?.message ?? error}\n`));
      for (;;) {
        const message = await session.nextUpdate();
        if (message.kind !== 'stop') {
          frames.take(message.update);
          continue;
        }
        finish(out, frames, message.response, { model, agent });
        return;
      }
    });
  } catch (error) {
    frames.closeStream();
    const failure = await agentProcess.failure(error);
    endWith(out, stopping && !error?.code ? 'The turn was stopped.' : failure.message, failure.code);
  } finally {
    desk?.denyAll();
    agentProcess.stop();
    if (!given) {
      await agentProcess.exited;
      removeFolder(folder);
    }
  }
}

function finish(out, frames, response, { model, agent }) {
  frames.closeStream();
  const reason = response?.stopReason;
  frames.usage(response?.usage, { model, inputIncludesCachedReads: agent.inputIncludesCachedReads });
  if (reason === 'refusal') out.error(`${agent.label} refused to answer.`);
  if (reason === 'max_tokens' || reason === 'max_turn_requests') {
    out.frame({
      event: 'run_notice',
      level: 'warning',
      title: `${agent.label} stopped early`,
      text: reason === 'max_tokens' ? `${agent.label} reached its output limit; the answer may be cut short.` : `${agent.label} reached its limit of model requests for one turn.`,
    });
  }
  out.runComplete({
    summary: frames.text,
    subtype: reason === 'cancelled' ? 'cancelled' : reason === 'refusal' ? 'error' : 'success',
    stop_reason: reason ?? null,
  });
}
