// Claude Code's own account: sign-in (with its code), cancel and sign-out.
export function ClaudeSignIn(_props: { compact?: boolean }) {
  return null;
}
