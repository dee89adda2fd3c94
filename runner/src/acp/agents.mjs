// The agents the runner reaches over the agent client protocol, and where
// their programs are.
import fs from 'node:fs';
import path from 'node:path';

export const AGENTS = new Map([
  [
    'acp:codex',
    {
      label: 'Codex',
      program: 'codex-acp',
      programVariable: 'QUORVANE_CODEX_ACP',
      missing: 'Codex is not installed: no codex-acp program on PATH (install it with: npm install -g @zed-industries/codex-acp)',
      // Codex counts the cached reads inside its input tokens.
      inputIncludesCachedReads: true,
    },
  ],
]);

function isExecutableFile(file) {
  try {
    fs.accessSync(file, fs.constants.X_OK);
    return fs.statSync(file).isFile();
  } catch {
    return false;
  }
}

export function findOnPath(name, searchPath = process.env.PATH ?? '') {
  for (const dir of searchPath.split(path.delimiter)) {
    if (!dir) continue;
    const candidate = path.join(dir, name);
    if (isExecutableFile(candidate)) return candidate;
  }
  return null;
}

// The agent's program: its variable when set and not empty, else its name on
// the runner's PATH; null when there is none.
export function agentProgram(agent, base = process.env) {
  const named = base[agent.programVariable];
  if (named) return named;
  return findOnPath(agent.program, base.PATH ?? '');
}

// Installed: the program is there to run (a named program that is missing is not).
export function agentProviderEntries(base = process.env) {
  return [...AGENTS].map(([id, agent]) => {
    const program = agentProgram(agent, base);
    return { id, installed: program !== null && isExecutableFile(program), label: agent.label };
  });
}
