// Writes of whole project files that keep the page's tree current: every file
// operation answers the tree as it is after it.
import { writeRawFile, type TreeAnswer, type WriteOver } from '../platform/api/files';
import { setTree } from './app';

export function takeTree(answer: Partial<TreeAnswer> | undefined): void {
  if (answer && Array.isArray(answer.tree)) setTree(answer.tree);
}

/**
 * Writes a whole file of the project (made with its folders when new), through the raw file route;
 * with `over`, only over the version it names, or only where there is no file yet (null): an
 * ApiError of VERSION_CHANGED otherwise. With `project`, only while that project is the open one
 * (an ApiError of 409 otherwise, and nothing is written).
 */
export async function writeProjectFile(path: string, body: Blob, over?: WriteOver, project?: string): Promise<void> {
  takeTree(await writeRawFile(path, body, undefined, over, project));
}
