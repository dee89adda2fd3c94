// What each studio tool does in this window and the answer it gives.
import { speakTool } from './speak';
import { openInMediaEditor } from './media';
import { openIn3dEditor, textureFromPictures } from './threeD';
import { switchStudio } from './switch';

export const STUDIO_TOOLS: Record<string, (input: Record<string, unknown>) => Promise<unknown>> = {
  switch_studio: switchStudio,
  open_in_media_editor: openInMediaEditor,
  open_in_3d_editor: openIn3dEditor,
  texture_from_pictures: textureFromPictures,
  speak: speakTool,
};
