// The flow composer's commands, with the run's channel: stop does nothing
// until the run's id is known, and messages after close are dropped.
import { composerCall, newChannel } from '../platform/commands';
import { account } from '../net/account';
import { api } from '../net/http';

export interface FlowRunOptions {
  definition: unknown;
  input: string;
  workspaceRoot?: string | null;
  memory?: { token: string; sleepModel?: string; projectPath: string };
  bridged?: Record<string, { base_url: string; api_key: string; model_id: string }>;
  onEvent: (event: unknown) => void;
}

export class FlowRun {
  private id: string | null = null;
  private closed = false;

  get runId(): string | null {
    return this.id;
  }

  /** Called by `startFlowRun` once the desktop app has answered. */
  attach(id: string): void {
    this.id = id;
  }

  deliver(message: unknown, handler: (event: unknown) => void): void {
    if (!this.closed) handler(message);
  }

  stop(): void {
    if (this.closed) return;
    // Before the id is known there is nothing to name.
    if (this.id === null) return;
    void composerCall('composer_stop_flow_run', { runId: this.id }).catch(() => {});
  }

  close(): void {
    this.closed = true;
  }
}

/** The relay lane: the server-kept UI flag, else the local switch. */
export async function relayArmed(): Promise<boolean> {
  try {
    const value = await api.get<unknown>('/api/ui-state/dev.relayFlows');
    if (typeof value === 'boolean') return value;
  } catch {
    // fall through to the local switch
  }
  try {
    return localStorage.getItem('quorvane.relay-flows') === '1';
  } catch {
    return false;
  }
}

export async function startFlowRun(options: FlowRunOptions): Promise<FlowRun> {
  const run = new FlowRun();
  const channel = newChannel();
  channel.onmessage = (message) => run.deliver(message, options.onEvent);
  const args: Record<string, unknown> = { definition: options.definition, input: options.input, onEvent: channel, bridged: options.bridged ?? {} };
  if (options.workspaceRoot) args.workspaceRoot = options.workspaceRoot;
  if (options.memory) args.memory = options.memory;
  if (await relayArmed()) {
    const token = await account.ensureToken().catch(() => null);
    if (token && options.workspaceRoot) args.relay = { token, workspaceRoot: options.workspaceRoot };
    else console.warn('relay lane armed without a signed-in account; the flow runs in-process');
  }
  const id = await composerCall<string>('composer_start_flow_run', args);
  run.attach(String(id));
  return run;
}
