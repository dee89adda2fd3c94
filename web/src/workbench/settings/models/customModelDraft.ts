// The custom model form's draft: from a stored model, and to the request
// body, or the sentence why it cannot be sent yet.
import type { CustomModel } from '../../../services/models/models';

export interface Draft {
  name: string;
  base_url: string;
  model_id: string;
  api_key: string;
  protocol: 'openai' | 'anthropic';
  alias: string;
  context_window: string;
  input_cost_per_mtok: string;
  output_cost_per_mtok: string;
}

export const EMPTY_DRAFT: Draft = { name: '', base_url: '', model_id: '', api_key: '', protocol: 'openai', alias: '', context_window: '', input_cost_per_mtok: '', output_cost_per_mtok: '' };

export function draftOf(m: CustomModel): Draft {
  const n = (v: number | null | undefined) => (typeof v === 'number' ? String(v) : '');
  return {
    name: m.name,
    base_url: m.base_url,
    model_id: m.model_id,
    api_key: '',
    protocol: m.protocol === 'anthropic' ? 'anthropic' : 'openai',
    alias: m.alias ?? '',
    context_window: n(m.context_window),
    input_cost_per_mtok: n(m.input_cost_per_mtok),
    output_cost_per_mtok: n(m.output_cost_per_mtok),
  };
}

/** The request body, or the sentence why the draft cannot be sent yet. */
export function customModelBody(d: Draft): Record<string, unknown> | string {
  if (!d.name.trim()) return 'Give the model a name.';
  if (!/^https?:\/\/\S+$/i.test(d.base_url.trim())) return 'The base URL starts with http:// or https://.';
  if (!d.model_id.trim()) return 'Say which model the endpoint should run (its model id).';
  const number = (text: string, what: string, whole = false): number | null | string => {
    if (!text.trim()) return null;
    const v = Number(text);
    if (!Number.isFinite(v) || v < 0 || (whole && !Number.isInteger(v))) return `${what} is ${whole ? 'a whole number' : 'a number'} of 0 or more.`;
    return v;
  };
  const context = number(d.context_window, 'The context window', true);
  const input = number(d.input_cost_per_mtok, 'The input price');
  const output = number(d.output_cost_per_mtok, 'The output price');
  for (const v of [context, input, output]) if (typeof v === 'string') return v;
  return {
    name: d.name.trim(),
    base_url: d.base_url.trim(),
    model_id: d.model_id.trim(),
    ...(d.api_key.trim() ? { api_key: d.api_key.trim() } : {}),
    protocol: d.protocol === 'anthropic' ? 'anthropic' : null,
    alias: d.alias.trim() || null,
    context_window: context,
    input_cost_per_mtok: input,
    output_cost_per_mtok: output,
  };
}
