// A write that goes out a moment after the last change: changes in quick
// succession make one write, a write never runs beside itself, and a change
// during a write makes one more write after it.
export interface DelayedWrite {
  /** Writes after the delay, counted from the latest call. */
  schedule(): void;
  /** Writes what is waiting now, and waits for any write under way. */
  flush(): Promise<void>;
  /** Writes now (or once more after the write under way). */
  save(): Promise<void>;
}

export function delayedWrite(write: () => Promise<void>, delayMs: number): DelayedWrite {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let running: Promise<void> | null = null;
  let again = false;
  const save = (): Promise<void> => {
    if (running) {
      again = true;
      return running;
    }
    running = write().finally(() => {
      running = null;
      if (again) {
        again = false;
        void save();
      }
    });
    return running;
  };
  return {
    schedule() {
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        void save();
      }, delayMs);
    },
    async flush() {
      if (timer) {
        clearTimeout(timer);
        timer = null;
        await save();
      }
      while (running) await running;
    },
    save,
  };
}
