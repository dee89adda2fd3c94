// The flow composer's commands, with the run's channel: a stop asked before
// the run's id is known is sent with the id, and messages after close are
// dropped.
import { composerCall, newChannel } from '../platform/commands';
import { account } from '../platform/account';
import { readUiState } from '../platform/api/userState';
import { logFailure, logOnce } from './failures';
import { bridgeBinding } from '../platform/api/providers';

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
  private stopAsked = false;

  get runId(): string | null {
    return this.id;
  }

  /** Whether stop was asked (before or after the id was known). */
  get stopped(): boolean {
    return this.stopAsked;
  }

  /** Called by `startFlowRun` once the desktop app has answered. */
  attach(id: string): void {
    this.id = id;
    // Stop was pressed while the desktop was still starting the run.
    if (this.stopAsked) this.sendStop();
  }

  deliver(message: unknown, handler: (event: unknown) => void): void {
    if (!this.closed) handler(message);
  }

  stop(): void {
    if (this.closed || this.stopAsked) return;
    this.stopAsked = true;
    // Before the id is known there is nothing to name: the stop goes with the id.
    if (this.id !== null) this.sendStop();
  }

  private sendStop(): void {
    // a run that did not hear the stop ends on its own; its events still close it
    void composerCall('composer_stop_flow_run', { runId: this.id }).catch(logFailure('composer: a run was not told to stop'));
  }

  close(): void {
    this.closed = true;
  }
}

/** The relay lane: the server-kept UI flag, else the local switch. */
export async function relayArmed(): Promise<boolean> {
  try {
    const value = await readUiState('dev.relayFlows');
    if (typeof value === 'boolean') return value;
  } catch (error) {
    // fall through to the local switch
    logOnce('composer: the relay flag was not read; the local switch decides', error);
  }
  try {
    return localStorage.getItem('quorvane.relay-flows') === '1';
  } catch {
    return false;
  }
}

/**
 * Starts a background run and answers its handle at once; the run's id
 * arrives with `started`. Events come on the channel until the run is closed.
 */
export function startFlowRun(options: FlowRunOptions): { run: FlowRun; started: Promise<string> } {
  const run = new FlowRun();
  const started = (async () => {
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
    const id = String(await composerCall<string>('composer_start_flow_run', args));
    run.attach(id);
    return id;
  })();
  return { run, started };
}

/** The bridged models' bindings, by model id; a model without one is left out. */
export async function bridgedBindings(modelIds: string[]): Promise<Record<string, { base_url: string; api_key: string; model_id: string }>> {
  const out: Record<string, { base_url: string; api_key: string; model_id: string }> = {};
  for (const id of new Set(modelIds)) {
    if (!id.startsWith('claude_code:') && !id.startsWith('acp:codex:')) continue;
    try {
      out[id] = await bridgeBinding(id);
    } catch (error) {
      // no binding: the run goes without it
      logOnce(`composer: no bridge binding for ${id}; the run goes without it`, error);
    }
  }
  return out;
}

// The composer's other commands, as the canvas calls them.
export const composer = {
  listComponents: () => composerCall<unknown[]>('composer_list_components'),
  listFlows: () => composerCall<{ id: string; name: string; description: string; updatedAt: string; valid: boolean; error: string | null }[]>('composer_list_flows'),
  getFlow: (id: string) => composerCall<unknown>('composer_get_flow', { id }),
  saveFlow: (id: string, definition: unknown) => composerCall<unknown>('composer_save_flow', { id, definition }),
  deleteFlow: (id: string) => composerCall<void>('composer_delete_flow', { id }),
  autosave: (definition: unknown) => composerCall<void>('composer_autosave_flow', { definition }),
  getAutosave: () => composerCall<unknown | null>('composer_get_autosave'),
  newConversation: (flowId: string) => composerCall<void>('composer_new_conversation', { flowId }),
};
