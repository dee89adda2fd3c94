// A Studio request as the event stream carries it, and the answer it gets.
export interface StudioRequest {
  id: string;
  name: string;
  input: Record<string, unknown>;
}

export interface StudioAnswer {
  output: unknown;
  is_error: boolean;
}

export function readRequest(payload: Record<string, unknown>): StudioRequest | null {
  if (typeof payload.id !== 'string' || !payload.id || typeof payload.name !== 'string') return null;
  const input = payload.input && typeof payload.input === 'object' && !Array.isArray(payload.input) ? (payload.input as Record<string, unknown>) : {};
  return { id: payload.id, name: payload.name, input };
}
