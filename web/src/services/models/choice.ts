// The model a turn runs on, and why a turn cannot be sent with it.

export interface ModelChoice {
  provider: string;
  id: string;
  label?: string;
  effort?: string;
  thinking?: boolean;
  /** false when the model list says the model cannot call tools */
  tools?: boolean;
  /** where the model comes from, as the pickers group it ("Claude Code", "OpenRouter", "Custom models") */
  group?: string;
  /** kept among the user's favourite models */
  favourite?: boolean;
}

export interface ModelsState {
  status: 'idle' | 'loading' | 'ready' | 'failed';
  list: ModelChoice[];
}

/** Whether the provider's turns run on the server's command-line agent (Claude Code, or an agent over ACP). */
export const isRunner = (provider: string): boolean => provider === 'claude_code' || provider.startsWith('acp:');

/** Why a turn cannot be sent with the current choice, or null. */
export function modelRefusal(choice: ModelChoice | null, state: ModelsState): string | null {
  if (!choice) return 'Select Model — no model is picked, so this turn was not sent.';
  if (state.list.some((m) => m.provider === choice.provider && m.id === choice.id)) return null;
  if (state.status === 'loading' || state.status === 'idle') return `"${choice.id}" is still loading — try again in a moment. This turn was not sent.`;
  return `Select Model — "${choice.id}" is not in the model list right now, so this turn was not sent.`;
}
