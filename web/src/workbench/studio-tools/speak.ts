// speak: the line said aloud through the connected speech vendor, when the
// user has speech on in the Studio; it is the asking conversation's, so that
// conversation's Stop (or its closing) silences it.
import { sayAloud, speechOn } from '../../services/speech/speak';
import { text } from './input';
import type { StudioRequest } from './request';

export async function speakTool(input: Record<string, unknown>, request?: StudioRequest): Promise<unknown> {
  const line = text(input, 'text');
  if (!line) throw new Error('Nothing to say: text is empty.');
  if (!(await speechOn())) throw new Error('Speech is off in the Studio: the user reads the answer instead. Carry on in writing.');
  const pace = typeof input.pace === 'number' ? input.pace : undefined;
  const expressivity = typeof input.expressivity === 'number' ? input.expressivity : undefined;
  if (!(await sayAloud(line, { pace, expressivity }, request?.conversation ?? null))) throw new Error('The line was stopped before it was heard: carry on in writing.');
  return { spoken: line };
}
