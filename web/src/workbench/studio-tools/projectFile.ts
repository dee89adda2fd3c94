// A project file a studio tool reads for the window that carries it out.
import { rawFileResponse } from '../../platform/api/files';
import { appStore } from '../../services/app';

/**
 * The answer of project file `path`, its body unread, named as the project the window shows: files
 * of two projects share their paths, so a read that reaches the server once another window opened
 * another project is refused (409) rather than answered with that project's file.
 */
export function projectFile(path: string, timeoutMs: number): Promise<Response> {
  return rawFileResponse(path, timeoutMs, appStore.getState().project?.path ?? undefined);
}
