// Turns of the Studio agent and of plugin agents: a door turn through the
// server's command-line agent, or a custom-model turn on the remote service.
// Network access is injected so the routing can be tested without a page.
import { TurnStreamReader, type TurnEvent } from '../stream';
import { doorPrompt, localTimeText, pictureData, PICTURE_ONLY, type WireLine } from './shape';
import { CLAUDE_QUERY_PATH, CLAUDE_TOOL_RESULT_PATH } from '../../../platform/api/paths';
import { logFailure } from '../../../base/logOnce';

export interface ToolDeclaration {
  name: string;
  description: string;
  input_schema: Record<string, unknown>;
}

export interface PageToolResult {
  output: unknown;
  summary: string;
  isError?: boolean;
  /** pictures (data addresses) that go with the result */
  images?: string[];
  /** the tool asked the user on a card: the turn's other page tools wait for the answer */
  waitForUser?: boolean;
}

export interface PageTool extends ToolDeclaration {
  /** Answers the tool's output and the short line the conversation shows. */
  run: (input: unknown, signal: AbortSignal) => Promise<PageToolResult>;
}

/** How an agent is named in the texts of its turns. */
export interface AgentNames {
  /** at the start of a sentence */
  name: string;
  /** within a sentence, when it differs ("the Studio agent") */
  within?: string;
}

export const STUDIO_AGENT: AgentNames = { name: 'The Studio agent', within: 'the Studio agent' };

export interface Door {
  /** "/api/v1/studio-agent" or "/api/v1/plugs/{plugin}" */
  path: string;
  kit: unknown;
  instructions?: string;
  /** How a refusal of the door itself reads (the Studio agent's own texts); else its detail or the start failure. */
  refusal?: (res: Response) => Promise<string>;
}

export type Seat = { runner: { provider: string; label?: string; model?: string } } | { custom_model: unknown };

export interface TurnIo {
  /** A call to the remote service with the account token. */
  remote: (path: string, body: unknown, signal: AbortSignal) => Promise<Response>;
  /** POST to the server's own routes. */
  server: (path: string, body: unknown, signal: AbortSignal) => Promise<Response>;
}

export interface TurnView {
  text: (delta: string) => void;
  /** A tool ran; `output` is what the model got back. */
  tool: (name: string, summary: string, isError: boolean, output?: string) => void;
}

interface Kit {
  instruction?: string;
  tools?: ToolDeclaration[];
  steps?: ToolDeclaration & { chain?: unknown };
}

export class TurnFailure extends Error {}

type ToolOutcome = { output: string; summary: string; isError: boolean; images?: string[]; waitForUser?: boolean };

/** The turn's page tools: once one asked the user, the rest wait for the answer. */
class Hands {
  private asked: string | null = null;
  constructor(
    private tools: Map<string, PageTool>,
    private signal: AbortSignal,
  ) {}

  async run(name: string, input: unknown): Promise<ToolOutcome> {
    if (this.asked) {
      const output = `${name} was not run: ${this.asked} put a card in front of the user, and their answer comes next. End the turn now and wait for it.`;
      return { output, summary: `${name}: waits for the user's answer`, isError: true };
    }
    const r = await runPageTool(this.tools.get(name), name, input, this.signal);
    if (r.waitForUser && !r.isError) this.asked = name;
    return r;
  }
}

/** "Couldn't reach {agent}", with the reason when there is one. */
export function unreachable(agent: AgentNames, e: unknown): string {
  const reason = e instanceof Error ? e.message : typeof e === 'string' ? e : '';
  return `Couldn't reach ${agent.within ?? agent.name}${reason ? `: ${reason}` : '.'}`;
}

/** A turn's own refusals pass; anything else thrown (the network) is "Couldn't reach …"; a stop stays a stop. */
async function reaching(agent: AgentNames, signal: AbortSignal, run: () => Promise<void>): Promise<void> {
  try {
    await run();
  } catch (e) {
    if (e instanceof TurnFailure || signal.aborted) throw e;
    throw new TurnFailure(unreachable(agent, e));
  }
}

async function bodyDetail(res: Response): Promise<string | null> {
  try {
    const body = (await res.json()) as { detail?: unknown };
    return typeof body?.detail === 'string' ? body.detail : null;
  } catch {
    return null;
  }
}

async function readStream(res: Response, signal: AbortSignal, onEvent: (e: TurnEvent) => void | Promise<void>): Promise<void> {
  if (!res.body) return;
  const queue: TurnEvent[] = [];
  const reader = new TurnStreamReader((e) => queue.push(e));
  const decoder = new TextDecoder();
  const stream = res.body.getReader();
  const drain = async () => {
    while (queue.length) await onEvent(queue.shift()!);
  };
  for (;;) {
    const { value, done } = await stream.read();
    if (done || signal.aborted) break;
    reader.push(decoder.decode(value, { stream: true }));
    await drain();
  }
  reader.push(decoder.decode());
  reader.end();
  if (!signal.aborted) await drain();
}

function textDelta(e: TurnEvent): string | null {
  if (e.event === 'delta' && (e.stream_type === 'message' || e.stream_type === undefined) && typeof e.content === 'string') return e.content;
  return null;
}

async function runPageTool(tool: PageTool | undefined, name: string, input: unknown, signal: AbortSignal): Promise<ToolOutcome> {
  if (!tool) return { output: `${name} failed: this tool was not declared for the turn`, summary: `${name}: not available`, isError: true };
  try {
    const r = await tool.run(input ?? {}, signal);
    return {
      output: typeof r.output === 'string' ? r.output : JSON.stringify(r.output),
      summary: r.summary,
      isError: r.isError === true,
      ...(r.images?.length ? { images: r.images } : {}),
      ...(r.waitForUser ? { waitForUser: true } : {}),
    };
  } catch (e) {
    const reason = e instanceof Error ? e.message : String(e);
    return { output: `${name} failed: ${reason}`, summary: `${name} failed: ${reason}`, isError: true };
  }
}

/** A door turn: kit from the door, the turn on the server, tool calls routed door → steps → page. */
export async function runDoorTurn(opts: {
  door: Door;
  seat: { provider: string; label?: string; model?: string };
  lines: WireLine[];
  pageTools: PageTool[];
  io: TurnIo;
  view: TurnView;
  signal: AbortSignal;
  /** who is asked, for "Couldn't reach …"; the Studio agent by default */
  agent?: AgentNames;
  now?: Date;
}): Promise<void> {
  const { door, seat, lines, pageTools, io, view, signal } = opts;
  const label = seat.label || 'Claude Code';
  const last = lines[lines.length - 1];
  await reaching(opts.agent ?? STUDIO_AGENT, signal, async () => {
    const kitRes = await io.remote(
      `${door.path}/kit`,
      {
        kit: door.kit,
        ...(door.instructions !== undefined ? { instructions: door.instructions } : {}),
        query: last?.text || PICTURE_ONLY,
        first_turn: lines.length === 1,
        local_time: localTimeText(opts.now ?? new Date()),
        hands: pageTools.map((t) => t.name),
      },
      signal,
    );
    if (!kitRes.ok) throw new TurnFailure(door.refusal ? await door.refusal(kitRes) : ((await bodyDetail(kitRes)) ?? `${label} couldn't start the turn (${kitRes.status}).`));
    const kit = ((await kitRes.json().catch(() => ({}))) ?? {}) as Kit;
    const doorTools = Array.isArray(kit.tools) ? kit.tools.filter((t) => t && typeof t.name === 'string') : [];
    const doorNames = new Set(doorTools.map((t) => t.name));
    const hands = pageTools.filter((t) => !doorNames.has(t.name));
    const steps = kit.steps && typeof kit.steps.name === 'string' ? kit.steps : null;
    const declare = (t: ToolDeclaration) => ({ name: t.name, description: t.description, input_schema: t.input_schema });
    const clientTools = [...doorTools.map(declare), ...hands.map(declare), ...(steps ? [declare(steps)] : [])];

    const images = (last?.images ?? []).map(pictureData).filter((x): x is { mime_type: string; data: string } => x !== null);
    const res = await io.server(
      CLAUDE_QUERY_PATH,
      {
        mode: 'door',
        ...(seat.provider !== 'claude_code' ? { provider: seat.provider } : {}),
        ...(seat.model ? { model: seat.model } : {}),
        system_prompt: kit.instruction ?? '',
        prompt: doorPrompt(lines),
        images,
        client_tools: clientTools,
      },
      signal,
    );
    if (!res.ok) throw new TurnFailure(`${label} couldn't start the turn (${res.status}).`);

    let failed: string | null = null;
    const page = new Hands(new Map(hands.map((t) => [t.name, t])), signal);
    await readStream(res, signal, async (e) => {
      if (failed) return; // an error ended the turn: nothing after it runs
      const delta = textDelta(e);
      if (delta !== null) return view.text(delta);
      if (e.event === 'error' || e.type === 'error') {
        failed = typeof e.message === 'string' && e.message ? e.message : `${label} failed.`;
        return;
      }
      if (e.event !== 'client_tool_call' || typeof e.name !== 'string') return;
      const name = e.name;
      const input = e.input ?? e.arguments ?? {};
      let result: ToolOutcome;
      if (doorNames.has(name)) {
        result = await callDoor(io, door, name, input, signal);
      } else if (steps && name === steps.name) {
        result = await runSteps(input, page, view);
      } else {
        result = await page.run(name, input);
      }
      if (!(steps && name === steps.name)) view.tool(name, result.summary, result.isError, result.output);
      const pictures = (result.images ?? []).map(pictureData).filter((x) => x !== null);
      await io
        .server(
          CLAUDE_TOOL_RESULT_PATH,
          {
            channel: e.channel,
            call_id: e.call_id,
            output: result.output,
            is_error: result.isError,
            ...(pictures.length ? { images: pictures } : {}),
          },
          signal,
        )
        .catch(logFailure("a page tool's result was not delivered; the turn goes on without it"));
    });
    if (failed) throw new TurnFailure(failed);
  });
}

async function callDoor(io: TurnIo, door: Door, name: string, input: unknown, signal: AbortSignal): Promise<ToolOutcome> {
  try {
    const res = await io.remote(`${door.path}/call`, { name, input }, signal);
    if (!res.ok) {
      const text = (await bodyDetail(res)) ?? `${name} failed on the server (${res.status}).`;
      return { output: text, summary: text, isError: true };
    }
    const body = (await res.json()) as { output?: unknown; is_error?: boolean; summary?: string };
    const output = typeof body.output === 'string' ? body.output : JSON.stringify(body.output ?? null);
    return { output, summary: typeof body.summary === 'string' ? body.summary : name, isError: body.is_error === true };
  } catch (e) {
    const reason = e instanceof Error ? e.message : String(e);
    return { output: `${name} failed: ${reason}`, summary: `${name} failed: ${reason}`, isError: true };
  }
}

/** The steps tool: a list of page tool calls run in order; the first failure ends the chain. */
async function runSteps(input: unknown, page: Hands, view: TurnView): Promise<ToolOutcome> {
  const list = (input as { steps?: unknown })?.steps;
  if (!Array.isArray(list)) return { output: 'steps failed: steps must be a list of { tool, input }', summary: 'steps failed', isError: true };
  const outputs: unknown[] = [];
  const images: string[] = [];
  for (const step of list) {
    const name = String((step as { tool?: unknown; name?: unknown })?.tool ?? (step as { name?: unknown })?.name ?? '');
    const r = await page.run(name, (step as { input?: unknown })?.input);
    view.tool(name, r.summary, r.isError, r.output);
    outputs.push({ tool: name, output: r.output, is_error: r.isError });
    images.push(...(r.images ?? []));
    if (r.isError) return { output: JSON.stringify(outputs), summary: r.summary, isError: true, images };
  }
  return { output: JSON.stringify(outputs), summary: `${outputs.length} steps`, isError: false, images };
}

/** Refusal texts of the remote service for an agent's turn, worded by the agent. */
export async function agentRefusal(agent: AgentNames, res: Response): Promise<string> {
  if (res.status === 401) return 'Signed out. Sign in and ask again.';
  if (res.status === 404) return `This Quorvane server doesn't have ${agent.within ?? agent.name} yet.`;
  return (await bodyDetail(res)) ?? `${agent.name}'s server answered ${res.status}.`;
}

/** Refusal texts of the remote service for the Studio agent's own turn. */
export const studioRefusal = (res: Response): Promise<string> => agentRefusal(STUDIO_AGENT, res);

/** A custom-model turn on the remote service; page tools answered on /tool_result. */
export async function runCustomTurn(opts: {
  path: string;
  customModel: unknown;
  lines: WireLine[];
  pageTools: PageTool[];
  io: TurnIo;
  view: TurnView;
  signal: AbortSignal;
  /** whose turn it is, for its refusal texts; the Studio agent by default */
  agent?: AgentNames;
  now?: Date;
}): Promise<void> {
  const { path, lines, pageTools, io, view, signal } = opts;
  const agent = opts.agent ?? STUDIO_AGENT;
  await reaching(agent, signal, async () => {
    const res = await io.remote(
      `${path}/turn`,
      {
        messages: lines,
        custom_model: opts.customModel,
        local_time: localTimeText(opts.now ?? new Date()),
        client_tools: pageTools.map((t) => ({ name: t.name, description: t.description, input_schema: t.input_schema })),
      },
      signal,
    );
    if (!res.ok) throw new TurnFailure(await agentRefusal(agent, res));
    const page = new Hands(new Map(pageTools.map((t) => [t.name, t])), signal);
    let failed: string | null = null;
    await readStream(res, signal, async (e) => {
      if (failed) return; // an error ended the turn: nothing after it runs
      const delta = textDelta(e);
      if (delta !== null) return view.text(delta);
      if (e.event === 'error' || e.type === 'error') {
        failed = typeof e.message === 'string' && e.message ? e.message : typeof e.content === 'string' ? e.content : `${agent.name} failed.`;
        return;
      }
      // a tool the service ran itself ("ran_on" server) is only news to the page; every
      // other one is the page's to answer, a name it did not declare as an error, so the
      // remote turn never waits on a result that does not come
      if (e.event === 'tool_start' && e.ran_on !== 'server' && typeof e.name === 'string') {
        const r = await page.run(e.name, e.input ?? {});
        view.tool(e.name, r.summary, r.isError, r.output);
        await io
          .remote(`${path}/tool_result`, { tool_id: e.tool_id, output: r.output, is_error: r.isError }, signal)
          .catch(logFailure("a page tool's result was not delivered; the turn goes on without it"));
      }
    });
    if (failed) throw new TurnFailure(failed);
  });
}
