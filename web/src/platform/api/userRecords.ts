// The server's user records (libs/server/src/user_records): the global and
// project instructions, and the slash commands.
import { api, encodePath } from '../http';
import { inProject } from './paths';

// A project's instructions and workspace commands are saved, changed or deleted in the registered
// `project` (else in the open one): Settings name the project they show, so a record saved there
// just after another window opened the next project stays in its own.

export interface InstructionEntry {
  name: string;
  description: string;
  body: string;
  type: 'auto' | 'manual';
}

export interface SlashCommand {
  name: string;
  description: string;
  body: string;
  scope: 'user' | 'workspace';
}

/** The user's instruction and the instructions of the registered `project` (else of the open one). */
export function listInstructions(project?: string): Promise<{ global: { body: string }; project: InstructionEntry[] }> {
  return api.get<{ global: { body: string }; project: InstructionEntry[] }>(`/api/instructions/list${projectQuery(project)}`);
}

const projectQuery = (project?: string) => (project ? `?${new URLSearchParams({ project })}` : '');

/** With `base`, the text the edit began from: refused (409) when another save has changed it since. */
export function writeGlobalInstruction(content: string, base?: string): Promise<void> {
  return api.put('/api/instructions?scope=user', base === undefined ? { content } : { content, base });
}

export function createInstruction(entry: InstructionEntry, project?: string): Promise<void> {
  return api.post(inProject('/api/instructions', project), entry);
}

export function updateInstruction(name: string, entry: Omit<InstructionEntry, 'name'>, project?: string): Promise<void> {
  return api.put(inProject(`/api/instructions/${encodePath(name)}`, project), entry);
}

export function deleteInstruction(name: string, project?: string): Promise<void> {
  return api.delete(inProject(`/api/instructions/${encodePath(name)}`, project));
}

/** The user's slash commands and those of the registered `project` (else of the open one). */
export function listCommands(project?: string): Promise<{ commands: SlashCommand[] }> {
  return api.get<{ commands: SlashCommand[] }>(`/api/commands${projectQuery(project)}`);
}

export function createCommand(command: SlashCommand, project?: string): Promise<void> {
  return api.post(inProject('/api/commands', project), command);
}

export function updateCommand(scope: string, name: string, command: Pick<SlashCommand, 'description' | 'body'>, project?: string): Promise<void> {
  return api.put(inProject(`/api/commands/${scope}/${encodePath(name)}`, project), command);
}

export function deleteCommand(scope: string, name: string, project?: string): Promise<void> {
  return api.delete(inProject(`/api/commands/${scope}/${encodePath(name)}`, project));
}
