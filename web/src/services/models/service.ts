// Where a model's turns run: Claude Code and the agents over ACP run on this
// machine (the server's command-line agent); every other provider's turns —
// the custom models and the connected providers' models — go to the Quorvane
// service. The pickers, the failure texts and Settings → Privacy say so.
import { isRunner } from './choice';

/** Whether the provider's turns are sent to the Quorvane service. */
export const runsOnService = (provider: string): boolean => !isRunner(provider);

/** What a picker entry of such a model carries. */
export const SERVICE_MARK = ' — Quorvane service';

export const SERVICE_UNREACHABLE = "The Quorvane service cannot be reached — this model's turns run there; Claude Code and the ACP agents run on this machine";

/** What such a turn sends, whatever the privacy switches say. */
export const SERVICE_TURNS_SEND =
  "The turns of a model that runs on the Quorvane service (a custom model, or a connected provider's model) send the message, the earlier turns, your instructions, the names and descriptions of your custom and MCP tools (and what those tools answer when the model calls them), the project's folder path and the custom model's endpoint to the service, whatever these switches say; a custom model's key stays on this machine, and the studio adds it to the calls it carries to that endpoint.";

/** The picker's text of a model: its label, marked when its turns go to the service. */
export function pickerLabel(model: { provider: string; id: string; label?: string }, label = model.label ?? model.id): string {
  return runsOnService(model.provider) ? `${label}${SERVICE_MARK}` : label;
}

/** A request the network never delivered (the browsers' wordings of a failed fetch). */
export const isNetworkFailure = (text: string): boolean => /Failed to fetch|Load failed|NetworkError/i.test(text);

/** A failed turn of a model that runs on the service: unreached, it says where the turn was going. */
export function serviceTurnFailure(text: string): string {
  return isNetworkFailure(text) ? `${SERVICE_UNREACHABLE}. (${text})` : text;
}
