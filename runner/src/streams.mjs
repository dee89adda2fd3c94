// Work that answers with frames: turns, bridged chats, doors and sign-ins.
import { runSignIn } from './claude/login.mjs';
import { runClaudeDoor, runClaudeTurn } from './claude/turn.mjs';
import { isAgentProtocolProvider } from './request.mjs';

export async function runStream({ request, kind, provider, out, input, context }) {
  if (kind === 'sign-in') return runSignIn({ out, input, context });
  // A door always serves Claude Code, whatever the request names.
  if (kind === 'door') return runClaudeDoor({ request, out, input, context });
  if (provider === 'claude_code') return runClaudeTurn({ request, out, input, kind, context });
  const message = isAgentProtocolProvider(provider)
    ? `unknown agent provider ${provider}`
    : `unknown provider: ${provider}`;
  out.error(message);
  out.runComplete({ subtype: 'error' });
}
