// Reads the page makes after a change it heard of: a read that fails is the
// only one that would have brought the change, so it is tried again.

/** Waits between the attempts of a read the page cannot do without (the last one ends them). */
export const READ_AGAIN_WAITS_MS: readonly number[] = [500, 1000, 2000, 4000, 8000];

/**
 * `read` until it succeeds, waiting `waitsMs[i]` after the i-th failure; the last failure is
 * thrown, as is a failure once `superseded` says a later read took over.
 */
export async function readWithRetries<T>(read: () => Promise<T>, waitsMs: readonly number[] = READ_AGAIN_WAITS_MS, superseded: () => boolean = () => false): Promise<T> {
  for (let attempt = 0; ; attempt += 1) {
    try {
      return await read();
    } catch (error) {
      if (attempt >= waitsMs.length || superseded()) throw error;
      await new Promise((resolve) => setTimeout(resolve, waitsMs[attempt]));
      if (superseded()) throw error;
    }
  }
}
