// The Studio's side of the studio tools: every StudioToolRequested on the
// server's event stream is carried out here and answered under its id. A
// request this window cannot carry out is answered at once, with why. With
// several windows open, only the one whose turn it is answers (turn.ts): two
// answers would open a picture twice and tell the agent the second's failure.
import { on } from '../../platform/bus';
import type { PageEvent } from '../../platform/serverEvents';
import { readRequest, type StudioAnswer, type StudioRequest } from './request';
import { answerStudioTool } from '../../platform/api/studioTools';
import { logFailure } from '../../services/failures';
import { agentWorksIn } from '../../services/actions';
import { hasTurn, takeTurns } from './turn';

export async function carryOut(request: StudioRequest): Promise<StudioAnswer> {
  try {
    // the editors behind the tools load with the first request, not with the page
    const { STUDIO_TOOLS, STUDIO_TOOL_EDITORS } = await import('./tools');
    const tool = STUDIO_TOOLS[request.name];
    if (!tool) return { output: `This Studio window cannot carry out ${request.name}.`, is_error: true };
    const editor = STUDIO_TOOL_EDITORS[request.name];
    if (editor) agentWorksIn(editor);
    return { output: await tool(request.input, request), is_error: false };
  } catch (e) {
    return { output: e instanceof Error ? e.message : String(e), is_error: true };
  }
}

const seen = new Set<string>();

async function answer(request: StudioRequest): Promise<void> {
  // A reconnected stream may hand the same request over again: one answer each.
  if (seen.has(request.id) || !(await hasTurn()) || seen.has(request.id)) return;
  seen.add(request.id);
  const result = await carryOut(request);
  // nothing here can do more than say so
  await answerStudioTool(request.id, result).catch(logFailure('studio tools: an answer was not delivered'));
}

let started = false;

export function answerStudioTools(): void {
  if (started) return;
  started = true;
  takeTurns();
  on('server:other', (event) => {
    const e = event as PageEvent;
    if (e.kind !== 'other' || e.type !== 'StudioToolRequested') return;
    const request = readRequest(e.payload);
    if (request) void answer(request);
  });
}
