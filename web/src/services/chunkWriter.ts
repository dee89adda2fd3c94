// Writes a recording's chunks in order, one after the other. After the first
// failed append nothing more is sent, and the file is closed without keeping it.

export interface ClosedFile {
  file: string;
  bytes: number;
}

export type WriteOutcome = { ok: true; closed: ClosedFile } | { ok: false; error: string; file?: string };

const message = (error: unknown) => (error instanceof Error ? error.message : String(error));

export class ChunkWriter {
  private chain: Promise<void> = Promise.resolve();
  private firstFailure: string | null = null;

  constructor(private readonly append: (chunk: Uint8Array) => Promise<unknown>) {}

  get failure(): string | null {
    return this.firstFailure;
  }

  /** Queues a chunk (its bytes may still be read); appends strictly after the previous one. */
  push(bytes: Uint8Array | (() => Promise<Uint8Array>)): void {
    this.chain = this.chain.then(async () => {
      if (this.firstFailure !== null) return;
      try {
        await this.append(typeof bytes === 'function' ? await bytes() : bytes);
      } catch (error) {
        this.firstFailure = message(error);
      }
    });
  }

  /** Waits for the queued appends, then closes: kept only when every append went through. */
  async finish(close: (keep: boolean) => Promise<ClosedFile>): Promise<WriteOutcome> {
    await this.chain;
    const keep = this.firstFailure === null;
    try {
      const closed = await close(keep);
      return keep ? { ok: true, closed } : { ok: false, error: this.firstFailure!, file: closed.file };
    } catch (error) {
      return { ok: false, error: this.firstFailure ?? message(error) };
    }
  }
}
