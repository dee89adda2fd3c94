// Reads the page cannot do without: the read after a change it heard of (the
// only one that would bring the change), or one whose failure would be
// taken as "none" and written over. A failed one is tried again.

/** Waits between the attempts (the last one ends them). */
export const READ_AGAIN_WAITS_MS: readonly number[] = [500, 1000, 2000, 4000, 8000];

export interface RetryOptions {
  waitsMs?: readonly number[];
  /** A later read took over: this one's failure is final. */
  superseded?: () => boolean;
  /** Whether a failure may change when asked again (false: an answer that will not). */
  retryable?: (error: unknown) => boolean;
}

/** `read` until it succeeds, waiting `waitsMs[i]` after the i-th failure; the last failure is thrown. */
export async function readWithRetries<T>(read: () => Promise<T>, options: RetryOptions = {}): Promise<T> {
  const { waitsMs = READ_AGAIN_WAITS_MS, superseded = () => false, retryable = () => true } = options;
  for (let attempt = 0; ; attempt += 1) {
    try {
      return await read();
    } catch (error) {
      if (attempt >= waitsMs.length || superseded() || !retryable(error)) throw error;
      await new Promise((resolve) => setTimeout(resolve, waitsMs[attempt]));
      if (superseded()) throw error;
    }
  }
}
