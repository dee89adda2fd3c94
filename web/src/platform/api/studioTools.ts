// The server's studio tools (libs/server/src/studio_tools) and the companion's
// place: a tool request carried out in this window is answered under its id.
import { api } from '../http';

export function answerStudioTool(id: string, answer: { output: unknown; is_error: boolean }): Promise<void> {
  return api.post(`/api/studio-tools/${encodeURIComponent(id)}/answer`, answer);
}

/** The folder the companion lives in. */
export function companionPlace(signal?: AbortSignal): Promise<{ path: string }> {
  return api.get<{ path: string }>('/api/companion/place', { signal });
}
