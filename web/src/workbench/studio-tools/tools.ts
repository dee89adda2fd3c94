// What each studio tool does in this window and the answer it gives.
import { speakTool } from './speak';
import { openInMediaEditor } from './media';
import { openIn3dEditor, textureFromPictures } from './threeD';
import { switchStudio } from './switch';
import type { WorkspaceId } from '../../services/app';
import type { StudioRequest } from './request';

export const STUDIO_TOOLS: Record<string, (input: Record<string, unknown>, request: StudioRequest) => Promise<unknown>> = {
  switch_studio: switchStudio,
  open_in_media_editor: openInMediaEditor,
  open_in_3d_editor: openIn3dEditor,
  texture_from_pictures: textureFromPictures,
  speak: speakTool,
};

/** The editor each tool works in (Auto switch brings it forward as the work starts). */
export const STUDIO_TOOL_EDITORS: Partial<Record<string, WorkspaceId>> = {
  open_in_media_editor: 'media',
  open_in_3d_editor: 'three-d',
  texture_from_pictures: 'three-d',
};
