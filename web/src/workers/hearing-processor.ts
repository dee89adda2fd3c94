// The microphone worklet "hearing-processor": posts {pcm, rms} for every frame
// of 16 kHz speech (the buffer handed over); "flush" posts the partial frame and
// then {flushed: true}; "stop" ends the processor.
import { HearingFramer, type HearingFrame } from '../services/speech/hearing';

declare const sampleRate: number;
declare function registerProcessor(name: string, processor: unknown): void;
declare class AudioWorkletProcessor {
  readonly port: MessagePort;
}

interface Options {
  processorOptions?: { inRate?: number; outRate?: number; frame?: number };
}

class HearingProcessor extends AudioWorkletProcessor {
  private readonly framer: HearingFramer;
  private stopped = false;
  constructor(options: Options) {
    super();
    const o = options.processorOptions ?? {};
    this.framer = new HearingFramer(o.inRate ?? sampleRate, o.outRate ?? 16000, o.frame ?? 1600);
    this.port.onmessage = (e: MessageEvent) => {
      if (e.data === 'flush') {
        this.post(this.framer.flush());
        this.port.postMessage({ flushed: true });
      } else if (e.data === 'stop') {
        this.stopped = true;
        this.port.onmessage = null;
      }
    };
  }
  private post(frame: HearingFrame): void {
    this.port.postMessage({ pcm: frame.pcm.buffer, rms: frame.rms }, [frame.pcm.buffer]);
  }
  process(inputs: Float32Array[][]): boolean {
    if (this.stopped) return false;
    const channel = inputs[0]?.[0];
    if (channel) for (const frame of this.framer.push(channel)) this.post(frame);
    return true;
  }
}

registerProcessor('hearing-processor', HearingProcessor);
