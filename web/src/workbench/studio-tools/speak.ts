// speak: the line said aloud through the connected speech vendor, when the
// user has speech on in the Studio.
import { sayAloud, speechOn } from '../../services/speech/speak';
import { text } from './input';

export async function speakTool(input: Record<string, unknown>): Promise<unknown> {
  const line = text(input, 'text');
  if (!line) throw new Error('Nothing to say: text is empty.');
  if (!(await speechOn())) throw new Error('Speech is off in the Studio: the user reads the answer instead. Carry on in writing.');
  const pace = typeof input.pace === 'number' ? input.pace : undefined;
  const expressivity = typeof input.expressivity === 'number' ? input.expressivity : undefined;
  await sayAloud(line, { pace, expressivity });
  return { spoken: line };
}
