// Dictation into a text field: the microphone opens only when the user asks,
// records 16 kHz speech until "Stop", and the server's transcription of it is
// handed to the field. A transcription that fails (the vendor refused, the
// connection dropped) keeps the recording: "Try again" sends it once more,
// and a new dictation lets it go. Leaving the workspace or closing the view
// closes the microphone and drops what was heard.
import { useEffect, useRef, useState } from 'react';
import { LoaderCircle, Mic, RotateCcw, Square } from 'lucide-react';
import { useApp, type WorkspaceId } from '../services/app';
import { failureText } from './load';
import { HEARING_RATE } from '../services/speech/hearing';
import { openMicrophone, type OpenMicrophone } from '../services/speech/microphone';
import * as speech from '../platform/api/speech';

/** The longest clip the server transcribes (180 s): a dictation that reaches it ends there and is sent. */
export const LONGEST_DICTATION_SAMPLES = 180 * HEARING_RATE;

export const NO_HEARING_PROVIDER = 'No transcription provider is connected. Connect one in Settings → Models → Providers to dictate.';

type Phase = { kind: 'idle' } | { kind: 'opening' } | { kind: 'recording'; level: number; samples: number } | { kind: 'transcribing' };

/** The recorded frames as one run of 16-bit samples. */
function joined(frames: Int16Array[]): Int16Array {
  const out = new Int16Array(frames.reduce((n, f) => n + f.length, 0));
  let at = 0;
  for (const f of frames) {
    out.set(f, at);
    at += f.length;
  }
  return out;
}

/** `inView` false (a tab of the workspace hidden) closes the microphone as leaving the workspace does. */
export function Dictate({ workspace, inView = true, onText, disabled = false }: { workspace: WorkspaceId; inView?: boolean; onText: (text: string) => void; disabled?: boolean }) {
  const shown = useApp((s) => s.workspace === workspace) && inView;
  const [phase, setPhase] = useState<Phase>({ kind: 'idle' });
  const [error, setError] = useState<string | null>(null);
  const mic = useRef<OpenMicrophone | null>(null);
  const frames = useRef<Int16Array[]>([]);
  const provider = useRef<string | null>(null);
  const work = useRef<AbortController | null>(null);
  // the recording whose transcription failed, for Try again
  const [kept, setKept] = useState<Int16Array | null>(null);

  const letGo = () => {
    work.current?.abort();
    work.current = null;
    mic.current?.close();
    mic.current = null;
    frames.current = [];
    setKept(null);
    setPhase({ kind: 'idle' });
  };
  useEffect(() => letGo, []);
  useEffect(() => {
    if (!shown && (mic.current || work.current)) letGo();
  }, [shown]);

  const start = async () => {
    setError(null);
    setKept(null);
    setPhase({ kind: 'opening' });
    const controller = new AbortController();
    work.current = controller;
    try {
      const { providers = [] } = await speech.listHearingVendors(controller.signal);
      const chosen = providers.find((p) => p.configured);
      if (!chosen) throw new Error(NO_HEARING_PROVIDER);
      provider.current = chosen.id;
    } catch (e) {
      if (controller.signal.aborted) return;
      work.current = null;
      setError(failureText(e));
      setPhase({ kind: 'idle' });
      return;
    }
    frames.current = [];
    let recorded = 0;
    const opened = await openMicrophone((frame) => {
      const room = LONGEST_DICTATION_SAMPLES - recorded;
      if (room <= 0) return;
      const pcm = frame.pcm.length > room ? frame.pcm.subarray(0, room) : frame.pcm;
      frames.current.push(pcm);
      recorded += pcm.length;
      setPhase((p) => (p.kind === 'recording' ? { kind: 'recording', level: frame.rms, samples: p.samples + pcm.length } : p));
      // the longest clip the server takes: the recording ends and goes
      if (recorded >= LONGEST_DICTATION_SAMPLES) void stop();
    });
    if ('error' in opened) {
      work.current = null;
      setError(opened.error);
      setPhase({ kind: 'idle' });
      return;
    }
    if (controller.signal.aborted) {
      opened.close();
      return;
    }
    work.current = null;
    mic.current = opened;
    setPhase({ kind: 'recording', level: 0, samples: 0 });
  };

  const transcribe = async (pcm: Int16Array) => {
    setError(null);
    setKept(null);
    setPhase({ kind: 'transcribing' });
    const controller = new AbortController();
    work.current = controller;
    try {
      const { text } = await speech.transcribe(provider.current ?? '', new Blob([pcm.buffer as ArrayBuffer], { type: 'audio/pcm' }), HEARING_RATE, controller.signal);
      if (controller.signal.aborted) return;
      if (text.trim()) onText(text.trim());
      else setError('Nothing was heard in the recording.');
    } catch (e) {
      if (!controller.signal.aborted) {
        setError(failureText(e));
        setKept(pcm);
      }
    } finally {
      if (work.current === controller) {
        work.current = null;
        setPhase({ kind: 'idle' });
      }
    }
  };

  const stop = async () => {
    const open = mic.current;
    if (!open) return;
    mic.current = null;
    setPhase({ kind: 'transcribing' });
    // The microphone closes even if the worklet never answers the flush.
    await Promise.race([open.flush(), new Promise((resolve) => setTimeout(resolve, 1000))]);
    open.close();
    const pcm = joined(frames.current);
    frames.current = [];
    await transcribe(pcm);
  };

  return (
    <div className="dictate">
      {phase.kind === 'recording' ? (
        <button type="button" className="studio-button dictate-live" onClick={() => void stop()}>
          <Square size={12} aria-hidden="true" /> Stop
          <span className="dictate-level" role="meter" aria-label="Loudness" aria-valuemin={0} aria-valuemax={1} aria-valuenow={phase.level}>
            <span style={{ width: `${Math.round(Math.min(1, phase.level * 4) * 100)}%` }} />
          </span>
          <span className="dictate-time" aria-label="Recorded">
            {(phase.samples / HEARING_RATE).toFixed(1)} s
          </span>
        </button>
      ) : (
        <button type="button" className="studio-button" disabled={disabled || phase.kind !== 'idle'} onClick={() => void start()}>
          {phase.kind === 'idle' ? <Mic size={14} aria-hidden="true" /> : <LoaderCircle className="studio-spin" size={14} aria-hidden="true" />}
          {phase.kind === 'transcribing' ? 'Transcribing…' : 'Dictate'}
        </button>
      )}
      {kept && phase.kind === 'idle' && (
        <button type="button" className="studio-button" title="Send the same recording to be transcribed again" onClick={() => void transcribe(kept)}>
          <RotateCcw size={14} aria-hidden="true" /> Try again
        </button>
      )}
      {error && (
        <span className="dictate-error" role="alert">
          {error}
        </span>
      )}
    </div>
  );
}
