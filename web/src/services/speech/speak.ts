// speak: the line said aloud through the connected speech vendor, when the
// user has speech on in the Studio.
import { api } from '../../platform/http';
import { appStore } from '../app';
import { chooseVoice, type SpeechProvider } from './voice';
import { playPcm } from './speech';
import { text } from '../../workbench/studio-tools/tools';

async function speechOn(): Promise<boolean> {
  const value = await api.get<unknown>('/api/ui-state/speech.enabled').catch(() => null);
  return value === true || value === 'true';
}

/** Says a line with the chosen voice; resolves once it has been heard. */
export async function sayAloud(line: string, options: { pace?: number; expressivity?: number } = {}): Promise<void> {
  const { providers = [] } = await api.get<{ providers?: SpeechProvider[] }>('/api/speech', { timeoutMs: 30_000 });
  const choice = chooseVoice(providers, appStore.getState().preferences);
  if (!choice) throw new Error('This Studio has no speech provider.');
  const body: Record<string, unknown> = { text: line };
  if (choice.voice) body.voice = choice.voice;
  if (options.pace !== undefined) body.speed = options.pace / 100;
  if (options.expressivity !== undefined) body.expressivity = Math.round(options.expressivity);
  const response = await api.response(`/api/speech/${encodeURIComponent(choice.provider)}/speak`, { method: 'POST', body, timeoutMs: 30_000 });
  await playPcm(response);
}

export async function speakTool(input: Record<string, unknown>): Promise<unknown> {
  const line = text(input, 'text');
  if (!line) throw new Error('Nothing to say: text is empty.');
  if (!(await speechOn())) throw new Error('Speech is off in the Studio: the user reads the answer instead. Carry on in writing.');
  const pace = typeof input.pace === 'number' ? input.pace : undefined;
  const expressivity = typeof input.expressivity === 'number' ? input.expressivity : undefined;
  await sayAloud(line, { pace, expressivity });
  return { spoken: line };
}
