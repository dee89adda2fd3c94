// A plugin speaking in the studio's voice: the speech provider the user chose
// (else the first one with a key), its voice, and the raw PCM the server
// streams played as it arrives. The user always sees which plugin speaks.
import { appStore } from '../app';
import { closeCard, showCard } from '../cards';
import { chooseVoice, pcmToChannels, DEFAULT_AUDIO_CHANNELS, DEFAULT_AUDIO_RATE } from './voice';
import { listSpeechVendors, speak } from '../../platform/api/speech';

/** Plays a streamed PCM answer piece by piece; resolves with the seconds heard once the last piece has been. */
export async function playPcm(response: Response): Promise<number> {
  const rate = Number(response.headers.get('x-quorvane-audio-rate')) || DEFAULT_AUDIO_RATE;
  const channels = Number(response.headers.get('x-quorvane-audio-channels')) || DEFAULT_AUDIO_CHANNELS;
  const context = new AudioContext();
  try {
    const reader = response.body!.getReader();
    let carry = new Uint8Array(0);
    let at = context.currentTime + 0.05;
    let heard = 0;
    const frameBytes = 2 * channels;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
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
    if (left > 0) await new Promise((resolve) => setTimeout(resolve, left * 1000));
    return heard;
  } finally {
    void context.close();
  }
}

let speaking = 0;

export async function speakForPlugin(pluginName: string, text: string, options: { pace?: number; expressivity?: number }): Promise<void> {
  const { providers = [] } = await listSpeechVendors();
  const choice = chooseVoice(providers, appStore.getState().preferences);
  if (!choice) throw new Error('This studio has no speech provider.');
  const body: { text: string; voice?: string; speed?: number; expressivity?: number } = { text };
  if (choice.voice) body.voice = choice.voice;
  if (options.pace !== undefined) body.speed = options.pace;
  if (options.expressivity !== undefined) body.expressivity = Math.round(options.expressivity);
  const response = await speak(choice.provider, body);
  const key = `plugin-speaks-${++speaking}`;
  showCard({ key, tone: 'info', title: `${pluginName} is speaking`, text: text.length > 140 ? `${text.slice(0, 140)}…` : text });
  try {
    await playPcm(response);
  } finally {
    closeCard(key);
  }
}
