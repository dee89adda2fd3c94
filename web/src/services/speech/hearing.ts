// Speech for transcription: the first channel resampled to 16 kHz by linear
// interpolation that carries across block boundaries (so block sizes never
// change the result), as 16-bit samples in frames with their loudness.
// The microphone worklet runs this, and so does the page where worklets are missing.

export const HEARING_RATE = 16000;
export const HEARING_FRAME = 1600;

export function toInt16(x: number): number {
  if (x <= -1) return -32768;
  if (x >= 1) return 32767;
  return Math.round(x * 32767);
}

export class LinearResampler {
  private readonly step: number;
  /** Where the next output lies, counted from the start of the next block (-1 is the previous block's last sample). */
  private pos = 0;
  private prev = 0;
  constructor(inRate: number, outRate: number) {
    if (!(inRate > 0) || !(outRate > 0)) throw new RangeError(`Cannot resample from ${inRate} Hz to ${outRate} Hz.`);
    this.step = inRate / outRate;
  }
  push(block: ArrayLike<number>, out: (sample: number) => void): void {
    const n = block.length;
    if (n === 0) return;
    while (this.pos <= n - 1) {
      const i = Math.floor(this.pos);
      const frac = this.pos - i;
      const a = i < 0 ? this.prev : block[i];
      out(frac === 0 ? a : a + (block[i + 1] - a) * frac);
      this.pos += this.step;
    }
    this.pos -= n;
    this.prev = block[n - 1];
  }
}

export interface HearingFrame {
  pcm: Int16Array;
  rms: number;
}

/** Resamples blocks and cuts the result into frames; `flush` hands over the partial frame. */
export class HearingFramer {
  private readonly resampler: LinearResampler;
  private pcm: Int16Array;
  private fill = 0;
  private squares = 0;
  constructor(
    inRate: number,
    outRate = HEARING_RATE,
    private readonly frame = HEARING_FRAME,
  ) {
    this.resampler = new LinearResampler(inRate, outRate);
    this.pcm = new Int16Array(frame);
  }
  push(block: ArrayLike<number>): HearingFrame[] {
    const done: HearingFrame[] = [];
    this.resampler.push(block, (x) => {
      this.pcm[this.fill++] = toInt16(x);
      this.squares += x * x;
      if (this.fill === this.frame) done.push(this.take());
    });
    return done;
  }
  flush(): HearingFrame {
    return this.take();
  }
  private take(): HearingFrame {
    const pcm = this.pcm.slice(0, this.fill);
    const rms = this.fill ? Math.min(1, Math.sqrt(this.squares / this.fill)) : 0;
    this.fill = 0;
    this.squares = 0;
    return { pcm, rms };
  }
}

/** The worklet's conversion of a whole recording: 16 kHz 16-bit samples. */
export function resample16k(samples: ArrayLike<number>, inRate: number): Int16Array {
  const out: number[] = [];
  new LinearResampler(inRate, HEARING_RATE).push(samples, (x) => out.push(toInt16(x)));
  return Int16Array.from(out);
}
