// Whether the studio's server answers this page: one request that touches no
// store, read as answering, refusing the tab, or silent.
import { ApiError } from '../platform/http';
import { activeProject } from '../platform/api/projects';

export type ServerReach = 'answers' | 'silent' | 'refused';

/** How the server met one request: any answer but a refusal counts as answering. */
export function reachOf(error: unknown): ServerReach {
  if (!(error instanceof ApiError)) return 'silent';
  if (error.status === 401 || error.status === 403) return 'refused';
  return error.status === 0 ? 'silent' : 'answers';
}

/** Whether a request failed without the server's answer (a refused or cut connection, a time-out). */
export function unanswered(error: unknown): boolean {
  return reachOf(error) === 'silent';
}

/** Asks the server once, waiting at most `timeoutMs`. */
export async function probeServer(timeoutMs: number): Promise<ServerReach> {
  try {
    await activeProject({ timeoutMs });
    return 'answers';
  } catch (error) {
    return reachOf(error);
  }
}
