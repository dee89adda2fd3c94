// The environment of the agents the runner starts. The Studio's own variables
// (the local token, the stored key, channels) stay with the runner.
import fs from 'node:fs';

export function agentEnv(base = process.env) {
  const env = {};
  for (const [name, value] of Object.entries(base)) {
    if (!name.startsWith('QUORVANE_') && value !== undefined) env[name] = value;
  }
  return env;
}

// Claude Code's environment: as above, with the stored Anthropic key handed
// over under the name Claude Code reads, and Claude Code asked to report its
// session's state (running, idle) to the runner: "idle" is how a turn knows
// that the agents it sent to the background are done.
export function claudeEnv(base = process.env) {
  const env = agentEnv(base);
  const key = base.QUORVANE_CLAUDE_API_KEY;
  if (key) env.ANTHROPIC_API_KEY = key;
  env.CLAUDE_CODE_EMIT_SESSION_STATE_EVENTS = '1';
  return env;
}

export function isFile(path) {
  try {
    return fs.statSync(path).isFile();
  } catch {
    return false;
  }
}

// The Claude Code program the server found, or a sentence saying why there
// is none.
export function claudeProgram(base = process.env) {
  const path = base.QUORVANE_CLAUDE_CLI;
  if (!path) {
    return {
      error: 'Claude Code is not installed: no claude program was found (install it with: npm install -g @anthropic-ai/claude-code)',
    };
  }
  if (!isFile(path)) return { error: `Claude Code was not found at ${path}` };
  return { path };
}
