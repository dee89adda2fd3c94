// open_in_media_editor: the picture staged by the media-open route (fetched
// once from the inbox) or a picture file of the project, as a tab of its own
// or as a layer of the front tab. The tool itself does not bring the Media
// workspace forward (Auto switch does, in answer.ts).
import { ensureEditorProject } from '../../workspaces/media/editor/ensure';
import { openPicture } from '../../workspaces/media/editor/actions';
import { text } from './input';
import { projectFile } from './projectFile';
import { inboxPicture } from '../../platform/api/media';

function withoutExtension(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

export async function openInMediaEditor(input: Record<string, unknown>): Promise<unknown> {
  const staged = text(input, 'staged');
  const path = text(input, 'path');
  const as = text(input, 'as').toLowerCase() === 'layer' ? 'layer' : 'tab';
  const file = text(input, 'file') || path.split('/').pop() || 'Picture';
  const title = text(input, 'name') || (staged ? file : withoutExtension(file));
  let blob: Blob;
  if (staged) blob = await (await inboxPicture(staged)).blob();
  else if (path) blob = await (await projectFile(path, 30_000)).blob();
  else throw new Error('Nothing to open: the request names no picture.');
  await ensureEditorProject();
  const landed = await openPicture(blob, title, { as, source: staged ? { kind: 'inbox', name: file } : { kind: 'project', path }, inFront: true });
  const size = `${landed.width} × ${landed.height}`;
  const said =
    landed.as === 'layer'
      ? `Added "${title}" (${size}) as a new layer above the active layer of "${landed.tab}" in the media editor.`
      : `Opened "${title}" (${size}) in a new tab of the media editor.`;
  return { said, as: landed.as, title, width: landed.width, height: landed.height };
}
