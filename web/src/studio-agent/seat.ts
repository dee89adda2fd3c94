// Seating a model for an agent: the server's command-line agent (a runner)
// or a custom model on the remote service, or the sentence why there is none.
import type { ModelChoice, ModelsState } from '../agent/choice';
import type { Seat } from './turn';

export const isRunner = (m: { provider: string }): boolean => m.provider === 'claude_code' || m.provider.startsWith('acp:');

/** A seat for `label` ("The Studio agent") on the picked model; a string is the refusal. */
export function seatFor(label: string, choice: ModelChoice | null, models: ModelsState, needs: { tools?: boolean } = {}): Seat | string {
  if (!choice) return `${label} needs a model: pick one in the model picker.`;
  const listed = models.list.find((m) => m.provider === choice.provider && m.id === choice.id);
  if (!listed) {
    if (models.status === 'loading' || models.status === 'idle') return `${label} is waiting for the model list: "${choice.id}" is still loading. Try again in a moment.`;
    return `${label} can't run on "${choice.id}": it is not in the model list right now. Pick another model.`;
  }
  if (needs.tools && listed.tools === false) return `${label} needs a model that can use tools, and "${listed.label ?? listed.id}" can't. Pick another model.`;
  if (isRunner(listed)) {
    return { runner: { provider: listed.provider, label: listed.provider === 'claude_code' ? 'Claude Code' : (listed.label ?? listed.provider), model: listed.id } };
  }
  return { custom_model: { provider: listed.provider, id: listed.id } };
}
