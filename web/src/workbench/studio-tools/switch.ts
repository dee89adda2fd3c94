// switch_studio: the named workspace comes to the front.
import { appStore, showWorkspace, WORKSPACES, type WorkspaceId } from '../../services/app';
import { text } from './input';

export async function switchStudio(input: Record<string, unknown>): Promise<unknown> {
  const to = text(input, 'to').toLowerCase();
  const workspace = WORKSPACES.find((w) => w.id === to);
  if (!workspace) throw new Error(`to is '${to}'; send 'code', 'media', 'three-d', 'video' or 'design'.`);
  showWorkspace(workspace.id as WorkspaceId);
  return { said: `${workspace.label} is in front now.`, studio: appStore.getState().workspace };
}
