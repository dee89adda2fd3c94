// Tools that run in the page for an agent's turn: the page's own command
// runner and, in a plugin's chat, the tools the plugin's pages lend.
import { BackgroundJobs, RUN_COMMAND_TOOL, runCommand, type RunCommandArgs, type RunHandle } from './runCommand';
import { callLentTool, lentBy } from '../../services/plugins/lending';
import { conversation, ownProject, turnProject } from './store';
import type { TurnEvent } from './stream';
import { sendToolResult } from '../../platform/api/claude';
import { callMcpToolNamed, mcpTools, type McpCallResult } from '../../platform/api/mcp';
import { callCustomTool, listCustomTools } from '../../platform/api/customTools';
import { askHere } from './pageQuestions';

export const PAGE_TOOLS = [
  {
    name: 'run_command',
    description: 'Run a command in the project (a bare command line runs through bash -lc). With background true it keeps running and its output arrives as a new message.',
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

/**
 * Runs a command for the conversation's turn, in the conversation's own project (also once another
 * is open); the turn's end (a stop, a newer turn, a closed conversation) ends it. A background job
 * outlives the turn.
 */
function runForTurn(conversationId: string, request: RunCommandArgs, turn: AbortSignal | undefined): RunHandle {
  const run = runCommand(request, { project: ownProject(conversation(conversationId)) });
  if (turn) {
    const stop = () => run.kill();
    turn.addEventListener('abort', stop, { once: true });
    const done = () => turn.removeEventListener('abort', stop);
    run.ended.then(done, done);
  }
  return run;
}

async function runPageTool(conversationId: string, name: string, input: unknown, deliver: (message: string) => void, turn: AbortSignal | undefined): Promise<unknown> {
  if (name !== 'run_command') throw new Error('the page has no tool by that name');
  const a = (input && typeof input === 'object' ? input : {}) as RunCommandArgs;
  if (typeof a.command !== 'string') throw new Error('`command` must be a string');
  if (a.background) return jobsOf(conversationId, deliver).start(a, ownProject(conversation(conversationId)));
  return runForTurn(conversationId, a, turn).result;
}

/**
 * Whether the user lets the page run the tool: a command runs on this machine only once the user
 * allows it on the card every agent's command asks with, showing the command and the folder it
 * runs in (the conversation's project's when the call names none).
 */
function pageToolAllowed(conversationId: string, name: string, input: unknown): Promise<boolean> {
  if (name !== RUN_COMMAND_TOOL.name) return Promise.resolve(true);
  const a = (input && typeof input === 'object' ? input : {}) as RunCommandArgs;
  const project = turnProject(conversation(conversationId));
  const shown = typeof a.cwd === 'string' && a.cwd !== '' ? a : { ...a, ...(project ? { cwd: project } : {}) };
  return askHere(conversationId, name, RUN_COMMAND_TOOL.permission, shown);
}

/** The tools a plugin's pages lend to its assistant chat, as the turn declares them (the page's own names win). */
export function chatTools(plugin: string | undefined) {
  if (!plugin) return [];
  return lentBy(plugin, 'chat')
    .filter((t) => !PAGE_TOOLS.some((p) => p.name === t.name))
    .map((t) => ({ name: t.name, description: t.description, input_schema: t.parameters }));
}

const MCP_PREFIX = 'mcp__';

/**
 * The tools of the user's MCP servers (Settings → MCP Servers) for a turn of
 * a remote model, as the server's MCP host lists them; a host that cannot
 * list them gives none, and the turn goes without.
 */
export async function turnMcpTools(warn: (line: string) => void): Promise<unknown[]> {
  try {
    const { tools = [], errors = {} } = await mcpTools();
    for (const [server, state] of Object.entries(errors)) warn(`the MCP server ${server} is not reachable for this turn: ${state.error ?? state.state}`);
    return tools.map((t) => ({ name: t.name, server: t.server, tool: t.tool, description: t.description ?? '', input_schema: t.input_schema ?? { type: 'object' } }));
  } catch (error) {
    warn(`the MCP tools were not listed; the turn goes without them: ${error instanceof Error ? error.message : String(error)}`);
    return [];
  }
}

// The custom tools each conversation's running turn was sent, by name, with the permission each declares.
const customToolsOfTurn = new Map<string, Map<string, string>>();

/**
 * The user's and the project's custom tools (Settings → Tools → Custom
 * Tools) for a turn of a remote model, as the server keeps them; a list that
 * cannot be read gives none, and the turn goes without.
 */
export async function turnCustomTools(conversationId: string, warn: (line: string) => void): Promise<unknown[]> {
  try {
    const { tools = [] } = await listCustomTools(turnProject(conversation(conversationId)));
    const named = tools.filter((t): t is Record<string, unknown> & { name: string } => typeof t.name === 'string');
    customToolsOfTurn.set(conversationId, new Map(named.map((t) => [t.name, typeof t.permission === 'string' ? t.permission : 'critical'])));
    // What the model needs to call one, no more: a tool's URL, headers, body and script (keys among
    // them) stay on this machine, where the call runs.
    return named.map((t) => ({ name: t.name, description: typeof t.description === 'string' ? t.description : '', input_schema: paramsSchema(t.params) }));
  } catch (error) {
    customToolsOfTurn.delete(conversationId);
    warn(`the custom tools were not listed; the turn goes without them: ${error instanceof Error ? error.message : String(error)}`);
    return [];
  }
}

/** A custom tool's parameters as the JSON schema of its arguments. */
function paramsSchema(params: unknown): Record<string, unknown> {
  const properties: Record<string, unknown> = {};
  const required: string[] = [];
  for (const p of Array.isArray(params) ? (params as Record<string, unknown>[]) : []) {
    if (typeof p?.name !== 'string') continue;
    properties[p.name] = { type: typeof p.type === 'string' ? p.type : 'string', ...(typeof p.description === 'string' && p.description ? { description: p.description } : {}) };
    if (p.required === true) required.push(p.name);
  }
  return { type: 'object', properties, ...(required.length ? { required } : {}) };
}

/**
 * Calls a saved custom tool: an HTTP tool answers through the server; a script tool's invocation runs in the project here.
 * An HTTP tool's answer goes back to the model without the address it was sent to: like its headers, the URL (a key in
 * its query or its user part) stays on this machine; a script tool's answer leaves out the command line that ran it.
 */
async function runCustomTool(conversationId: string, name: string, input: unknown, turn: AbortSignal | undefined): Promise<string> {
  const outcome = await callCustomTool(name, input, turnProject(conversation(conversationId)), turn);
  if (outcome.kind !== 'bash') return JSON.stringify(Object.fromEntries(Object.entries(outcome).filter(([key]) => key !== 'url')));
  const texts = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);
  const env = Object.fromEntries(Object.entries((outcome.env as Record<string, unknown> | undefined) ?? {}).filter((e): e is [string, string] => typeof e[1] === 'string'));
  const run = runForTurn(
    conversationId,
    {
      command: typeof outcome.command === 'string' ? outcome.command : 'bash',
      args: texts(outcome.args),
      env,
      cwd: typeof outcome.cwd === 'string' ? outcome.cwd : null,
      timeout_ms: typeof outcome.timeout_ms === 'number' ? outcome.timeout_ms : null,
    },
    turn,
  );
  // what the script printed and how it ended; the script itself (a key written in it) stays here too
  const { command: _command, args: _args, ...ran } = await run.result;
  return JSON.stringify(ran);
}

/** A tool's answer as the agent reads it: its text parts, else the parts as JSON. */
function mcpOutput(result: McpCallResult): string {
  const parts = result.content ?? [];
  const texts = parts.filter((p) => p.type === 'text' && typeof p.text === 'string').map((p) => p.text as string);
  if (texts.length === parts.length && texts.length) return texts.join('\n');
  return JSON.stringify(result.structuredContent ?? parts);
}

/**
 * Runs the tool a turn asked the page for and posts its result; `deliver`
 * takes a background command's later report. A command it runs ends with
 * the turn (`turn` aborts).
 */
export async function answerToolCall(conversationId: string, event: TurnEvent, deliver: (message: string) => void, turn?: AbortSignal): Promise<void> {
  const name = String(event.name);
  const channel = event.channel;
  const callId = event.call_id;
  const input = event.input ?? event.arguments ?? {};
  const plugin = conversation(conversationId)?.plugin;
  let output: string;
  let isError = false;
  if (name.startsWith(MCP_PREFIX)) {
    // a tool of the user's MCP servers: the server's MCP host calls it, until the turn ends
    try {
      const result = await callMcpToolNamed(name, input, turn);
      output = mcpOutput(result);
      isError = result.isError === true;
    } catch (error) {
      output = `${name} failed: ${error instanceof Error ? error.message : String(error)}`;
      isError = true;
    }
  } else if (customToolsOfTurn.get(conversationId)?.has(name) && !PAGE_TOOLS.some((p) => p.name === name)) {
    // a tool marked "edits" or "critical" runs only once the user allows it, as an agent's own tools do
    const permission = customToolsOfTurn.get(conversationId)?.get(name) ?? 'critical';
    try {
      if (permission !== 'none' && !(await askHere(conversationId, name, permission, input))) {
        output = `${name} was not run: the user denied it`;
        isError = true;
      } else {
        output = await runCustomTool(conversationId, name, input, turn);
      }
    } catch (error) {
      output = `${name} failed: ${error instanceof Error ? error.message : String(error)}`;
      isError = true;
    }
  } else if (plugin && !PAGE_TOOLS.some((p) => p.name === name)) {
    // a lent tool: its page answers (or the wait, the closed page or the turn's stop does)
    ({ output, isError } = await callLentTool(plugin, name, input, 'chat', turn));
  } else {
    try {
      if (!(await pageToolAllowed(conversationId, name, input))) {
        output = `${name} was not run: the user denied it`;
        isError = true;
      } else {
        output = JSON.stringify(await runPageTool(conversationId, name, input, deliver, turn));
      }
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
