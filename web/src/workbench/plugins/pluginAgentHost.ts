// The page's one host of plugin agents: the agent calls wired to the server
// (manifest and agent texts), the remote service (mind, turns, memory), the
// pages' lent tools, the agent panel (a plugin's assistant chat) and the
// message hub, where each open agent is a peer.
import { memoryOn } from '../../services/privacy';
import { loadModels, modelRefusal, modelsStore, selectedModel } from '../../services/models/models';
import { openChatWith } from '../../workspaces/agent/conversations';
import { pageIo } from '../../workspaces/agent/studio/io';
import type { Seat } from '../../workspaces/agent/studio/turn';
import { seatOf } from '../../workspaces/agent/studio/seat';
import { followPageVisibility, syncAgentPeers } from '../../platform/hub/agentPeers';
import { callLentTool, lentBy, preludeContext } from '../../services/plugins/lending';
import { readInstalledPlugins } from '../../services/plugins/manifests';
import { PluginAgentHost, type AgentDeclaration } from './agentCalls';
import { readPluginMind } from '../../platform/api/remoteService';
import { readPluginKnowledge, type PluginKnowledge } from '../../platform/api/plugins';

const text = (v: unknown): string | null => (typeof v === 'string' && v.trim() ? v : null);

async function pluginName(pluginId: string): Promise<string> {
  return text((await readInstalledPlugins()).find((p) => p.id === pluginId)?.name) ?? pluginId;
}

const knowledge = readPluginKnowledge;

async function declaration(pluginId: string): Promise<AgentDeclaration | null> {
  const [title, known] = await Promise.all([pluginName(pluginId), knowledge(pluginId)]);
  const agent = known?.agent;
  if (!agent) return null;
  return { title, name: text(agent.name)?.trim() ?? title, identity: text(agent.identity), instructions: text(agent.instructions) };
}

/** The picked model as a seat for a plugin agent's turn, or why there is none. */
function seat(): Seat | string {
  const model = selectedModel();
  const models = modelsStore.getState();
  if (models.status === 'idle') void loadModels();
  const refusal = modelRefusal(model, models);
  if (refusal || !model) return refusal ?? 'No model is picked.';
  return seatOf(model);
}

export const pluginAgents = new PluginAgentHost({
  declaration,
  memoryOn,
  mind: (pluginId) => readPluginMind(pluginId),
  seat,
  io: pageIo,
  lent: (pluginId) => lentBy(pluginId, 'agent'),
  callLent: (pluginId, name, input, signal) => callLentTool(pluginId, name, input, 'agent', signal),
  prelude: (pluginId, signal) => preludeContext(pluginId, 'agent', signal),
  openChat: async (pluginId, line, pictures) => {
    const [name, known] = await Promise.all([pluginName(pluginId), knowledge(pluginId).catch(() => ({}) as PluginKnowledge)]);
    openChatWith(text(known.chatTitle) ?? name, line, pictures, pluginId);
  },
  agentsChanged: (open) => {
    followPageVisibility();
    syncAgentPeers(open);
  },
  warn: (line) => console.warn(`[plugins] ${line}`),
});
