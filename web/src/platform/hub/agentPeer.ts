// The four methods a plugin's agent offers on the hub. The agent itself (its
// turns and lent tools) is whatever runs it in the page; this file only
// shapes requests and bounds what goes back.
import { HubFailure, type Offer } from './hub';

export interface LentTool {
  name: string;
  description: string;
  parameters: unknown;
}

export interface ToolOutcome {
  ok: boolean;
  text: string;
  pictures?: string[];
}

export interface HistoryLine {
  role: 'user' | 'assistant' | 'tool';
  text: string;
  from?: string;
  tool?: string;
  ok?: boolean;
  detail?: string;
  images?: string[];
  event?: boolean;
}

export interface TurnHooks {
  toolStarted: (name: string, input: unknown) => void;
  toolEnded: (name: string, outcome: ToolOutcome) => void;
}

export interface HubAgent {
  busy(): boolean;
  lentTools(): LentTool[];
  /** `signal`: the asker's cancel, which ends the wait for the lending page */
  callTool(name: string, input: unknown, signal?: AbortSignal): Promise<ToolOutcome>;
  /** Runs one turn; answers the reply's text or throws (stopped: an AbortError). */
  runTurn(line: { text: string; images: string[]; from: string }, signal: AbortSignal, hooks: TurnHooks): Promise<string>;
  history(): HistoryLine[];
}

export const NAME_LIMIT = 60;
export const TOOL_TEXT_LIMIT = 4000;
export const DETAIL_LIMIT = 2000;
export const ASK_TIMEOUT_MS = 300_000;

const cut = (s: string, n: number) => (s.length > n ? s.slice(0, n) : s);
const obj = (p: unknown): Record<string, unknown> => (p && typeof p === 'object' && !Array.isArray(p) ? (p as Record<string, unknown>) : {});

export function agentOffers(agent: HubAgent): Offer[] {
  return [
    {
      method: 'ask',
      about: 'ask the agent; payload { text, images?, sender? }',
      timeout_ms: ASK_TIMEOUT_MS,
      handler: async (payload, ctx) => {
        const p = obj(payload);
        const text = typeof p.text === 'string' ? p.text.trim() : '';
        const images = Array.isArray(p.images) ? p.images.filter((i): i is string => typeof i === 'string') : [];
        if (!text && images.length === 0) throw new HubFailure('bad_request', 'ask needs { text } or { images }');
        if (agent.busy()) throw new HubFailure('busy', 'the agent is in the middle of a turn');
        const senderName = typeof obj(p.sender).name === 'string' ? (obj(p.sender).name as string).trim() : '';
        const from = cut(senderName || ctx.from || 'a peer', NAME_LIMIT);
        const tools: { name: string; ok: boolean }[] = [];
        const pictures: string[] = [];
        ctx.progress('turn.started');
        try {
          const reply = await agent.runTurn({ text, images, from }, ctx.signal, {
            toolStarted: (name, input) => ctx.progress('tool.started', { name: cut(name, NAME_LIMIT), input }),
            toolEnded: (name, o) => {
              tools.push({ name: cut(name, NAME_LIMIT), ok: o.ok });
              pictures.push(...(o.pictures ?? []));
              ctx.progress('tool.ended', { name: cut(name, NAME_LIMIT), ok: o.ok, text: cut(o.text, TOOL_TEXT_LIMIT), pictureCount: o.pictures?.length ?? 0 });
            },
          });
          ctx.progress('turn.ended', { ok: true });
          return { text: reply, tools, pictures: pictures.slice(-6) };
        } catch (e) {
          ctx.progress('turn.ended', { ok: false });
          if (ctx.signal.aborted) throw new HubFailure('cancelled', 'stopped, as asked');
          throw new HubFailure('failed', e instanceof Error ? e.message : String(e));
        }
      },
    },
    {
      method: 'tools',
      about: "the agent's lent tools",
      handler: async () => agent.lentTools().map((t) => ({ name: t.name, description: t.description, parameters: t.parameters })),
    },
    {
      method: 'call',
      about: 'run one lent tool; payload { name, input }',
      handler: async (payload, ctx) => {
        const p = obj(payload);
        if (typeof p.name !== 'string' || !p.name) throw new HubFailure('bad_request', 'call needs { name, input }');
        if (!agent.lentTools().some((t) => t.name === p.name)) throw new HubFailure('bad_request', `${cut(p.name, NAME_LIMIT)} is not a lent tool`);
        const o = await agent.callTool(p.name, p.input ?? {}, ctx.signal);
        if (ctx.signal.aborted) throw new HubFailure('cancelled', 'stopped, as asked');
        return { ok: o.ok, text: o.text, pictures: o.pictures ?? [] };
      },
    },
    {
      method: 'history',
      about: "the agent's conversation; payload { last?, pictures? }",
      handler: async (payload) => {
        const p = obj(payload);
        const withPictures = p.pictures === true;
        let lines = agent
          .history()
          .filter((l) => !l.event)
          .map((l) => {
            const out: Record<string, unknown> = { role: l.role, text: l.text };
            if (l.role === 'user' && l.from) out.from = cut(l.from, NAME_LIMIT);
            if (l.role === 'tool') Object.assign(out, { tool: cut(l.tool ?? '', NAME_LIMIT), ok: l.ok ?? true, detail: cut(l.detail ?? '', DETAIL_LIMIT) });
            if (withPictures && l.images?.length) out.images = l.images;
            return out;
          });
        if (typeof p.last === 'number' && p.last >= 0) lines = p.last === 0 ? [] : lines.slice(-Math.floor(p.last));
        return { lines };
      },
    },
  ];
}
