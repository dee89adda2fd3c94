// Tools a plugin's page lends to its assistant: one lending per page, calls
// sent to the page as "host:chat-tool" and settled by `answerChatTool`, by a
// 30-second limit, by the page closing, or by the turn that asked stopping.

/** A tool as a plugin's page lends it (checked by the plugin protocol before it gets here). */
export interface LentTool {
  name: string;
  description: string;
  parameters: Record<string, unknown>;
  sight: boolean;
  prelude?: Record<string, unknown>;
}

const WAIT_MS = 30_000;
const ANSWER_CUT = 20_000;

export interface ToolAnswer {
  output: string;
  isError: boolean;
  images?: unknown[];
}

interface Lending {
  pluginId: string;
  pageId: string;
  purpose: string;
  tools: LentTool[];
  send: (callId: string, name: string, input: unknown) => void;
}

interface Pending {
  pluginId: string;
  pageId: string;
  name: string;
  settle: (answer: ToolAnswer) => void;
}

const lendings = new Map<string, Lending>();
const pending = new Map<string, Pending>();
let serial = 0;

/** A page's lending for one purpose replaces its earlier one for that purpose only. */
export function lend(lending: Lending): string[] {
  const key = `${lending.pageId}\u0000${lending.purpose}`;
  if (!lending.tools.length) lendings.delete(key);
  else lendings.set(key, lending);
  return lending.tools.map((t) => t.name);
}

/** The plugin's lent tools; with a purpose, only those lent for it ("chat" or "agent"). */
export function lentBy(pluginId: string, purpose?: string): LentTool[] {
  return [...lendings.values()].filter((l) => l.pluginId === pluginId && (purpose === undefined || l.purpose === purpose)).flatMap((l) => l.tools);
}

/**
 * Runs a lent tool for the plugin's assistant; always resolves. The turn that asked for it
 * (`turn`) stopping ends the wait at once: the page's later answer is then refused as settled.
 */
export function callLentTool(pluginId: string, name: string, input: unknown, purpose?: string, turn?: AbortSignal): Promise<ToolAnswer> {
  const stopped = { output: `${name} was stopped with the turn before the plugin's page answered.`, isError: true };
  if (turn?.aborted) return Promise.resolve(stopped);
  const lending = [...lendings.values()].find((l) => l.pluginId === pluginId && (purpose === undefined || l.purpose === purpose) && l.tools.some((t) => t.name === name));
  if (!lending) return Promise.resolve({ output: `${name} can't run: the plugin's page is closed. Ask the user to open it, then try again.`, isError: true });
  const callId = `chat-tool-${++serial}`;
  return new Promise<ToolAnswer>((resolve) => {
    const timer = setTimeout(() => settle(callId, { output: `The plugin's page didn't answer ${name} within 30 s.`, isError: true }), WAIT_MS);
    const onStop = () => settle(callId, stopped);
    pending.set(callId, {
      pluginId,
      pageId: lending.pageId,
      name,
      settle: (answer) => {
        clearTimeout(timer);
        turn?.removeEventListener('abort', onStop);
        resolve({ ...answer, output: answer.output.slice(0, ANSWER_CUT) });
      },
    });
    turn?.addEventListener('abort', onStop, { once: true });
    lending.send(callId, name, input);
  });
}

function settle(callId: string, answer: ToolAnswer): boolean {
  const call = pending.get(callId);
  if (!call) return false;
  pending.delete(callId);
  call.settle(answer);
  return true;
}

/** `answerChatTool` from a page: only its own, unsettled calls. */
export function answerFromPage(pluginId: string, pageId: string, callId: string, answer: ToolAnswer): boolean {
  const call = pending.get(callId);
  if (!call || call.pluginId !== pluginId || call.pageId !== pageId) return false;
  return settle(callId, answer);
}

/** A page closed: its tools are withdrawn and its calls settled at once. */
export function pageClosed(pageId: string): void {
  for (const [key, lending] of [...lendings]) if (lending.pageId === pageId) lendings.delete(key);
  for (const [callId, call] of [...pending]) if (call.pageId === pageId) settle(callId, { output: "The plugin's page closed before it answered.", isError: true });
}

/**
 * The context that goes with a line of the conversation: each prelude's non-empty output (an error's
 * text too), as "[name] output". The turn the line is for (`turn`) stopping ends the preludes' waits.
 */
export async function preludeContext(pluginId: string, purpose?: string, turn?: AbortSignal): Promise<{ text: string; images: unknown[] }> {
  const lines: string[] = [];
  const images: unknown[] = [];
  for (const tool of lentBy(pluginId, purpose).filter((t) => t.prelude)) {
    const answer = await callLentTool(pluginId, tool.name, tool.prelude, purpose, turn);
    // an error answer is context too: the assistant learns the tool failed
    if (answer.output.trim()) lines.push(`[${tool.name}] ${answer.output}`);
    if (answer.images?.length) images.push(...answer.images);
  }
  return { text: lines.join('\n'), images };
}
