// The plugin agent calls of the host protocol: a page opens its plugin's
// agent, sends it lines, stops it, and parks work the agent waits on until it
// wakes it with the result. One agent per plugin, shared by the plugin's open
// pages; its events go to them as "host:agent". While a page holds it open
// the agent is also a peer on the message hub. Everything outside (manifest,
// remote service, lent tools, the hub) is injected, so this runs in node too.
import { PluginAgentTurns } from '../../workspaces/agent/studio/pluginAgents';
import { checkPictures, type AgentEntry } from '../../workspaces/agent/studio/shape';
import type { PageTool, Seat, TurnIo, TurnView } from '../../workspaces/agent/studio/turn';
import type { HistoryLine, HubAgent, TurnHooks } from '../../platform/hub/agentPeer';
import type { LentTool } from './protocol';
import { logFailure, logOnce } from '../../base/logOnce';

export const AGENT_CALLS: ReadonlySet<string> = new Set(['openAgent', 'sendAgent', 'stopAgent', 'agentWait', 'agentWake', 'openChat']);
export const AGENT_TEXT_LIMIT = 8000;
export const AGENT_LABEL_LIMIT = 200;
const WAKE_DETAIL_LIMIT = 2000;
export const STILL_ANSWERING = 'The agent is still answering — stopAgent first, or wait.';

/** The manifest's agent contribution, with the plugin's own name as `title`. */
export interface AgentDeclaration {
  title: string;
  name: string;
  identity: string | null;
  instructions: string | null;
}

export interface ToolAnswer {
  output: string;
  isError: boolean;
  images?: unknown[];
}

export interface OpenPluginAgent {
  pluginId: string;
  title: string;
  name: string;
  agent: HubAgent;
}

export interface AgentHostDeps {
  /** null when the manifest declares no agent */
  declaration: (pluginId: string) => Promise<AgentDeclaration | null>;
  memoryOn: () => boolean;
  /** the remote service's "/api/v1/plugs/{plugin}/mind" */
  mind: (pluginId: string) => Promise<Record<string, unknown>>;
  /** a model for the agent's turns, or why there is none */
  seat: () => Seat | string;
  io: TurnIo;
  /** the tools the plugin's pages lend to its agent */
  lent: (pluginId: string) => LentTool[];
  /** `signal`: the turn that asked for the call; its stop ends the wait. */
  callLent: (pluginId: string, name: string, input: unknown, signal?: AbortSignal) => Promise<ToolAnswer>;
  /** what the lent preludes attach to a line */
  prelude: (pluginId: string, signal?: AbortSignal) => Promise<{ text: string; images: unknown[] }>;
  openChat: (pluginId: string, text: string, pictures: { name: string; image: string }[]) => void | Promise<void>;
  /** the set of open agents changed (the hub peers follow it) */
  agentsChanged: (open: OpenPluginAgent[]) => void;
  warn?: (text: string) => void;
}

export interface AgentPage {
  pageId: string;
  pluginId: string;
  surface: 'panel' | 'background';
  send: (type: string, payload: unknown) => void;
}

interface PluginAgent {
  pluginId: string;
  title: string;
  name: string;
  turns: PluginAgentTurns;
  /** the pages that opened it; the agent is open while there is one */
  pages: Set<string>;
  waits: Map<string, string>;
  /** wake lines that came while a turn ran; they start the next one */
  wakes: string[];
  /** set while a line is being readied (its preludes run) before the turn starts */
  starting: boolean;
  hooks: TurnHooks | null;
  started: Set<string>;
  pictures: Map<string, string[]>;
  hub: HubAgent;
}

type Params = Record<string, unknown>;

const str = (v: unknown): string => (typeof v === 'string' ? v : '');
const cut = (s: string, n: number) => (s.length > n ? s.slice(0, n) : s);
const pictureStrings = (images: unknown[] | undefined) => (images ?? []).filter((i): i is string => typeof i === 'string');

function requiredText(method: string, params: Params, name: string): string {
  const value = params[name];
  if (typeof value !== 'string' || value.trim() === '') throw new Error(`${method} needs ${name}`);
  return value;
}

function boundedText(method: string, params: Params): string {
  const text = requiredText(method, params, 'text');
  if (text.length > AGENT_TEXT_LIMIT) throw new Error(`${method} takes at most ${AGENT_TEXT_LIMIT} characters of text`);
  return text;
}

function firstLine(text: string): string {
  const line = text.trim().split('\n', 1)[0] ?? '';
  return line.length > 120 ? `${line.slice(0, 119)}…` : line;
}

export class PluginAgentHost {
  private pages = new Map<string, AgentPage>();
  private agents = new Map<string, PluginAgent>();
  private waitSerial = 0;

  constructor(private deps: AgentHostDeps) {}

  /** A frame of a plugin is attached: it may drive its plugin's agent. */
  pageOpened(page: AgentPage): void {
    this.pages.set(page.pageId, page);
  }

  /** A frame went away: an agent no page holds any more is stopped and leaves the hub. */
  pageClosed(pageId: string): void {
    this.pages.delete(pageId);
    let changed = false;
    for (const agent of this.agents.values()) {
      if (!agent.pages.delete(pageId) || agent.pages.size) continue;
      agent.turns.stop();
      agent.wakes = [];
      changed = true;
    }
    if (changed) this.deps.agentsChanged(this.openAgents());
  }

  openAgents(): OpenPluginAgent[] {
    return [...this.agents.values()].filter((a) => a.pages.size > 0).map((a) => ({ pluginId: a.pluginId, title: a.title, name: a.name, agent: a.hub }));
  }

  /** Runs one of the six calls for a page; throws the message the page gets. */
  async call(method: string, params: Params, pageId: string, pluginId: string): Promise<unknown> {
    switch (method) {
      case 'openAgent':
        return this.open(pageId, pluginId);
      case 'sendAgent': {
        const text = boundedText(method, params);
        // any page of the plugin open in the studio: a panel, a wallpaper or a section
        const page = this.pages.get(pageId);
        if (!page || page.pluginId !== pluginId) throw new Error('sendAgent works only from a plugin page open in the studio');
        const agent = this.held(method, pageId, pluginId);
        if (this.busy(agent)) throw new Error(STILL_ANSWERING);
        agent.starting = true;
        let line: AgentEntry;
        try {
          const context = await this.deps.prelude(pluginId).catch(() => ({ text: '', images: [] }));
          const images = pictureStrings(context.images);
          line = { role: 'user', text: text.trim(), ...(context.text || images.length ? { context: { text: context.text, images } } : {}) };
        } finally {
          agent.starting = false;
        }
        if (agent.turns.busy()) throw new Error(STILL_ANSWERING);
        void this.runTurn(agent, line).catch(logFailure('plugin agent: a turn failed'));
        return { sent: true };
      }
      case 'stopAgent': {
        const agent = this.agents.get(pluginId);
        if (agent) {
          agent.wakes = [];
          agent.turns.stop();
        }
        return { stopped: true };
      }
      case 'agentWait': {
        const label = cut(requiredText(method, params, 'label').trim(), AGENT_LABEL_LIMIT);
        const agent = this.held(method, pageId, pluginId);
        const id = `wait-${++this.waitSerial}`;
        agent.waits.set(id, label);
        this.emit(agent, { type: 'wait', id, label });
        return { id };
      }
      case 'agentWake': {
        const id = requiredText(method, params, 'id');
        const label = cut(requiredText(method, params, 'label').trim(), AGENT_LABEL_LIMIT);
        const text = boundedText(method, params);
        const agent = this.held(method, pageId, pluginId);
        if (!agent.waits.delete(id)) throw new Error(`agentWake: nothing waits under the id ${id}`);
        const failed = params.failed === true;
        const detail = cut(str(params.detail).trim(), WAKE_DETAIL_LIMIT);
        this.emit(agent, { type: 'woke', id, label, failed });
        this.wake(agent, `${label} ${failed ? 'failed' : 'is done'}${detail ? ` (${detail})` : ''}:\n${text.trim()}`);
        return { woke: true };
      }
      case 'openChat': {
        const text = str(params.text);
        const images = params.images === undefined ? [] : params.images;
        if (!Array.isArray(images) || images.some((i) => typeof i !== 'string')) throw new Error('openChat: images must be a list of data addresses');
        const refusal = checkPictures(images as string[]);
        if (refusal) throw new Error(`openChat: ${refusal}`);
        await this.deps.openChat(
          pluginId,
          text,
          (images as string[]).map((image, i) => ({ name: `Picture ${i + 1}`, image })),
        );
        return { opened: true };
      }
      default:
        throw new Error(`${method} is not an agent call`);
    }
  }

  private async open(pageId: string, pluginId: string) {
    if (!this.pages.has(pageId)) throw new Error('openAgent works only from a plugin page open in the studio');
    const declaration = await this.deps.declaration(pluginId);
    if (!declaration) throw new Error(`${pluginId} declares no agent (contributes.agent)`);
    let answer = { name: declaration.name, agentId: null as string | null, fresh: false, keeps: false };
    if (this.deps.memoryOn()) {
      const mind = await this.deps.mind(pluginId);
      answer = {
        name: str(mind.name) || declaration.name,
        agentId: str(mind.agentId) || null,
        fresh: mind.fresh === true,
        keeps: mind.keeps === true,
      };
    }
    if (!this.pages.has(pageId)) throw new Error('openAgent works only from a plugin page open in the studio');
    const agent = this.agents.get(pluginId) ?? this.create(pluginId, declaration);
    agent.name = answer.name;
    const wasOpen = agent.pages.size > 0;
    agent.pages.add(pageId);
    if (!wasOpen) this.deps.agentsChanged(this.openAgents());
    return answer;
  }

  /** The plugin's agent, when this page opened it. */
  private held(method: string, pageId: string, pluginId: string): PluginAgent {
    const agent = this.agents.get(pluginId);
    if (!agent || !agent.pages.has(pageId)) throw new Error(`${method} needs the agent open: call openAgent first`);
    return agent;
  }

  private busy(agent: PluginAgent): boolean {
    return agent.starting || agent.turns.busy();
  }

  private emit(agent: PluginAgent, payload: Record<string, unknown>): void {
    for (const pageId of agent.pages) this.pages.get(pageId)?.send('host:agent', payload);
  }

  private create(pluginId: string, declaration: AgentDeclaration): PluginAgent {
    const agent: PluginAgent = {
      pluginId,
      title: declaration.title,
      name: declaration.name,
      pages: new Set(),
      waits: new Map(),
      wakes: [],
      starting: false,
      hooks: null,
      started: new Set(),
      pictures: new Map(),
      turns: null as unknown as PluginAgentTurns,
      hub: null as unknown as HubAgent,
    };
    agent.turns = new PluginAgentTurns({
      pluginId,
      role: 'agent',
      label: declaration.name,
      kit: { plugin: pluginId, name: declaration.name, ...(declaration.identity ? { identity: declaration.identity } : {}) },
      ...(declaration.instructions ? { instructions: declaration.instructions } : {}),
      tools: () => this.lentAsPageTools(agent),
      io: this.deps.io,
      seat: this.deps.seat,
      memoryOn: this.deps.memoryOn,
      warn: this.deps.warn,
    });
    agent.hub = {
      busy: () => this.busy(agent),
      lentTools: () => this.deps.lent(pluginId).map((t) => ({ name: t.name, description: t.description, parameters: t.parameters })),
      callTool: async (name, input, signal) => {
        const answer = await this.deps.callLent(pluginId, name, input, signal);
        return { ok: !answer.isError, text: answer.output, pictures: pictureStrings(answer.images) };
      },
      runTurn: (line, signal, hooks) => this.runWithPreludes(agent, { role: 'user', text: line.text, ...(line.images.length ? { images: line.images } : {}), from: line.from }, signal, hooks),
      history: () => history(agent.turns.entries),
    };
    this.agents.set(pluginId, agent);
    return agent;
  }

  /** The lent tools as the turn's page tools; each run is reported to a hub asker as it starts. */
  private lentAsPageTools(agent: PluginAgent): PageTool[] {
    return this.deps.lent(agent.pluginId).map((tool) => ({
      name: tool.name,
      description: tool.description,
      input_schema: tool.parameters,
      run: async (input, signal) => {
        agent.started.add(tool.name);
        agent.hooks?.toolStarted(tool.name, input);
        const answer = await this.deps.callLent(agent.pluginId, tool.name, input, signal);
        const images = pictureStrings(answer.images);
        agent.pictures.set(tool.name, images);
        return { output: answer.output, summary: `${tool.name}: ${firstLine(answer.output) || (answer.isError ? 'failed' : 'done')}`, isError: answer.isError, images };
      },
    }));
  }

  private async runTurn(agent: PluginAgent, line: AgentEntry, signal?: AbortSignal, hooks?: TurnHooks): Promise<string> {
    agent.hooks = hooks ?? null;
    agent.started.clear();
    agent.pictures.clear();
    const view: TurnView = {
      text: (delta) => this.emit(agent, { type: 'text', text: delta }),
      tool: (name, summary, isError, output) => {
        if (!agent.started.delete(name)) agent.hooks?.toolStarted(name, {});
        const pictures = agent.pictures.get(name) ?? [];
        agent.pictures.delete(name);
        agent.hooks?.toolEnded(name, { ok: !isError, text: output ?? summary, pictures });
        this.emit(agent, { type: 'tool', name, summary, ok: !isError });
      },
    };
    const shown: Record<string, unknown> = { type: 'line', role: 'user', text: line.text };
    if (line.from) shown.from = line.from;
    if (line.event) shown.event = true;
    this.emit(agent, shown);
    this.emit(agent, { type: 'turn.started' });
    try {
      const reply = await agent.turns.turn(line, view, signal);
      this.emit(agent, { type: 'turn.ended', ok: true, text: reply });
      return reply;
    } catch (e) {
      const stopped = e instanceof DOMException && e.name === 'AbortError';
      this.emit(agent, stopped || signal?.aborted ? { type: 'turn.ended', ok: false, stopped: true } : { type: 'turn.ended', ok: false, error: e instanceof Error ? e.message : String(e) });
      throw e;
    } finally {
      agent.hooks = null;
      if (agent.wakes.length && agent.pages.size) queueMicrotask(() => this.wake(agent));
    }
  }

  /** A wake line starts a turn now, or the next one when the agent is busy. */
  private wake(agent: PluginAgent, text?: string): void {
    if (text) agent.wakes.push(text);
    if (this.busy(agent) || !agent.wakes.length) return;
    const line: AgentEntry = { role: 'user', text: agent.wakes.splice(0).join('\n\n'), event: true };
    void this.runWithPreludes(agent, line).catch(logFailure('plugin agent: a woken turn failed'));
  }

  /** Runs a turn on the line with what the preludes attach; the agent counts as busy while they run. */
  private async runWithPreludes(agent: PluginAgent, line: AgentEntry, signal?: AbortSignal, hooks?: TurnHooks): Promise<string> {
    agent.starting = true;
    let context: { text: string; images: unknown[] } = { text: '', images: [] };
    try {
      context = await this.deps.prelude(agent.pluginId, signal);
    } catch (error) {
      // a line goes without context rather than not at all
      logOnce("plugin agent: the page's prelude failed; the line goes without it", error);
    }
    // busy hands over to the turn in this same step, so no other line slips in between
    agent.starting = false;
    if (signal?.aborted || !agent.pages.size) throw new DOMException('stopped', 'AbortError');
    const images = pictureStrings(context.images);
    return this.runTurn(agent, context.text || images.length ? { ...line, context: { text: context.text, images } } : line, signal, hooks);
  }
}

/** The conversation as the hub's "history" reads it. */
function history(entries: AgentEntry[]): HistoryLine[] {
  // a failed turn's error is the page's note, not a line anyone said
  return entries
    .filter((e) => !e.error)
    .map((e): HistoryLine => {
      if (e.action) return { role: 'tool', text: e.action.text, tool: e.action.tool, ok: e.action.ok ?? true, detail: e.action.output ?? e.action.detail ?? '' };
      if (e.role === 'assistant') return { role: 'assistant', text: e.text };
      return { role: 'user', text: e.text, ...(e.from ? { from: e.from } : {}), ...(e.images?.length ? { images: e.images } : {}), ...(e.event ? { event: true } : {}) };
    });
}
