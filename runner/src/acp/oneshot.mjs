// One-shot questions about agents over the agent client protocol.
import { AGENTS, agentProgram } from './agents.mjs';
import { AgentProcess, freshFolder, loadAcp, modelOption, modelValues, removeFolder } from './connection.mjs';

const failure = (error) => ({ error, ok: false });

// The models an agent offers: the values of its session's model option, read
// from a session opened in a folder of the runner's own.
async function listModels(agent) {
  const program = agentProgram(agent);
  if (!program) return failure(agent.missing);
  const loaded = await loadAcp();
  if (loaded.error) return failure(loaded.error);
  const { acp } = loaded;
  const folder = freshFolder();
  const agentProcess = new AgentProcess({ program, cwd: folder, label: agent.label });
  try {
    return await acp.client().connectWith(agentProcess.stream(acp), async (ctx) => {
      await ctx.request('initialize', { protocolVersion: acp.PROTOCOL_VERSION, clientCapabilities: {} });
      const session = await ctx.buildSession({ cwd: folder, mcpServers: [] }).start();
      const option = modelOption(session.newSessionResponse?.configOptions);
      if (!option) return failure(`${agent.label} offers no choice of model`);
      return { models: modelValues(option).map((value) => ({ id: value.value, label: value.name ?? value.value })) };
    });
  } catch (error) {
    return failure((await agentProcess.failure(error)).message);
  } finally {
    agentProcess.stop();
    await agentProcess.exited;
    removeFolder(folder);
  }
}

export async function acpOneShot(request, provider) {
  const agent = AGENTS.get(provider);
  if (!agent) return failure(`unknown agent provider ${provider}`);
  if (request.op === 'list-models') return listModels(agent);
  return failure(`${agent.label} does not answer ${request.op}`);
}
