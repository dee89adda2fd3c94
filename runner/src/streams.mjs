// Work that answers with frames: turns, bridged chats, doors and sign-ins.
import { runAcpTurn } from './acp/turn.mjs';
import { runSignIn } from './claude/login.mjs';
import { runClaudeDoor, runClaudeTurn } from './claude/turn.mjs';
import { isAgentProtocolProvider } from './request.mjs';

export async function runStream({ request, kind, provider, out, input, context }) {
  if (kind === 'sign-in') return runSignIn({ out, input, context });
  // A door always serves Claude Code, whatever the request names.
  if (kind === 'door') return runClaudeDoor({ request, out, input, context });
  if (provider === 'claude_code') return runClaudeTurn({ request, out, input, kind, context });
  if (isAgentProtocolProvider(provider)) return runAcpTurn({ request, provider, out, input, kind, context });
  out.error(`unknown provider: ${provider}`);
  out.runComplete({ subtype: 'error' });
}
