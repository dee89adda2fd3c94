// A failure that changes nothing anyone can act on is logged, once per page
// load and kind, so the console says it happened without repeating itself.
const logged = new Set<string>();

/** Logs `what` (with the error) the first time only. */
export function logOnce(what: string, error?: unknown): void {
  if (logged.has(what)) return;
  logged.add(what);
  console.warn(what, error ?? '');
}

/** A rejection handler that logs `what` once. */
export function logFailure(what: string): (error: unknown) => void {
  return (error) => logOnce(what, error);
}

/** Settles when `work` has, whatever its outcome (its caller hears of a failure): for queues of work. */
export function settled(work: Promise<unknown>): Promise<void> {
  return Promise.allSettled([work]).then(() => undefined);
}
