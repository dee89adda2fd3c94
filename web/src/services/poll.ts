// Following a job on the server (an image render, a video export) by
// polling: the reducer decides what each answer means, the driver asks again
// after a growing wait until the job settles or the view lets go.
//
// A failed read is not the job's failure: the server may be busy for a
// moment. Only `MISSES_ALLOWED` failed reads in a row end the following, with
// the last read's sentence; a refusal that names the job gone (404) ends it at once.

export const MISSES_ALLOWED = 3;
export const FIRST_WAIT_MS = 500;
export const LONGEST_WAIT_MS = 3000;

/** What one answer of the job says about it. */
export type JobReading<T> = { phase: 'running'; value: T } | { phase: 'done'; value: T } | { phase: 'failed'; value: T; error: string };

export type PollState<T> =
  { phase: 'running'; value: T | null; misses: number; wait: number } | { phase: 'done'; value: T } | { phase: 'failed'; value: T | null; error: string } | { phase: 'stopped'; value: T | null };

export type PollEvent<T> = { kind: 'answer'; reading: JobReading<T> } | { kind: 'miss'; error: string; gone: boolean } | { kind: 'stop' };

export function pollStart<T>(): PollState<T> {
  return { phase: 'running', value: null, misses: 0, wait: FIRST_WAIT_MS };
}

export function settled<T>(state: PollState<T>): boolean {
  return state.phase !== 'running';
}

/** The next state; a settled job stays as it is whatever comes late. */
export function pollStep<T>(state: PollState<T>, event: PollEvent<T>): PollState<T> {
  if (state.phase !== 'running') return state;
  switch (event.kind) {
    case 'stop':
      return { phase: 'stopped', value: state.value };
    case 'miss':
      if (event.gone || state.misses + 1 >= MISSES_ALLOWED) return { phase: 'failed', value: state.value, error: event.error };
      return { ...state, misses: state.misses + 1, wait: Math.min(LONGEST_WAIT_MS, state.wait * 2) };
    case 'answer': {
      const r = event.reading;
      if (r.phase === 'done') return { phase: 'done', value: r.value };
      if (r.phase === 'failed') return { phase: 'failed', value: r.value, error: r.error };
      return { phase: 'running', value: r.value, misses: 0, wait: Math.min(LONGEST_WAIT_MS, Math.round(state.wait * 1.5)) };
    }
  }
}

export interface PollDriver<T> {
  /** One read of the job. A rejection is a miss; `status` 404 on it means the job is gone. */
  read: (signal: AbortSignal) => Promise<T>;
  classify: (answer: T) => JobReading<T>;
  onState: (state: PollState<T>) => void;
  signal: AbortSignal;
  sleep?: (ms: number, signal: AbortSignal) => Promise<void>;
}

function sleepFor(ms: number, signal: AbortSignal): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(done, ms);
    function done() {
      clearTimeout(timer);
      signal.removeEventListener('abort', done);
      resolve();
    }
    signal.addEventListener('abort', done, { once: true });
  });
}

/** Follows a job until it settles or `signal` ends the following; answers the last state. */
export async function followJob<T>({ read, classify, onState, signal, sleep = sleepFor }: PollDriver<T>): Promise<PollState<T>> {
  let state = pollStart<T>();
  onState(state);
  while (state.phase === 'running') {
    let event: PollEvent<T>;
    try {
      event = { kind: 'answer', reading: classify(await read(signal)) };
    } catch (e) {
      const status = (e as { status?: unknown } | null)?.status;
      event = { kind: 'miss', error: e instanceof Error ? e.message : String(e), gone: status === 404 };
    }
    if (signal.aborted) event = { kind: 'stop' };
    state = pollStep(state, event);
    onState(state);
    if (state.phase === 'running') {
      await sleep(state.wait, signal);
      if (signal.aborted) {
        state = pollStep(state, { kind: 'stop' });
        onState(state);
      }
    }
  }
  return state;
}
