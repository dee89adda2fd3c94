// A picture sent to the editor needs a media project to live in: the one open
// in the editor, else the one worked on last, else a new one.
import { openProject } from './session';
import { editorStore, type EditorProject } from './store';
import * as media from '../../../platform/api/media';

export const DEFAULT_PROJECT_NAME = 'Pictures';

export async function ensureEditorProject(): Promise<EditorProject> {
  const state = editorStore.getState();
  if (state.project && state.opening === 'idle') return state.project;
  if (!state.project) {
    const list = await media.listMediaProjects();
    // the list comes newest first
    const chosen = list[0] ?? (await media.createMediaProject(DEFAULT_PROJECT_NAME));
    await openProject({ id: chosen.id, name: chosen.name });
  } else {
    await new Promise<void>((resolve) => {
      const stop = editorStore.subscribe((s) => {
        if (s.opening !== 'loading') {
          stop();
          resolve();
        }
      });
    });
  }
  const after = editorStore.getState();
  if (!after.project) throw new Error('No media project is open in the editor.');
  if (typeof after.opening === 'object') throw new Error(`The media project ${after.project.name} could not be opened: ${after.opening.error}`);
  return after.project;
}
