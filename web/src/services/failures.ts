// How the page owns up to a failure. A failed write shows one calm card that
// says what failed, with Retry; a failure nobody can act on is logged once.
import { reason } from '../base/reason';
import { closeCard, showCard } from './cards';

/**
 * Runs a write; a failure shows the card `key` ("{what} was not saved", the
 * refusal, Retry), a later success closes it. Answers whether it was written.
 */
export async function tryWrite(key: string, what: string, write: () => Promise<unknown>): Promise<boolean> {
  try {
    await write();
    closeCard(key);
    return true;
  } catch (error) {
    showCard({
      key,
      tone: 'warning',
      title: `${what} was not saved`,
      text: reason(error),
      actions: [{ label: 'Retry', run: () => void tryWrite(key, what, write) }],
    });
    return false;
  }
}

/** Shows the calm failure card: what failed, the refusal, and Retry. */
export function showFailure(key: string, title: string, error: unknown, retry: () => void): void {
  showCard({ key, tone: 'warning', title, text: reason(error), actions: [{ label: 'Retry', run: retry }] });
}

/** Runs an action the user asked for; a failure shows the card `key` with `title` and Retry. */
export async function tryAction(key: string, title: string, action: () => Promise<unknown>): Promise<boolean> {
  try {
    await action();
    closeCard(key);
    return true;
  } catch (error) {
    showFailure(key, title, error, () => void tryAction(key, title, action));
    return false;
  }
}

export { logFailure, logOnce } from '../base/logOnce';
