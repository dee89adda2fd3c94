// The server's speech and hearing (libs/server/src/speech, hearing): voice
// vendors, their keys and voices, speaking a line, and transcribing PCM.
import { api, ApiError, encodePath } from '../http';

export interface Voice {
  id: string;
  name: string;
  language?: string;
  accent?: string;
  gender?: string;
  added?: boolean;
}

/** A speech vendor as the server lists it. */
export interface SpeechVendor {
  id: string;
  display_name: string;
  configured?: boolean;
  key_hint?: string;
  default_voice?: string;
  voices?: Voice[];
  finds_voices?: boolean;
  speed?: { min: number; max: number; default: number };
  expressivity?: { min: number; max: number; default: number };
  max_chars?: number;
  text_guide?: string;
}

export interface VoiceFound {
  voice: Voice;
  author?: string;
  description?: string;
  on_list?: boolean;
}

/** A hearing vendor as the server lists it. */
export interface HearingVendor {
  id: string;
  display_name: string;
  configured: boolean;
  key_hint?: string;
  key_home?: string;
  key_page?: string;
  default_model?: string;
  takes_language?: boolean;
}

const vendorPath = (id: string) => `/api/speech/${encodeURIComponent(id)}`;

export function listSpeechVendors(signal?: AbortSignal): Promise<{ providers?: SpeechVendor[]; voices_error?: string | null }> {
  return api.get<{ providers?: SpeechVendor[]; voices_error?: string | null }>('/api/speech', { timeoutMs: 30_000, signal });
}

/** Keeps a vendor's key; the vendor checks it first. */
export function storeSpeechKey(id: string, api_key: string, timeoutMs: number): Promise<void> {
  return api.put(`/api/speech/keys/${encodePath(id)}`, { api_key }, { timeoutMs });
}

/**
 * Removes a vendor's key. A key another window removed meanwhile answers 404
 * here: what was asked holds (no key is kept), so that is a removal too, and
 * the caller reads the list again rather than showing a failure beside a key
 * that is no longer there.
 */
export async function removeSpeechKey(id: string): Promise<void> {
  try {
    await api.delete(`/api/speech/keys/${encodePath(id)}`);
  } catch (e) {
    if (!(e instanceof ApiError && e.status === 404)) throw e;
  }
}

/** Says a line; the answer is raw PCM with its rate and channels in the audio headers. */
/** The streamed PCM answer; `signal` drops the request until its answer begins (the body is the caller's to cancel). */
export function speak(vendor: string, body: { text: string; voice?: string; speed?: number; expressivity?: number }, signal?: AbortSignal): Promise<Response> {
  return api.response(`${vendorPath(vendor)}/speak`, { method: 'POST', body, timeoutMs: 30_000, signal });
}

export function findVoices(vendor: string, query: string): Promise<{ voices?: VoiceFound[] }> {
  return api.get<{ voices?: VoiceFound[] }>(`${vendorPath(vendor)}/voices/find?q=${encodeURIComponent(query)}`, { timeoutMs: 30_000 });
}

export function addVoice(vendor: string, voice_id: string): Promise<void> {
  return api.post(`${vendorPath(vendor)}/voices`, { voice_id }, { timeoutMs: 30_000 });
}

export function removeVoice(vendor: string, voice: string): Promise<void> {
  return api.delete(`${vendorPath(vendor)}/voices/${encodeURIComponent(voice)}`, { timeoutMs: 30_000 });
}

export function listHearingVendors(signal?: AbortSignal): Promise<{ providers?: HearingVendor[] }> {
  return api.get<{ providers?: HearingVendor[] }>('/api/hearing', { signal });
}

/** Turns 16-bit mono PCM at `rate` into text. */
export function transcribe(vendor: string, pcm: Blob, rate: number, signal?: AbortSignal): Promise<{ text: string; language?: string; seconds: number; provider: string; model: string }> {
  return api.post(`/api/hearing/${encodeURIComponent(vendor)}/transcribe`, pcm, {
    headers: {
      'Content-Type': 'audio/pcm',
      'x-quorvane-audio-format': 's16le',
      'x-quorvane-audio-rate': String(rate),
      'x-quorvane-audio-channels': '1',
    },
    timeoutMs: 120_000,
    signal,
  });
}
