// Screen recording. The desktop app's web view records in the page and writes
// the file through the recorder_file_* commands; a recorder of the kind
// "shell" would leave it all to the desktop app.
import { createStore } from 'zustand/vanilla';
import { listen } from '../platform/bridge';
import { recorderFileAppend, recorderFileClose, recorderFileOpen, recorderStart, recorderStop, recorderSupported, type RecorderStartAnswer, type RecorderSupport } from '../platform/commands';
import { showCard } from './cards';
import { projectRelative } from './project';
import { recordingName } from './recordingName';
import { ChunkWriter } from './chunkWriter';
import { chooseContainer } from './recorderContainers';

export type RecorderPhase = 'idle' | 'choosing' | 'recording' | 'saving';

export interface RecorderReport {
  state: 'saved' | 'failed';
  file?: string;
  bytes?: number;
  seconds?: number;
  bySystem?: boolean;
  note?: string | null;
  error?: string;
}

export const recorderStore = createStore<{ phase: RecorderPhase; last: RecorderReport | null }>(() => ({ phase: 'idle', last: null }));

class Cancelled extends Error {
  constructor() {
    super('cancelled');
  }
}

/**
 * Why the screen could not be had: null when the user said no or closed the
 * choice (a quiet end), else a sentence for the card. A window with no screen
 * to give (no display, no capture source, a source that does not start in
 * time, a system that refuses) fails here too: browsers answer those with
 * other errors than the user's refusal, an AbortError among them.
 */
export function captureFailure(error: unknown): string | null {
  const name = error instanceof Error || error instanceof DOMException ? error.name : '';
  const message = (error instanceof Error || error instanceof DOMException ? error.message : String(error ?? '')).trim().replace(/\.$/, '');
  if (name === 'NotAllowedError') return /system/i.test(message) ? `This computer does not let the window capture the screen (${message}).` : null;
  if (name === 'NotFoundError') return 'There is no screen or window to capture here.';
  return `The screen cannot be captured here: ${message || name || 'no reason given'}.`;
}

/** The web view's own recorder: capture, MediaRecorder, chunks appended strictly in order. */
class WebViewRecorder {
  private busy = false;
  private stream: MediaStream | null = null;
  private recorder: MediaRecorder | null = null;
  private writer: ChunkWriter | null = null;
  private startedAt = 0;
  private bySystem = false;
  private note: string | null = null;
  private fileId: number | null = null;

  constructor(private readonly onReport: (report: RecorderReport) => void) {}

  async start(opts: { projectRoot: string; name: string; systemSound: boolean; microphone: boolean }): Promise<RecorderStartAnswer> {
    if (this.busy) throw new Error('A recording is already running');
    if (!navigator.mediaDevices?.getDisplayMedia || typeof MediaRecorder === 'undefined') throw new Error('This window cannot record the screen');
    const container = chooseContainer((m) => MediaRecorder.isTypeSupported(m));
    if (!container) throw new Error('This window has no video recorder');
    this.busy = true;
    try {
      let display: MediaStream;
      try {
        display = await navigator.mediaDevices.getDisplayMedia({ video: { frameRate: 30 }, audio: opts.systemSound });
      } catch (error) {
        const failure = captureFailure(error);
        throw failure === null ? new Cancelled() : new Error(failure);
      }
      const notes: string[] = [];
      const audio = display.getAudioTracks();
      if (opts.systemSound && audio.length === 0) notes.push("Windows shares the computer's sound only with a whole screen, so this recording has none of it.");
      const tracks: MediaStreamTrack[] = [...audio];
      if (opts.microphone) {
        try {
          const mic = await navigator.mediaDevices.getUserMedia({ audio: { echoCancellation: true, noiseSuppression: true } });
          tracks.push(...mic.getAudioTracks());
        } catch (error) {
          notes.push(`The microphone could not be had: ${error instanceof Error ? error.message : String(error)}`);
        }
      }
      const mixed = new MediaStream(display.getVideoTracks());
      if (tracks.length === 1) mixed.addTrack(tracks[0]!);
      else if (tracks.length > 1) {
        const context = new AudioContext();
        const out = context.createMediaStreamDestination();
        for (const t of tracks) context.createMediaStreamSource(new MediaStream([t])).connect(out);
        out.stream.getAudioTracks().forEach((t) => mixed.addTrack(t));
      }
      this.stream = display;
      this.note = notes.join(' ') || null;
      const opened = await recorderFileOpen(opts.projectRoot, opts.name, container.kind);
      this.fileId = opened.id;
      const writer = new ChunkWriter((chunk) => recorderFileAppend(opened.id, chunk));
      this.writer = writer;
      const recorder = new MediaRecorder(mixed, { mimeType: container.mime, videoBitsPerSecond: 8_000_000, videoKeyFrameIntervalDuration: 1000 } as MediaRecorderOptions);
      this.recorder = recorder;
      recorder.ondataavailable = (event) => {
        const data = event.data;
        if (!data || data.size === 0) return;
        writer.push(async () => new Uint8Array(await data.arrayBuffer()));
      };
      const video = display.getVideoTracks()[0];
      video?.addEventListener('ended', () => {
        this.bySystem = true;
        void this.stop();
      });
      this.bySystem = false;
      this.startedAt = performance.now();
      recorder.start(1000);
      const settings = video?.getSettings() ?? {};
      return {
        width: settings.width ?? 0,
        height: settings.height ?? 0,
        source: (settings as { displaySurface?: string }).displaySurface === 'monitor' ? 'screen' : 'window',
        encoder: `the window's recorder (${container.words})`,
        sound: mixed.getAudioTracks().length > 0,
        note: this.note,
      };
    } catch (error) {
      this.busy = false;
      this.stream?.getTracks().forEach((t) => t.stop());
      this.stream = null;
      throw error;
    }
  }

  async stop(): Promise<boolean> {
    const recorder = this.recorder;
    if (!recorder) return false;
    this.recorder = null;
    const stopped = new Promise<void>((resolve) => recorder.addEventListener('stop', () => resolve(), { once: true }));
    if (recorder.state !== 'inactive') recorder.stop();
    this.stream?.getTracks().forEach((t) => t.stop());
    this.stream = null;
    await stopped;
    const id = this.fileId;
    const writer = this.writer;
    this.fileId = null;
    this.writer = null;
    const seconds = Math.round((performance.now() - this.startedAt) / 1000);
    try {
      if (id === null || !writer) throw new Error('the recording file was never opened');
      const outcome = await writer.finish((keep) => recorderFileClose(id, keep));
      if (outcome.ok) this.onReport({ state: 'saved', file: outcome.closed.file, bytes: outcome.closed.bytes, seconds, bySystem: this.bySystem, note: this.note });
      else this.onReport({ state: 'failed', error: outcome.error, ...(outcome.file ? { file: outcome.file } : {}) });
    } catch (error) {
      this.onReport({ state: 'failed', error: error instanceof Error ? error.message : String(error) });
    } finally {
      this.busy = false;
    }
    return true;
  }
}

let support: Promise<RecorderSupport | null> | null = null;
let webview: WebViewRecorder | null = null;
let saveTimer: ReturnType<typeof setTimeout> | null = null;

function handleReport(report: RecorderReport): void {
  if (report.state !== 'saved' && report.state !== 'failed') return;
  if (saveTimer) clearTimeout(saveTimer);
  saveTimer = null;
  recorderStore.setState({ phase: 'idle', last: report });
  if (report.state === 'failed') showCard({ key: 'recorder', tone: 'error', title: 'The recording failed', text: report.error ?? 'no reason given' });
  else showCard({ key: 'recorder', tone: 'success', title: 'Recording saved', text: projectRelative(report.file ?? ''), lifetime: 8000 });
}

function ensureSupport(): Promise<RecorderSupport | null> {
  if (!support) {
    support = recorderSupported().catch(() => null);
    void listen('screen-recorder', (payload) => handleReport(payload as RecorderReport));
  }
  return support;
}

/** Start or stop, as the menu's "Record the screen" does. */
export async function toggleRecording(projectRoot: string | null, prefs: { systemSound?: boolean; microphone?: boolean }): Promise<void> {
  const phase = recorderStore.getState().phase;
  if (phase === 'choosing') {
    recorderStore.setState({ phase: 'idle' });
    return;
  }
  if (phase === 'recording') return stopRecording();
  if (phase === 'saving') return;
  if (!projectRoot) {
    showCard({ key: 'recorder', tone: 'warning', title: 'Open a project first', text: "A recording is kept in the project's video/media folder." });
    return;
  }
  const how = (await ensureSupport())?.how;
  const opts = { projectRoot, name: recordingName(new Date()), systemSound: prefs.systemSound ?? true, microphone: prefs.microphone ?? false };
  recorderStore.setState({ phase: 'choosing' });
  try {
    if (how === 'webview') {
      webview ??= new WebViewRecorder(handleReport);
      await webview.start(opts);
    } else {
      await recorderStart(opts);
    }
    if (recorderStore.getState().phase !== 'choosing') {
      // stopped while the user was choosing
      if (how === 'webview') await webview?.stop();
      else await recorderStop();
      return;
    }
    recorderStore.setState({ phase: 'recording' });
  } catch (error) {
    recorderStore.setState({ phase: 'idle' });
    const reason = error instanceof Error ? error.message : String(error);
    if (reason !== 'cancelled') showCard({ key: 'recorder', tone: 'error', title: 'The recording did not start', text: reason });
  }
}

async function stopRecording(): Promise<void> {
  recorderStore.setState({ phase: 'saving' });
  saveTimer = setTimeout(() => {
    if (recorderStore.getState().phase !== 'saving') return;
    recorderStore.setState({ phase: 'idle' });
    showCard({ key: 'recorder', tone: 'info', title: 'The recording is still being written', text: 'It will appear in video/media when it is done.' });
  }, 45_000);
  try {
    const how = (await ensureSupport())?.how;
    if (how === 'webview') await webview?.stop();
    else await recorderStop();
  } catch (error) {
    recorderStore.setState({ phase: 'idle' });
    showCard({ key: 'recorder', tone: 'error', title: 'The recording could not be stopped', text: error instanceof Error ? error.message : String(error) });
  }
}
