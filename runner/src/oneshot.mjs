// One-shot requests: which providers there are, and the questions each
// provider answers.
import { acpOneShot } from './acp/oneshot.mjs';
import { agentProviderEntries } from './acp/agents.mjs';
import { claudeOneShot, claudeProviderEntry } from './claude/oneshot.mjs';
import { isAgentProtocolProvider } from './request.mjs';

export async function answerOneShot(request) {
  if (request.op === 'list-providers') return { providers: [claudeProviderEntry(), ...agentProviderEntries()] };
  const provider = typeof request.provider === 'string' && request.provider !== '' ? request.provider : 'claude_code';
  if (provider === 'claude_code') return claudeOneShot(request);
  if (isAgentProtocolProvider(provider)) return acpOneShot(request, provider);
  return { error: `unknown provider: ${provider}`, ok: false };
}
