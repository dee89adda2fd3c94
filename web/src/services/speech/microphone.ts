// Opening the microphone for transcription: only on the user's action, and
// closed by the returned `close` (the view calls it when it closes). Speech
// arrives as 16 kHz frames through the worklet, or through a script processor
// on the page where the audio context has no worklets.
import { HearingFramer, HEARING_FRAME, HEARING_RATE, type HearingFrame } from './hearing';
import { logFailure } from '../../base/logOnce';

export const MIC_REFUSED = 'The microphone was refused. Allow it for Quorvane Studio and try again.';
export const MIC_MISSING = 'No microphone was found.';
export const MIC_BUSY = 'The microphone is busy or could not be opened.';

/** The sentence for a failed getUserMedia. */
export function microphoneRefusal(error: unknown): string {
  const name = (error as { name?: unknown } | null)?.name;
  if (name === 'NotAllowedError' || name === 'SecurityError' || name === 'PermissionDeniedError') return MIC_REFUSED;
  if (name === 'NotFoundError' || name === 'OverconstrainedError' || name === 'DevicesNotFoundError') return MIC_MISSING;
  return MIC_BUSY;
}

export interface OpenMicrophone {
  /** Posts the partial frame, then resolves once it is handed over. */
  flush(): Promise<void>;
  close(): void;
}

export async function openMicrophone(onFrame: (frame: HearingFrame) => void): Promise<OpenMicrophone | { error: string }> {
  let stream: MediaStream;
  try {
    stream = await navigator.mediaDevices.getUserMedia({ audio: { channelCount: 1, echoCancellation: true, noiseSuppression: true, autoGainControl: true } });
  } catch (e) {
    return { error: microphoneRefusal(e) };
  }
  // From here on the microphone is live: any failure must stop its tracks.
  let ctx: AudioContext | null = null;
  const stopAll = () => {
    for (const track of stream.getTracks()) track.stop();
    void ctx?.close().catch(logFailure('microphone: its audio context did not close'));
  };
  try {
    ctx = new AudioContext();
    const source = ctx.createMediaStreamSource(stream);
    if (ctx.audioWorklet) {
      await ctx.audioWorklet.addModule(new URL('/audio/hearing-processor.js', document.baseURI));
      const node = new AudioWorkletNode(ctx, 'hearing-processor', { processorOptions: { inRate: ctx.sampleRate, outRate: HEARING_RATE, frame: HEARING_FRAME } });
      let flushed: (() => void) | null = null;
      node.port.onmessage = (e: MessageEvent<{ pcm?: ArrayBuffer; rms?: number; flushed?: boolean }>) => {
        if (e.data.flushed) flushed?.();
        else if (e.data.pcm) onFrame({ pcm: new Int16Array(e.data.pcm), rms: e.data.rms ?? 0 });
      };
      source.connect(node);
      return {
        flush: () =>
          new Promise<void>((resolve) => {
            flushed = resolve;
            node.port.postMessage('flush');
          }),
        close: () => {
          node.port.postMessage('stop');
          node.disconnect();
          source.disconnect();
          stopAll();
        },
      };
    }
    const framer = new HearingFramer(ctx.sampleRate);
    const processor = ctx.createScriptProcessor(4096, 1, 1);
    processor.onaudioprocess = (e) => {
      for (const frame of framer.push(e.inputBuffer.getChannelData(0))) onFrame(frame);
    };
    source.connect(processor);
    processor.connect(ctx.destination);
    return {
      flush: async () => onFrame(framer.flush()),
      close: () => {
        processor.disconnect();
        source.disconnect();
        stopAll();
      },
    };
  } catch {
    stopAll();
    return { error: MIC_BUSY };
  }
}
