// A line said aloud through the connected speech vendor, with the voice the
// user chose.
import { appStore } from '../app';
import { readSavedUiState } from '../uiState';
import { chooseVoice } from './voice';
import { playPcm } from './speech';
import { listSpeechVendors, speak } from '../../platform/api/speech';
import { tryAction } from '../failures';

/** Whether the user has speech on in the Studio (a failed read counts as off). */
export async function speechOn(): Promise<boolean> {
  const value = await readSavedUiState('speech.enabled');
  return value === true || value === 'true';
}

/**
 * Whether every answer is said aloud whole ("What is read": every answer,
 * with speech on). The server then offers agents no speak tool, so the page
 * is what says the answers; a failed read counts as off.
 */
export async function everyAnswerSpoken(): Promise<boolean> {
  const [on, reads] = await Promise.all([speechOn(), readSavedUiState('speech.reads')]);
  return on && typeof reads === 'string' && reads.trim() === 'full';
}

/** Says a line with the chosen voice; resolves once it has been heard. */
export async function sayAloud(line: string, options: { pace?: number; expressivity?: number } = {}): Promise<void> {
  const { providers = [] } = await listSpeechVendors();
  const choice = chooseVoice(providers, appStore.getState().preferences);
  if (!choice) throw new Error('This Studio has no speech provider.');
  const body: { text: string; voice?: string; speed?: number; expressivity?: number } = { text: line };
  if (choice.voice) body.voice = choice.voice;
  if (options.pace !== undefined) body.speed = options.pace / 100;
  if (options.expressivity !== undefined) body.expressivity = Math.round(options.expressivity);
  const response = await speak(choice.provider, body);
  await playPcm(response);
}

/** With every answer read aloud, a finished answer is said; a failure shows its card with Retry. */
export async function sayAnswer(text: string): Promise<void> {
  if (!text.trim() || !(await everyAnswerSpoken())) return;
  await tryAction('speech-answer', 'The answer was not said aloud', () => sayAloud(text));
}
