// Plugin agents run their turns like the Studio agent, on their own door,
// with a memory ledger per plugin and role. The plugin host drives them
// (open, send, stop, wait, wake) and lends them its tools.
import { MemoryLedgers } from './memory';
import { shapeMessages, type AgentEntry } from './shape';
import { runCustomTurn, runDoorTurn, TurnFailure, type PageTool, type Seat, type TurnIo, type TurnView } from './turn';
import { pluginDoorPath } from '../../../platform/api/paths';
import { logFailure } from '../../../base/logOnce';

export { pluginDoorPath };

export interface PluginAgentSetup {
  pluginId: string;
  role: string;
  label: string;
  kit: unknown;
  instructions?: string;
  /** the page tools of the next turn: what the plugin's page lends right now */
  tools: () => PageTool[];
  io: TurnIo;
  seat: () => Seat | string;
  memoryOn: () => boolean;
  warn?: (text: string) => void;
}

/** One plugin agent: one turn at a time, its conversation and its ledger. */
export class PluginAgentTurns {
  entries: AgentEntry[] = [];
  private running: AbortController | null = null;
  private readonly ledgers: MemoryLedgers;

  constructor(private setup: PluginAgentSetup) {
    this.ledgers = new MemoryLedgers({
      memoryOn: setup.memoryOn,
      seat: async () => {
        const seat = setup.seat();
        if (typeof seat === 'string') return seat;
        return { custom_model: 'custom_model' in seat ? seat.custom_model : null };
      },
      sleep: async (body) => {
        const res = await setup.io.remote(`${pluginDoorPath(setup.pluginId)}/sleep`, body, AbortSignal.timeout(60_000));
        if (!res.ok) throw new Error(`the memory pass answered ${res.status}`);
        return (await res.json().catch(() => ({}))) as { held?: boolean };
      },
      warn: setup.warn,
    });
  }

  busy(): boolean {
    return this.running !== null;
  }

  stop(): void {
    this.running?.abort();
    this.running = null;
  }

  /** Runs one turn with the line; answers the agent's reply. The tools it used stay in `entries`. */
  async turn(line: AgentEntry, view: TurnView, outer?: AbortSignal): Promise<string> {
    if (this.running) throw new TurnFailure(`${this.setup.label} is in the middle of a turn.`);
    if (!line.text.trim() && !line.images?.length) throw new TurnFailure('An empty message is not sent.');
    const seat = this.setup.seat();
    if (typeof seat === 'string') throw new TurnFailure(seat);
    const controller = new AbortController();
    if (outer?.aborted) controller.abort();
    outer?.addEventListener('abort', () => controller.abort(), { once: true });
    this.running = controller;
    const lines = shapeMessages([...this.entries, line]);
    this.entries.push(line);
    let reply = '';
    const watch: TurnView = {
      text: (d) => {
        reply += d;
        view.text(d);
      },
      tool: (name, summary, isError, output) => {
        this.entries.push({ role: 'assistant', text: '', action: { tool: name, text: summary, ok: !isError, ...(output !== undefined ? { output } : {}) } });
        view.tool(name, summary, isError, output);
      },
    };
    try {
      const tools = this.setup.tools();
      const door = { path: pluginDoorPath(this.setup.pluginId), kit: this.setup.kit, instructions: this.setup.instructions };
      const agent = { name: this.setup.label };
      if ('runner' in seat) await runDoorTurn({ door, seat: seat.runner, lines, pageTools: tools, io: this.setup.io, view: watch, signal: controller.signal, agent });
      else await runCustomTurn({ path: door.path, customModel: seat.custom_model, lines, pageTools: tools, io: this.setup.io, view: watch, signal: controller.signal, agent });
      if (controller.signal.aborted) throw new DOMException('stopped', 'AbortError');
      this.entries.push({ role: 'assistant', text: reply });
      void this.ledgers.pass(`${this.setup.pluginId}\u0000${this.setup.role}`, this.entries).catch(logFailure('plugin agent: a memory pass failed'));
      return reply;
    } catch (e) {
      if (!controller.signal.aborted) this.entries.push({ role: 'assistant', text: e instanceof Error ? e.message : String(e), error: true });
      throw e;
    } finally {
      if (this.running === controller) this.running = null;
    }
  }
}
