// Seating a model for an agent: the server's command-line agent (a runner)
// or a custom model on the remote service, or the sentence why there is none.
import { isRunner, type ModelChoice, type ModelsState } from '../../../services/models/choice';
import type { Seat } from './turn';

/** The seat a listed model gives. */
export function seatOf(model: { provider: string; id: string; label?: string }): Seat {
  if (isRunner(model.provider)) {
    return { runner: { provider: model.provider, label: model.provider === 'claude_code' ? 'Claude Code' : (model.label ?? model.provider), model: model.id } };
  }
  return { custom_model: { provider: model.provider, id: model.id } };
}

/** A seat for `label` ("The Studio agent") on the picked model; a string is the refusal. */
export function seatFor(label: string, choice: ModelChoice | null, models: ModelsState, needs: { tools?: boolean } = {}): Seat | string {
  if (!choice) return `${label} needs a model: pick one in the model picker.`;
  const listed = models.list.find((m) => m.provider === choice.provider && m.id === choice.id);
  if (!listed) {
    if (models.status === 'loading' || models.status === 'idle') return `${label} is waiting for the model list: "${choice.id}" is still loading. Try again in a moment.`;
    return `${label} can't run on "${choice.id}": it is not in the model list right now. Pick another model.`;
  }
  if (needs.tools && listed.tools === false) return `${label} needs a model that can use tools, and "${listed.label ?? listed.id}" can't. Pick another model.`;
  return seatOf(listed);
}
