// The start-up gate: the cover lifts when the interface has really come up
// (fonts, store and graph earned, no hold open, three clean frames in a row),
// on a failure, or at the latest after the cap.

export type CoreSignal = 'fonts' | 'store' | 'graph';
export const CORE_SIGNALS: readonly CoreSignal[] = ['fonts', 'store', 'graph'];
export const GATE_CAP_MS = 8000;
const CLEAN_FRAMES = 3;

export interface GateClock {
  frame(callback: () => void): void;
  timeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface GateProgress {
  phase: string;
  progress: number;
}

export class BootGate {
  private earned = new Set<CoreSignal>();
  private holds = new Map<string, number>();
  private phase = 'waking';
  private opened: string | null = null;
  private cleanFrames = 0;
  private checking = false;
  private changeCount = 0;
  private capHandle: unknown = null;
  private progressListeners = new Set<(p: GateProgress) => void>();
  private openListeners = new Set<(reason: string) => void>();

  constructor(
    private readonly clock: GateClock,
    private readonly log: (line: string) => void = () => {},
  ) {}

  /** Starts the cap timer; the gate opens at the latest after it. */
  start(capMs = GATE_CAP_MS): void {
    if (this.capHandle !== null || this.opened) return;
    this.capHandle = this.clock.timeout(() => this.open(`cap ${capMs} ms`), capMs);
  }

  get isOpen(): boolean {
    return this.opened !== null;
  }

  get reason(): string | null {
    return this.opened;
  }

  get progress(): GateProgress {
    return { phase: this.phase, progress: this.earned.size / CORE_SIGNALS.length };
  }

  onProgress(listener: (p: GateProgress) => void): () => void {
    this.progressListeners.add(listener);
    listener(this.progress);
    return () => this.progressListeners.delete(listener);
  }

  onOpen(listener: (reason: string) => void): () => void {
    if (this.opened) {
      listener(this.opened);
      return () => {};
    }
    this.openListeners.add(listener);
    return () => this.openListeners.delete(listener);
  }

  earn(signal: CoreSignal, phase?: string): void {
    if (this.opened) return;
    this.earned.add(signal);
    if (phase) this.phase = phase;
    this.changed();
  }

  setPhase(phase: string): void {
    if (this.opened) return;
    this.phase = phase;
    this.changed();
  }

  /** Takes a named hold; the returned function releases it once. */
  hold(name: string): () => void {
    if (this.opened) return () => {};
    this.holds.set(name, (this.holds.get(name) ?? 0) + 1);
    this.changed();
    let released = false;
    return () => {
      if (released) return;
      released = true;
      if (this.opened) return;
      const left = (this.holds.get(name) ?? 1) - 1;
      if (left > 0) this.holds.set(name, left);
      else this.holds.delete(name);
      this.changed();
    };
  }

  fail(): void {
    this.open('failure');
  }

  private ready(): boolean {
    return CORE_SIGNALS.every((s) => this.earned.has(s)) && this.holds.size === 0;
  }

  private changed(): void {
    for (const listener of this.progressListeners) listener(this.progress);
    // Any change restarts the count of clean frames.
    this.changeCount += 1;
    this.cleanFrames = 0;
    if (!this.checking) {
      this.checking = true;
      this.clock.frame(() => this.check());
    }
  }

  private check(): void {
    if (this.opened) return;
    if (!this.ready()) {
      this.checking = false;
      this.cleanFrames = 0;
      return;
    }
    const before = this.changeCount;
    this.cleanFrames += 1;
    if (this.cleanFrames >= CLEAN_FRAMES) {
      this.checking = false;
      this.open('ready');
      return;
    }
    this.clock.frame(() => {
      if (this.changeCount !== before) this.cleanFrames = 0;
      this.check();
    });
  }

  private open(reason: string): void {
    if (this.opened) return;
    this.opened = reason;
    if (this.capHandle !== null) this.clock.clearTimeout(this.capHandle);
    if (reason !== 'ready') {
      const missing = CORE_SIGNALS.filter((s) => !this.earned.has(s));
      const holds = [...this.holds].map(([name, count]) => `hold:${name}×${count}`);
      if (missing.length || holds.length) this.log(`boot gate opened (${reason}) without ${[...missing, ...holds].join(', ')}`);
    }
    for (const listener of this.openListeners) listener(reason);
    this.openListeners.clear();
  }
}
