// What the canvas checks before a run, and the memory agents it makes before
// saving or running: the first failure is the one the user sees.
import { kindOf, type CanvasEdge, type CanvasNode } from './document';

export interface ModelInfo {
  name?: string;
  vision: boolean;
}

export interface RunCheck {
  text: string;
  nodeId?: string;
}

export function agentName(node: CanvasNode): string {
  const name = node.data?.props?.name;
  return typeof name === 'string' && name ? name : node.data?.label || node.id;
}

/**
 * Whether an agent wears a long-term memory, by the flow runtime's rule: any
 * "memoryAgent" that is not blank names one ("new" included, made before the
 * run). The pre-run check and the run's memory options both go by it.
 */
export function wearsMemory(node: CanvasNode): boolean {
  const value = node.data?.props?.memoryAgent;
  return typeof value === 'string' && value.trim() !== '';
}

export function preRunCheck({
  nodes,
  edges,
  models,
  memoryOn,
  signedIn,
}: {
  nodes: CanvasNode[];
  edges: CanvasEdge[];
  models: Record<string, ModelInfo>;
  memoryOn: boolean;
  signedIn: boolean;
}): RunCheck | null {
  const trigger = nodes.find((n) => kindOf(n) === 'message_trigger');
  if (!trigger) return { text: 'Add a Message Trigger to start the flow.' };
  const message = trigger.data?.props?.message;
  if (typeof message !== 'string' || !message.trim()) return { text: 'Message Trigger has no message — type one on the trigger.', nodeId: trigger.id };
  if (!edges.some((e) => e.source === trigger.id)) return { text: 'Message Trigger is not wired to anything — connect it to an agent.', nodeId: trigger.id };

  const byId = new Map(nodes.map((n) => [n.id, n]));
  for (const agent of nodes.filter((n) => kindOf(n) === 'agent')) {
    const fedPictures = edges.some((e) => {
      const source = byId.get(e.source);
      if (e.target !== agent.id || !source || kindOf(source) !== 'image_input') return false;
      const images = source.data?.props?.images;
      return Array.isArray(images) && images.length > 0;
    });
    if (!fedPictures) continue;
    const modelId = String(agent.data?.props?.modelId ?? '');
    const model = models[modelId];
    // A model the page knows nothing about is left to the desktop app's own check.
    if (model && !model.vision) return { text: `${model.name || modelId} can't see images — pick a vision model for this agent.`, nodeId: agent.id };
  }

  for (const agent of nodes.filter((n) => kindOf(n) === 'agent' && wearsMemory(n))) {
    const name = agentName(agent);
    if (!memoryOn) return { text: `${name} has long-term memory, but Quorvane Memory is off under Settings → Privacy. Turn it on, or turn its long-term memory off.`, nodeId: agent.id };
    if (!signedIn) return { text: `${name} has long-term memory — sign in to Quorvane to reach it.`, nodeId: agent.id };
  }
  return null;
}

export function memoryAgentDescription(agent: string, flow: string): string {
  return `Long-term memory of ${agent} in the flow ${flow} — grown by its runs`;
}

/** What making a record answered: its id, or that the name is taken. */
export type MadeRecord = { id: string } | { taken: true };

/**
 * Makes a record for every agent whose memory is "new" and answers the nodes
 * with the new ids in its place. A taken name gets "-" and the last four
 * base-36 digits of the clock, once.
 */
export async function makeMemoryAgents(nodes: CanvasNode[], flow: string, create: (name: string, description: string) => Promise<MadeRecord>, now: () => number = Date.now): Promise<CanvasNode[]> {
  const out: CanvasNode[] = [];
  for (const node of nodes) {
    if (kindOf(node) !== 'agent' || node.data?.props?.memoryAgent !== 'new') {
      out.push(node);
      continue;
    }
    const agent = agentName(node);
    const description = memoryAgentDescription(agent, flow);
    let made = await create(`${agent} · ${flow}`, description);
    if ('taken' in made) made = await create(`${agent} · ${flow}-${now().toString(36).slice(-4)}`, description);
    if ('taken' in made) throw new Error(`A memory agent named "${agent} · ${flow}" exists already.`);
    out.push({ ...node, data: { ...node.data, props: { ...node.data.props, memoryAgent: made.id } } });
  }
  return out;
}
