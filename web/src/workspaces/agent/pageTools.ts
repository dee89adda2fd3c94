// Tools that run in the page for an agent's turn: the page's own command
// runner and, in a plugin's chat, the tools the plugin's pages lend.
import { BackgroundJobs, runCommand, type RunCommandArgs } from './runCommand';
import { callLentTool, lentBy } from '../../services/plugins/lending';
import { conversation } from './store';
import type { TurnEvent } from './stream';
import { sendToolResult } from '../../platform/api/claude';

export const PAGE_TOOLS = [
  {
    name: 'run_command',
    description: 'Run a command in the open project (a bare command line runs through bash -lc). With background true it keeps running and its output arrives as a new message.',
    input_schema: {
      type: 'object',
      properties: {
        command: { type: 'string' },
        args: { type: 'array', items: { type: 'string' } },
        cwd: { type: 'string' },
        timeout_ms: { type: 'number' },
        background: { type: 'boolean' },
      },
      required: ['command'],
    },
  },
];

const jobs = new Map<string, BackgroundJobs>();

function jobsOf(conversationId: string, deliver: (message: string) => void): BackgroundJobs {
  let j = jobs.get(conversationId);
  if (!j) {
    j = new BackgroundJobs(deliver);
    jobs.set(conversationId, j);
  }
  return j;
}

/** Ends the conversation's background commands. */
export function endJobs(conversationId: string): void {
  jobs.get(conversationId)?.killAll();
  jobs.delete(conversationId);
}

async function runPageTool(conversationId: string, name: string, input: unknown, deliver: (message: string) => void): Promise<unknown> {
  if (name !== 'run_command') throw new Error('the page has no tool by that name');
  const a = (input && typeof input === 'object' ? input : {}) as RunCommandArgs;
  if (typeof a.command !== 'string') throw new Error('`command` must be a string');
  if (a.background) return jobsOf(conversationId, deliver).start(a);
  return runCommand(a).result;
}

/** The tools a plugin's pages lend to its assistant chat, as the turn declares them (the page's own names win). */
export function chatTools(plugin: string | undefined) {
  if (!plugin) return [];
  return lentBy(plugin, 'chat')
    .filter((t) => !PAGE_TOOLS.some((p) => p.name === t.name))
    .map((t) => ({ name: t.name, description: t.description, input_schema: t.parameters }));
}

/** Runs the tool a turn asked the page for and posts its result; `deliver` takes a background command's later report. */
export async function answerToolCall(conversationId: string, event: TurnEvent, deliver: (message: string) => void): Promise<void> {
  const name = String(event.name);
  const channel = event.channel;
  const callId = event.call_id;
  const input = event.input ?? event.arguments ?? {};
  const plugin = conversation(conversationId)?.plugin;
  let output: string;
  let isError = false;
  if (plugin && !PAGE_TOOLS.some((p) => p.name === name)) {
    // a lent tool: its page answers (or the wait, or the closed page, does)
    ({ output, isError } = await callLentTool(plugin, name, input, 'chat'));
  } else {
    try {
      output = JSON.stringify(await runPageTool(conversationId, name, input, deliver));
    } catch (error) {
      output = `${name} failed: ${error instanceof Error ? error.message : String(error)}`;
      isError = true;
    }
  }
  try {
    await sendToolResult({ channel, call_id: callId, output, is_error: isError });
  } catch (error) {
    console.warn(`the result of ${name} was not delivered: ${error instanceof Error ? error.message : String(error)}`);
  }
}
