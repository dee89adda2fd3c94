// How the studio's voice is chosen and how its raw PCM is read: no page
// state here, so it can be checked on its own.
export interface SpeechProvider {
  id: string;
  configured?: boolean;
  voices?: { id: string }[];
}

/**
 * A line's pace is said in percent of the voice's own (100); the server takes
 * it as a multiple of that pace. Every caller that says a line converts here.
 */
export function paceToSpeed(pace: number): number {
  return pace / 100;
}

/** The pace a plugin may ask for, in percent of the voice's own. */
export const PLUGIN_PACE = { min: 70, max: 150 } as const;

/**
 * A plugin's `pace` as its speed, or the sentence that refuses it: a number
 * from 70 to 150 (percent of the voice's own), or left out for the user's own.
 */
export function pluginPaceSpeed(pace: unknown): number | undefined {
  if (pace === undefined || pace === null) return undefined;
  if (typeof pace !== 'number' || !Number.isFinite(pace) || pace < PLUGIN_PACE.min || pace > PLUGIN_PACE.max)
    throw new Error(`speak's pace is in percent of the voice's own pace, ${PLUGIN_PACE.min} to ${PLUGIN_PACE.max} (100 is its own); ${JSON.stringify(pace)} is outside it.`);
  return paceToSpeed(pace);
}

/** The audio headers are not exposed across origins; their absence means the server's usual form. */
export const DEFAULT_AUDIO_RATE = 24_000;
export const DEFAULT_AUDIO_CHANNELS = 1;

/**
 * The provider and voice to speak with: the preferences "speech.provider" and
 * "speech.voice" when that provider has a key, else the first provider with a
 * key. Without any key the preferred (or first) provider is still asked, so
 * the server's own refusal says what is missing.
 */
export function chooseVoice(providers: SpeechProvider[], preferences: Record<string, unknown> | null): { provider: string; voice?: string } | null {
  const wanted = preferences?.['speech.provider'];
  const preferred = providers.find((p) => p.id === wanted);
  const chosen = (preferred?.configured ? preferred : undefined) ?? providers.find((p) => p.configured) ?? preferred ?? providers[0];
  if (!chosen) return null;
  const voice = preferences?.['speech.voice'];
  return typeof voice === 'string' && chosen.voices?.some((v) => v.id === voice) ? { provider: chosen.id, voice } : { provider: chosen.id };
}

/** Little-endian 16-bit samples, interleaved, as one float array per channel. */
export function pcmToChannels(bytes: Uint8Array, channels: number): Float32Array[] {
  const frames = Math.floor(bytes.length / (2 * channels));
  const view = new DataView(bytes.buffer, bytes.byteOffset, frames * 2 * channels);
  const out = Array.from({ length: channels }, () => new Float32Array(frames));
  for (let f = 0; f < frames; f++) for (let c = 0; c < channels; c++) out[c]![f] = view.getInt16((f * channels + c) * 2, true) / 32768;
  return out;
}
