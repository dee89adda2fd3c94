// One save at a time, the newest waiting: a conversation is saved whole, so
// while one save is under way only the latest state asked for meanwhile needs
// to go after it.

/** Saves by `save`, one at a time; `merge` folds a newer ask into the one waiting (by default the newer one stands). */
export class SaveLine<T> {
  private running = false;
  /** who waits for the line to fall idle */
  private idle: (() => void)[] = [];
  private waiting: { ask: T; promise: Promise<void>; resolve: () => void; reject: (error: unknown) => void } | null = null;

  constructor(
    private readonly save: (ask: T) => Promise<void>,
    private readonly merge: (waiting: T, newer: T) => T = (_, newer) => newer,
  ) {}

  /** Saves now, or after the save under way (in the place of any save still waiting); settles as the save that covers it ends, with its failure. */
  ask(ask: T): Promise<void> {
    if (this.waiting) {
      this.waiting.ask = this.merge(this.waiting.ask, ask);
      return this.waiting.promise;
    }
    if (this.running) {
      let resolve: () => void = () => {};
      let reject: (error: unknown) => void = () => {};
      const promise = new Promise<void>((yes, no) => {
        resolve = yes;
        reject = no;
      });
      this.waiting = { ask, promise, resolve, reject };
      return promise;
    }
    return this.run(ask);
  }

  /** Settles once the save under way and the one waiting behind it have ended (whether or not they failed). */
  settled(): Promise<void> {
    if (!this.running) return Promise.resolve();
    return new Promise((resolve) => this.idle.push(resolve));
  }

  private async run(ask: T): Promise<void> {
    this.running = true;
    try {
      await this.save(ask);
    } finally {
      // a failed save is its asker's to hear; the waiting one goes all the same
      this.running = false;
      const next = this.waiting;
      if (next) {
        this.waiting = null;
        this.run(next.ask).then(next.resolve, next.reject);
      }
      if (!this.running) for (const resolve of this.idle.splice(0)) resolve();
    }
  }
}
