// The server's user records (libs/server/src/user_records): the global and
// project instructions, and the slash commands.
import { api, encodePath } from '../http';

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

export function writeGlobalInstruction(content: string): Promise<void> {
  return api.put('/api/instructions?scope=user', { content });
}

export function createInstruction(entry: InstructionEntry): Promise<void> {
  return api.post('/api/instructions', entry);
}

export function updateInstruction(name: string, entry: Omit<InstructionEntry, 'name'>): Promise<void> {
  return api.put(`/api/instructions/${encodePath(name)}`, entry);
}

export function deleteInstruction(name: string): Promise<void> {
  return api.delete(`/api/instructions/${encodePath(name)}`);
}

/** The user's slash commands and those of the registered `project` (else of the open one). */
export function listCommands(project?: string): Promise<{ commands: SlashCommand[] }> {
  return api.get<{ commands: SlashCommand[] }>(`/api/commands${projectQuery(project)}`);
}

export function createCommand(command: SlashCommand): Promise<void> {
  return api.post('/api/commands', command);
}

export function updateCommand(scope: string, name: string, command: Pick<SlashCommand, 'description' | 'body'>): Promise<void> {
  return api.put(`/api/commands/${scope}/${encodePath(name)}`, command);
}

export function deleteCommand(scope: string, name: string): Promise<void> {
  return api.delete(`/api/commands/${scope}/${encodePath(name)}`);
}
