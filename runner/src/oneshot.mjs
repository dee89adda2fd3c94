// One-shot requests: which providers there are, and the questions each
// provider answers.
import { claudeOneShot, claudeProviderEntry } from './claude/oneshot.mjs';
import { isAgentProtocolProvider } from './request.mjs';

export async function answerOneShot(request) {
  if (request.op === 'list-providers') return { providers: [claudeProviderEntry()] };
  const provider = typeof request.provider === 'string' && request.provider !== '' ? request.provider : 'claude_code';
  if (provider === 'claude_code') return claudeOneShot(request);
  if (isAgentProtocolProvider(provider)) return { error: `unknown agent provider ${provider}`, ok: false };
  return { error: `unknown provider: ${provider}`, ok: false };
}
