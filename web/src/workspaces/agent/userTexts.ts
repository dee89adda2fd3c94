// What the user keeps for the agents in Settings → Instructions, applied to a
// turn as it leaves: the global instruction and the project's auto
// instructions go with every turn; a message that begins "/name" runs the
// slash command of that name (its text, with "$ARGUMENTS" standing for the
// rest of the message) or, for a manual instruction of that name, takes that
// instruction into the turn. Both lists are read afresh for every turn, so a
// file edited by hand counts at the next message.
import { listCommands, listInstructions, type InstructionEntry, type SlashCommand } from '../../platform/api/userRecords';

export interface TurnTexts {
  /** the message as the agent gets it */
  message: string;
  /** the instructions that go with the turn; null when there are none */
  instructions: string | null;
}

export interface UserTexts {
  global: string;
  project: InstructionEntry[];
  commands: SlashCommand[];
}

// a command or instruction name, as the server's name rule allows it
const SLASH = /^\/([A-Za-z0-9_-][A-Za-z0-9._-]{0,63})(?=\s|$)/;

/** The command a name runs: the workspace's own shadows the user's. */
function commandNamed(commands: SlashCommand[], name: string): SlashCommand | undefined {
  return commands.find((c) => c.name === name && c.scope === 'workspace') ?? commands.find((c) => c.name === name);
}

function commandText(body: string, rest: string): string {
  if (body.includes('$ARGUMENTS')) return body.split('$ARGUMENTS').join(rest).trim();
  return rest ? `${body.trimEnd()}\n\n${rest}` : body.trim();
}

/** The turn's message and instructions from the user's text and the stored texts. */
export function applyUserTexts(text: string, texts: UserTexts): TurnTexts {
  const parts = [texts.global.trim()];
  for (const i of texts.project) if (i.type === 'auto') parts.push(i.body.trim());
  let message = text;
  const slash = SLASH.exec(text);
  if (slash) {
    const name = slash[1];
    const rest = text.slice(slash[0].length).trim();
    const command = commandNamed(texts.commands, name);
    const manual = command ? undefined : texts.project.find((i) => i.name === name && i.type === 'manual');
    if (command) {
      const expanded = commandText(command.body, rest);
      if (expanded) message = expanded;
    } else if (manual) {
      parts.push(manual.body.trim());
    }
  }
  const instructions = parts.filter((p) => p !== '').join('\n\n');
  return { message, instructions: instructions || null };
}

/**
 * Reads the stored texts, the project's of `project` (a conversation's own, also once another is
 * open; absent, the open project's); what cannot be read counts as nothing kept (the turn still goes).
 */
export async function readUserTexts(warn: (line: string) => void, project?: string): Promise<UserTexts> {
  const [instructions, commands] = await Promise.allSettled([listInstructions(project), listCommands(project)]);
  const texts: UserTexts = { global: '', project: [], commands: [] };
  if (instructions.status === 'fulfilled') {
    texts.global = typeof instructions.value.global?.body === 'string' ? instructions.value.global.body : '';
    texts.project = Array.isArray(instructions.value.project) ? instructions.value.project : [];
  } else {
    warn(`the instructions were not read; the turn goes without them: ${String(instructions.reason)}`);
  }
  if (commands.status === 'fulfilled') texts.commands = Array.isArray(commands.value.commands) ? commands.value.commands : [];
  else warn(`the slash commands were not read: ${String(commands.reason)}`);
  return texts;
}
