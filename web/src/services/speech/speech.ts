// A plugin speaking in the studio's voice: the speech provider the user chose
// (else the first one with a key), its voice, and the raw PCM the server
// streams played as it arrives. The user always sees which plugin speaks.
import { appStore } from '../app';
import { readSavedUiState } from '../uiState';
import { closeCard, showCard } from '../cards';
import { chooseVoice, pcmToChannels, pluginPaceSpeed, DEFAULT_AUDIO_CHANNELS, DEFAULT_AUDIO_RATE } from './voice';
import { listSpeechVendors, speak } from '../../platform/api/speech';
import { logFailure } from '../../base/logOnce';

/**
 * Plays a streamed PCM answer piece by piece; resolves with the seconds heard
 * once the last piece has been. `signal` stops it at once: what is queued
 * stops sounding and the stream is let go (so the server drops the vendor's).
 */
export async function playPcm(response: Response, signal?: AbortSignal): Promise<number> {
  const rate = Number(response.headers.get('x-quorvane-audio-rate')) || DEFAULT_AUDIO_RATE;
  const channels = Number(response.headers.get('x-quorvane-audio-channels')) || DEFAULT_AUDIO_CHANNELS;
  const reader = response.body!.getReader();
  const stopped = new Promise<void>((resolve) => {
    const stop = () => {
      void reader.cancel().catch(logFailure('speech: a stopped answer was not let go'));
      resolve();
    };
    if (signal?.aborted) stop();
    else signal?.addEventListener('abort', stop, { once: true });
  });
  const context = new AudioContext();
  try {
    let carry = new Uint8Array(0);
    let at = context.currentTime + 0.05;
    let heard = 0;
    const frameBytes = 2 * channels;
    for (;;) {
      const { done, value } = await reader.read();
      if (done || signal?.aborted) break;
      const bytes = new Uint8Array(carry.length + value.length);
      bytes.set(carry);
      bytes.set(value, carry.length);
      const whole = bytes.length - (bytes.length % frameBytes);
      // a sample split between two pieces waits for the rest of it
      carry = bytes.slice(whole);
      if (!whole) continue;
      const samples = pcmToChannels(bytes.subarray(0, whole), channels);
      const buffer = context.createBuffer(channels, samples[0]!.length, rate);
      samples.forEach((data, c) => buffer.getChannelData(c).set(data));
      const source = context.createBufferSource();
      source.buffer = buffer;
      source.connect(context.destination);
      at = Math.max(at, context.currentTime);
      source.start(at);
      at += buffer.duration;
      heard += buffer.duration;
    }
    const left = at - context.currentTime;
    if (left > 0 && !signal?.aborted) await Promise.race([new Promise((resolve) => setTimeout(resolve, left * 1000)), stopped]);
    return heard;
  } finally {
    // closing the context silences what it still had queued
    void context.close();
  }
}

/** A line being said, whose it is (a conversation's id, "studio", a plugin's; null for none) and its words. */
export interface Saying {
  owner: string | null;
  text: string;
  stop: () => void;
}

const saying = new Set<Saying>();
let sayingList: readonly Saying[] = [];
const sayingListeners = new Set<() => void>();

function sayingChanged(): void {
  sayingList = [...saying];
  for (const listener of sayingListeners) listener();
}

/** For useSyncExternalStore: what is being said now. */
export function subscribeSaying(listener: () => void): () => void {
  sayingListeners.add(listener);
  return () => sayingListeners.delete(listener);
}
export function sayingNow(): readonly Saying[] {
  return sayingList;
}

/**
 * Runs `say` as a line being said for `owner`: its signal is aborted by
 * stopSpeaking (of that owner, or of all). Answers whether the line was said
 * to its end (false once stopped).
 */
export async function whileSaying(owner: string | null, text: string, say: (signal: AbortSignal) => Promise<unknown>): Promise<boolean> {
  const controller = new AbortController();
  const entry: Saying = { owner, text, stop: () => controller.abort() };
  saying.add(entry);
  sayingChanged();
  try {
    await say(controller.signal);
    return !controller.signal.aborted;
  } catch (error) {
    if (controller.signal.aborted) return false;
    throw error;
  } finally {
    saying.delete(entry);
    sayingChanged();
  }
}

// How often each owner's lines, and everyone's, were stopped: a line that
// is still being decided on (is every answer read?) is not said once its
// owner was stopped meanwhile.
let stopsOfAll = 0;
const stopsOf = new Map<string | null, number>();

/** Stops what is being said for `owner`, or everything when none is given. */
export function stopSpeaking(owner?: string | null): void {
  if (owner === undefined) stopsOfAll += 1;
  else stopsOf.set(owner, (stopsOf.get(owner) ?? 0) + 1);
  for (const entry of [...saying]) if (owner === undefined || entry.owner === owner) entry.stop();
}

/** A mark of `owner`'s stops so far; stoppedSince tells whether one came after it. */
export function stopMark(owner: string | null): number {
  return stopsOfAll + (stopsOf.get(owner) ?? 0);
}

export function stoppedSince(owner: string | null, mark: number): boolean {
  return stopMark(owner) !== mark;
}

// Speak switched off (here or in another window) silences what is being said.
appStore.subscribe((state, before) => {
  const on = state.uiState['speech.enabled'];
  if (on !== before.uiState['speech.enabled'] && on !== 'true') stopSpeaking();
});

/**
 * Whether the user has speech on in the Studio, as stored now (a switch in
 * another window counts at once; a failed read counts as off).
 */
export async function speechOn(): Promise<boolean> {
  const value = await readSavedUiState('speech.enabled');
  return value === true || value === 'true';
}

let speaking = 0;

/** A plugin's line, said only while Speak is on: switched off, the studio says nothing for anyone. */
/** `options.pace` is the plugin's own, unchecked: refused unless a percent from 70 to 150. */
export async function speakForPlugin(pluginName: string, text: string, options: { pace?: unknown; expressivity?: number }): Promise<void> {
  const speed = pluginPaceSpeed(options.pace);
  if (!(await speechOn())) throw new Error('Speech is off in the Studio: switch Speak on in Settings → Studio → Speech.');
  const { providers = [] } = await listSpeechVendors();
  const choice = chooseVoice(providers, appStore.getState().preferences);
  if (!choice) throw new Error('This studio has no speech provider.');
  const body: { text: string; voice?: string; speed?: number; expressivity?: number } = { text };
  if (choice.voice) body.voice = choice.voice;
  if (speed !== undefined) body.speed = speed;
  if (options.expressivity !== undefined) body.expressivity = Math.round(options.expressivity);
  const key = `plugin-speaks-${++speaking}`;
  await whileSaying(`plugin:${pluginName}`, text, async (signal) => {
    const response = await speak(choice.provider, body, signal);
    showCard({ key, tone: 'info', title: `${pluginName} is speaking`, text: text.length > 140 ? `${text.slice(0, 140)}…` : text });
    try {
      await playPcm(response, signal);
    } finally {
      closeCard(key);
    }
  });
}
