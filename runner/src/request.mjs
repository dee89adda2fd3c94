// What kind of work a request asks for. Decided by the request's members
// alone: whether the input ended after it says nothing (the task daemon sends
// a bridged chat as a line and keeps its input open).

export function requestKind(request) {
  if (request.op === 'claude-login') return 'sign-in';
  if (request.home === true) return 'door';
  if (request.mode === 'ask') return 'ask';
  if (typeof request.op === 'string') return 'one-shot';
  return 'turn';
}

export function isAgentProtocolProvider(provider) {
  return typeof provider === 'string' && provider.startsWith('acp:');
}

// The provider a request names; absent or empty means Claude Code.
export function providerOf(request) {
  return typeof request.provider === 'string' && request.provider !== '' ? request.provider : 'claude_code';
}
