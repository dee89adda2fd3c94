// A line said aloud through the connected speech vendor, with the voice the
// user chose.
import { appStore } from '../app';
import { readSavedUiState } from '../uiState';
import { chooseVoice, paceToSpeed } from './voice';
import { playPcm, speechOn, stopMark, stoppedSince, stopSpeaking, whileSaying } from './speech';
import { listSpeechVendors, speak } from '../../platform/api/speech';
import { tryAction } from '../failures';

export { speechOn };

/**
 * Whether every answer is said aloud whole ("What is read": every answer,
 * with speech on). The server then offers agents no speak tool, so the page
 * is what says the answers; a failed read counts as off.
 */
export async function everyAnswerSpoken(): Promise<boolean> {
  const [on, reads] = await Promise.all([speechOn(), readSavedUiState('speech.reads')]);
  return on && typeof reads === 'string' && reads.trim() === 'full';
}

/**
 * Says a line with the chosen voice as `owner`'s (a conversation's id, or
 * "studio"); resolves once it has been heard, with whether it was heard to
 * its end (false when stopped: stopSpeaking).
 */
export async function sayAloud(line: string, options: { pace?: number; expressivity?: number } = {}, owner: string | null = null): Promise<boolean> {
  return whileSaying(owner, line, async (signal) => {
    const { providers = [] } = await listSpeechVendors(signal);
    const choice = chooseVoice(providers, appStore.getState().preferences);
    if (!choice) throw new Error('This Studio has no speech provider.');
    const body: { text: string; voice?: string; speed?: number; expressivity?: number } = { text: line };
    if (choice.voice) body.voice = choice.voice;
    if (options.pace !== undefined) body.speed = paceToSpeed(options.pace);
    if (options.expressivity !== undefined) body.expressivity = Math.round(options.expressivity);
    const response = await speak(choice.provider, body, signal);
    await playPcm(response, signal);
  });
}

/**
 * With every answer read aloud, a finished answer is said as `owner`'s: what
 * that owner was still saying stops first, so answers never overlap. A
 * failure shows its card with Retry.
 */
export async function sayAnswer(text: string, owner: string): Promise<void> {
  // closed, stopped or followed by its next turn while the settings are read: not said
  const mark = stopMark(owner);
  if (!text.trim() || !(await everyAnswerSpoken()) || stoppedSince(owner, mark)) return;
  stopSpeaking(owner);
  await tryAction('speech-answer', 'The answer was not said aloud', () => sayAloud(text, {}, owner));
}
