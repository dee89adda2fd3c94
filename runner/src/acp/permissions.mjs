// What an agent's permission request means to the Studio: its class and the
// input the page (and the task daemon's policy) judge it by.

const CLASSES = new Map([
  ['execute', 'shell'],
  ['edit', 'write'],
  ['delete', 'write'],
  ['move', 'write'],
  ['read', 'read'],
  ['search', 'read'],
  ['fetch', 'network'],
]);

const SHELLS = new Set(['sh', 'bash', 'zsh']);
const SCRIPT_FLAGS = new Set(['-c', '-lc']);

export function acpPermissionClass(kind) {
  return CLASSES.get(kind) ?? 'tool';
}

// A command as one text: a shell's `-c` script as the script itself, other
// argument lists as their words joined by blanks.
export function commandText(command) {
  if (typeof command === 'string') return command;
  if (!Array.isArray(command)) return null;
  const words = command.map(String);
  if (words.length === 3 && SHELLS.has(words[0].split('/').pop()) && SCRIPT_FLAGS.has(words[1])) return words[2];
  return words.join(' ');
}

const text = (value) => (typeof value === 'string' && value !== '' ? value : undefined);

// What a tool call asks to do, as a permission question and as a tool line:
// a command is its text and the folder it runs in (`command`, `cwd`), not
// the agent's own record of the call (codex-acp's holds ids, times, the
// command as a word list, the decisions it offers); a write keeps the
// agent's input with the path it names; anything else is the agent's input.
export function permissionInput(toolCall, permissionClass) {
  const raw = toolCall.rawInput && typeof toolCall.rawInput === 'object' && !Array.isArray(toolCall.rawInput) ? toolCall.rawInput : {};
  if (permissionClass === 'shell') {
    const command = commandText(raw.command) ?? commandText(raw.cmd) ?? toolCall.title ?? '';
    const cwd = text(raw.cwd) ?? text(raw.workdir);
    return cwd === undefined ? { command } : { command, cwd };
  }
  if (permissionClass === 'write') {
    // The task daemon judges the path lexically, so it goes on as the agent gave it.
    const located = Array.isArray(toolCall.locations) ? toolCall.locations.find((l) => typeof l?.path === 'string') : null;
    const path = located?.path ?? (typeof raw.path === 'string' ? raw.path : undefined);
    return path === undefined ? { ...raw } : { ...raw, path };
  }
  return { ...raw };
}

// The answer to the agent: allow picks its allow_once option, anything else
// its reject_once option; never an "always" option.
export function permissionOutcome(options, allowed) {
  const wanted = allowed ? 'allow_once' : 'reject_once';
  const option = (Array.isArray(options) ? options : []).find((o) => o?.kind === wanted);
  return option ? { outcome: { outcome: 'selected', optionId: option.optionId } } : { outcome: { outcome: 'cancelled' } };
}
