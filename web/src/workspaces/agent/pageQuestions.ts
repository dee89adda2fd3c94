// Permission questions the page asks itself, for a tool that runs here (the
// page's run_command, a custom tool marked "edits" or "critical" that a
// remote model calls): the same card as an agent's question, answered here
// rather than on the server.
import { addItem, newId } from './store';

/** The channel of the questions the page asks itself. */
export const PAGE_CHANNEL = 'page';

const waiting = new Map<string, (allow: boolean) => void>();

/** Asks the user; resolves with the answer (false when the question closes unanswered). */
export function askHere(conversationId: string, name: string, permissionClass: string, input: unknown): Promise<boolean> {
  const id = newId();
  const answered = new Promise<boolean>((resolve) => waiting.set(id, resolve));
  addItem(conversationId, { kind: 'permission', id, channel: PAGE_CHANNEL, requestId: id, name, permissionClass, input: JSON.stringify(input ?? {}), answer: null });
  return answered;
}

/** Gives a page question its answer; false when no such question waits. */
export function answerHere(itemId: string, allow: boolean): boolean {
  const resolve = waiting.get(itemId);
  if (!resolve) return false;
  waiting.delete(itemId);
  resolve(allow);
  return true;
}
