// The native tools the user switched off in Settings → Tools → Native Tools
// (the server names its switch file in QUORVANE_AGENT_TOOLS), as the Claude
// Code tools that do the same work, so an agent is no longer offered them.
import { readUserFile } from './user_files.mjs';

// Claude Code's tools under the Studio's names, as stored conversations name them.
const CLAUDE_TOOLS = {
  write_file: ['Write'],
  edit_file: ['Edit', 'MultiEdit'],
  read_file: ['Read'],
  run_command: ['Bash'],
  code_grep: ['Grep'],
  list_dir: ['Glob', 'LS'],
};

/** The names switched off; a file that is missing or cannot be read switches nothing off. */
export function switchedOffTools(file = process.env.QUORVANE_AGENT_TOOLS, warn = (line) => process.stderr.write(`${line}\n`)) {
  const text = readUserFile(file, 'the native tool switches', warn);
  if (text === null) return [];
  try {
    const record = JSON.parse(text);
    return Array.isArray(record?.disabled) ? record.disabled.filter((n) => typeof n === 'string') : [];
  } catch {
    warn('runner: the native tool switches are not JSON; none is switched off');
    return [];
  }
}

/** Claude Code's tools for the names switched off. */
export function claudeDisallowedTools(names) {
  return [...new Set(names.flatMap((name) => CLAUDE_TOOLS[name] ?? []))];
}
